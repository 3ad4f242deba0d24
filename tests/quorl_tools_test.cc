// quorl for an operator's tools, through the real program on copies of the sample board: the
// bounded wait for a held network, the check that writes nothing, the report as JSON and what
// changed since the previous run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_lock.h"
#include "tests/test_support.h"
#include "toolkit/cp437.h"
#include "toolkit/exit_status.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

const fs::path kSource(KOVA_SOURCE_DIR);

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Ran {
  int status = -1;
  std::string out, errors;
};

class QuorlToolsTest : public ::testing::Test {
 protected:
  QuorlToolsTest() {
    fs::copy(kSource / "examples" / "board", main(), fs::copy_options::recursive);
  }
  fs::path main() const { return dir_.path() / "KOVA"; }
  void FreshBoard() const {
    fs::remove_all(main());
    fs::copy(kSource / "examples" / "board", main(), fs::copy_options::recursive);
  }
  fs::path network() const { return main() / "NET" / "ONE"; }
  fs::path Report() const { return network() / "quorl.txt"; }
  fs::path Json() const { return network() / "quorl.json"; }
  // The real program in the board's main directory; it is ended after a minute at most.
  Ran Quorl(const std::vector<std::string>& arguments, const std::string& extra_environment = "",
            const std::string& input = "") const {
    std::string command =
        "cd " + Quoted(main().string()) + " && KOVA_DRIVE_C=" + Quoted(dir_.path().string()) + " " +
        extra_environment + " timeout -s KILL 60 " + Quoted(std::string(KOVA_BIN_DIR) + "/quorl");
    for (const auto& argument : arguments) command += " " + Quoted(argument);
    fs::path out = dir_.path() / "out", errors = dir_.path() / "errors";
    command += " >" + Quoted(out.string()) + " 2>" + Quoted(errors.string()) + input;
    int status = std::system(command.c_str());
    Ran ran;
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = ReadFile(out);
    ran.errors = ReadFile(errors);
    fs::remove(out);
    fs::remove(errors);
    return ran;
  }
  ScopedTempDir dir_;
};

// Held by another run: --no-wait gives up at once and --wait after that long, each with
// status 5, the holder named and the board as it was; without either the run waits.
TEST_F(QuorlToolsTest, AHeldNetworkIsWaitedForAsLongAsAsked) {
  ASSERT_EQ(Quorl({"-q", "NETWORKID=1"}).status, 0);
  const std::string report = ReadFile(Report()), json = ReadFile(Json());
  std::error_code error;
  std::optional<platform::FolderLock> held = platform::FolderLock::TryTake(network(), error);
  ASSERT_TRUE(held) << error.message();
  const std::string holder = "quorl: the report run of process " + std::to_string(::getpid()) +
                             " holds C:\\KOVA\\NET\\ONE";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
    double least_seconds;
  } kCases[] = {
      {{"--no-wait", "NETWORKID=1"}, holder + " (--no-wait)\n", 0},
      {{"-q", "--wait", "1", "NETWORKID=1"}, holder + "; gave up after 1 second\n", 1},
      {{"--wait=2", "NETWORKID=1"}, holder + "; gave up after 2 seconds\n", 2},
  };
  for (const auto& c : kCases) {
    auto started = std::chrono::steady_clock::now();
    Ran ran = Quorl(c.arguments);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ran.status, toolkit::kExitBusy) << c.arguments[0] << ran.errors;
    EXPECT_EQ(ran.errors, c.message) << c.arguments[0];
    EXPECT_GE(took.count(), c.least_seconds) << c.arguments[0];
    EXPECT_EQ(ReadFile(Report()), report) << c.arguments[0];
    EXPECT_EQ(ReadFile(Json()), json) << c.arguments[0];
    // Giving up is no fault of the board: no trace is left to look into.
    for (const auto& entry : fs::directory_iterator(main())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("QUORL")) << entry.path();
    }
  }
  // Let go while a run waits: it goes on and writes its report.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    held.reset();
  });
  Ran waited = Quorl({"--wait", "30", "NETWORKID=1"});
  release.join();
  EXPECT_EQ(waited.status, 0) << waited.errors;
  EXPECT_NE(waited.out.find("Waiting for the report run of process " + std::to_string(::getpid())),
            std::string::npos)
      << waited.out;
}

