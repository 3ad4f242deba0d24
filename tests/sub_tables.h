// A sub table for tests: one entry per number, in the order given, ready to be marked.
#pragma once

#include <cstdint>
#include <vector>

#include "report/sub_table.h"

namespace testing_support {

inline report::SubTable SubTableOf(const std::vector<std::int32_t>& numbers) {
  report::SubTable table;
  table.Reset(numbers.size());
  for (std::size_t k = 0; k < numbers.size(); ++k) table.SetSubNumber(k + 1, numbers[k]);
  table.SetSubCount(numbers.size());
  table.BuildIndex();
  return table;
}

}  // namespace testing_support
