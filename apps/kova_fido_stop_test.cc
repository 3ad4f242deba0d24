// kova-fido stopped part-way, as cron, an operator or a closing terminal stops it: by SIGTERM,
// SIGINT or SIGHUP it tidies up and ends with 128 plus the signal; after SIGKILL the next run
// takes over what the killed one left. Either way the next run succeeds, and no message is
// lost or sent twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "apps/kova_fido_fixture.h"
#include "fido/packet_reader.h"
#include "fido/stored_message_format.h"
#include "tests/child_process.h"

namespace apps {
namespace {

using namespace fido_test;
using testing_support::ChildProcess;

constexpr int kStops[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL};

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A stored message to ourselves whose text says which one it is.
std::string Numbered(int i) {
  fido::StoredMessageHeader h;
  h.FromUser = "Ann Sender";
  h.ToUser = "Bob Reader";
  h.Subject = "Greetings";
  h.DateTime = std::string("04 Feb 93  13:05:09") + '\0';
  h.Attribute = fido::kAttributePrivate;
  h.OrigNet = 250, h.OrigNode = 101, h.DestNet = 250, h.DestNode = 101;
  return h.ToRecord() + "\x01INTL 2:250/101 2:250/101\rmessage " + std::to_string(i) + " " +
         std::string(300, '.') + "\r" + std::string(1, '\0');
}

// How often each numbered message stands in the folder's stored messages.
std::vector<int> Tally(const std::filesystem::path& folder, int count) {
  std::vector<int> seen(static_cast<std::size_t>(count) + 1, 0);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".MSG") continue;
    std::string bytes = ReadFile(entry.path());
    std::size_t at = bytes.find("message ");
    if (at == std::string::npos) continue;
    int i = std::atoi(bytes.c_str() + at + 8);
    if (i >= 1 && i <= count) ++seen[static_cast<std::size_t>(i)];
  }
  return seen;
}

// Whether the process has its own handler for SIGTERM, as /proc shows it.
bool CatchesStopSignals(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("SigCgt:\t");
  if (at == std::string::npos) return false;
  unsigned long long caught = std::strtoull(status.c_str() + at + 8, nullptr, 16);
  return (caught >> (SIGTERM - 1)) & 1;
}

// A signal that comes as the program leaves, once its work is done and it has let go of the
// signals, ends it as the signal does by default: such a run is judged as a whole one.
bool EndedWhole(int status, int signal) {
  return status == 0 || (status == -1 && signal != SIGKILL);
}

class KovaFidoStopTest : public KovaFidoTest {
 protected:
  // Runs kova-fido and sends it `signal` after `delay`: its exit status, -1 when the signal
  // killed it.
  int RunStopped(const std::vector<std::string>& arguments, int signal,
                 std::chrono::microseconds delay) {
    std::vector<std::string> command = {"/usr/bin/env",
                                        "KOVA_DRIVE_C=" + board.root().string(),
                                        "KOVA_NET0_TYPE_KEY=0x5A",
                                        "KOVA_NET0_NAME_SUBTRAHEND=19",
                                        "KOVA_NET0_NAME_KEY=199",
                                        kBinary};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess run(command, board.main(), temp.path() / "stopped.log");
    // Counted from the moment the program answers the stop signals itself: before that the
    // process is not yet the program's (env, the loader).
    // Bounded at 10 s: a sanitizer's build starts slowly.
    for (int i = 0; i < 50000 && !CatchesStopSignals(run.pid()); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(delay);
    ::kill(run.pid(), signal);
    std::optional<int> status = run.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(status) << "still running a minute after the signal";
    return status.value_or(-2);
  }

  // Seconds a whole run of `arguments` takes here, so that the stops fall all through one.
  double Whole(const std::vector<std::string>& arguments) {
    auto start = std::chrono::steady_clock::now();
    Result result = Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::vector<std::string> WriteNumbered(const std::string& folder, int count) {
    std::filesystem::create_directories(Main(folder));
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      names.push_back(folder + "/" + std::to_string(i) + ".msg");
      WriteFile(Main(names.back()), Numbered(i));
    }
    return names;
  }
};

// The moment of each stop, spread over a whole run.
std::vector<std::chrono::microseconds> Moments(double whole, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, whole);
  std::vector<std::chrono::microseconds> moments;
  for (int i = 0; i < count; ++i) {
    moments.emplace_back(static_cast<long>(moment(random) * 1e6));
  }
  return moments;
}

