// kova-fido as the tosser of a TCP mailer's board: packing into a Binkley-style outbound under
// the node's busy flag, unpacking what the mailer received, and mail that travels between two
// real binkd mailers and a real tosser on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "apps/kova_fido_fixture.h"
#include "fido/packet_format.h"
#include "fido/stored_message_format.h"
#include "platform/socket.h"
#include "tests/child_process.h"

namespace apps {
namespace {

using namespace fido_test;
using testing_support::ChildProcess;

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The number of packed messages in a packet: the message type words that follow the header
// and each message's four NUL-ended texts.
int PackedMessages(const std::string& packet) {
  std::size_t at = fido::packet_format::kHeaderLength;
  int count = 0;
  while (at + 2 <= packet.size() && toolkit::ReadInt16(packet, at) == 2) {
    at += fido::packet_format::kPackedHeaderLength;
    for (int text = 0; text < 4; ++text) at = packet.find('\0', at) + 1;
    ++count;
  }
  return count;
}

class KovaFidoMailerTest : public KovaFidoTest {
 protected:
  void ExportTo(const std::string& destination, int messages) {
    std::vector<std::string> arguments{"-q", "NETWORKID=2", "export"};
    for (int i = 1; i <= messages; ++i) {
      std::string name = "mail" + std::to_string(i) + ".bin";
      WriteFile(Main(name), HostMessage("EMAIL", "Bob Reader",
                                        "Message " + std::to_string(i) + "\r\n", destination));
      arguments.push_back(name);
    }
    Result exported = Run(arguments);
    ASSERT_EQ(exported.status, 0) << exported.err;
  }
};

TEST_F(KovaFidoMailerTest, PacksIntoTheNodesOutboundPacket) {
  ExportTo("2:250/2", 2);
  std::filesystem::create_directories(Main("out"));
  Result first =
      Run({"-q", "NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2", "FIDO/OUT/1.MSG"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, Main("out/00fa0002.out").string() + "\n");
  Result second = Run({"-q", "NETWORKID=2", "pack", "--outbound=out", "--to=2:250/2", "--flavour",
                       "normal", "FIDO/OUT/2.MSG"});
  ASSERT_EQ(second.status, 0) << second.err;
  std::string packet = ReadFile(Main("out/00fa0002.out"));
  EXPECT_EQ(PackedMessages(packet), 2);
  EXPECT_EQ(toolkit::ReadInt16(packet, fido::packet_format::kDestNodeOffset), 2);
  EXPECT_EQ(toolkit::ReadInt16(packet, fido::packet_format::kDestNetOffset), 250);
  EXPECT_TRUE(packet.ends_with(fido::packet_format::kClosingPair));

  // Other zones and points get their own folders; the flavour picks the extension.
  Result point = Run({"-q", "NETWORKID=2", "pack", "--outbound", "out", "--to", "1:5/7.3",
                      "--flavour", "crash", "FIDO/OUT/1.MSG"});
  ASSERT_EQ(point.status, 0) << point.err;
  Result hold = Run({"-q", "NETWORKID=2", "pack", "--outbound", "out/", "--to", "2:250/3",
                     "--flavour", "hold", "FIDO/OUT/2.MSG"});
  ASSERT_EQ(hold.status, 0) << hold.err;
  // No busy flag and no half-made packet is left behind.
  EXPECT_EQ(Names(Main("out")), (std::vector<std::string>{"00fa0002.out", "00fa0003.hut"}));
  EXPECT_EQ(Names(Main("out.001")),
            (std::vector<std::string>{"00050007.pnt", "00050007.pnt/00000003.cut"}));

  // A packet that fails part-way leaves the outbound as it was.
  WriteFile(Main("short.msg"), "too short for a header");
  Result failed = Run({"-q", "NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2",
                       "FIDO/OUT/1.MSG", "short.msg"});
  EXPECT_EQ(failed.status, 2) << failed.err;
  EXPECT_EQ(ReadFile(Main("out/00fa0002.out")), packet);
  EXPECT_EQ(Names(Main("out")), (std::vector<std::string>{"00fa0002.out", "00fa0003.hut"}));
}

TEST_F(KovaFidoMailerTest, ABusyNodeIsLeftAloneWithAStatusOfItsOwn) {
  ExportTo("2:250/2", 1);
  std::filesystem::create_directories(Main("out"));
  ASSERT_EQ(
      Run({"-q", "NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2", "FIDO/OUT/1.MSG"})
          .status,
      0);
  std::string packet = ReadFile(Main("out/00fa0002.out"));

  // A mailer in a call holds the flag.
  ChildProcess mailer({"/bin/sleep", "60"}, temp.path(), temp.path() / "sleep.log");
  std::string held = std::to_string(mailer.pid()) + "\n";
  WriteFile(Main("out/00fa0002.bsy"), held);
  auto started = std::chrono::steady_clock::now();
  Result busy =
      Run({"-q", "NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2", "FIDO/OUT/1.MSG"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(busy.status, 5);
  EXPECT_EQ(busy.err, "kova-fido: 2:250/2 is busy: busy flag " + Main("out/00fa0002.bsy").string() +
                          " is held by process " + std::to_string(mailer.pid()) +
                          "; gave up after 5.0 s; nothing was packed\n");
  EXPECT_EQ(busy.out, "");
  EXPECT_EQ(ReadFile(Main("out/00fa0002.out")), packet);
  EXPECT_EQ(ReadFile(Main("out/00fa0002.bsy")), held);
  mailer.Stop();

  // The mailer died without removing it, and a killed pack left its copies: the next pack
  // takes the flag over at once, removes the copies and says so in one line.
  WriteFile(Main("out/00fa0002.out.tmp"), "half a packet");
  WriteFile(Main("out/00fa0002.cut.tmp"), "half another");
  Result stale =
      Run({"-q", "NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2", "FIDO/OUT/1.MSG"});
  EXPECT_EQ(stale.status, 0) << stale.err;
  EXPECT_EQ(stale.err, "kova-fido: busy flag " + Main("out/00fa0002.bsy").string() +
                           " was left by process " + std::to_string(mailer.pid()) +
                           ", which no longer runs; taken over; removed 2 packet copies of a "
                           "killed run from " +
                           Main("out").string() + "\n");
  EXPECT_EQ(PackedMessages(ReadFile(Main("out/00fa0002.out"))), 2);
  EXPECT_EQ(Names(Main("out")), std::vector<std::string>{"00fa0002.out"});
}

TEST_F(KovaFidoMailerTest, OutboundAndUnpackUsageErrors) {
  ExportTo("2:250/2", 1);
  std::filesystem::create_directories(Main("out"));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"NETWORKID=2", "pack", "--outbound", "out", "m.msg"}, 64, "--outbound needs --to"},
      {{"NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250", "m.msg"},
       64,
       "--to 2:250 is not an address ZONE:NET/NODE[.POINT]"},
      {{"NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2", "--flavour", "fast", "m"},
       64,
       "--flavour is normal, crash, hold, direct or immediate, not fast"},
      {{"NETWORKID=2", "pack", "p.pkt", "m.msg", "--flavour", "crash"},
       64,
       "--flavour needs --outbound DIR"},
      {{"NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2"},
       64,
       "wrong number of arguments for pack"},
      {{"NETWORKID=2", "unpack"}, 64, "wrong number of arguments for unpack"},
      {{"NETWORKID=2", "unpack", "in", "--outbound", "out"}, 64, "belong to pack"},
      {{"unpack", "in"}, 64, "unpack needs NETWORKID=<n>"},
      {{"NETWORKID=2", "pack", "--outbound", "nowhere", "--to", "2:250/2", "FIDO/OUT/1.MSG"},
       2,
       "cannot list " + Main("nowhere").string()},
      {{"NETWORKID=2", "unpack", "nowhere"}, 2, "cannot list " + Main("nowhere").string()},
  };
  for (const Case& c : cases) {
    Result result = Run(c.arguments);
    std::string line = testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, c.status) << line << "\n" << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << line << "\n" << result.err;
    EXPECT_EQ(result.out, "") << line;
  }
  EXPECT_EQ(Names(Main("out")), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(Main("nowhere")));
}

TEST_F(KovaFidoMailerTest, UnpacksOurOwnPacketsAndSetsBrokenOnesAside) {
  ExportTo("2:250/101", 2);  // mail to ourselves, as if a peer had sent it
  std::filesystem::create_directories(Main("in"));
  ASSERT_EQ(
      Run({"-q", "NETWORKID=2", "pack", "in/0000abcd.pkt", "FIDO/OUT/1.MSG", "FIDO/OUT/2.MSG"})
          .status,
      0);
  std::string first = ReadFile(Main("FIDO/OUT/1.MSG")), second = ReadFile(Main("FIDO/OUT/2.MSG"));
  std::filesystem::remove(Main("FIDO/OUT/1.MSG"));
  std::filesystem::remove(Main("FIDO/OUT/2.MSG"));
  WriteFile(Main("in/0000abce.PKT"), "a packet cut short");

  Result unpacked = Run({"-q", "NETWORKID=2", "unpack", "in"});
  EXPECT_EQ(unpacked.status, 2);
  EXPECT_EQ(unpacked.out,
            Main("FIDO/OUT/1.MSG").string() + "\n" + Main("FIDO/OUT/2.MSG").string() + "\n");
  EXPECT_EQ(unpacked.err, "kova-fido: " + Main("in/0000abce.PKT").string() +
                              ": too short for the 58-byte packet header at byte 0; renamed to "
                              "0000abce.bad\n");
  EXPECT_EQ(Names(Main("in")), std::vector<std::string>{"0000abce.bad"});
  // Back as they were exported: the header (with the addresses completed) and every byte of
  // the text.
  std::string back = ReadFile(Main("FIDO/OUT/1.MSG"));
  const std::size_t header = fido::stored_format::kHeaderLength;
  EXPECT_EQ(back.substr(header), first.substr(header));
  EXPECT_EQ(back.substr(0, fido::stored_format::kDateTimeOffset),
            first.substr(0, fido::stored_format::kDateTimeOffset));
  fido::StoredMessageHeader h = fido::StoredMessageHeader::FromRecord(back);
  EXPECT_EQ(h.OrigZone, 2);
  EXPECT_EQ(h.OrigNet, 250);
  EXPECT_EQ(h.OrigNode, 101);
  EXPECT_EQ(h.DestNode, 101);
  EXPECT_EQ(ReadFile(Main("FIDO/OUT/2.MSG")).substr(header), second.substr(header));

  Result again = Run({"-q", "NETWORKID=2", "unpack", "in"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");

  Result imported = Run({"-q", "NETWORKID=2", "import", "FIDO/OUT/1.MSG", "host.dat"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(ReadFile(Main("host.dat")).find("Message 1"), std::string::npos);
}

// One node of the test network: a binkd with its own configuration, folders and log.
struct MailerNode {
  MailerNode(const std::filesystem::path& root, std::string node_address, int own_port)
      : folder(root), address(std::move(node_address)), port(own_port) {
    for (const char* sub : {"out", "in", "insecure", "partial"}) {
      std::filesystem::create_directories(folder / sub);
    }
  }

  void WriteConfiguration(const MailerNode& peer) const {
    std::string f = folder.string();
    WriteFile(folder / "binkd.cfg",
              "domain fidonet " + f + "/out 2\n" + "address " + address + "@fidonet\n" +
                  "sysname \"node " + address + "\"\nsysop \"Test Operator\"\n" +
                  "location \"Test Network\"\nnodeinfo 115200,TCP,BINKP\n" + "iport " +
                  std::to_string(port) + "\n" + "oport " + std::to_string(peer.port) + "\n" +
                  "listen 127.0.0.1:" + std::to_string(port) + "\n" + "inbound " + f +
                  "/in\ninbound-nonsecure " + f + "/insecure\ntemp-inbound " + f + "/partial\n" +
                  "log " + f + "/binkd.log\nloglevel 4\n" + "pid-file " + f + "/binkd.pid\n" +
                  "node " + peer.address + "@fidonet 127.0.0.1:" + std::to_string(peer.port) +
                  " -\n");
  }

  // Starts the server and returns it once its log says it listens; served_from is where its
  // log begins. A port another run took since it was probed fails the bind (binkd then ends):
  // the server is started again on a new free port, written into both nodes' configurations.
  std::unique_ptr<ChildProcess> Serve(const MailerNode& peer) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      served_from = Log().size();
      auto server = std::make_unique<ChildProcess>(
          std::vector<std::string>{"/usr/sbin/binkd", "-s", (folder / "binkd.cfg").string()},
          folder, folder / "binkd.stdout");
      for (int i = 0; i < 250; ++i) {
        std::string log = Log();
        log.erase(0, std::min(served_from, log.size()));
        if (log.find("listen on 127.0.0.1:" + std::to_string(port)) != std::string::npos) {
          return server;
        }
        if (log.find("bind()") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      server->Stop();
      port = testing_support::FreeLoopbackPort();
      WriteConfiguration(peer);
      peer.WriteConfiguration(*this);
    }
    ADD_FAILURE() << "binkd at " << folder << " never listened:\n" << Log();
    return nullptr;
  }

  // Calls the peer once and returns binkd's exit status when the queue is empty.
  std::optional<int> Call(const MailerNode& peer) const {
    ChildProcess call(
        {"/usr/sbin/binkd", "-p", "-P", peer.address, (folder / "binkd.cfg").string()}, folder,
        folder / "binkd.stdout");
    return call.Wait(std::chrono::seconds(60));
  }

  std::string Log() const { return ReadFile(folder / "binkd.log"); }

  // The log from byte `from` on, once the server has noted the end of a session there.
  std::string ServedLog(std::size_t from) const {
    std::string log = Log();
    for (int i = 0; i < 250 && log.find("rc(", from) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      log = Log();
    }
    return log.substr(std::min(from, log.size()));
  }

  std::filesystem::path folder;
  std::string address;
  int port;
  std::size_t served_from = 0;
};

// The lines of a log that start with the mark of an error.
std::string ErrorLines(const std::string& log) {
  std::string errors;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log[start] == '!') errors += log.substr(start, end - start + 1);
    start = end + 1;
  }
  return errors;
}

// Node B's tosser: crashmail with its netmail folder, tossing what binkd received and
// scanning replies into binkd's outbound.
Crashmail TosserOf(const MailerNode& node) {
  return Crashmail(node.folder / "tosser", node.address, node.folder / "insecure",
                   node.folder / "out", "PACKNETMAIL");
}

// Mail travels both ways between two real mailers: our packets through binkd to a real tosser,
// and its reply through binkd into the host's messages.
TEST_F(KovaFidoMailerTest, MailTravelsBetweenTwoBinkdMailers) {
  ASSERT_TRUE(std::filesystem::exists("/usr/sbin/binkd"))
      << "binkd is not installed; make test installs it from tests/packages.txt";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/crashmail"))
      << "crashmail is not installed; make test installs it from tests/packages.txt";
  MailerNode a(temp.path() / "a", "2:250/101", testing_support::FreeLoopbackPort());
  // B's first port is taken by another program after it was chosen: B's server cannot bind
  // it and must be started again on another.
  platform::TcpListener taken;
  ASSERT_FALSE(platform::TcpListener::Open("127.0.0.1", "0", taken));
  MailerNode b(temp.path() / "b", "2:250/2", taken.port());
  ASSERT_NE(a.port, b.port);
  a.WriteConfiguration(b);
  b.WriteConfiguration(a);
  Crashmail tosser = TosserOf(b);

  // Out: the host's messages exported, packed into A's outbound for B, sent by A's call.
  WriteFile(Main("mail1.bin"),
            HostMessage("EMAIL", "Bob Reader", "Hi Bob,\r\nall well.\r\n", "2:250/2"));
  WriteFile(Main("mail2.bin"),
            HostMessage("EMAIL", "Cy Other", std::string(3000, 'w') + "\r\n", "2:250/2"));
  ASSERT_EQ(Run({"-q", "NETWORKID=2", "export", "mail1.bin", "mail2.bin"}).status, 0);
  Result packed = Run({"-q", "NETWORKID=2", "pack", "--outbound", (a.folder / "out").string(),
                       "--to", "2:250/2", "FIDO/OUT/1.MSG", "FIDO/OUT/2.MSG"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // Each log is judged up to the moment the test stops the server (binkd notes the signal
  // that ends it as an error line).
  std::vector<std::string> logs;
  {
    std::unique_ptr<ChildProcess> server = b.Serve(a);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(a.Call(b), 0) << a.Log();
    logs.push_back(a.Log());
    logs.push_back(b.ServedLog(b.served_from));
    server->Stop();
  }
  const std::size_t b_served = b.Log().size();
  EXPECT_FALSE(std::filesystem::exists(a.folder / "out" / "00fa0002.out")) << a.Log();
  EXPECT_EQ(tosser.Run("TOSS"), 0);
  std::string toss_log = tosser.Log();
  EXPECT_NE(toss_log.find("Read messages:      2"), std::string::npos) << toss_log;
  EXPECT_NE(toss_log.find("Bad messages:      0"), std::string::npos) << toss_log;
  EXPECT_EQ(ErrorLines(toss_log), "");
  EXPECT_EQ(Names(b.folder / "insecure"), std::vector<std::string>{}) << "every packet read";

  struct Arrived {
    std::string to, text;
    bool seen = false;
  };
  Arrived arrived[] = {{"Bob Reader", "Hi Bob,\rall well.\r"},
                       {"Cy Other", std::string(3000, 'w')}};
  int highest = 1;
  for (const auto& entry : std::filesystem::directory_iterator(tosser.folder / "netmail")) {
    highest = std::max(highest, std::stoi(entry.path().stem().string()));
    std::string bytes = ReadFile(entry.path());
    fido::StoredMessageHeader h = fido::StoredMessageHeader::FromRecord(bytes);
    for (Arrived& m : arrived) {
      if (fido::TextBeforeNul(h.ToUser) != m.to) continue;
      m.seen = true;
      EXPECT_EQ(fido::TextBeforeNul(h.FromUser), "Ann Sender");
      EXPECT_EQ(fido::TextBeforeNul(h.Subject), "Greetings");
      EXPECT_EQ(h.OrigNet, 250);
      EXPECT_EQ(h.OrigNode, 101);
      EXPECT_EQ(h.DestNet, 250);
      EXPECT_EQ(h.DestNode, 2);
      EXPECT_NE(bytes.find("\x01MSGID: 2:250/101 "), std::string::npos) << m.to;
      EXPECT_NE(bytes.find(m.text), std::string::npos) << m.to;
    }
  }
  for (const Arrived& m : arrived) EXPECT_TRUE(m.seen) << m.to;

  // Back: a reply written at B, scanned by crashmail into B's outbound, sent by B's call.
  fido::StoredMessageHeader reply;
  reply.FromUser = "Bob Reader";
  reply.ToUser = "Ann Sender";
  reply.Subject = "Re: Greetings";
  reply.DateTime = "24 Dec 26  07:00:00";
  reply.OrigNet = 250, reply.OrigNode = 2, reply.OrigZone = 2;
  reply.DestNet = 250, reply.DestNode = 101, reply.DestZone = 2;
  reply.Attribute = fido::kAttributePrivate | fido::kAttributeLocal;
  std::string reply_text =
      "\x01INTL 2:250/101 2:250/2\r\x01MSGID: 2:250/2 5eed0001\rHi Ann,\rthanks, all well here "
      "too.\r";
  WriteFile(tosser.folder / "netmail" / (std::to_string(highest + 1) + ".msg"),
            reply.ToRecord() + reply_text + '\0');
  EXPECT_EQ(tosser.Run("SCAN"), 0);
  EXPECT_NE(tosser.Log().find("Exporting message #" + std::to_string(highest + 1)),
            std::string::npos)
      << tosser.Log();
  {
    std::unique_ptr<ChildProcess> server = a.Serve(b);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(b.Call(a), 0) << b.Log();
    logs.push_back(b.Log().substr(b_served));
    logs.push_back(a.ServedLog(a.served_from));
    server->Stop();
  }
  // A's call, B's server, B's call, A's server: each sent or received, none with an error.
  const char* const kept[] = {"sent: ", "rcvd: ", "sent: ", "rcvd: "};
  for (std::size_t i = 0; i < logs.size(); ++i) {
    EXPECT_EQ(ErrorLines(logs[i]), "") << logs[i];
    EXPECT_NE(logs[i].find(kept[i]), std::string::npos) << logs[i];
  }
  Result unpacked = Run({"-q", "NETWORKID=2", "unpack", (a.folder / "insecure").string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(unpacked.out, Main("FIDO/OUT/3.MSG").string() + "\n");
  EXPECT_EQ(Names(a.folder / "insecure"), std::vector<std::string>{});
  std::string stored = ReadFile(Main("FIDO/OUT/3.MSG"));
  fido::StoredMessageHeader h = fido::StoredMessageHeader::FromRecord(stored);
  EXPECT_EQ(fido::TextBeforeNul(h.FromUser), "Bob Reader");
  EXPECT_EQ(fido::TextBeforeNul(h.ToUser), "Ann Sender");
  EXPECT_EQ(fido::TextBeforeNul(h.Subject), "Re: Greetings");
  EXPECT_EQ(h.OrigZone, 2);
  EXPECT_EQ(h.OrigNode, 2);
  EXPECT_EQ(h.DestNode, 101);
  EXPECT_NE(stored.find("Hi Ann,\rthanks, all well here too.\r"), std::string::npos);

  Result imported = Run({"-q", "NETWORKID=2", "import", "FIDO/OUT/3.MSG", "host.dat"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::string host = ReadFile(Main("host.dat"));
  EXPECT_NE(host.find("Bob Reader"), std::string::npos);
  EXPECT_NE(host.find("Re: Greetings"), std::string::npos);
  EXPECT_NE(host.find("Hi Ann,"), std::string::npos);
  EXPECT_NE(host.find("thanks, all well here too."), std::string::npos);
}

// Packets that a real tosser made are unpacked with every header field and every byte of the
// text it packed, points included.
TEST_F(KovaFidoMailerTest, UnpacksWhatCrashmailPacked) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/crashmail"))
      << "crashmail is not installed; make test installs it from tests/packages.txt";
  MailerNode b(temp.path() / "b", "2:250/2", 0);
  Crashmail tosser = TosserOf(b);
  struct Sent {
    std::string to, subject, text;
    int dest_point;
  };
  const Sent sent[] = {
      {"Ann Sender", "Re: Greetings",
       "\x01INTL 2:250/101 2:250/2\r\x01MSGID: 2:250/2 5eed0001\rHi Ann,\r\x8e\xe4 \xff bytes, a "
       "stray\nLF.\r" +
           std::string(5000, 'x') + "\r",
       0},
      {"Pat Point", "To the point",
       "\x01INTL 2:250/101 2:250/2\r\x01TOPT 7\r\x01MSGID: 2:250/2 5eed0002\rHello point.\r", 7},
  };
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    fido::StoredMessageHeader h;
    h.FromUser = "Bob Reader";
    h.ToUser = sent[i].to;
    h.Subject = sent[i].subject;
    h.DateTime = "24 Dec 26  07:00:00";
    h.OrigNet = 250, h.OrigNode = 2, h.DestNet = 250, h.DestNode = 101;
    h.Attribute = fido::kAttributePrivate | fido::kAttributeLocal;
    WriteFile(tosser.folder / "netmail" / (std::to_string(i + 2) + ".msg"),
              h.ToRecord() + sent[i].text + '\0');
  }
  ASSERT_EQ(tosser.Run("SCAN"), 0);
  EXPECT_EQ(ErrorLines(tosser.Log()), "") << tosser.Log();
  std::filesystem::create_directories(Main("in"));
  int packets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(b.folder / "out")) {
    if (entry.path().extension() != ".pkt") continue;
    std::filesystem::rename(entry.path(), Main("in") / entry.path().filename());
    ++packets;
  }
  ASSERT_GE(packets, 1) << tosser.Log();

  Result unpacked = Run({"-q", "NETWORKID=2", "unpack", "in"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(Names(Main("in")), std::vector<std::string>{});
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Main("FIDO/OUT"))) {
    std::string stored = ReadFile(entry.path());
    if (stored.size() < fido::stored_format::kHeaderLength) continue;
    fido::StoredMessageHeader h = fido::StoredMessageHeader::FromRecord(stored);
    std::string text = stored.substr(fido::stored_format::kHeaderLength);
    for (const Sent& m : sent) {
      if (fido::TextBeforeNul(h.ToUser) != m.to) continue;
      ++found;
      EXPECT_EQ(fido::TextBeforeNul(h.FromUser), "Bob Reader");
      EXPECT_EQ(fido::TextBeforeNul(h.Subject), m.subject);
      EXPECT_EQ(fido::TextBeforeNul(h.DateTime), "24 Dec 26  07:00:00");
      EXPECT_EQ(h.OrigZone, 2);
      EXPECT_EQ(h.OrigNet, 250);
      EXPECT_EQ(h.OrigNode, 2);
      EXPECT_EQ(h.DestZone, 2);
      EXPECT_EQ(h.DestNet, 250);
      EXPECT_EQ(h.DestNode, 101);
      EXPECT_EQ(h.DestPoint, m.dest_point) << m.to;
      EXPECT_TRUE(text.ends_with(std::string(1, '\0'))) << m.to;
      // The tosser adds its own control lines; the lines it was given arrive unchanged.
      std::size_t body = m.text.find("\r", m.text.rfind('\x01')) + 1;
      EXPECT_NE(text.find(m.text.substr(body)), std::string::npos) << m.to;
    }
  }
  EXPECT_EQ(found, 2);
}

// The README's script for cron, as it stands there: run again and again while one of its
// kova-fido commands, picked at random, is killed (kill -9) a random moment after it started,
// with new host messages waiting every time. A run whose command was killed ends with status 1; in the end every host
// message is in the hub's packet once, and two real binkd mailers and a real tosser deliver each
// once.
TEST_F(KovaFidoMailerTest, TheReadmeScriptSendsEveryMessageOnceThroughKills) {
  ASSERT_TRUE(std::filesystem::exists("/usr/sbin/binkd"))
      << "binkd is not installed; make test installs it from tests/packages.txt";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/crashmail"))
      << "crashmail is not installed; make test installs it from tests/packages.txt";
  MailerNode a(temp.path() / "a", "2:250/101", testing_support::FreeLoopbackPort());
  MailerNode b(temp.path() / "b", "2:250/1", testing_support::FreeLoopbackPort());
  a.WriteConfiguration(b);
  b.WriteConfiguration(a);
  Crashmail tosser = TosserOf(b);

  // The script from the README, with the test's outbound and inbound.
  const std::string readme = ReadFile(std::filesystem::path(KOVA_SOURCE_DIR) / "README.md");
  std::size_t start = readme.find("    #!/bin/sh\n    # /srv/kova/fido-mail.sh");
  ASSERT_NE(start, std::string::npos) << "the README's script";
  std::string script;
  for (std::size_t end; (end = readme.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = readme.substr(start, end - start);
    if (!line.starts_with("    ")) break;
    script += line.substr(4) + "\n";
  }
  const std::string folders = "out=/var/spool/ftn/outb in=/var/spool/ftn/inb";
  ASSERT_NE(script.find(folders), std::string::npos) << script;
  script.replace(script.find(folders), folders.size(),
                 "out=" + (a.folder / "out").string() + " in=" + (a.folder / "insecure").string());
  WriteFile(Main("fido-mail.sh"), script);
  // kova-fido as the script finds it on PATH: the real one, counted. When the test plans a
  // kill, the shim kills the planned command (its count) that long after it started, and notes
  // how each command ended: a kill that came after the command ended killed nothing.
  const std::filesystem::path shim = temp.path() / "shim", notes = temp.path() / "notes";
  std::filesystem::create_directories(shim);
  std::filesystem::create_directories(notes);
  const std::string count = (notes / "count").string(), plan = (notes / "plan").string(),
                    statuses = (notes / "statuses").string();
  WriteFile(shim / "kova-fido",
            "#!/bin/sh\n"
            "n=$(( $(cat " + count + " 2>/dev/null || echo 0) + 1 ))\necho $n >" + count + "\n" +
            std::string(kBinary) + " \"$@\" &\nchild=$!\n"
            "if [ -f " + plan + " ] && [ \"$n\" = \"$(cut -d' ' -f1 " + plan + ")\" ]; then\n"
            "  sleep $(cut -d' ' -f2 " + plan + ")\n  kill -9 $child 2>/dev/null\nfi\n"
            "wait $child\nstatus=$?\necho $status >>" + statuses + "\nexit $status\n");
  std::filesystem::permissions(shim / "kova-fido", std::filesystem::perms::owner_all);
  struct Kill {
    int command;             // the how-manieth kova-fido command of the run
    double after_seconds;    // how long after it started
  };
  auto run_script = [&](std::optional<Kill> kill, bool& killed) {
    for (const char* name : {"count", "plan", "statuses"}) std::filesystem::remove(notes / name);
    if (kill) {
      WriteFile(notes / "plan",
                std::to_string(kill->command) + " " + std::to_string(kill->after_seconds) + "\n");
    }
    ChildProcess run(
        {"/usr/bin/env", "PATH=" + shim.string() + ":/usr/bin:/bin",
         "KOVA_DRIVE_C=" + board.root().string(), "KOVA_NET0_TYPE_KEY=0x5A",
         "KOVA_NET0_NAME_SUBTRAHEND=19", "KOVA_NET0_NAME_KEY=199", "/bin/sh", "fido-mail.sh"},
        board.main(), temp.path() / "script.log");
    std::optional<int> status = run.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(status) << "the script still runs after a minute";
    killed = ("\n" + ReadFile(notes / "statuses")).find("\n137\n") != std::string::npos;
    return status.value_or(-1);
  };

  constexpr int kFilesARound = 2, kMessagesAFile = 15, kRounds = 14;
  std::filesystem::create_directories(Main("outgoing"));
  int messages = 0;
  auto new_host_files = [&](int round) {
    for (int f = 0; f < kFilesARound; ++f) {
      std::string host;
      for (int m = 0; m < kMessagesAFile; ++m) {
        host += HostMessage("EMAIL", "Bob Reader",
                            "message " + std::to_string(++messages) + " of the day\r\n", "2:250/1");
      }
      WriteFile(Main("outgoing/" + std::to_string(round) + "-" + std::to_string(f) + ".hmsg"),
                host);
    }
  };
  new_host_files(0);
  bool killed = false;
  ASSERT_EQ(run_script(std::nullopt, killed), 0) << ReadFile(temp.path() / "script.log");
  const int commands = std::stoi(ReadFile(notes / "count"));
  ASSERT_GT(commands, 0) << "the script ran no kova-fido command";
  std::mt19937 random(20270104);
  std::uniform_int_distribution<int> command(1, commands);
  // A command takes a few milliseconds (more under a sanitizer): most kills land inside one.
  std::uniform_real_distribution<double> moment(0.0, 0.008);
  int kills = 0;
  for (int round = 1; round <= kRounds; ++round) {
    new_host_files(round);
    int status = run_script(Kill{command(random), moment(random)}, killed);
    kills += killed;
    if (killed) {
      EXPECT_EQ(status, 1) << "round " << round << ": a command was killed, yet the script ended "
                           << status;
    }
  }
  EXPECT_GT(kills, 0);
  for (int last = 0; last < 2; ++last) {
    EXPECT_EQ(run_script(std::nullopt, killed), 0) << ReadFile(temp.path() / "script.log");
  }
  EXPECT_EQ(Names(Main("outgoing")), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(Main("fido-out.lst")), "");
  const std::filesystem::path packet = a.folder / "out" / "00fa0001.out";
  EXPECT_EQ(PackedMessages(ReadFile(packet)), messages) << ReadFile(temp.path() / "script.log");
  for (const std::string& name : Names(a.folder / "out")) {
    EXPECT_EQ(name, "00fa0001.out") << "left in the outbound";
  }

  {
    std::unique_ptr<ChildProcess> server = b.Serve(a);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(a.Call(b), 0) << a.Log();
    b.ServedLog(b.served_from);
    server->Stop();
  }
  EXPECT_FALSE(std::filesystem::exists(packet)) << a.Log();
  EXPECT_EQ(tosser.Run("TOSS"), 0);
  EXPECT_EQ(ErrorLines(tosser.Log()), "");
  std::vector<int> seen(static_cast<std::size_t>(messages) + 1, 0);
  for (const auto& entry : std::filesystem::directory_iterator(tosser.folder / "netmail")) {
    std::string bytes = ReadFile(entry.path());
    std::size_t at = bytes.find("message ");
    if (at == std::string::npos) continue;
    int i = std::atoi(bytes.c_str() + at + 8);
    if (i >= 1 && i <= messages) ++seen[static_cast<std::size_t>(i)];
  }
  // Each message that did not arrive exactly once, with how often it did.
  std::string wrong;
  for (int i = 1; i <= messages; ++i) {
    int times = seen[static_cast<std::size_t>(i)];
    if (times != 1) wrong += " " + std::to_string(i) + " (" + std::to_string(times) + "x)";
  }
  EXPECT_EQ(wrong, "") << ReadFile(temp.path() / "script.log");
}

}  // namespace
}  // namespace apps