TEST_F(QuorlToolsTest, WrongWaitsAreUsageErrors) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } kCases[] = {
      {{"--wait", "NETWORKID=1"}, "quorl: --wait \"NETWORKID=1\" is not a number of seconds"},
      {{"NETWORKID=1", "--wait"}, "quorl: --wait needs a number of seconds"},
      {{"--wait", "-1", "NETWORKID=1"}, "quorl: --wait \"-1\" is not"},
      {{"--wait=1.5", "NETWORKID=1"}, "quorl: --wait \"1.5\" is not"},
      {{"--wait", "100000", "NETWORKID=1"}, "quorl: --wait \"100000\" is not"},
      {{"--wait", "1", "--no-wait", "NETWORKID=1"}, "quorl: --no-wait: the wait is given twice"},
      {{"--check", "--no-wait", "NETWORKID=1"}, "quorl: --check writes nothing"},
      {{"--check", "--changes", "NETWORKID=1"}, "quorl: --check writes nothing"},
  };
  for (const auto& c : kCases) {
    Ran ran = Quorl(c.arguments);
    EXPECT_EQ(ran.status, toolkit::kExitUsage) << c.message;
    EXPECT_EQ(ran.errors.rfind(c.message, 0), 0u) << ran.errors;
    EXPECT_NE(ran.errors.find("Try 'quorl --help'."), std::string::npos) << ran.errors;
  }
  EXPECT_FALSE(fs::exists(Report()));
}

