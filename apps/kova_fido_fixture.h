// The board and the runner of the kova-fido end-to-end tests: a board whose network 2 is
// FidoNet (systemid 2:250/101, netdir C:\KOVA\FIDO\OUT), and the real program run on it.
// Included by tests alone.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fido/fido_test_board.h"
#include "fido/host_message_format.h"
#include "fido/packet_reader.h"
#include "platform/file_system.h"
#include "tests/board_builder.h"
#include "tests/child_process.h"
#include "tests/test_support.h"
#include "toolkit/text.h"

namespace apps::fido_test {

using fido::test_board::Word;
using testing_support::BoardBuilder;
using testing_support::CrLf;
using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

inline const char kBinary[] = KOVA_BIN_DIR "/kova-fido";

struct Result {
  int status = -1;
  std::string out, err;
};

// The number of messages of a packet that reads to its closing pair, else -1.
inline int MessagesIn(const std::filesystem::path& packet) {
  std::error_code error;
  auto file = platform::RealFileSystem().Open(packet, {}, error);
  if (!file) return -1;
  fido::PacketFault fault;
  std::optional<fido::PacketContents> contents = fido::ReadPacket(*file, fault);
  return contents ? static_cast<int>(contents->messages.size()) : -1;
}

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A host message: the 582-byte header and its text.
inline std::string HostMessage(const std::string& base, const std::string& to,
                               const std::string& text,
                               const std::string& destination = "2:250/1") {
  fido::HostMessageHeader header;
  header.SetFromUser("Ann Sender");
  header.SetToUser(to);
  header.SetDestinationAddress(destination);
  header.SetSubject("Greetings");
  header.SetReadCount(0);
  header.SetBaseName(base);
  header.SetTextLength(static_cast<std::int32_t>(text.size()));
  return header.record + text;
}

inline std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// A real crashmail tosser as node `address` (such as 2:250/2): its settings, log, netmail and
// bad folders in `folder`, packets read from `inbound` and written to `outbound`. The board,
// node 2:250/101, is known with `node_flags` ("AUTOADD", "PACKNETMAIL") and its netmail is
// routed to it.
struct Crashmail {
  Crashmail(std::filesystem::path tosser_folder, const std::string& address,
            const std::filesystem::path& inbound, const std::filesystem::path& outbound,
            const std::string& node_flags)
      : folder(std::move(tosser_folder)) {
    for (const char* sub : {"netmail", "bad", "tmp"}) {
      std::filesystem::create_directories(folder / sub);
    }
    std::string t = folder.string();
    WriteFile(folder / "crashmail.prefs",
              "SYSOP \"Bob Reader\"\nLOGFILE \"" + t + "/crashmail.log\"\nLOGLEVEL 6\n" +
                  "DUPEFILE \"" + t + "/dupes\" 200\nDUPEMODE IGNORE\nDEFAULTZONE 2\n" +
                  "STATSFILE \"" + t + "/stats\"\n" + "INBOUND \"" + inbound.string() + "\"\n" +
                  "OUTBOUND \"" + outbound.string() + "\"\nPACKETDIR \"" + outbound.string() +
                  "\"\n" + "TEMPDIR \"" + t + "/tmp\"\nCREATEPKTDIR \"" + t + "/tmp\"\n" + "AKA " +
                  address + ".0\nDOMAIN \"FidoNet\"\n" + "NODE 2:250/101.0 \"\" \"\" " +
                  node_flags + "\n" + "ROUTE \"2:250/101.*\" \"2:250/101.0\" " + address + ".0\n" +
                  "NETMAIL \"NETMAIL\" " + address + ".0 MSG \"" + t + "/netmail\"\n" +
                  "AREA \"BAD\" " + address + ".0 MSG \"" + t + "/bad\"\n");
  }

  // Runs "TOSS" (without the security checks) or "SCAN": the exit status, nothing when it is
  // still running after a minute.
  std::optional<int> Run(const std::string& action) const {
    std::vector<std::string> arguments{"/usr/bin/crashmail", "SETTINGS",
                                       (folder / "crashmail.prefs").string(), action};
    if (action == "TOSS") arguments.push_back("NOSECURITY");
    testing_support::ChildProcess crashmail(arguments, folder, folder / "crashmail.stdout");
    return crashmail.Wait(std::chrono::seconds(60));
  }

  std::string Log() const { return ReadFile(folder / "crashmail.log"); }

  std::filesystem::path folder;
};

class KovaFidoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-zero constants, so that net.0 is really unscrambled.
    hostcfg::Net0Keys keys{0x5A, 0x13, 0xC7};
    board.Networks({{1, "KovaNet"}, {4, "FidoNet"}}, keys)
        .BoardName("Harbour Lights BBS")
        .NetFile(1, CrLf({"node=1", "netdir=C:\\KOVA\\NET\\ONE"}))
        .NetFile(
            2, CrLf({"systemid=2:250/101", "netdir=C:\\KOVA\\FIDO\\OUT", "frontend=FrontDoor 2.02",
                     "archive=ZIP", "unarchive=ZIP", "route=2:250/1 2:*"}))
        .File("NET/dbnetcfg.2", Padded("GENERAL", 8) + Padded("FIDO_CHAT", 80) + "0000")
        .Area("GENERAL", CrLf({"1=120", "2=1 2:250/1 2:250/2.5"}))
        .File("NET/zorna.ali", Word(2) + Word(250) + Word(101) + Word(0))
        .File("NET/zorna.rou", Word(2) + Word(250) + Word(1) + Word(0) + Word(2) + Word(-1) +
                                   Word(-1) + Word(-1) + std::string(12, '\0'))
        .File("NET/zorna.zon", Word(2) + Word(2))
        .File("NET/netlist.2", Padded("2:250/1 Hub", 47) + Padded("49-40-123456", 24) + "\r\n")
        .File("FIDO/OUT/keep.txt", "the mail folder");
    environment = "KOVA_DRIVE_C=" + Quoted(board.root().string()) +
                  " KOVA_NET0_TYPE_KEY=0x5A KOVA_NET0_NAME_SUBTRAHEND=19 KOVA_NET0_NAME_KEY=199";
  }

  Result Run(const std::vector<std::string>& arguments) {
    // Bounded, so that a run that would wait forever fails its test instead of stopping the
    // suite; --foreground keeps the program in the test's process group.
    std::string command = "cd " + Quoted(board.main().string()) + " && env " + environment +
                          " timeout --foreground 60 " + kBinary;
    for (const auto& argument : arguments) command += " " + Quoted(argument);
    std::filesystem::path out = temp.path() / "out.txt", err = temp.path() / "err.txt";
    command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string()) + " </dev/null";
    int raw = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  std::filesystem::path Main(const std::string& relative) const { return board.main() / relative; }

  // A tosser's folders below the test's temporary folder; packets go into its "inb".
  std::filesystem::path TosserFolder() {
    std::filesystem::path tosser = temp.path() / "tosser";
    for (const char* folder : {"inb", "outb", "netmail", "bad", "tmp"}) {
      std::filesystem::create_directories(tosser / folder);
    }
    return tosser;
  }

  // Has crashmail toss the packets in the tosser's inbound as node 2:250/1; returns its log.
  std::string TossWithCrashmail(const std::filesystem::path& tosser) {
    Crashmail crashmail(tosser, "2:250/1", tosser / "inb", tosser / "outb", "AUTOADD");
    EXPECT_EQ(crashmail.Run("TOSS"), 0);
    return crashmail.Log();
  }

  ScopedTempDir temp;
  BoardBuilder board{temp.path() / "board"};
  std::string environment;
};

}  // namespace apps::fido_test