std::string Described(int signal, std::chrono::microseconds delay) {
  return std::string(::sigabbrev_np(signal)) + " after " + std::to_string(delay.count()) + " us";
}

// Stopped by a signal, pack --outbound leaves the node's packet as it was, or whole with every
// message when the stop came after the rename, and neither its busy flag nor its copy; killed,
// it leaves them for the next run, which takes them over. The next pack then packs once more.
TEST_F(KovaFidoStopTest, PackIntoTheOutboundStoppedAtAnyMoment) {
  constexpr int kMessages = 600;
  std::vector<std::string> arguments = {"-q",  "NETWORKID=2", "pack",   "--outbound",
                                        "out", "--to",        "2:250/2"};
  std::vector<std::string> messages = WriteNumbered("m", kMessages);
  arguments.insert(arguments.end(), messages.begin(), messages.end());
  WriteFile(Main("seed.msg"), Numbered(0));
  const std::vector<std::string> seed = {"-q",  "NETWORKID=2", "pack",    "--outbound",
                                         "out", "--to",        "2:250/2", "seed.msg"};
  std::filesystem::create_directories(Main("out"));
  ASSERT_EQ(Run(seed).status, 0);
  int expected = 1;
  double whole = Whole(arguments);
  expected += kMessages;

  const std::filesystem::path packet = Main("out/00fa0002.out");
  unsigned seed_number = 20270101;
  int stopped = 0;
  for (int signal : kStops) {
    for (std::chrono::microseconds delay : Moments(whole, 4, seed_number++)) {
      const std::string what = Described(signal, delay);
      const std::string before = ReadFile(packet);
      int status = RunStopped(arguments, signal, delay);
      stopped += status == 128 + signal;
      const bool flag_left = std::filesystem::exists(Main("out/00fa0002.bsy"));
      if (EndedWhole(status, signal)) {
        expected += kMessages;
      } else if (signal == SIGKILL) {
        EXPECT_EQ(status, -1) << what;
      } else {
        EXPECT_EQ(status, 128 + signal) << what;
        EXPECT_EQ(ReadFile(packet), before) << what;
        EXPECT_EQ(Names(Main("out")), std::vector<std::string>{"00fa0002.out"}) << what;
        EXPECT_NE(ReadFile(temp.path() / "stopped.log")
                      .find(std::string("kova-fido: stopped by SIG") + ::sigabbrev_np(signal)),
                  std::string::npos)
            << what;
      }
      // A killed run packed all or nothing.
      int in_packet = MessagesIn(packet);
      if (in_packet == expected + kMessages) expected += kMessages;
      ASSERT_EQ(in_packet, expected) << what;
      Result next = Run(seed);
      ASSERT_EQ(next.status, 0) << what << ": " << next.err;
      ++expected;
      EXPECT_EQ(MessagesIn(packet), expected) << what;
      EXPECT_EQ(Names(Main("out")), std::vector<std::string>{"00fa0002.out"}) << what;
      if (signal != SIGKILL) {
        EXPECT_EQ(next.err, "") << what;
      } else if (flag_left) {
        EXPECT_NE(next.err.find("00fa0002.bsy was left by process "), std::string::npos)
            << what << ": " << next.err;
      }
    }
  }
  EXPECT_GT(stopped, 0) << "no signal came while the run was packing";
}