// The output of a command run in the board's main directory.
std::string Shell(const fs::path& directory, const std::string& command) {
  std::string line = "cd " + Quoted(directory.string()) + " && timeout -s KILL 60 " + command;
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// The areas of a text report as lines "<section> <number> <name>|<nodes>", the sections by
// their place (1 to 3), read from the report's own layout: a heading, an underline, the area
// lines (number right-aligned in five places, four blanks, the name) and their node lines.
std::string AreasOfTextReport(const std::string& report) {
  std::string out, pending;
  int section = 0;
  std::size_t at = 0;
  auto flush = [&] {
    if (!pending.empty()) out += pending + "\n";
    pending.clear();
  };
  while (at < report.size()) {
    std::size_t end = report.find("\r\n", at);
    std::string line = report.substr(at, end - at);
    at = end == std::string::npos ? report.size() : end + 2;
    if (line.starts_with("Message & File Areas Carried")) {
      flush();
      ++section;
    } else if (section > 0 && line.find_first_not_of(' ') != std::string::npos &&
               line[line.find_first_not_of(' ')] == '@') {
      for (std::size_t mark = line.find('@'); mark != std::string::npos;
           mark = line.find('@', mark + 1)) {
        pending += " " + line.substr(mark + 1, line.find(' ', mark) - mark - 1) + " ";
      }
    } else if (section > 0 && line.size() > 9 && line.substr(5, 4) == "    ") {
      flush();
      std::string name = line.substr(9);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      std::size_t first = line.find_first_not_of(' ');
      pending = std::to_string(section) + " " + line.substr(first, 5 - first) + " " +
                toolkit::Utf8FromCp437(name) + "|";
    }
  }
  flush();
  return out;
}

const char kJqAreas[] = R"(jq -r '.sections | to_entries[] | (.key + 1) as $s | .value.areas[] | )"
                        R"("\($s) \(.number) \(.name)|" + (.nodes | map(" \(.) ") | join("")) + )"
                        R"(if .own then "own" else "" end' NET/ONE/quorl.json)";

// quorl.json lists what quorl.txt lists: every area in its section, in the same order, with the
// same nodes, its name in Unicode; and it is JSON that a parser takes.
TEST_F(QuorlToolsTest, TheJsonListsWhatTheTextReportLists) {
  // A name of code page 437 bytes, and an area only clients carry with its own node lines.
  std::string list = ReadFile(network() / "subslist.net");
  std::size_t test_area = list.find("Test Area");
  ASSERT_NE(test_area, std::string::npos);
  list.replace(test_area, 9, "Caf\x82 \xc9\xcd\xbb \"quoted\" \\ \x01");
  WriteFile(network() / "subslist.net", list);
  Ran ran = Quorl({"-q", "NETWORKID=1"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(Shell(main(), "jq empty NET/ONE/quorl.json 2>&1 && echo parsed"), "parsed\n");
  EXPECT_EQ(Shell(main(), "python3 -m json.tool NET/ONE/quorl.json >/dev/null && echo parsed"),
            "parsed\n");
  // In the text report the board's own node is the last of each list but is not listed for
  // the areas only the board carries; the JSON lists it everywhere and says which it is.
  std::string from_text = AreasOfTextReport(ReadFile(Report()));
  std::string from_json = Shell(main(), kJqAreas);
  std::string expected_json;
  std::size_t at = 0;
  while (at < from_text.size()) {
    std::size_t end = from_text.find('\n', at);
    std::string line = from_text.substr(at, end - at);
    at = end + 1;
    if (line[0] == '1') line += " 1 ";
    bool own = line.size() >= 3 && line.substr(line.size() - 3) == " 1 ";
    expected_json += line + (own ? "own" : "") + "\n";
  }
  EXPECT_EQ(from_json, expected_json);
  EXPECT_NE(from_json.find("3 999 Caf\u00e9 \u2554\u2550\u2557 \"quoted\" \\ \u263a|"),
            std::string::npos)
      << from_json;
  EXPECT_EQ(std::count(from_json.begin(), from_json.end(), '\n'), 27);
  EXPECT_EQ(Shell(main(),
                  "jq -r '[.format, .network, .board, .own_node, (.time | test("
                  "\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:"
                  "[0-9]{2}$\")), .did_without.files, .did_without.nodes_without_file, "
                  ".did_without.areas_without_file, .changes_since] | tojson' "
                  "NET/ONE/quorl.json"),
            "[\"quorl report 1\",1,\"Harbour Lights BBS\",1,true,[],[407],[\"LOCAL\"],null]\n");
  // The README's line: one node's areas.
  EXPECT_EQ(Shell(main(),
                  "jq -r '.sections[].areas[] | select(any(.nodes[]; . == 45)) | "
                  "\"\\(.number) \\(.name)\"' NET/ONE/quorl.json"),
            "105 Sysop Chat\n121 Regional Echo: North Coast\n152 Shareware Files Distribution\n"
            "123 Regional Echo: North Coast\n131 Genealogy Exchange\n141 Programming in BASIC\n"
            "201 Writers' Corner\n211 Files: Nodelists\n");
}

// A client's subscription file: its sub numbers, 16 bits each, low byte first.
std::vector<int> SubscribedNumbers(const fs::path& file) {
  std::string bytes = ReadFile(file);
  std::vector<int> numbers;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    numbers.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                static_cast<unsigned char>(bytes[at + 1]) << 8));
  }
  return numbers;
}
void Subscribe(const fs::path& file, const std::vector<int>& numbers) {
  std::string bytes;
  for (int number : numbers) {
    bytes += static_cast<char>(number & 0xFF);
    bytes += static_cast<char>((number >> 8) & 0xFF);
  }
  WriteFile(file, bytes);
}
void Replace(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file);
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  WriteFile(file, text.replace(at, from.size(), to));
}

