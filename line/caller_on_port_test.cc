#include "line/caller_on_port.h"

#include <gtest/gtest.h>

#include "line/caller_output.h"
#include "line/line_fixture.h"
#include "pc/machine.h"
#include "pc/wire.h"

namespace line {
namespace {

using test_support::LineFixture;
using testing_support::ReadFile;

// A line program on the emulated PC, its COM1 wired to a loopback far end.
struct OnPort {
  explicit OnPort(std::int16_t node, testing_support::MainSettings settings = {})
      : fixture(node), machine(fixture.paths, fixture.file_system, fixture.clock, Options()) {
    fixture.board.Settings(settings);
    fixture.board.Channels({{}});  // line 1 on COM1 at 0x3F8, IRQ 4
    fixture.Start();
    auto wire = std::make_unique<pc::LoopbackWire>();
    far_end = wire.get();
    machine.AttachSerialPort(1, 0x3F8, 4, std::move(wire));
    OpenPort(port, PortSetupFor(fixture.line));
    fixture.line.caller = &caller;
    fixture.line.board.ColourTable = StandardColourTable();
  }
  ~OnPort() {
    if (port.LocalMode == 0) ClosePort(port);
  }

  pc::MachineOptions Options() {
    pc::MachineOptions options;
    options.teletype = [this](char c) { teletype.push_back(c); };
    return options;
  }

  LineFixture fixture;
  pc::Machine machine;
  Port port{machine, fixture.files, fixture.clock, PortHooksFor(fixture.line)};
  CallerOnPort caller{port};
  pc::LoopbackWire* far_end = nullptr;
  std::string teletype;
};

TEST(CallerOnPortTest, ColouredTextReachesTheWireAndTheConsole) {
  OnPort line_one(1);
  // Braces give the two characters 3 and "4", where parentheses would give three 4s. Code 4 is
  // bold 7 on 4, hence 1;44;37.
  ShowText(line_one.fixture.line, std::string{3, '4'} + "Hi" + std::string{3, '0'} + "\r\n");
  const std::string expected = "\x1b[1;44;37mHi\x1b[0m\r\n";
  EXPECT_EQ(line_one.far_end->TakeSent(), expected);
  EXPECT_EQ(line_one.fixture.console.Written(), expected);
}

TEST(CallerOnPortTest, LostCarrierStopsTheOutputAndIsLoggedOnce) {
  OnPort line_one(1);
  line_one.far_end->SetCarrier(false);
  // This call finds the carrier gone, logs it and drops DTR; the next one adds nothing.
  ShowText(line_one.fixture.line, "first");
  ShowText(line_one.fixture.line, "second");
  EXPECT_EQ(line_one.far_end->TakeSent(), "");
  EXPECT_EQ(line_one.fixture.console.Written(), "");
  EXPECT_EQ(ReadFile(line_one.fixture.Main() / "NET" / "bbs.log"), "CH 1 Carrier Lost!\r\n");
  EXPECT_EQ(line_one.far_end->dtr_drops(), 1);
}

TEST(CallerOnPortTest, LocalConsoleLineSendsNothingToThePort) {
  OnPort line_zero(0);
  ShowText(line_zero.fixture.line, std::string{3, '4'} + "local");
  EXPECT_EQ(line_zero.far_end->TakeSent(), "");
  EXPECT_EQ(line_zero.fixture.console.Written(), "\x1b[1;44;37mlocal");
}

// The off-hook setting is main.cfg's, read by ModemOffHook itself from what the set-up loaded.
TEST(CallerOnPortTest, ModemOffHookFollowsTheBoardsOffHookFlag) {
  struct Case {
    std::int16_t off_hook_flag;
    std::string to_modem;
    bool notice_shown;
  } cases[] = {
      {0, "", false}, {1, "ATM0H1\r", true}, {-1, "ATM0H1\r", true},  // any value but 0 is set
  };
  for (const Case& c : cases) {
    // The flag goes from main.cfg through HostSettings and PortSetupFor into the port as it opens,
    // so each case needs a fresh OnPort.
    OnPort line_one(1, {.OffHookFlag = c.off_hook_flag});
    ModemOffHook(line_one.port);
    EXPECT_EQ(line_one.far_end->TakeSent(), c.to_modem) << "flag " << c.off_hook_flag;
    EXPECT_EQ(line_one.fixture.console.Written().find("Modem Off-Hook") != std::string::npos,
              c.notice_shown)
        << "flag " << c.off_hook_flag;
    EXPECT_TRUE(line_one.far_end->dtr()) << "flag " << c.off_hook_flag;
  }
}

}  // namespace
}  // namespace line
