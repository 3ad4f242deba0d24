// kova-fido as the tosser of a TCP mailer's board: packing into a Binkley-style outbound under
// the node's busy flag, unpacking what the mailer received, and mail that travels between two
// real binkd mailers and a real tosser on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "apps/kova_fido_fixture.h"
#include "fido/packet_format.h"
#include "fido/stored_message_format.h"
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

  // The mailer died without removing it: reported at once, and left for the operator.
  Result stale =
      Run({"-q", "NETWORKID=2", "pack", "--outbound", "out", "--to", "2:250/2", "FIDO/OUT/1.MSG"});
  EXPECT_EQ(stale.status, 5);
  EXPECT_NE(stale.err.find("was left by process " + std::to_string(mailer.pid()) +
                           ", which no longer runs; remove it once no mailer works on that node"),
            std::string::npos)
      << stale.err;
  EXPECT_EQ(ReadFile(Main("out/00fa0002.out")), packet);
  EXPECT_EQ(ReadFile(Main("out/00fa0002.bsy")), held);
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

}  // namespace
}  // namespace apps
