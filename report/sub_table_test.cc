#include "report/sub_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "report/stages.h"
#include "tests/sub_tables.h"

namespace report {
namespace {

using testing_support::SubTableOf;

TEST(SubTable, MarksEveryEntryOfANumberInTableOrder) {
  SubTable table = SubTableOf({7, 70000, 7, -3, 65535, 2147483647, 7});
  EXPECT_EQ(
      std::vector<std::uint32_t>(table.EntriesNumbered(7).begin(), table.EntriesNumbered(7).end()),
      (std::vector<std::uint32_t>{1, 3, 7}));
  EXPECT_EQ(table.EntriesNumbered(70000).size(), 1u);
  EXPECT_EQ(table.EntriesNumbered(-3).size(), 1u);
  EXPECT_EQ(table.EntriesNumbered(65535).size(), 1u);
  EXPECT_EQ(table.EntriesNumbered(2147483647).size(), 1u);
  EXPECT_EQ(table.EntriesNumbered(8).size(), 0u);
  table.MarkNumber(7, 5);
  EXPECT_EQ(table.CarriedBy(1), "@5 ");
  EXPECT_EQ(table.CarriedBy(3), "@5 ");
  EXPECT_EQ(table.CarriedBy(2), "");
}

TEST(SubTable, ANodeMarksAnEntryOnceEvenWhenItComesBack) {
  SubTable table = SubTableOf({1, 2});
  table.MarkCarrier(1, 12);
  table.MarkCarrier(1, 12);
  table.MarkCarrier(1, 112);
  table.MarkCarrier(2, 112);
  table.MarkCarrier(1, 12);  // back again after another node: still once
  table.MarkCarrier(2, 12);  // but a new entry for it is marked
  table.MarkCarrier(1, -12);
  EXPECT_EQ(table.CarriedBy(1), "@12 @112 @-12 ");
  EXPECT_EQ(table.CarriedBy(2), "@112 @12 ");
}

// Numbers above 65535 are looked up in the list however it is ordered; a number the list
// does not hold marks nothing, and the entries of one number share their carriers.
TEST(SubTable, NumbersOutsideTheClientRangeInAnyOrder) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> numbers;
  } cases[] = {
      {"in order", {5, 70001, 70003, 70003, 70005}},
      {"a few out of place", {70005, 70001, 5, 70003, 70003}},
      {"spread wide", {70005, 2147483647, 5, -2147483647 - 1, 70001, 70003, 70003}},
  };
  for (const auto& c : cases) {
    SubTable table = SubTableOf(c.numbers);
    table.MarkNumber(70003, 9);
    table.MarkNumber(70002, 9);  // not in the list
    table.MarkNumber(70003, 4);
    table.MarkNumber(70003, 9);  // back again after another node: still once
    table.MarkNumber(5, 4);
    for (std::size_t e = 1; e <= c.numbers.size(); ++e) {
      std::string expected = c.numbers[e - 1] == 70003 ? "@9 @4 "
                             : c.numbers[e - 1] == 5   ? "@4 "
                                                       : "";
      EXPECT_EQ(table.CarriedBy(e), expected) << c.what << ", entry " << e;
    }
  }
}

// Lists longer than what a list holds in itself go on in blocks: every node once, in the
// order of its first mark, also for a node that comes back after many others.
TEST(SubTable, LongListsKeepTheirOrder) {
  for (int carriers : {23, 24, 25, 48, 49, 100, 1000}) {
    SubTable table = SubTableOf({3, 70000});
    std::vector<std::int16_t> expected;
    for (int k = 0; k < carriers; ++k) {
      auto node = static_cast<std::int16_t>(k % 2 == 1 ? -7 * k : 7 * k);  // node 0 first
      table.MarkNumber(3, node);
      table.MarkNumber(70000, node);
      expected.push_back(node);
      // The first node, the one that just marked and one in the middle come back.
      for (int back : {0, k, k / 2}) {
        auto again = static_cast<std::int16_t>(back % 2 == 1 ? -7 * back : 7 * back);
        table.MarkNumber(3, again);
        table.MarkNumber(70000, again);
      }
    }
    EXPECT_EQ(table.Carriers(1), expected) << carriers;
    EXPECT_EQ(table.Carriers(2), expected) << carriers;
    EXPECT_EQ(table.Summarize(1).count, expected.size()) << carriers;
    EXPECT_EQ(table.Summarize(1).last, expected.back()) << carriers;
  }
}

