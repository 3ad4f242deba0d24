/*
 * Exercises the UART's registers from both sides: chip is what the program sees, far_end the
 * in-memory wire behind it. No thread or timer moves bytes, so what the far end does becomes
 * visible only once a register access or a Service call runs. The fixture builds a fresh pair for
 * each test.
 */
#include "pc/uart.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

using namespace uart;

struct UartTest : ::testing::Test {
  UartTest() {
    auto wire = std::make_unique<LoopbackWire>();
    // The raw pointer is taken before the move and stays valid as long as chip, which owns the
    // wire from then on.
    far_end = wire.get();
    chip = std::make_unique<Uart>(std::move(wire));
  }
  LoopbackWire* far_end;
  std::unique_ptr<Uart> chip;
};

TEST_F(UartTest, DivisorLatchSitsBehindLineControlBit7) {
  chip->Write(kInterruptEnable, 0x01);
  // 0x83 sets bit 7, so offsets 0 and 1 now reach the divisor: 0x30 in the low half and 0x00 in
  // the high half make 48.
  chip->Write(kLineControl, 0x83);
  chip->Write(kData, 0x30);
  chip->Write(kInterruptEnable, 0x00);
  EXPECT_EQ(chip->Read(kData), 0x30);
  EXPECT_EQ(chip->Read(kInterruptEnable), 0x00) << "divisor high byte";
  EXPECT_EQ(far_end->speed(), 0) << "the speed is taken when the latch closes";
  chip->Write(kLineControl, 0x03);
  EXPECT_EQ(chip->Divisor(), 48);
  EXPECT_EQ(far_end->speed(), 2400);
  EXPECT_EQ(chip->Read(kInterruptEnable), 0x01) << "the interrupt enable register was kept";
  EXPECT_EQ(far_end->TakeSent(), "") << "divisor writes are not transmitted";
}

TEST_F(UartTest, ModemControlDrivesDtrAndRtsOfTheWire) {
  chip->Write(kModemControl, kDtr | kRts | kOut2);
  EXPECT_TRUE(far_end->dtr());
  EXPECT_TRUE(far_end->rts());
  chip->Write(kModemControl, kRts | kOut2);
  EXPECT_FALSE(far_end->dtr());
  EXPECT_TRUE(far_end->rts());
  EXPECT_EQ(far_end->dtr_drops(), 1);
  EXPECT_EQ(chip->Read(kModemControl), kRts | kOut2);
}

TEST_F(UartTest, LineStatusFollowsReceiveAndTransmitSides) {
  EXPECT_EQ(chip->Read(kLineStatus), kTransmitEmpty | kTransmitterIdle);
  far_end->Type("AB");
  EXPECT_EQ(chip->Read(kLineStatus) & kDataReady, kDataReady);
  EXPECT_EQ(chip->Read(kData), 'A');
  // Reading 'A' freed the buffer, and this read's Service fetches 'B' before the register is
  // answered.
  EXPECT_EQ(chip->Read(kData), 'B') << "the next byte waits in the wire, never lost";
  EXPECT_EQ(chip->Read(kLineStatus) & kDataReady, 0);

  far_end->SetAccepting(false);
  chip->Write(kData, 'x');
  EXPECT_EQ(chip->Read(kLineStatus) & kTransmitEmpty, 0) << "a far end that takes nothing";
  far_end->SetAccepting(true);
  // Accepting again sends nothing by itself; this read's Service offers the held byte once more
  // before the status is formed.
  EXPECT_EQ(chip->Read(kLineStatus) & kTransmitEmpty, kTransmitEmpty);
  EXPECT_EQ(far_end->TakeSent(), "x");
}

TEST_F(UartTest, ModemStatusShowsLinesAndTheirChanges) {
  EXPECT_EQ(chip->Read(kModemStatus), kClearToSend | kDataSetReady | kCarrierDetect);
  far_end->SetCarrier(false);
  far_end->SetClearToSend(false);
  EXPECT_EQ(chip->Read(kModemStatus), kDataSetReady | 0x08 | 0x01) << "delta DCD and CTS";
  EXPECT_EQ(chip->Read(kModemStatus), kDataSetReady) << "deltas clear when read";
}

TEST_F(UartTest, InterruptNeedsEnableDataAndOut2) {
  far_end->Type("z");
  // InterruptRequest does not ask the wire, so the byte must first be brought into the receive
  // buffer.
  chip->Service();
  EXPECT_FALSE(chip->InterruptRequest());
  chip->Write(kInterruptEnable, kReceivedDataInterrupt);
  EXPECT_FALSE(chip->InterruptRequest()) << "OUT2 gates the line";
  EXPECT_EQ(chip->Read(kInterruptId), 0x04);
  chip->Write(kModemControl, kOut2);
  EXPECT_TRUE(chip->InterruptRequest());
  chip->Read(kData);
  EXPECT_FALSE(chip->InterruptRequest());
  EXPECT_EQ(chip->Read(kInterruptId), 0x01);
}

}  // namespace
}  // namespace pc