// Stopped by a signal, unpack removes its flag and its temporary file and leaves its journal;
// killed, it leaves them all. The next run goes on where it stopped: every message of the
// packet is in netdir once, and the packet is gone. The packet is long enough for the run to
// ask its own thread to put the messages on the disk early, so stops come also while it does.
TEST_F(KovaFidoStopTest, UnpackStoppedAtAnyMomentResumesWithEveryMessageOnce) {
  constexpr int kMessages = 1100;
  std::vector<std::string> arguments = {"-q", "NETWORKID=2", "pack", "whole.pkt"};
  std::vector<std::string> messages = WriteNumbered("m", kMessages);
  arguments.insert(arguments.end(), messages.begin(), messages.end());
  ASSERT_EQ(Run(arguments).status, 0);
  const std::string whole_packet = ReadFile(Main("whole.pkt"));
  const std::filesystem::path netdir = Main("FIDO/OUT");
  const std::vector<std::string> unpack = {"-q", "NETWORKID=2", "unpack", "in"};
  std::filesystem::create_directories(Main("in"));
  auto clear_netdir = [&] {
    for (const std::string& name : Names(netdir)) {
      if (name.ends_with(".MSG")) std::filesystem::remove(netdir / name);
    }
  };
  WriteFile(Main("in/0000abcd.pkt"), whole_packet);
  double whole = Whole(unpack);
  unsigned seed_number = 20270202;
  for (int signal : kStops) {
    for (std::chrono::microseconds delay : Moments(whole, 3, seed_number++)) {
      const std::string what = Described(signal, delay);
      clear_netdir();
      WriteFile(Main("in/0000abcd.pkt"), whole_packet);
      int status = RunStopped(unpack, signal, delay);
      std::vector<std::string> left = Names(Main("in"));
      const bool flag_left = std::count(left.begin(), left.end(), "kova-unpack.bsy") > 0;
      if (EndedWhole(status, signal)) {
        EXPECT_EQ(left, std::vector<std::string>{}) << what;
      } else if (signal == SIGKILL) {
        EXPECT_EQ(status, -1) << what;
      } else {
        EXPECT_EQ(status, 128 + signal) << what;
        // The packet and its journal stay for the next run; the flag goes.
        EXPECT_EQ(std::count(left.begin(), left.end(), "kova-unpack.bsy"), 0) << what;
        EXPECT_EQ(std::count(left.begin(), left.end(), "0000abcd.pkt"), 1) << what;
        for (const std::string& name : Names(netdir)) {
          EXPECT_FALSE(name.ends_with(".tmp")) << what << ": " << name;
        }
      }
      Result next = Run(unpack);
      ASSERT_EQ(next.status, 0) << what << ": " << next.err;
      if (signal != SIGKILL) {
        EXPECT_EQ(next.err, "") << what;
      } else if (flag_left) {
        EXPECT_NE(next.err.find("kova-unpack.bsy was left by process "), std::string::npos)
            << what << ": " << next.err;
      }
      EXPECT_EQ(Names(Main("in")), std::vector<std::string>{}) << what;
      std::vector<int> seen = Tally(netdir, kMessages);
      for (int i = 1; i <= kMessages; ++i) {
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], 1) << what << ": message " << i;
      }
      for (const std::string& name : Names(netdir)) {
        EXPECT_FALSE(name.ends_with(".tmp")) << what << ": " << name;
      }
    }
  }
}

// Stopped by a signal, export removes every message of the run, its temporary file, journal
// and flag: the host file and the list stay as they were. Killed, it leaves them, and the next
// run, as the README's script makes it (only while the host file is there), undoes or finishes
// what it left. In the end every host message is in netdir once and in the list once, and the
// host file is gone.
TEST_F(KovaFidoStopTest, ExportStoppedAtAnyMomentHandsEveryMessageOnOnce) {
  constexpr int kMessages = 300;
  std::string host;
  for (int i = 1; i <= kMessages; ++i) {
    host += HostMessage("EMAIL", "Bob Reader",
                        "message " + std::to_string(i) + " " + std::string(200, '.') + "\r\n");
  }
  const std::filesystem::path netdir = Main("FIDO/OUT");
  const std::vector<std::string> exported = {"-q",     "NETWORKID=2", "export",
                                             "--list", "out.lst",     "outgoing.dat"};
  auto reset = [&] {
    // A run killed after it removed the host file leaves its flag and journal; the next export
    // would take them over and, the host file written again being the same bytes, remove it as
    // the one already handed on. Each moment starts from a netdir without them.
    for (const std::string& name : Names(netdir)) {
      if (name.ends_with(".MSG") || name == "kova-export.bsy" || name == "kova-export.jnl") {
        std::filesystem::remove(netdir / name);
      }
    }
    std::filesystem::remove(Main("out.lst"));
    WriteFile(Main("outgoing.dat"), host);
  };
  reset();
  double whole = Whole(exported);
  unsigned seed_number = 20270303;
  int stopped = 0;
  for (int signal : kStops) {
    for (std::chrono::microseconds delay : Moments(whole, 3, seed_number++)) {
      const std::string what = Described(signal, delay);
      reset();
      int status = RunStopped(exported, signal, delay);
      const std::vector<std::string> own = {"kova-export.bsy", "kova-export.jnl"};
      if (signal != SIGKILL && !EndedWhole(status, signal)) {
        EXPECT_EQ(status, 128 + signal) << what;
        ++stopped;
        EXPECT_EQ(ReadFile(Main("outgoing.dat")), host) << what;
        EXPECT_FALSE(std::filesystem::exists(Main("out.lst"))) << what;
        EXPECT_EQ(Names(netdir), std::vector<std::string>{"keep.txt"}) << what;
      }
      if (std::filesystem::exists(Main("outgoing.dat"))) {
        Result next = Run(exported);
        ASSERT_EQ(next.status, 0) << what << ": " << next.err;
        if (signal != SIGKILL) {
          EXPECT_EQ(next.err, "") << what;
        }
      }
      EXPECT_FALSE(std::filesystem::exists(Main("outgoing.dat"))) << what;
      // A run killed after it removed the host file may leave its flag and journal, which the
      // next export takes over; every other name is a message or keep.txt.
      std::size_t others = 0;
      for (const std::string& name : Names(netdir)) {
        if (std::find(own.begin(), own.end(), name) == own.end()) ++others;
      }
      EXPECT_EQ(others, kMessages + 1u) << what;
      std::vector<int> seen = Tally(netdir, kMessages);
      for (int i = 1; i <= kMessages; ++i) {
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], 1) << what << ": message " << i;
      }
      std::vector<std::string> listed;
      std::string list = ReadFile(Main("out.lst"));
      for (std::size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos;
           start = end + 1) {
        listed.push_back(list.substr(start, end - start));
        EXPECT_TRUE(std::filesystem::exists(listed.back())) << what << ": " << listed.back();
      }
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed.size(), std::size_t(kMessages)) << what;
      EXPECT_EQ(std::unique(listed.begin(), listed.end()), listed.end()) << what;
    }
  }
  EXPECT_GT(stopped, 0) << "no signal came while the run was exporting";
}