// The numbers come back entry by entry as they were set, however they run: up in stretches,
// down, repeated, across the ends of the range; in order, a number between two stretches or
// past the end of one is not held.
TEST(SubTable, KeepsEveryEntrysNumber) {
  const std::vector<std::int32_t> kLists[] = {
      {70000, 70001, 70002, 70010, 70011, 70011, 70012},
      {9, 8, 7, 7, 6},
      {2147483646, 2147483647, -2147483647 - 1, -2147483647},
      {0, 0, 1, 65535, 65536, 65537},
      {5},
  };
  for (const auto& numbers : kLists) {
    SubTable table = SubTableOf(numbers);
    std::vector<std::int32_t> walked;
    table.ForEachNumber([&](std::size_t entry, std::int32_t number) {
      EXPECT_EQ(entry, walked.size() + 1);
      walked.push_back(number);
    });
    EXPECT_EQ(walked, numbers);
    for (std::size_t e = 1; e <= numbers.size(); ++e) {
      EXPECT_EQ(table.SubNumber(e), numbers[e - 1]) << e;
    }
    for (std::int32_t absent : {70003, 70009, 70013, 69999}) table.MarkNumber(absent, 3);
    table.MarkNumber(numbers.back(), 4);
    for (std::size_t e = 1; e <= numbers.size(); ++e) {
      EXPECT_EQ(table.CarriedBy(e), numbers[e - 1] == numbers.back() ? "@4 " : "") << e;
    }
  }
}

// A list's ranges number their entries as setting each entry in turn would, and the index
// learns from them which numbers the list holds: ranges that go on from the one before, begin
// anew, go down, cross the ends of the client range and of 32 bits; entries past those set
// (numbered 0), and entries set past the count (not used).
TEST(SubTable, RangesNumberTheirEntriesAndTheIndexHoldsThem) {
  struct Range {
    std::int32_t low;
    std::size_t count;
  };
  struct Case {
    const char* what;
    std::vector<Range> ranges;
    std::size_t count;
  } cases[] = {
      {"going on", {{1, 100}, {101, 1}, {102, 100}}, 201},
      {"anew and down", {{500, 10}, {70000, 5}, {3, 2}, {3, 1}}, 18},
      {"across the client range", {{65530, 10}, {-5, 8}}, 18},
      {"to the end of 32 bits", {{2147483640, 8}, {-2147483647 - 1, 2}}, 10},
      {"entries past those set", {{7, 3}}, 5},
      {"entries set past the count", {{7, 3}, {70000, 3}}, 4},
  };
  for (const auto& c : cases) {
    SubTable table;
    table.Reset(c.count);
    std::vector<std::int32_t> numbers;  // of every entry used
    std::size_t entry = 1;
    for (const Range& range : c.ranges) {
      table.SetSubNumbers(entry, range.low, range.count);
      entry += range.count;
      for (std::size_t k = 0; k < range.count; ++k) {
        numbers.push_back(static_cast<std::int32_t>(range.low + std::int64_t(k)));
      }
    }
    numbers.resize(c.count, 0);
    table.SetSubCount(c.count);
    table.BuildIndex();
    // Each number held and those beside it marked by a node of its own.
    std::map<std::int64_t, std::int16_t> node_of;
    for (std::int32_t number : numbers) {
      for (std::int64_t near :
           {std::int64_t(number) - 1, std::int64_t(number), std::int64_t(number) + 1}) {
        if (near < INT32_MIN || near > INT32_MAX || node_of.count(near)) continue;
        node_of.emplace(near, static_cast<std::int16_t>(node_of.size()));
      }
    }
    for (auto [number, node] : node_of) table.MarkNumber(static_cast<std::int32_t>(number), node);
    for (std::size_t e = 1; e <= c.count; ++e) {
      EXPECT_EQ(table.SubNumber(e), numbers[e - 1]) << c.what << ", entry " << e;
      EXPECT_EQ(table.CarriedBy(e), NodeMarker(node_of.at(numbers[e - 1])))
          << c.what << ", entry " << e;
    }
  }
}

