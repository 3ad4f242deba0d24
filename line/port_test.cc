/*
 * Runs the port layer against a simulated PC and checks opening, sending, receiving, carrier loss,
 * speeds and modem handling with the built-in, FOSSIL and extended drivers. A test writes the
 * channel records, puts a wire on the port, opens the line, then plays the caller at the far end
 * and looks at the port's fields, the UART's registers or what left the wire. The far end is a
 * loopback wire, a TCP socket or a real telnet client. The port's hooks collect log lines, screen
 * text and waited seconds, so those effects can be compared as plain values.
 */
#include "line/port.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <thread>

#include "pc/pc_test_support.h"
#include "pc/socket_wire.h"
#include "pc/uart.h"
#include "tests/board_builder.h"
#include "tests/tcp_caller.h"
#include "tests/tmux_session.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace line {
namespace {

using pc::LoopbackWire;
using pc::Registers;
using pc::TestPc;
using testing_support::ChannelSettings;
namespace uart = pc::uart;

// A board directory with channels.cfg, the machine, the file layer and a port on it. The log
// lines and the waits of the port are collected.
// The machine's waits are timed on `machine_clock` when given, else they take no time.
struct PortOnPc {
  // The temporary board directory becomes the current directory before the file layer and the port
  // are built, so names without a directory are looked up there.
  explicit PortOnPc(pc::MachineOptions options = {}, const platform::Clock* machine_clock = nullptr)
      : pc(std::move(options), machine_clock),
        here(pc.directory.path()),
        files(pc.file_system, pc.paths, clock, "LINE"),
        port(pc.machine, files, clock, Hooks()) {}

  // The hooks capture this, so a PortOnPc must stay where it was built. Seconds are added up
  // instead of slept, which lets a test check a one-second hang-up as waited == 1 without losing
  // the time.
  PortHooks Hooks() {
    PortHooks hooks;
    hooks.write_bbs_log = [this](std::string_view text) { log.emplace_back(text); };
    hooks.wait_seconds = [this](int seconds) { waited += seconds; };
    hooks.show_local = [this](std::string_view bytes) { screen += bytes; };
    hooks.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    return hooks;
  }

  void WriteChannels(std::initializer_list<ChannelSettings> lines) {
    std::string bytes;
    for (const ChannelSettings& line : lines) bytes += line.ToRecord();
    testing_support::WriteFile(pc.directory.path() / "CHANNELS.CFG", bytes);
  }

  // Line 1 on COM1 with a loopback far end.
  LoopbackWire& OpenLine(ChannelSettings settings = {}, std::int16_t driver_type = kBuiltInDriver) {
    WriteChannels({settings});
    // The wire goes on before the port is opened: a port that has none makes OpenPort look for a
    // KOVA_COM variable and end with a fatal error.
    LoopbackWire& far_end = pc.Attach(settings.port_number, settings.port_base, settings.irq);
    OpenPort(port, PortSetup{1, driver_type, ""});
    return far_end;
  }

  // Line 1 on the port the settings name, its wire the connection of a caller on 127.0.0.1.
  std::unique_ptr<testing_support::TcpCaller> OpenLineWithTcpCaller(ChannelSettings settings = {}) {
    // Port 0 lets the system pick a free port, which LocalPort then tells the caller. The caller
    // is created before WaitForCaller, which would otherwise have no one to wait for, and the wire
    // is moved into the machine once the connection stands. Returns null when listening fails, so
    // tests assert on the result before using it.
    std::error_code error;
    auto wire = pc::TcpListenWire::Listen({"127.0.0.1", 0}, pc::TcpListenWire::Speech::kRaw,
                                          pc.clock(), error);
    EXPECT_TRUE(wire) << error.message();
    if (!wire) return nullptr;
    auto caller = std::make_unique<testing_support::TcpCaller>(wire->LocalPort());
    wire->WaitForCaller();
    pc.machine.AttachSerialPort(settings.port_number, settings.port_base, settings.irq,
                                std::move(wire));
    WriteChannels({settings});
    OpenPort(port, PortSetup{1, kBuiltInDriver, ""});
    return caller;
  }