// A second run says what changed since the first: on standard output with --changes (with -q
// nothing else, and nothing at all on a quiet night) and in quorl.json.
TEST_F(QuorlToolsTest, ASecondRunSaysWhatChanged) {
  const struct {
    const char* name;
    std::function<void(const fs::path& network)> spoil;
    std::string lines;  // after "Changes since the run of <time>:"
    std::string json;   // quorl.json's changes, one a line
  } kCases[] = {
      {"nothing changed", [](const fs::path&) {}, "", ""},
      {"a client lost an area and gained another",
       [](const fs::path& net) {
         std::vector<int> numbers = SubscribedNumbers(net / "y0000000.012");
         std::erase(numbers, 101);
         numbers.push_back(999);
         Subscribe(net / "y0000000.012", numbers);
       },
       "  node 12 began carrying area 999 Test Area\n"
       "  node 12 stopped carrying area 101 Network News and Announcements\n",
       "began 999 12\nstopped 101 12\n"},
      {"an area moved between sections",
       [](const fs::path& net) {
         std::vector<int> numbers = SubscribedNumbers(net / "y0000000.012");
         numbers.push_back(210);
         Subscribe(net / "y0000000.012", numbers);
       },
       "  area 210 Files: Nodelists moved: carried only by you before, by you and your clients "
       "now\n  node 12 began carrying area 210 Files: Nodelists\n",
       "moved 210 only_you you_and_clients\nbegan 210 12\n"},
      {"areas came and went",
       [](const fs::path& net) {
         Replace(net / "subslist.net", "999                Test Area",
                 "300                Caf\x82 Corner");
         std::vector<int> numbers = SubscribedNumbers(net / "y0000000.012");
         numbers.push_back(300);
         Subscribe(net / "y0000000.012", numbers);
       },
       "  new area 300 Caf\u00e9 Corner, carried only by clients\n"
       "  gone area 999 Test Area, carried only by clients before\n",
       "came 300 only_clients\nwent 999 only_clients\n"},
  };
  const char kJqChanges[] =
      "jq -r '.changes[] | [.change, .number, .node, .section, .from, .to] | map(values) | "
      "join(\" \")' NET/ONE/quorl.json";
  for (const auto& c : kCases) {
    FreshBoard();
    ASSERT_EQ(Quorl({"-q", "NETWORKID=1"}).status, 0) << c.name;
    const std::string time = Shell(main(), "jq -r .time NET/ONE/quorl.json");
    const std::string since = "since the run of " + time.substr(0, time.size() - 1);
    c.spoil(network());
    Ran ran = Quorl({"-q", "--changes", "NETWORKID=1"});
    EXPECT_EQ(ran.status, 0) << c.name << ran.errors;
    EXPECT_EQ(ran.out, c.lines.empty() ? "" : "Changes " + since + ":\n" + c.lines) << c.name;
    EXPECT_EQ(Shell(main(), kJqChanges), c.json) << c.name;
    EXPECT_EQ(Shell(main(), "jq -r .changes_since NET/ONE/quorl.json"), time) << c.name;
    // Without -q the changes follow the summary line, and so does a quiet night's word.
    ran = Quorl({"--changes", "NETWORKID=1"});
    std::size_t summary = ran.out.find("\nReport written to ");
    ASSERT_NE(summary, std::string::npos) << c.name << ran.out;
    std::string after = ran.out.substr(ran.out.find('\n', summary + 1) + 1);
    EXPECT_EQ(after.substr(0, after.find(' ')), "Nothing") << c.name << after;
  }
  // The first run of a board has nothing to compare with.
  FreshBoard();
  Ran first = Quorl({"--changes", "NETWORKID=1"});
  EXPECT_NE(first.out.find("\nNo earlier quorl.json to compare with\n"), std::string::npos);
  fs::remove(Json());
  EXPECT_EQ(Quorl({"-q", "--changes", "NETWORKID=1"}).out, "");
}

