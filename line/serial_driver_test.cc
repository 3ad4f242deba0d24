#include "line/serial_driver.h"

#include <gtest/gtest.h>

#include "pc/pc_test_support.h"
#include "pc/uart.h"

namespace line {
namespace {

using pc::FarPointer;
using pc::LoopbackWire;
using pc::TestPc;
namespace uart = pc::uart;

constexpr std::uint16_t kCom1 = 0x3F8;

// The driver is declared after the PC, so it is destroyed first, while the machine its destructor
// uses still exists.
struct SerialDriverTest : ::testing::Test {
  SerialDriverTest() : far_end(pc.Attach(1, kCom1, 4)), driver(pc.machine) {}
  // Reads at the fixed base 0x3F8, independently of the base stored in the driver.
  std::uint8_t Register(int offset) {
    return pc.machine.In(static_cast<std::uint16_t>(kCom1 + offset));
  }
  // Asks SerialWaiting before each read, so zero bytes in the data are collected instead of ending
  // the loop.
  std::string ReceiveAll() {
    std::string got;
    while (SerialWaiting(driver)) got.push_back(static_cast<char>(SerialReceive(driver)));
    return got;
  }

  TestPc pc;
  LoopbackWire& far_end;
  SerialDriver driver;
};

// These defaults fit IRQ 3: 3 + 8 is 0x0B, and clearing bit 3 of 0xFF gives 0xF7.
TEST_F(SerialDriverTest, StartsWithThePortTwoDefaults) {
  EXPECT_EQ(driver.port_number, 2);
  EXPECT_EQ(driver.base_address, 0x2F8);
  EXPECT_EQ(driver.vector_number, 0x0B);
  EXPECT_EQ(driver.cts_wait, 1);
  EXPECT_EQ(driver.pic_mask, 0xF7);
}

// Reading an empty ring must not move either index, or the ring would seem to hold bytes
// afterwards.
TEST_F(SerialDriverTest, FreshDriverHasNothingWaitingAndEmptyRingGivesZero) {
  InstallSerialDriver(driver, 1, kCom1, 4, 0);
  EXPECT_EQ(SerialWaiting(driver), 0);
  EXPECT_EQ(SerialReceive(driver), 0);
  EXPECT_EQ(driver.read_index, 0);
  EXPECT_EQ(driver.write_index, 0);
}

// A byte the UART held before the driver came is not the caller's input to this program: a
// telnet client's early keys, or line noise from before the call.
TEST_F(SerialDriverTest, FreshDriverDropsWhatTheUartHeldBeforeIt) {
  struct Case {
    const char* what;
    std::string before;  // reaches the UART before installation
    std::string after;   // typed once the driver is installed
    std::string received;
  } cases[] = {
      {"nothing before", "", "k", "k"},
      {"one byte held", "x", "", ""},
      {"one byte held, then new keys", "x", "ok", "ok"},
  };
  for (const Case& c : cases) {
    // A separate machine per case keeps a held byte or an installed vector from reaching the next
    // one.
    TestPc machine_pc;
    LoopbackWire& wire = machine_pc.Attach(1, kCom1, 4);
    SerialDriver fresh(machine_pc.machine);
    wire.Type(c.before);
    machine_pc.machine.Poll();  // the UART takes the byte into its receive buffer
    InstallSerialDriver(fresh, 1, kCom1, 4, 0);
    EXPECT_EQ(SerialWaiting(fresh), 0) << c.what;
    wire.Type(c.after);
    machine_pc.machine.Poll();
    std::string got;
    while (SerialWaiting(fresh)) got.push_back(static_cast<char>(SerialReceive(fresh)));
    EXPECT_EQ(got, c.received) << c.what;
  }
}

// Installation must change one bit in each shared register: the PIC mask goes from 0xB8 to 0xA8,
// and line control from 0x83 to 0x03. Modem control 0x0B is DTR 1, RTS 2 and OUT2 8 together.
TEST_F(SerialDriverTest, InstallOnIrq4TakesVector0CAndUnmasksOnlyIt) {
  FarPointer before = pc.machine.VectorAt(0x0C);
  pc.machine.Out(0x3FB, 0x83);  // divisor latch open, 8N1
  InstallSerialDriver(driver, 1, kCom1, 4, 2);
  EXPECT_EQ(driver.vector_number, 0x0C);
  EXPECT_EQ(driver.pic_mask, 0xEF);
  EXPECT_EQ(driver.cts_wait, 2);
  EXPECT_EQ(driver.saved_vector, before);
  EXPECT_EQ(pc.machine.VectorAt(0x0C), driver.receive_handler);
  EXPECT_EQ(pc.machine.In(0x21), 0xB8 & 0xEF) << "the other IRQs stay as they were";
  EXPECT_EQ(Register(uart::kLineControl), 0x03) << "bit 7 cleared, the rest kept";
  EXPECT_EQ(Register(uart::kInterruptEnable), 0x01);
  EXPECT_EQ(Register(uart::kModemControl), 0x0B);
  EXPECT_TRUE(pc.machine.InterruptsEnabled());

  RemoveSerialDriver(driver);
  EXPECT_EQ(Register(uart::kInterruptEnable), 0x00);
  EXPECT_EQ(pc.machine.In(0x21), 0xB8) << "bit 4 set again";
  EXPECT_EQ(pc.machine.VectorAt(0x0C), before);
  EXPECT_EQ(Register(uart::kModemControl), 0x0B) << "removal leaves the modem lines alone";
}

// The driver serves the first interrupt controller only: an IRQ of the second (8 to 15), or
// none at all, has no bit in its mask register, which the driver then leaves as it was,
// whatever bits it holds and whether or not keys arrive.
TEST(SerialDriverIrqTest, OnlyIrqsOfTheFirstControllerChangeItsMask) {
  struct Case {
    int irq;
    std::uint8_t mask_before;
    std::uint8_t mask_installed;
  } cases[] = {
      {0, 0xFF, 0xFE},  {3, 0xB8, 0xB0},  {4, 0xB8, 0xA8},  {7, 0x00, 0x00},
      {8, 0xB8, 0xB8},  {10, 0xB8, 0xB8}, {10, 0xBB, 0xBB}, {11, 0xB8, 0xB8},
      {12, 0x00, 0x00}, {15, 0xFF, 0xFF}, {16, 0xB8, 0xB8}, {-1, 0xB8, 0xB8},
  };
  for (const Case& c : cases) {
    TestPc machine_pc;
    LoopbackWire& wire = machine_pc.Attach(1, kCom1, c.irq);
    SerialDriver driver(machine_pc.machine);
    machine_pc.machine.Out(pc::kPicMaskPort, c.mask_before);
    const bool first_controller = c.irq >= 0 && c.irq < 8;
    const auto vector = static_cast<std::uint8_t>(c.irq + 8);
    const FarPointer vector_before = machine_pc.machine.VectorAt(vector);
    InstallSerialDriver(driver, 1, kCom1, c.irq, 0);
    EXPECT_EQ(machine_pc.machine.In(pc::kPicMaskPort), c.mask_installed) << "IRQ " << c.irq;
    EXPECT_EQ(machine_pc.machine.VectorAt(vector) == vector_before, !first_controller)
        << "IRQ " << c.irq << ": a vector of the BIOS's services stays";
    wire.Type("key");
    machine_pc.machine.Poll();
    EXPECT_EQ(machine_pc.machine.In(pc::kPicMaskPort), c.mask_installed)
        << "IRQ " << c.irq << " after keys";
    std::string got;
    while (SerialWaiting(driver)) got.push_back(static_cast<char>(SerialReceive(driver)));
    EXPECT_EQ(got, first_controller && (c.mask_installed & (1 << c.irq)) == 0 ? "key" : "")
        << "IRQ " << c.irq;
    RemoveSerialDriver(driver);
    std::uint8_t removed = c.irq >= 0 && c.irq < 8
                               ? static_cast<std::uint8_t>(c.mask_installed | (1 << c.irq))
                               : c.mask_before;
    EXPECT_EQ(machine_pc.machine.In(pc::kPicMaskPort), removed) << "IRQ " << c.irq << " removed";
    EXPECT_EQ(machine_pc.machine.VectorAt(vector), vector_before) << "IRQ " << c.irq;
  }
}

// The first 1000 bytes bring both indexes to 1000. Another 1151 bring the write index to 2151 -
// 1152 = 999, one cell behind the read index, so the test covers the wrap and an exactly full ring
// at once.
TEST_F(SerialDriverTest, ReceivesInOrderAcrossTheWrap) {
  InstallSerialDriver(driver, 1, kCom1, 4, 0);
  far_end.Type(std::string(1000, '.'));
  ASSERT_EQ(ReceiveAll(), std::string(1000, '.'));
  std::string expected;
  for (int i = 0; i < 1151; ++i) expected.push_back(static_cast<char>('A' + i % 26));
  far_end.Type(expected);
  pc.machine.Poll();
  EXPECT_LT(driver.write_index, driver.read_index) << "the write index wrapped";
  EXPECT_EQ(ReceiveAll(), expected);
}

// Of 1160 bytes the last 9 find no room. The values run from 0 to 250 and repeat, so a shifted or
// overwritten byte would show up in the comparison.
TEST_F(SerialDriverTest, FullRingKeepsWhatItHoldsAndDropsNewBytes) {
  InstallSerialDriver(driver, 1, kCom1, 4, 0);
  std::string bytes;
  for (int i = 0; i < 1160; ++i) bytes.push_back(static_cast<char>(i % 251));
  far_end.Type(bytes);
  pc.machine.Poll();
  EXPECT_EQ(ReceiveAll(), bytes.substr(0, 1151));
}

// Removal leaves the indexes alone, so the five bytes are still in the ring until the second
// installation sets both indexes to 0.
TEST_F(SerialDriverTest, ReinstallingEmptiesTheRing) {
  InstallSerialDriver(driver, 1, kCom1, 4, 0);
  far_end.Type("stale");
  pc.machine.Poll();
  RemoveSerialDriver(driver);
  InstallSerialDriver(driver, 1, kCom1, 4, 0);
  EXPECT_EQ(SerialWaiting(driver), 0);
}

// No explicit removal here: the destructor has to restore the vector and set mask bit 4, which is
// 0x10.
TEST_F(SerialDriverTest, GoingOutOfScopeGivesTheVectorBack) {
  FarPointer before = pc.machine.VectorAt(0x0C);
  {
    SerialDriver scoped(pc.machine);
    InstallSerialDriver(scoped, 1, kCom1, 4, 0);
  }
  EXPECT_EQ(pc.machine.VectorAt(0x0C), before);
  EXPECT_EQ(pc.machine.In(0x21) & 0x10, 0x10);
}

TEST_F(SerialDriverTest, CtsIsWaitedOnOnlyWithTheFlagSet) {
  struct Case {
    int flow;
    bool waits;
  } cases[] = {{0, false}, {1, true}, {2, true}};
  for (const Case& c : cases) {
    InstallSerialDriver(driver, 1, kCom1, 4, c.flow);
    far_end.SetClearToSend(false);
    // The waiting time adds up across sends, so it is cleared for each flow setting.
    pc.slept = {};
    // "h" uses up the whole CTS wait and ends the send, so "i" is not tried and the total is one
    // limit, not two.
    SerialSend(driver, "hi");
    if (c.waits) {
      EXPECT_EQ(far_end.TakeSent(), "") << "flow " << c.flow;
      EXPECT_EQ(pc.slept, kTransmitWaitLimit) << "one wait, then the rest is dropped";
    } else {
      EXPECT_EQ(far_end.TakeSent(), "hi") << "flow " << c.flow;
      EXPECT_EQ(pc.slept.count(), 0);
    }
    far_end.SetClearToSend(true);
    SerialSend(driver, "ok");
    EXPECT_EQ(far_end.TakeSent(), "ok") << "flow " << c.flow;
    // Removing here lets the next round's installation save the original vector instead of this
    // driver's handler.
    RemoveSerialDriver(driver);
  }
}

// "b" waits out the limit and "c" is not tried. Once the wire accepts again, "a" leaves the
// holding register and "d" follows it, hence "ad".
TEST_F(SerialDriverTest, TransmitterThatStaysFullDropsTheByte) {
  InstallSerialDriver(driver, 1, kCom1, 4, 0);
  far_end.SetAccepting(false);
  SerialSend(driver, "abc");  // "a" waits in the holding register, "b" finds it full
  EXPECT_EQ(pc.slept, kTransmitWaitLimit);
  far_end.SetAccepting(true);
  SerialSend(driver, "d");
  EXPECT_EQ(far_end.TakeSent(), "ad");
}

// The driver is not installed, which does not matter: with no characters the send loop touches no
// port.
TEST_F(SerialDriverTest, EmptyTextSendsNothingAndWaitsForNothing) {
  far_end.SetAccepting(false);
  SerialSend(driver, "");
  EXPECT_EQ(pc.slept.count(), 0);
  EXPECT_EQ(far_end.TakeSent(), "");
}

// Starting from 0x0B, clearing DTR gives 0x0A and clearing RTS then gives 0x08. The remaining bit
// is OUT2, which must survive for receive interrupts to keep arriving.
TEST_F(SerialDriverTest, DtrAndRtsBitsAreKeptApart) {
  InstallSerialDriver(driver, 1, kCom1, 4, 0);
  SerialSetDtr(driver, 0);
  EXPECT_EQ(Register(uart::kModemControl), 0x0A);
  EXPECT_FALSE(far_end.dtr());
  SerialSetRts(driver, 0);
  EXPECT_EQ(Register(uart::kModemControl), 0x08);
  SerialSetRts(driver, 2);
  EXPECT_EQ(Register(uart::kModemControl), 0x0A);
  SerialSetDtr(driver, 1);
  EXPECT_EQ(Register(uart::kModemControl), 0x0B);
  EXPECT_TRUE(far_end.dtr());
  EXPECT_TRUE(far_end.rts());
}

// Carrier is read straight from the status register, so the right base address is enough and no
// installation is needed. The default base would address the other port.
TEST_F(SerialDriverTest, CarrierFollowsTheWire) {
  driver.base_address = kCom1;
  EXPECT_EQ(SerialCarrier(driver), 1);
  far_end.SetCarrier(false);
  EXPECT_EQ(SerialCarrier(driver), 0);
}

// Opening the directory "DATA" fails with an error other than path not found, so it gives 0. The
// name with 130 letters is 135 characters long and is turned away before DOS is asked.
TEST_F(SerialDriverTest, FileLengthTellsMissingFileFromMissingDirectory) {
  testing_support::WriteFile(pc.directory.path() / "DATA" / "calls.dat", std::string(1234, 'x'));
  testing_support::WriteFile(pc.directory.path() / "DATA" / "empty.dat", "");
  // The names in the table are relative, so they resolve against the temporary directory.
  testing_support::ScopedCurrentDirectory here(pc.directory.path());
  struct Case {
    std::string name;
    std::int32_t length;
  } cases[] = {
      {"DATA\\calls.dat", 1234},
      {"data\\CALLS.DAT", 1234},
      {"DATA\\empty.dat", 0},
      {"DATA\\missing.dat", 0},
      {"NODIR\\missing.dat", -1},
      {"DATA", 0},
      {"DATA\\" + std::string(130, 'a'), 0},
      {std::string("DATA\\calls.dat\0x", 16), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FileLength(driver, c.name), c.length) << c.name;
}

// Both services take the machine alone, so no driver is installed.
TEST_F(SerialDriverTest, MachineServices) {
  ReleaseTimeSlice(pc.machine);
  EXPECT_EQ(pc.time_slices, 1);
  LocalTeletype(pc.machine, 'Q');
  EXPECT_EQ(pc.screen, "Q");
}

}  // namespace
}  // namespace line