  std::string ReadAll() {
    std::string got;
    while (CharWaiting(port)) got.push_back(static_cast<char>(ReadChar(port)));
    return got;
  }

  TestPc pc;
  testing_support::ScopedCurrentDirectory here;
  platform::FixedClock clock;
  toolkit::Files files;
  std::vector<std::string> log;
  int waited = 0;
  std::string screen;
  std::map<std::string, std::string> environment;
  // Declared last because its constructor takes the machine, the files, the clock and the hooks,
  // and the hooks write to the members above. It is also destroyed first, while those members
  // still exist.
  Port port;
};

struct PortTest : PortOnPc, ::testing::Test {};

// A port whose machine runs on the host's clock, for a test that polls a real connection in
// real time as a line program may: a read that found nothing is tried again a millisecond of
// the machine's clock later.
const platform::SystemClock kHostClock;
struct PortOnHostClockTest : PortOnPc, ::testing::Test {
  PortOnHostClockTest() : PortOnPc({}, &kHostClock) {}
};

// Vector 0x0C belongs to IRQ 4, the interrupt of COM1; finding it unchanged shows that no serial
// driver was installed. The local console counts as having a carrier, and even with the off-hook
// flag set it gets no notice, log line or wait.
TEST_F(PortTest, LineZeroIsTheLocalConsoleAndOpensNothing) {
  pc::FarPointer vector = pc.machine.VectorAt(0x0C);
  OpenPort(port, PortSetup{0, kBuiltInDriver, ""});  // no channels.cfg needed
  EXPECT_EQ(port.LocalMode, 1);
  EXPECT_EQ(port.PortNumber, 0);
  EXPECT_EQ(pc.machine.VectorAt(0x0C), vector);
  CheckCarrier(port);
  EXPECT_EQ(port.CarrierPresent, 1);
  SetDtr(port, 0);
  port.OffHookFlag = 1;
  ModemOffHook(port);
  EXPECT_EQ(screen, "");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(waited, 0);
}

TEST_F(PortTest, BuiltInDriverOpensSendsReceivesAndCloses) {
  pc::FarPointer vector = pc.machine.VectorAt(0x0C);
  LoopbackWire& far_end = OpenLine({.flow_control = 1});
  EXPECT_EQ(port.LocalMode, 0);
  EXPECT_EQ(port.FlowName, "on");
  // Both registers are counted from the port's base: 0x3F8 + 5 is the line status, 0x3F8 + 4 the
  // modem control.
  EXPECT_EQ(port.line_status_register, 0x3FD);
  EXPECT_EQ(port.modem_control_register, 0x3FC);
  EXPECT_TRUE(port.driver.installed);
  EXPECT_EQ(port.driver.cts_wait, 1);
  // 0x0B is DTR (1), RTS (2) and OUT2 (8); on a PC, OUT2 lets the UART's interrupt through to the
  // interrupt controller.
  EXPECT_EQ(pc.machine.In(0x3FC), 0x0B);
  SendText(port, "Welcome\r\n");
  EXPECT_EQ(far_end.TakeSent(), "Welcome\r\n");
  far_end.Type("yes\r");
  EXPECT_EQ(ReadAll(), "yes\r");
  // An empty line reads as 0, the same as a received NUL, so CharWaiting has to tell the two
  // apart.
  EXPECT_EQ(ReadChar(port), 0);
  ClosePort(port);
  EXPECT_FALSE(port.driver.installed);
  EXPECT_EQ(pc.machine.VectorAt(0x0C), vector);
}

// Flow 7 has no name, so the value set beforehand must survive. The channels file has to be closed
// after each load, since the loop writes it anew for the next case.
TEST_F(PortTest, FlowNameFollowsTheRecord) {
  struct Case {
    std::int16_t flow;
    const char* name;
  } cases[] = {{0, "off"}, {1, "on"}, {2, "slow"}, {7, "kept"}};
  for (const Case& c : cases) {
    WriteChannels({ChannelSettings{.flow_control = c.flow}});
    port.NodeNumber = 1;
    port.FlowName = "kept";
    LoadChannelSettings(port);
    EXPECT_EQ(port.FlowName, c.name) << c.flow;
    EXPECT_FALSE(files.IsOpen(kChannelsChannel));
  }
}

TEST_F(PortTest, MissingChannelsFileOrRecordIsFatalAndNamesIt) {
  try {
    OpenPort(port, PortSetup{1, kBuiltInDriver, ""});
    FAIL() << "opened without channels.cfg";
  } catch (const toolkit::Fatal& fatal) {
    EXPECT_NE(std::string(fatal.what()).find("channels.cfg not found"), std::string::npos)
        << fatal.what();
  }
  // Looking for the file must not create it, or the next start would find an empty channels.cfg
  // instead of reporting it missing.
  EXPECT_FALSE(std::filesystem::exists(pc.directory.path() / "channels.cfg"))
      << "no empty file is left behind";
  WriteChannels({ChannelSettings{}, ChannelSettings{}});
  try {
    OpenPort(port, PortSetup{3, kBuiltInDriver, ""});
    FAIL() << "opened line 3 of 2";
  } catch (const toolkit::Fatal& fatal) {
    EXPECT_STREQ(fatal.what(),
                 "*** Fatal Error - channels.cfg has no record for line 3 (it holds 2) ***");
  }
  EXPECT_FALSE(files.IsOpen(kChannelsChannel));
}

// The current directory holds no channels.cfg, so the record can come just from the main
// directory. Port 4 at 0x2E8 differs from the default settings, which proves that this record was
// read. The DOS path with its backslash must lead to the host directory of that name.
TEST_F(PortTest, ChannelsFileIsFoundInTheMainDirectory) {
  testing_support::WriteFile(pc.directory.path() / "KOVA" / "channels.cfg",
                             ChannelSettings{.port_number = 4, .port_base = 0x2E8}.ToRecord());
  port.NodeNumber = 1;
  port.main_directory = "KOVA\\";
  LoadChannelSettings(port);
  EXPECT_EQ(port.PortNumber, 4);
  EXPECT_EQ(port.PortBase, 0x2E8);
}

TEST_F(PortTest, PortWithoutWireSettingIsFatalAndNamesTheVariable) {
  WriteChannels({ChannelSettings{.port_number = 3, .port_base = 0x3E8}});
  try {
    OpenPort(port, PortSetup{1, kBuiltInDriver, ""});
    FAIL() << "opened a port with no wire";
  } catch (const toolkit::Fatal& fatal) {
    EXPECT_NE(std::string(fatal.what()).find("KOVA_COM3"), std::string::npos) << fatal.what();
  }
  // The same Port can be opened after a failed attempt. This loopback wire returns what is sent,
  // unlike the one from OpenLine, whose output waits for TakeSent.
  environment["KOVA_COM3"] = "loopback";
  OpenPort(port, PortSetup{1, kBuiltInDriver, ""});
  SendText(port, "echo");
  EXPECT_EQ(ReadAll(), "echo");
}

TEST_F(PortTest, FossilDriverReceivesWhileTheUartSends) {
  LoopbackWire& far_end = OpenLine({.flow_control = 2}, kFossilDriver);
  EXPECT_EQ(pc.machine.In(0x3FC) & 0x0B, 0x0B) << "DTR, RTS and OUT2 on";
  // 0x3F9 is the interrupt enable register at base + 1. Port 0x21 holds the interrupt controller's
  // mask, where bit 4 (0x10) stands for IRQ 4.
  EXPECT_EQ(pc.machine.In(0x3F9), 0x00) << "the UART's interrupt is off";
  EXPECT_EQ(pc.machine.In(0x21) & 0x10, 0x10) << "and its IRQ masked again";
  EXPECT_EQ(CharWaiting(port), 0);
  far_end.Type("ok");
  EXPECT_EQ(ReadAll(), "ok");
  SendText(port, "out");
  EXPECT_EQ(far_end.TakeSent(), "out");
  ClosePort(port);
}

// The operator at the board sees why the line program ended, on the local screen; the program
// still ends as on any fatal error.
TEST(FossilLineTest, MissingFossilDriverIsShownLocallyAndEndsTheProgram) {
  struct Case {
    bool fossil_loaded;
    std::string screen;
    bool ends;
  } cases[] = {
      {true, "", false},
      {false, "FOSSIL Driver not found. Aborting...\r\n", true},
  };
  for (const Case& c : cases) {
    // Whether a FOSSIL driver is loaded is settled when the machine is built, so each case needs a
    // PortOnPc of its own. The screen text ends in CR LF, the exception's text does not.
    pc::MachineOptions options;
    options.fossil_driver = c.fossil_loaded;
    PortOnPc test(options);
    bool ended = false;
    try {
      test.OpenLine({}, kFossilDriver);
    } catch (const toolkit::Fatal& fatal) {
      ended = true;
      EXPECT_STREQ(fatal.what(), "FOSSIL Driver not found. Aborting...");
    }
    EXPECT_EQ(ended, c.ends) << "FOSSIL loaded: " << c.fossil_loaded;
    EXPECT_EQ(test.screen, c.screen) << "FOSSIL loaded: " << c.fossil_loaded;
  }
}

// Records the DX and AH of every interrupt 0x14 request and passes it on.
struct RequestSpy {
  explicit RequestSpy(pc::Machine& pc) : machine(pc) {
    driver_entry = machine.VectorAt(pc::kSerialInterrupt);
    // The request is noted before it is passed on, because the driver answers in the same
    // registers. The driver's vector is put back for the nested call; without that the interrupt
    // would enter this routine again without end. Afterwards the spy takes the vector back for the
    // next request.
    machine.SetVectorAt(pc::kSerialInterrupt, machine.AddRoutine([this](Registers& r) {
      requests.emplace_back(r.ah(), r.dx);
      this->machine.SetVectorAt(pc::kSerialInterrupt, driver_entry);
      this->machine.Interrupt(pc::kSerialInterrupt, r);
      this->machine.SetVectorAt(pc::kSerialInterrupt, self);
    }));
    // Read back from the vector, since the routine's address is not kept above. It must be set
    // before the first request, which restores it.
    self = machine.VectorAt(pc::kSerialInterrupt);
  }
  pc::Machine& machine;
  pc::FarPointer driver_entry, self;
  std::vector<std::pair<int, int>> requests;
};

// Ports from 9 up override the configured driver type. The services count from 1 there, so port 9
// goes out as DX 9 - 8 = 1.
TEST_F(PortTest, PortNineUsesTheExtendedServicesWithDxOne) {
  LoopbackWire& far_end =
      OpenLine({.flow_control = 1, .port_number = 9, .port_base = 0x280, .irq = 5}, kBuiltInDriver);
  EXPECT_EQ(port.PortDriverType, kExtendedServices) << "whatever main.cfg says";
  EXPECT_FALSE(port.driver.installed);
  RequestSpy spy(pc.machine);
  SendText(port, "hello");
  EXPECT_EQ(far_end.TakeSent(), "hello");
  far_end.Type("k");
  EXPECT_EQ(ReadAll(), "k");
  // Without this check the loop below would pass with no requests recorded at all.
  ASSERT_FALSE(spy.requests.empty());
  for (const auto& [function, dx] : spy.requests) EXPECT_EQ(dx, 1) << "request " << function;

  SetDtr(port, 0);
  EXPECT_FALSE(far_end.dtr());
  SetDtr(port, 1);
  EXPECT_TRUE(far_end.dtr());
  SetPortSpeed(port, 2400);
  // The speed goes to the services as a rate code, 5 for 2400, and must reach the UART as the
  // divisor 115200 / 2400 = 48.
  EXPECT_EQ(pc.machine.SerialPort(9)->Divisor(), 48);
  EXPECT_EQ(ReadPortSpeed(port), 2400);
  far_end.SetCarrier(false);
  CheckCarrier(port);
  EXPECT_EQ(port.CarrierPresent, 0);
}

// The text goes out in several pieces as room frees up. The repeating alphabet makes a swapped or
// shifted piece show, and the full comparison also catches a lost one.
TEST_F(PortTest, ExtendedTextLongerThanTheTransmitBufferStillGoesOut) {
  LoopbackWire& far_end = OpenLine({.port_number = 10, .port_base = 0x288}, kBuiltInDriver);
  std::string text;
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  SendText(port, text);
  EXPECT_EQ(far_end.TakeSent(), text);
}

TEST_F(PortTest, ExtendedTextIsDroppedOnceTheCarrierIsGone) {
  LoopbackWire& far_end = OpenLine({.port_number = 9, .port_base = 0x280}, kBuiltInDriver);
  far_end.SetAccepting(false);  // the buffer fills and stays full
  far_end.SetCarrier(false);
  // The text must exceed the driver's free room: one that fits in a single piece returns before
  // the send loop looks at the carrier. With the rest unsent, the loop finds the caller gone and
  // stops without waiting out the transmit limit. The loss is logged once, although further checks
  // may follow.
  SendText(port, std::string(5000, 'x'));
  EXPECT_EQ(port.CarrierPresent, 0);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(PortTest, CarrierLossIsLoggedOnceAndHangsUpForASecond) {
  LoopbackWire& far_end = OpenLine();
  CheckCarrier(port);
  EXPECT_EQ(port.CarrierPresent, 1);
  far_end.SetCarrier(false);
  CheckCarrier(port);
  EXPECT_EQ(port.CarrierPresent, 0);
  // This flag stays set after the first loss. When the carrier returns and drops again below, it
  // keeps the log line and the DTR drop from being repeated.
  EXPECT_EQ(port.CarrierLostHandled, 1);
  EXPECT_EQ(log, std::vector<std::string>{"Carrier Lost!"});
  EXPECT_EQ(far_end.dtr_drops(), 1);
  EXPECT_TRUE(far_end.dtr()) << "DTR is raised again after the wait";
  EXPECT_EQ(waited, 1);
  far_end.SetCarrier(true);
  CheckCarrier(port);
  far_end.SetCarrier(false);
  CheckCarrier(port);
  EXPECT_EQ(log.size(), 1u) << "a second loss writes nothing more";
  EXPECT_EQ(far_end.dtr_drops(), 1);
}

TEST_F(PortTest, SpeedGoesThroughTheDivisorLatch) {
  OpenLine();
  // Setting bit 7 of the line control register at base + 3 makes base and base + 1 show the
  // divisor's low and high byte. The bit must be cleared again, or reads of 0x3F8 would return the
  // divisor instead of received data.
  auto latch = [this] {
    pc.machine.Out(0x3FB, static_cast<std::uint8_t>(pc.machine.In(0x3FB) | 0x80));
    std::pair<int, int> bytes{pc.machine.In(0x3F8), pc.machine.In(0x3F9)};
    pc.machine.Out(0x3FB, static_cast<std::uint8_t>(pc.machine.In(0x3FB) & 0x7F));
    return bytes;
  };
  SetPortSpeed(port, 2400);
  EXPECT_EQ(latch(), std::make_pair(48, 0));
  EXPECT_EQ(pc.machine.In(0x3FB), 0x03);
  EXPECT_EQ(ReadPortSpeed(port), 2400);
  SetPortSpeed(port, 300);
  // 115200 / 300 = 384, which is 1 * 256 + 128: low byte 128, high byte 1.
  EXPECT_EQ(latch(), std::make_pair(128, 1));
  EXPECT_EQ(ReadPortSpeed(port), 300);
  EXPECT_EQ(pc.machine.In(0x3FB) & 0x80, 0) << "reading closes the latch again";
  // None of these gives a usable 16-bit divisor: 0 and -2400 are not speeds, 1 would need 115200,
  // which is above 65535, and 230400 would come out as 0. The 300 set before must stay.
  for (std::int32_t refused : {0, 1, -2400, 230400}) {
    SetPortSpeed(port, refused);
    EXPECT_EQ(ReadPortSpeed(port), 300) << refused;
  }
}

// Opening sets no speed, so the latch still holds 0 here. ReadPortSpeed must answer 0 for it
// rather than divide by it.
TEST_F(PortTest, ZeroDivisorReadsAsSpeedZero) {
  OpenLine();
  EXPECT_EQ(ReadPortSpeed(port), 0);
}

// A speed without a code of its own, such as 14400 or 0, falls back to 2, the code of 300.
TEST(RateCodeTest, ExactSpeedsOnly) {
  struct Case {
    std::int32_t speed;
    int code;
  } cases[] = {{1200, 4},  {2400, 5},   {4800, 6}, {9600, 7},  {19200, 8},
               {38400, 9}, {57600, 10}, {300, 2},  {14400, 2}, {0, 2}};
  for (const Case& c : cases) EXPECT_EQ(RateCode(c.speed), c.code) << c.speed;
}

// A bare CONNECT means 300, and the text keeps what follows the word, suffix included. An HST
// suffix gives 14400, as does 38400 when it equals the locked speed; 9600 locked at 9600 stays
// 9600. The match is case-sensitive, so a lower-case connect is an error.
TEST_F(PortTest, ParseConnectReadsTheModemResult) {
  struct Case {
    const char* result;
    std::int32_t locked;
    const char* text;
    std::int32_t speed;
  } cases[] = {
      {"CONNECT", 0, "300", 300},
      {"CONNECT 2400", 0, "2400", 2400},
      {"CONNECT 9600/HST", 0, "9600/HST", 14400},
      {"CONNECT 38400", 38400, "38400", 14400},
      {"CONNECT 38400", 19200, "38400", 38400},
      {"CONNECT 115200", 0, "115200", 11520},
      {"CONNECT 9600", 9600, "9600", 9600},
      {"NO CARRIER", 0, "ERROR", -1},
      {"connect 2400", 0, "ERROR", -1},
  };
  for (const Case& c : cases) {
    toolkit::WriteInt32(port.ChannelRecord, channels_cfg::kLockedSpeedOffset, c.locked);
    std::string text = "unset";
    std::int32_t speed = -1;
    ParseConnect(port, c.result, text, speed);
    EXPECT_EQ(text, c.text) << c.result;
    EXPECT_EQ(speed, c.speed) << c.result << " locked at " << c.locked;
  }
}

TEST_F(PortTest, PurgeInputReturnsAtOnceWhenNothingWaits) {
  LoopbackWire& far_end = OpenLine();
  PurgeInput(port);
  far_end.Type("abc");
  PurgeInput(port);
  EXPECT_EQ(CharWaiting(port), 0);
}

TEST_F(PortTest, PurgeInputStopsAfterFiveSecondsAcrossMidnight) {
  LoopbackWire& far_end = OpenLine();
  far_end.Type(std::string(100, 'z'));
  // The clock is assigned in place because the port already refers to this object. It moves on a
  // second per reading, starting at 86398 seconds after midnight. The reading 3 counts as 3 +
  // 86400 - 86398 = 5 seconds, which ends the purge after five characters and leaves 95 of the
  // 100.
  clock = platform::FixedClock({1993, 2, 4, 23, 59, 58, 0}, /*step_seconds=*/1);
  PurgeInput(port);  // readings 86398, 86399, 0, 1, 2, 3
  EXPECT_EQ(ReadAll().size(), 95u);
}

TEST_F(PortTest, ModemOffHookShowsTheNoticeAndBusiesTheLine) {
  LoopbackWire& far_end = OpenLine();
  // DTR is lowered first so that the call below can be seen raising it, even with the flag off.
  SerialSetDtr(port.driver, 0);
  ModemOffHook(port);  // the flag is off
  EXPECT_TRUE(far_end.dtr());
  EXPECT_EQ(far_end.TakeSent(), "");
  EXPECT_EQ(screen, "");
  port.OffHookFlag = 1;
  ModemOffHook(port);
  // In the Hayes command set M0 turns the speaker off and H1 takes the line off the hook, so new
  // callers find it busy.
  EXPECT_EQ(far_end.TakeSent(), "ATM0H1\r");
  EXPECT_EQ(waited, 1);
  EXPECT_NE(screen.find("\xB3 Modem Off-Hook \xB3"), std::string::npos);
  // The frame's top is 16 line characters long, the length of the notice with its two spaces.
  // Corners and lines are code page 437 bytes.
  EXPECT_NE(screen.find("\xDA" + std::string(16, '\xC4') + "\xBF"), std::string::npos);
  EXPECT_EQ(screen.rfind("\x1b[0;1;36;40m\x1b[2J", 0), 0u) << "bright cyan on black, cleared";
}

// A caller on a real socket: the built-in driver sends over a TCP wire on 127.0.0.1 and reads
// back what the caller types; the caller's hang-up shows as carrier loss.
TEST_F(PortOnHostClockTest, EndToEndOverTcp) {
  auto call = OpenLineWithTcpCaller({.port_number = 2, .port_base = 0x2F8, .irq = 3});
  ASSERT_TRUE(call);
  testing_support::TcpCaller& caller = *call;

  SendText(port, "Welcome to KOVA\r\n");
  EXPECT_EQ(caller.Read(17), "Welcome to KOVA\r\n");

  caller.Type("sysop\r");
  std::string typed;
  // The bytes arrive over a real socket, possibly in pieces. The poll without descriptors is a
  // sleep of one millisecond, so 10000 tries give up after some ten seconds.
  for (int tries = 0; typed.size() < 6 && tries < 10000; ++tries) {
    if (CharWaiting(port)) {
      typed.push_back(static_cast<char>(ReadChar(port)));
    } else {
      ::poll(nullptr, 0, 1);
    }
  }
  EXPECT_EQ(typed, "sysop\r");
  CheckCarrier(port);
  EXPECT_EQ(port.CarrierPresent, 1);

  caller.HangUp();
  for (int tries = 0; port.CarrierPresent == 1 && tries < 10000; ++tries) {
    CheckCarrier(port);
    if (port.CarrierPresent == 1) ::poll(nullptr, 0, 1);
  }
  EXPECT_EQ(port.CarrierPresent, 0);
  EXPECT_EQ(log, std::vector<std::string>{"Carrier Lost!"});
  EXPECT_EQ(waited, 0) << "a connection has hung up at once: no modem to wait for";
  ClosePort(port);
}

// Waiting for a key: it comes, the caller hangs up, or the time runs out on the line's clock;
// the wait itself sleeps in the kernel until the connection has news, and a key or a hang-up
// ends it with the clock standing still.
TEST_F(PortTest, WaitForCharEndsWithTheKeyTheHangUpOrTheLimit) {
  using namespace std::chrono_literals;
  for (const std::string event : {"key", "hang-up", "nothing"}) {
    SCOPED_TRACE(event);
    platform::ManualClock moved;
    // Each event gets a new line with its own manual clock, which starts at zero and moves when
    // the test advances it.
    PortOnPc line({}, &moved);
    auto call = line.OpenLineWithTcpCaller();
    ASSERT_TRUE(call);
    testing_support::TcpCaller& caller = *call;
    Port& line_port = line.port;
    // WaitForChar runs on another thread so that this one can type, hang up or move the clock
    // meanwhile. The future is declared after the line and so destroyed before it, which joins the
    // thread while the port still exists.
    auto waiting =
        std::async(std::launch::async, [&line_port] { return WaitForChar(line_port, 1500ms); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "nothing has happened";
    if (event == "key") caller.Type("k");
    if (event == "hang-up") caller.HangUp();
    if (event == "nothing") {
      // The limit is met exactly: at 1499 ms the wait must go on, and one more millisecond makes
      // 1500 and ends it. The wait_for calls run on real time.
      moved.Advance(1499ms);
      EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "within the limit";
      moved.Advance(1ms);
    }
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    bool got = waiting.get();
    EXPECT_EQ(got, event == "key");
    if (event != "nothing") {
      EXPECT_EQ(moved.Steady(), platform::Clock::Instant{}) << "ends the wait";
    }
    // WaitForChar reports the key but leaves it in place for ReadChar.
    if (got) {
      EXPECT_EQ(ReadChar(line_port), 'k');
    }
    caller.HangUp();  // so that the line's closing need not wait for the caller to go
    ClosePort(line_port);
  }
}

// The TCP wire treats a dropped DTR as a modem would, by ending the call, so no separate close is
// needed to be rid of a caller.
TEST_F(PortTest, DroppingDtrHangsUpTheTcpCaller) {
  auto call = OpenLineWithTcpCaller();
  ASSERT_TRUE(call);
  testing_support::TcpCaller& caller = *call;
  SetDtr(port, 0);
  EXPECT_TRUE(caller.HungUp()) << "the caller sees the end of the stream";
  CheckCarrier(port);
  EXPECT_EQ(port.CarrierPresent, 0);
}

// Debian's telnet client in an 80x25 terminal on a telnet line: the keys typed arrive as typed,
// Enter as one CR, the client does not echo them itself, its window size is kept, and what the
// program sends reaches the terminal as sent.
TEST_F(PortTest, TelnetCallerKeysArriveAsTyped) {
  WriteChannels({ChannelSettings{}});
  environment["KOVA_COM1"] = "telnet-listen:127.0.0.1:0";
  std::unique_ptr<testing_support::TmuxSession> terminal;
  // Opening a listening line shows a notice that ends in the port the system chose for port 0. The
  // hook takes the number after the last colon and starts the client from there, while OpenPort is
  // still waiting for its caller, so it must be in place before that call.
  port.hooks.show_local = [&](std::string_view notice) {
    std::string text(notice);
    std::string where = text.substr(text.rfind(':') + 1);
    terminal = std::make_unique<testing_support::TmuxSession>(
        "telnet 127.0.0.1 " + std::to_string(std::stoi(where)), pc.directory.path());
  };
  OpenPort(port, PortSetup{1, kBuiltInDriver, ""});
  ASSERT_TRUE(terminal);
  SendText(port, "Name? ");
  ASSERT_TRUE(terminal->WaitForOutput("Name? ")) << terminal->Output();
  terminal->Type("sysop");
  terminal->Press("Enter");
  std::string typed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Until the Enter, and a little longer: nothing may follow it.
  auto quiet_until = std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < std::min(deadline, quiet_until)) {
    if (CharWaiting(port)) {
      typed.push_back(static_cast<char>(ReadChar(port)));
      if (typed.back() == '\r') {
        quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      }
    } else {
      pc.machine.Await(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(typed, "sysop\r");
  // The program sent no echo, so the word on the screen could have come from the client alone.
  EXPECT_EQ(terminal->Screen().find("sysop"), std::string::npos) << "the client echoed locally";
  pc::CallerTerminal caller = CallerTerminalOf(port);
  ASSERT_TRUE(caller.window);
  EXPECT_EQ(*caller.window, (pc::WindowSize{80, 25}));
  // 0xFF is the telnet command byte and has to be doubled on the connection. The terminal must
  // show a single one, with the colour sequences around it unchanged.
  SendText(port, "a\xff\x1b[1mb\x1b[0m\r\n");
  EXPECT_TRUE(terminal->WaitForOutput("Name? a\xff\x1b[1mb\x1b[0m\r\n")) << terminal->Output();
  ClosePort(port);
}

}  // namespace
}  // namespace line
