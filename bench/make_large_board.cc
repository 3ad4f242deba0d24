// Writes a large KOVA board for benchmarks: a subscription list of about a million entries
// (most through ranges), thousands of clients with subscription files, and thousands of areas.
//
//   make-large-board DIR [entries clients words areas]
//
// The board's main directory is DIR/KOVA (C:\KOVA with KOVA_DRIVE_C=DIR); network 1 is run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "hostcfg/database_cfg_format.h"
#include "hostcfg/host_records.h"
#include "hostcfg/main_cfg_format.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Cuts as well as pads: the result is exactly width bytes, which keeps the fixed-width records
// aligned.
std::string Field(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Digits are never cut: 12 at width 5 gives 00012, while 123456 stays whole and is longer than the
// width.
std::string Padded(long value, int width) {
  std::string digits = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max<int>(0, width - int(digits.size()))), '0') +
         digits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    // A dash-led first argument is an option slip, never a board folder.
    std::cerr << "usage: make-large-board DIR [entries clients words areas]\n";
    return 2;
  }
  fs::path root = argv[1];
  long entries = argc > 2 ? std::stol(argv[2]) : 1000000;
  long clients = argc > 3 ? std::stol(argv[3]) : 5000;
  long words = argc > 4 ? std::stol(argv[4]) : 2000;
  long areas = argc > 5 ? std::stol(argv[5]) : 20000;
  fs::path main = root / "KOVA";
  std::mt19937 random(1993);

  std::string paths;
  for (const char* p : {"C:\\KOVA", "", "C:\\KOVA\\NET", "C:\\KOVA\\NET\\ONE", "", "C:\\KOVA\\CTRL",
                        "", "C:\\KOVA\\AREAS", ""}) {
    paths += Field(p, hostcfg::kPathWidth);
  }
  Write(main / "syspaths.cfg", paths);
  Write(main / "main.cfg", Field("Benchmark Board", hostcfg::main_cfg::kRecordLength));
  std::string net0;
  for (const char* name : {"BigNet", "OtherNet", "ThirdNet"}) {
    std::string record(hostcfg::kNet0RecordLength, '\0');
    record[hostcfg::kNet0TypeOffset] = 1;
    record.replace(hostcfg::kNet0NameOffset, hostcfg::kNetworkNameWidth,
                   Field(name, hostcfg::kNetworkNameWidth));
    net0 += record;
  }
  Write(main / "NET" / "net.0", net0);

  std::string net1 = "node=1\r\nnetdir=C:\\KOVA\\NET\\ONE\r\n";
  for (long c = 0; c < clients; ++c) net1 += "client=" + std::to_string(2 + c) + "\r\n";
  Write(main / "NET" / "net.1", net1);

  // The list: ranges of 100 numbers with a name each, a single line every tenth range, and
  // a heading every thousand lines.
  std::string list = "BigNet Subscription List\r\n\r\n";
  long made = 0, number = 1, line = 0;
  while (made < entries) {
    if (++line % 1000 == 0) list += "Section " + std::to_string(line / 1000) + "\r\n";
    std::string name = "Area group " + std::to_string(line) + " of the benchmark network";
    if (line % 10 == 0 || entries - made < 100) {
      list += Field(Padded(number, 5), 19) + name + "\r\n";
      ++made;
      ++number;
    } else {
      std::string range = std::to_string(number) + "-" + std::to_string(number + 99);
      list += Field(range, 19) + name + "\r\n";
      made += 100;
      number += 100;
    }
  }
  Write(main / "NET" / "ONE" / "subslist.net", list);

  std::uniform_int_distribution<int> word(1, 65535);
  for (long c = 0; c < clients; ++c) {
    std::string bytes;
    for (long w = 0; w < words; ++w) {
      int value = word(random);
      bytes.push_back(static_cast<char>(value & 0xFF));
      bytes.push_back(static_cast<char>(value >> 8));
    }
    std::string padded = Padded(2 + c, 10);
    Write(main / "NET" / "ONE" / ("y" + padded.substr(0, 7) + "." + padded.substr(7)), bytes);
  }

  std::uniform_int_distribution<long> sub(1, number - 1);
  std::string database;
  for (long a = 0; a < areas; ++a) {
    std::string base = "A" + Padded(a, 7);
    std::string record(hostcfg::database_cfg::kRecordLength, '\0');
    record.replace(hostcfg::database_cfg::kBaseNameOffset, hostcfg::database_cfg::kBaseNameWidth,
                   Field(base, hostcfg::database_cfg::kBaseNameWidth));
    database += record;
    if (a % 4 == 3) continue;  // some areas are local only, without a network file
    std::string links;
    for (int k = 0; k < 3; ++k) {
      links += std::to_string(1 + (a + k) % 3) + "=" + std::to_string(sub(random)) + "\r\n";
    }
    Write(main / "AREAS" / (base + ".NET"), links);
  }
  Write(main / "database.cfg", database);
  std::cout << "board in " << main.string() << ": " << made << " entries, " << clients
            << " clients of " << words << " words, " << areas << " areas\n";
  return 0;
}
