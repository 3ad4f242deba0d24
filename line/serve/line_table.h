// Which lines of the board are free: each caller gets the lowest free one, and gives it back
// when the call ends. Shared by the calls, which run at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace line::serve {

class LineTable {
 public:
  LineTable(std::int16_t first, std::int16_t last);
  std::optional<std::int16_t> Take();
  void Give(std::int16_t line);
  int busy() const;
  bool AnyFree() const;

 private:
  mutable std::mutex mutex_;
  std::int16_t first_;
  std::vector<bool> busy_;
};

// A line taken for one call, given back however the call ends.
class TakenLine {
 public:
  TakenLine(LineTable& table, std::int16_t line) : table_(table), line_(line) {}
  ~TakenLine() { table_.Give(line_); }
  TakenLine(const TakenLine&) = delete;
  TakenLine& operator=(const TakenLine&) = delete;
  std::int16_t number() const { return line_; }

 private:
  LineTable& table_;
  std::int16_t line_;
};

}  // namespace line::serve
