/*
 * Runs an emulated PC through port accesses, software interrupts, memory requests and waits, and
 * checks what a program inside it would see. The serial cases attach a loopback wire as port 1,
 * hook the vector of IRQ 4, open the gates for the interrupt and type at the far end. Bytes then
 * reach the handler during a poll, a port write or the enabling of interrupts. The clock case runs
 * on a clock moved by hand.
 */
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <future>

#include "pc/pc_test_support.h"

namespace pc {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kBase = 0x3F8;
constexpr int kIrq = 4;

// A receive handler that takes one byte per interrupt, like the toolkit's driver.
struct CountingHandler {
  // The routine keeps `this` and the machine by reference, so the handler must stay where it is
  // for as long as an interrupt can arrive.
  CountingHandler(Machine& machine, bool acknowledge = true) {
    machine.SetVectorAt(kFirstIrqVector + kIrq,
                        machine.AddRoutine([&machine, this, acknowledge](Registers&) {
                          // The byte is read before the controller is released, so a request still
                          // up at that point stands for a further byte.
                          received.push_back(static_cast<char>(machine.In(kBase)));
                          if (acknowledge) machine.Out(kPicCommandPort, kEndOfInterrupt);
                        }));
  }
  std::string received;
};

TEST(MachineTest, UnansweredPortsReadAllOnes) {
  TestPc pc;
  EXPECT_EQ(pc.machine.In(0x2F8), 0xFF);
  // 0xB8 is 1011 1000 in binary: bits 3 and 4, the serial IRQs, are set and so masked.
  EXPECT_EQ(pc.machine.In(kPicMaskPort), 0xB8) << "the BIOS leaves the serial IRQs masked";
  pc.machine.Out(kPicMaskPort, 0x12);
  EXPECT_EQ(pc.machine.In(kPicMaskPort), 0x12);
}

TEST(MachineTest, ReceiveInterruptOnlyWhenEveryGateIsOpen) {
  struct Case {
    const char* name;
    std::uint8_t interrupt_enable, modem_control, mask;
    bool enabled, delivered;
  } cases[] = {
      {"all open", 0x01, 0x08, 0xEF, true, true},
      {"IER off", 0x00, 0x08, 0xEF, true, false},
      {"OUT2 off", 0x01, 0x03, 0xEF, true, false},
      {"IRQ masked", 0x01, 0x08, 0xFF, true, false},
      {"interrupts disabled", 0x01, 0x08, 0xEF, false, false},
  };
  for (const Case& c : cases) {
    TestPc pc;
    LoopbackWire& far_end = pc.Attach(1, kBase, kIrq);
    CountingHandler handler(pc.machine);
    pc.machine.Out(kBase + 1, c.interrupt_enable);
    pc.machine.Out(kBase + 4, c.modem_control);
    // 0xEF clears bit 4 alone, which opens IRQ 4 and masks the other seven.
    pc.machine.Out(kPicMaskPort, c.mask);
    if (!c.enabled) pc.machine.DisableInterrupts();
    far_end.Type("k");
    pc.machine.Poll();
    EXPECT_EQ(handler.received, c.delivered ? "k" : "") << c.name;
  }
}

TEST(MachineTest, ByteArrivingWhileDisabledIsTakenOnEnable) {
  TestPc pc;
  LoopbackWire& far_end = pc.Attach(1, kBase, kIrq);
  CountingHandler handler(pc.machine);
  pc.machine.Out(kBase + 1, 0x01);
  pc.machine.Out(kBase + 4, 0x08);
  pc.machine.Out(kPicMaskPort, 0xEF);
  pc.machine.DisableInterrupts();
  far_end.Type("ab");
  pc.machine.Poll();
  pc.machine.In(kPicMaskPort);
  EXPECT_EQ(handler.received, "");
  // No poll follows: enabling must deliver both bytes itself, the second once the handler has
  // acknowledged the first.
  pc.machine.EnableInterrupts();
  EXPECT_EQ(handler.received, "ab");
  EXPECT_TRUE(pc.machine.InterruptsEnabled());
}

TEST(MachineTest, IrqInServiceWaitsForEndOfInterrupt) {
  TestPc pc;
  LoopbackWire& far_end = pc.Attach(1, kBase, kIrq);
  CountingHandler handler(pc.machine, /*acknowledge=*/false);
  pc.machine.Out(kBase + 1, 0x01);
  pc.machine.Out(kBase + 4, 0x08);
  pc.machine.Out(kPicMaskPort, 0xEF);
  far_end.Type("12");
  pc.machine.Poll();
  EXPECT_EQ(handler.received, "1");
  // Bit 4, value 0x10, stays set, and Pic::Pending stops at it, so the second byte gets no
  // interrupt.
  EXPECT_EQ(pc.machine.pic().in_service(), 1 << kIrq);
  // The command clears the lowest set bit, IRQ 4; the waiting byte is then delivered within this
  // write, with no poll.
  pc.machine.Out(kPicCommandPort, kEndOfInterrupt);
  EXPECT_EQ(handler.received, "12");
}

TEST(MachineTest, HandlerThatNeverQuietsItsDeviceDoesNotHang) {
  TestPc pc;
  LoopbackWire& far_end = pc.Attach(1, kBase, kIrq);
  int calls = 0;
  pc.machine.SetVectorAt(kFirstIrqVector + kIrq, pc.machine.AddRoutine([&](Registers&) {
    ++calls;
    pc.machine.Out(kPicCommandPort, kEndOfInterrupt);  // acknowledges but never reads
  }));
  pc.machine.Out(kBase + 1, 0x01);
  pc.machine.Out(kBase + 4, 0x08);
  far_end.Type("x");
  // Opened last, so that the interrupts start inside this write; the test passes only if the write
  // returns.
  pc.machine.Out(kPicMaskPort, 0xEF);
  EXPECT_GT(calls, 0);
}

TEST(MachineTest, DosGetsAndSetsVectors) {
  TestPc pc;
  FarPointer mine = pc.machine.AddRoutine([](Registers&) {});
  Registers set;
  // AH 0x25 sets a vector and AL names it: 0x0C is 0x08 + 4, the one for IRQ 4.
  set.ax = 0x250C;
  set.ds = mine.segment;
  set.dx = mine.offset;
  pc.machine.Interrupt(kDosInterrupt, set);
  Registers get;
  get.ax = 0x350C;
  pc.machine.Interrupt(kDosInterrupt, get);
  EXPECT_EQ((FarPointer{get.es, get.bx}), mine);
  EXPECT_EQ(pc.machine.VectorAt(0x0C), mine);
}

TEST(MachineTest, BiosTeletypeAndTimeSlice) {
  TestPc pc;
  Registers video;
  video.ax = 0x0E41;
  pc.machine.Interrupt(kVideoInterrupt, video);
  EXPECT_EQ(pc.screen, "A");
  Registers release;
  release.ax = 0x1000;
  release.bx = 0x1234;
  pc.machine.Interrupt(kSystemInterrupt, release);
  EXPECT_EQ(pc.time_slices, 1);
  // Still 0x1000: an unsupported call would answer 0x86 in AH.
  EXPECT_EQ(release.ax, 0x1000);
  EXPECT_EQ(release.bx, 0x1234);
}

TEST(MachineTest, AllocatedBlocksDoNotOverlap) {
  TestPc pc;
  std::error_code error;
  FarPointer first = pc.machine.Allocate(100, error);
  FarPointer second = pc.machine.Allocate(16, error);
  EXPECT_FALSE(error);
  EXPECT_GE(second.Linear(), first.Linear() + 100);
  pc.machine.WriteBytes(first, "hello");
  EXPECT_EQ(pc.machine.ReadBytes(first, 5), "hello");
}

TEST(MachineTest, MemoryThatIsNotThereIsAnErrorNotAnException) {
  TestPc pc;
  std::error_code error;
  pc.machine.Allocate(0x10000, error);
  EXPECT_EQ(error, std::errc::not_enough_memory) << "more than one segment";
  error.clear();
  int blocks = 0;
  // The failed call is counted too: nine blocks succeed, the tenth sets `error`, and the increment
  // runs before the condition ends the loop at 10.
  for (; blocks < 100 && !error; ++blocks) pc.machine.Allocate(0xFFFF, error);
  EXPECT_EQ(error, std::errc::not_enough_memory) << "after " << blocks << " blocks";
  EXPECT_EQ(blocks, 10) << "the 576 KiB from segment 0x1000 up to 0xA000 hold nine such blocks";
}

// The machine waits on its clock: a pause, and a wait on a port whose wire no descriptor shows
// (looked at again after a millisecond), end once the clock has moved that far, however long
// that takes in real time.
TEST(MachineOnAMovedClock, WaitsEndWhenTheClockHasMovedThatFar) {
  // Declared before `pc`, whose machine uses it, so that it is destroyed after it.
  platform::ManualClock clock;
  TestPc pc({}, &clock);
  pc.Attach(1, kBase, kIrq);
  auto paused = std::async(std::launch::async, [&pc] { pc.machine.Pause(10s); });
  EXPECT_EQ(paused.wait_for(100ms), std::future_status::timeout) << "the clock has not moved";
  clock.Advance(9s);
  EXPECT_EQ(paused.wait_for(50ms), std::future_status::timeout) << "not yet 10 s";
  clock.Advance(1s);
  EXPECT_EQ(paused.wait_for(10s), std::future_status::ready);

  auto awaited = std::async(std::launch::async, [&pc] { return pc.machine.Await(1s); });
  EXPECT_EQ(awaited.wait_for(100ms), std::future_status::timeout) << "the clock has not moved";
  clock.Advance(1ms);
  ASSERT_EQ(awaited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(awaited.get(), 1ms) << "the loopback is looked at again after a millisecond";
  EXPECT_EQ(pc.slept, 0us) << "the test's own clock slept, not the counting one";
}

}  // namespace
}  // namespace pc