// A quorl.json that is not a report of ours stops the run with a message naming it, before
// anything is written: the file, the report and the board stay as they were.
TEST_F(QuorlToolsTest, ABadPreviousJsonIsNamedAndKept) {
  ASSERT_EQ(Quorl({"-q", "NETWORKID=1"}).status, 0);
  const std::string report = ReadFile(Report()), good = ReadFile(Json());
  std::string deep = "{\"format\": \"quorl report 1\", \"x\": " + std::string(100, '[') +
                     std::string(100, ']') + "}";
  const struct {
    const char* name;
    std::string bytes;
    std::string what;  // after "is not a report of this program: "
  } kCases[] = {
      {"not JSON", "hello", "expected '{', found 'h' at byte 1"},
      {"empty", "", "expected '{', found the end of the text at byte 1"},
      {"another program's JSON", "{\"name\": \"x\"}", "it does not begin with \"format\""},
      {"another format", "{\"format\": \"quorl report 2\"}",
       "its \"format\" is not \"quorl report 1\" at byte 12"},
      {"cut short", good.substr(0, good.size() / 2), "at byte"},
      {"nested without end", deep, "nested deeper than 64"},
      {"binary", std::string("{\0\xff\x01", 4), "expected a member's name at byte 2"},
      {"a node out of range",
       "{\"format\": \"quorl report 1\", \"sections\": [{\"key\": \"only_you\", "
       "\"areas\": [{\"number\": 1, \"nodes\": [40000]}]}]}",
       "a node number out of range"},
      {"an unknown section",
       "{\"format\": \"quorl report 1\", \"sections\": [{\"key\": \"others\"}]}",
       "\"others\" names no section"},
      {"text after the end", good + "{}", "text follows the end of the value"},
  };
  for (const auto& c : kCases) {
    WriteFile(Json(), c.bytes);
    Ran ran = Quorl({"-q", "--changes", "NETWORKID=1"});
    EXPECT_EQ(ran.status, toolkit::kExitFatal) << c.name;
    const std::string named = "*** Fatal Error - C:\\KOVA\\NET\\ONE\\quorl.json (" +
                              Json().string() + ") is not a report of this program: ";
    EXPECT_EQ(ran.errors.rfind(named, 0), 0u) << c.name << ran.errors;
    EXPECT_NE(ran.errors.find(c.what), std::string::npos) << c.name << ran.errors;
    EXPECT_NE(ran.errors.find("; move it away ***\n"), std::string::npos) << c.name;
    // A check reads it as a run does, and says the run would stop.
    Ran checked = Quorl({"--check", "NETWORKID=1"});
    EXPECT_EQ(checked.status, toolkit::kExitFatal) << c.name;
    EXPECT_EQ(checked.errors, ran.errors.substr(0, ran.errors.find('\n') + 1)) << c.name;
    EXPECT_EQ(ReadFile(Json()), c.bytes) << c.name;
    EXPECT_EQ(ReadFile(Report()), report) << c.name;
    for (const char* scratch : {"quorl.new", "quorl.tmp", "quorl.json.new"}) {
      EXPECT_FALSE(fs::exists(network() / scratch)) << c.name << scratch;
    }
    // The trace it leaves lists the board's files as ever: the JSON is no file of the board's.
    int traces = 0;
    for (const auto& entry : fs::directory_iterator(main())) {
      if (!entry.path().filename().string().starts_with("QUORL")) continue;
      ++traces;
      EXPECT_EQ(ReadFile(entry.path()).find("quorl.json"), std::string::npos) << c.name;
      EXPECT_NE(ReadFile(entry.path()).find("File=C:\\KOVA\\NET\\ONE\\subslist.net\r\n"),
                std::string::npos)
          << c.name;
      fs::remove(entry.path());
    }
    EXPECT_EQ(traces, 1) << c.name;
  }
  // One that cannot be read is a refused operation, named the same way.
  fs::remove(Json());
  fs::create_directory(Json());
  Ran ran = Quorl({"-q", "NETWORKID=1"});
  EXPECT_EQ(ran.status, toolkit::kExitFileError);
  EXPECT_EQ(ran.errors.rfind("quorl: cannot read C:\\KOVA\\NET\\ONE\\quorl.json (" +
                                 Json().string() + ") (the previous report): ",
                             0),
            0u)
      << ran.errors;
  // A failed run leaves the previous JSON as it was, and a full one replaces it whole.
  fs::remove(Json());
  WriteFile(Json(), good);
  fs::rename(main() / "database.cfg", main() / "database.old");
  EXPECT_EQ(Quorl({"-q", "NETWORKID=1"}).status, toolkit::kExitFatal);
  EXPECT_EQ(ReadFile(Json()), good);
  EXPECT_FALSE(fs::exists(network() / "quorl.json.new"));
  fs::rename(main() / "database.old", main() / "database.cfg");
  // Of another network that shares the folder: not compared with, and replaced.
  Replace(Json(), "\"network\": 1,", "\"network\": 3,");
  ran = Quorl({"--changes", "NETWORKID=1"});
  EXPECT_EQ(ran.status, 0) << ran.errors;
  EXPECT_NE(ran.out.find("\nNo earlier quorl.json to compare with\n"), std::string::npos);
  EXPECT_EQ(Shell(main(), "jq .network NET/ONE/quorl.json"), "1\n");
}

// Every file and folder below `root`: its bytes (a folder: its names), mode and times.
std::map<std::string, std::string> BytesAndTimes(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string facts =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " ";
    if (entry.is_regular_file()) {
      facts += ReadFile(entry.path());
    } else {
      for (const auto& inside : fs::directory_iterator(entry.path())) {
        facts += inside.path().filename().string() + "/";
      }
    }
    all[fs::relative(entry.path(), root).string()] = facts;
  }
  return all;
}