// The files a command makes for itself are refused, named, when a link stands in their place;
// nothing is written through the link and the command's own files stay as they were.
TEST_F(KovaFidoStopTest, ALinkInPlaceOfAFileACommandMakesIsRefusedNamingIt) {
  WriteNumbered("m", 2);
  std::filesystem::create_directories(Main("out"));
  std::filesystem::create_directories(Main("in"));
  ASSERT_EQ(Run({"-q", "NETWORKID=2", "pack", "in/0000abcd.pkt", "m/1.msg"}).status, 0);
  const std::string packet = ReadFile(Main("in/0000abcd.pkt"));
  struct Case {
    std::string link;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"in/0000abcd.pkt.tmp", {"pack", "in/0000abcd.pkt", "m/2.msg"}},
      {"out/00fa0002.out.tmp", {"pack", "--outbound", "out", "--to", "2:250/2", "m/2.msg"}},
      {"out/00fa0002.bsy", {"pack", "--outbound", "out", "--to", "2:250/2", "m/2.msg"}},
      {"in/0000abcd.pkt.kova-unpack", {"unpack", "in"}},
      {"in/kova-unpack.bsy", {"unpack", "in"}},
      {"FIDO/OUT/kova-export.bsy", {"export", "--list", "out.lst", "outgoing.dat"}},
      {"FIDO/OUT/kova-export.jnl", {"export", "--list", "out.lst", "outgoing.dat"}},
      {"out.lst.tmp", {"export", "--list", "out.lst", "outgoing.dat"}},
  };
  const std::string host = HostMessage("EMAIL", "Bob Reader", "message 1\r\n");
  WriteFile(Main("outgoing.dat"), host);
  const std::filesystem::path victim = temp.path() / "victim.txt";
  for (const Case& c : cases) {
    WriteFile(victim, "12\n");
    std::filesystem::create_symlink(victim, Main(c.link));
    std::vector<std::string> arguments = {"-q", "NETWORKID=2"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Result result = Run(arguments);
    EXPECT_EQ(result.status, 2) << c.link << ": " << result.err;
    EXPECT_NE(result.err.find(Main(c.link).string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("a symbolic link stands there"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(victim), "12\n") << c.link;
    EXPECT_EQ(ReadFile(Main("in/0000abcd.pkt")), packet) << c.link;
    EXPECT_FALSE(std::filesystem::exists(Main("out/00fa0002.out"))) << c.link;
    EXPECT_EQ(Tally(Main("FIDO/OUT"), 2), std::vector<int>(3, 0)) << c.link;
    EXPECT_EQ(ReadFile(Main("outgoing.dat")), host) << c.link;
    EXPECT_FALSE(std::filesystem::exists(Main("out.lst"))) << c.link;
    std::filesystem::remove(Main(c.link));
    EXPECT_EQ(Names(Main("out")), std::vector<std::string>{}) << c.link;
  }
}

}  // namespace
}  // namespace apps