// A list keeps how far apart in the runs of marks its carriers came, however far: in one
// byte, in several, and across the end of its blocks.
TEST(SubTable, CarriersFarApartInTheRunsOfMarks) {
  for (int between : {0, 1, 126, 127, 128, 16382, 16383, 16384, 70000}) {
    SubTable table = SubTableOf({3, 4});
    std::vector<std::int16_t> expected;
    for (int k = 0; k < 50; ++k) {
      auto node = static_cast<std::int16_t>(k * 3 - 70);
      table.MarkNumber(3, node);
      expected.push_back(node);
      // Other nodes' runs in between: two that take turns, each run one of its own.
      for (int other = 0; other < between; ++other) {
        table.MarkNumber(4, static_cast<std::int16_t>(1000 + other % 2));
      }
    }
    EXPECT_EQ(table.Carriers(1), expected) << between;
    EXPECT_EQ(table.Summarize(1).count, expected.size()) << between;
  }
}

TEST(SubTable, ResetForgetsEarlierMarks) {
  SubTable table = SubTableOf({1});
  table.MarkCarrier(1, 4);
  table.Reset(1);
  table.SetSubNumber(1, 1);
  table.SetSubCount(1);
  table.BuildIndex();
  table.MarkCarrier(1, 4);
  EXPECT_EQ(table.CarriedBy(1), "@4 ");
}

TEST(ListLines, KindsNumbersAndNames) {
  using Kind = ListLine::Kind;
  struct Case {
    std::string line;
    Kind kind;
    std::int32_t low, high;
    std::string name;
  } cases[] = {
      {"100-102            Network News   ", Kind::kRange, 100, 102, "Network News"},
      {"00105              Chat", Kind::kSingle, 105, 105, "Chat"},
      {"123456789          Nine", Kind::kSingle, 12345, 12345, "Nine"},
      {"007", Kind::kSingle, 7, 7, ""},
      {"12                   Two Blanks", Kind::kSingle, 12, 12, "  Two Blanks"},
      {"12 34              Blank Inside", Kind::kSingle, 1234, 1234, "Blank Inside"},
      {"5          -6      Dash At 12", Kind::kSingle, 5, 5, "Dash At 12"},
      {"5         -6       Dash At 11", Kind::kRange, 5, 6, "Dash At 11"},
      {"9-8", Kind::kRange, 9, 8, ""},
      {" 100               Indented", Kind::kOther, 0, 0, ""},
      {"Heading", Kind::kOther, 0, 0, ""},
      {"-5", Kind::kOther, 0, 0, ""},
      {"", Kind::kOther, 0, 0, ""},
      {"1-99999999999      Huge", Kind::kRange, 1, 2147483647, "Huge"},
  };
  for (const auto& c : cases) {
    ListLine parsed = ParseListLine(c.line);
    EXPECT_EQ(parsed.kind, c.kind) << c.line;
    EXPECT_EQ(parsed.low, c.low) << c.line;
    EXPECT_EQ(parsed.high, c.high) << c.line;
    EXPECT_EQ(parsed.name, c.name) << c.line;
  }
}

TEST(ClientLines, NodeAndFileName) {
  struct Case {
    std::string line;
    bool client;
    std::int16_t node;
  } cases[] = {
      {"client=12", true, 12},   {"; client=12", true, 12},    {"CLIENT=12 more text", true, 12},
      {"xClient= 1 2", true, 0},  // a blank right after "=" leaves no number
      {"clients=4", false, 0},   {"client=99999", true, 32767}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsClientLine(c.line), c.client) << c.line;
    if (c.client) {
      EXPECT_EQ(ClientNode(c.line), c.node) << c.line;
    }
  }
  EXPECT_EQ(SubscriptionFileName(5), "y0000000.005");
  EXPECT_EQ(SubscriptionFileName(1234), "y0000001.234");
  EXPECT_EQ(SubscriptionFileName(32767), "y0000032.767");
  EXPECT_EQ(SubscriptionFileName(-5), "y0000000.0-5");
}

}  // namespace
}  // namespace report