// --check reads the board as a run would and writes nothing: on a sound board, with each file
// a run needs missing, with an optional one missing and with an empty client file, it names
// every input with what it found, ends as the run would, with the run's message, and leaves
// every file and folder as it was, bytes and times.
TEST_F(QuorlToolsTest, CheckNamesWhatARunWouldFindAndWritesNothing) {
  const struct {
    const char* name;
    const char* file;  // below the main directory: removed, or emptied
    bool empty = false;
    int status = 0;
    std::string line = "";  // the file's line, after its host path
  } kCases[] = {
      {"a sound board", nullptr},
      {"syspaths.cfg missing", "syspaths.cfg", false, 1, "MISSING (required)"},
      {"net.0 missing", "NET/net.0", false, 1, "MISSING (required)"},
      {"net.1 missing (the network's file)", "NET/net.1", false, 1, "MISSING (required)"},
      {"database.cfg missing", "database.cfg", false, 1, "MISSING (required)"},
      {"subslist.net missing", "NET/ONE/subslist.net", false, 1, "MISSING (required)"},
      {"main.cfg missing", "main.cfg", false, 0,
       "absent (optional: the board's name and settings stay blank)"},
      {"a client's file missing", "NET/ONE/y0000000.012", false, 0,
       "absent (optional: the client node carries nothing)"},
      {"an area's file missing", "AREAS/RADIO.NET", false, 0,
       "absent (optional: the board carries none of its subs)"},
      {"an empty client file", "NET/ONE/y0000000.023", true, 0,
       "absent (optional: empty, which a run deletes; the check leaves it)"},
  };
  for (const auto& c : kCases) {
    FreshBoard();
    if (c.file != nullptr && c.empty) WriteFile(main() / c.file, "");
    if (c.file != nullptr && !c.empty) fs::remove(main() / c.file);
    const auto before = BytesAndTimes(dir_.path());
    Ran checked = Quorl({"--check", "NETWORKID=1"});
    EXPECT_EQ(BytesAndTimes(dir_.path()), before) << c.name;
    EXPECT_EQ(checked.status, c.status) << c.name << checked.errors;
    // Without syspaths.cfg no drive is named yet.
    const std::string drives =
        c.file != nullptr && std::string(c.file) == "syspaths.cfg"
            ? "Drives:\n  none named yet\n"
            : "Drives:\n  C:  " + dir_.path().string() + "  from KOVA_DRIVE_C\n";
    EXPECT_EQ(checked.out.rfind(drives + "Files a run reads:\n", 0), 0u) << c.name << checked.out;
    if (c.file != nullptr) {
      fs::path host = main() / c.file;
      std::size_t at = checked.out.find("  " + host.string() + "  ");
      ASSERT_NE(at, std::string::npos) << c.name << checked.out;
      std::size_t end = checked.out.find('\n', at);
      std::string line = checked.out.substr(at, end - at);
      EXPECT_EQ(line.substr(line.find_first_not_of(' ', host.string().size() + 2)), c.line)
          << c.name << checked.out;
    }
    // The same board as a run finds it: the same message, or the same counts.
    Ran ran = Quorl({"NETWORKID=1"});
    EXPECT_EQ(ran.status, c.status) << c.name << ran.errors;
    if (c.status != 0) {
      EXPECT_EQ(checked.errors, ran.errors.substr(0, ran.errors.find('\n') + 1)) << c.name;
      continue;
    }
    EXPECT_EQ(checked.errors, "") << c.name;
    std::string summary = ran.out.substr(ran.out.find("Report written to ") + 18);
    EXPECT_NE(checked.out.find("\nA run would write " + summary), std::string::npos)
        << c.name << checked.out << summary;
    EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), 36)
        << c.name << checked.out;
  }
  // Without KOVA_DRIVE_C the drive is inferred from the start directory; -q prints nothing.
  FreshBoard();
  const auto before = BytesAndTimes(dir_.path());
  std::string quorl = Quoted(std::string(KOVA_BIN_DIR) + "/quorl");
  EXPECT_EQ(Shell(main(), "env -u KOVA_DRIVE_C " + quorl + " --check NETWORKID=1 | head -n 2"),
            "Drives:\n  C:  " + dir_.path().string() +
                "  inferred: the main directory C:\\KOVA is the start directory " +
                main().string() + "\n");
  EXPECT_EQ(Quorl({"-q", "--check", "NETWORKID=1"}).out, "");
  EXPECT_EQ(BytesAndTimes(dir_.path()), before);
}

}  // namespace
