#include "report/client_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/sub_tables.h"

namespace report {
namespace {

std::string Words(const std::vector<std::uint16_t>& numbers) {
  std::string bytes;
  for (std::uint16_t n : numbers) {
    bytes.push_back(static_cast<char>(n & 0xFF));
    bytes.push_back(static_cast<char>(n >> 8));
  }
  return bytes;
}

// The table marked from other threads holds what marking each client's words in turn, one
// at a time, gives: every node once per entry, in the order of its first mark. The clients
// come back (right away and after others), send numbers twice and numbers the list lacks,
// and some files come in parts, one of them far bigger than what is handed over at once.
TEST(ClientMarks, MarkAsEachClientInTurnWould) {
  std::vector<std::int32_t> numbers;
  for (std::int32_t n = 0; n < 3000; n += 3) numbers.push_back(n);  // every third is held
  numbers.push_back(65535);
  numbers.push_back(70000);  // outside the client range: never marked here
  struct Client {
    std::int16_t node;
    std::vector<std::vector<std::uint16_t>> parts;
  };
  std::mt19937 random(7);
  std::uniform_int_distribution<int> number(0, 3100);
  std::vector<Client> clients;
  const std::int16_t nodes[] = {5, 9, 5, 5, -3, 9, 700, 32767, -32768, 5};
  for (std::int16_t node : nodes) {
    Client client{node, {}};
    for (int p = 0; p < 3; ++p) {
      std::vector<std::uint16_t> part(node == 700 && p == 1 ? 300000 : 150);
      for (auto& n : part) n = static_cast<std::uint16_t>(number(random));
      part.push_back(65535);
      client.parts.push_back(part);
    }
    clients.push_back(client);
  }
  // Then many more than the batches in hand hold at once, so that each is filled again
  // while the threads still mark others.
  for (int k = 0; k < 300; ++k) {
    std::vector<std::uint16_t> part(700);
    for (auto& n : part) n = static_cast<std::uint16_t>(number(random));
    clients.push_back({static_cast<std::int16_t>(1000 + k), {part}});
  }

  SubTable expected = testing_support::SubTableOf(numbers);
  for (const Client& client : clients) {
    for (const auto& part : client.parts) {
      for (std::uint16_t n : part) expected.MarkNumber(n, client.node);
    }
  }
  // None (the scan's thread marks), one thread, threads that split the range unevenly, and
  // the most there can be.
  for (std::size_t threads : {std::size_t(0), std::size_t(1), std::size_t(3), SubTable::kPools}) {
    SubTable marked = testing_support::SubTableOf(numbers);
    {
      ClientMarks marks(marked, threads);
      for (const Client& client : clients) {
        for (const auto& part : client.parts) marks.Add(client.node, Words(part));
      }
      marks.Finish();
    }
    for (std::size_t entry = 1; entry <= numbers.size(); ++entry) {
      EXPECT_EQ(marked.Carriers(entry), expected.Carriers(entry))
          << threads << " threads, number " << numbers[entry - 1];
    }
    EXPECT_EQ(marked.CarriedBy(numbers.size() - 1), "@5 @9 @-3 @700 @32767 @-32768 ");
    EXPECT_TRUE(marked.Carriers(numbers.size()).empty());
  }
}

// A run that stops early leaves its marks half done: the threads end at once, without the
// marks not handed to them yet, and the table is free to be marked again.
TEST(ClientMarks, StopsWithMarksLeft) {
  for (std::size_t threads : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
    SubTable table = testing_support::SubTableOf({1, 2, 3});
    {
      ClientMarks marks(table, threads);
      // A few bytes each: far less than one batch, so none of it was handed over.
      for (int k = 0; k < 1000; ++k) marks.Add(static_cast<std::int16_t>(k), Words({1, 2, 3}));
    }
    for (std::size_t entry = 1; entry <= 3; ++entry) {
      EXPECT_TRUE(table.Carriers(entry).empty()) << threads << " threads, entry " << entry;
    }
    ClientMarks again(table, threads);
    again.Add(7, Words({2}));
    again.Finish();
    EXPECT_EQ(table.CarriedBy(2), "@7 ") << threads << " threads";
  }
}

// The rules of the threads fail loudly when broken: two markers of one table at once, or a
// table marked by number while threads mark it, would corrupt its lists.
TEST(ClientMarksDeathTest, OneMarkerAtATimeAndNoOtherMarks) {
  EXPECT_DEATH(
      {
        SubTable table = testing_support::SubTableOf({1});
        ClientMarks first(table, 0);
        ClientMarks second(table, 0);
      },
      "two threaded markers of one sub table");
  EXPECT_DEATH(
      {
        SubTable table = testing_support::SubTableOf({1});
        ClientMarks marks(table, 0);
        table.MarkNumber(1, 5);
      },
      "a sub table marked while threads mark it");
  EXPECT_DEATH(
      {
        SubTable table;
        table.Reset(1);
        table.SetSubNumber(1, 1);
        table.SetSubCount(1);
        ClientMarks marks(table, 0);
      },
      "threaded marks before the sub table's index");
}

}  // namespace
}  // namespace report
