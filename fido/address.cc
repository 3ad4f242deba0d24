/*
 * Takes address texts apart, puts them together and finds them inside message text. Each part is
 * read from the normalized form, whose closing "." gives the node an end mark even when there is
 * no point. OriginAddress splits the Origin line with Words and lets AddressInWord cut the address
 * out of each candidate. SeenByLine uses the same splitter and asks AddressPart which addresses
 * are points.
 */
#include "fido/address.h"

#include <vector>

#include "fido/kludges.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using toolkit::NumberFromText;
using toolkit::TextAfter;
using toolkit::TextBefore;
using toolkit::TextBetween;

// The views point into the caller's text, which must outlive them. Runs of blanks give no empty
// words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The address inside one word of an Origin line, or empty when the word holds none: the
// digits before its first ":" up to the first character after the node that is neither a
// digit nor ".".
std::string AddressInWord(std::string_view word) {
  // For "(1:23/45.6)" the ":" fixes the start at 2, the "/" arms the end, the "." is passed over
  // and ")" sets the end to 11, so 9 characters from position 2 are cut out.
  std::size_t run_start = 0;      // 1-based start of the current run of digits, 0 outside one
  std::size_t address_start = 0;  // 0 until found
  long address_end = -1;          // -1 until a "/" is seen, 0 while armed
  for (std::size_t position = 1; position <= word.size(); ++position) {
    char c = word[position - 1];
    if (IsDigit(c)) {
      if (run_start == 0) run_start = position;
      continue;
    }
    if (c == ':' && address_start == 0) {
      address_start = run_start;
    } else if (c == '/') {
      address_end = 0;
    } else if (address_end == 0 && c != '.') {
      address_end = static_cast<long>(position);
    }
    run_start = 0;
  }
  // Still armed here means the address runs to the end of the word, so the end is set one past it.
  if (address_end == 0) address_end = static_cast<long>(word.size()) + 1;
  // In "/x1:2" the end is found at 2, before the start at 3; the test also keeps the length below
  // from wrapping.
  if (address_start == 0 || address_end <= static_cast<long>(address_start)) return {};
  return std::string(
      word.substr(address_start - 1, static_cast<std::size_t>(address_end) - address_start));
}

}  // namespace

std::string NormalizeAddress(std::string_view address) {
  std::string normalized = toolkit::TrimRight(address);
  if (toolkit::Find(normalized, ".") == 0) normalized += ".";
  return normalized;
}

std::int16_t AddressPart(std::string_view address, std::string_view part_name) {
  std::string part = toolkit::UpperCase(part_name);
  std::string n = NormalizeAddress(address);
  double value = 0;
  if (part == "ZONE") {
    value = NumberFromText(TextBefore(n, ":"));
  } else if (part == "NET") {
    value = NumberFromText(TextBetween(n, ":", "/"));
  } else if (part == "NODE") {
    value = NumberFromText(TextBetween(n, "/", "."));
  } else if (part == "POINT") {
    // Normalizing leaves at least ".", so back() has a character to read even for an empty
    // address.
    value = n.back() == '.' ? 0 : NumberFromText(TextAfter(n, "."));
  }
  return toolkit::ToInteger(value);
}

std::string FormatAddress(int zone, int net, int node, int point) {
  using toolkit::IntToText;
  std::string text = IntToText(zone) + ":" + IntToText(net) + "/" + IntToText(node);
  if (point != 0) text += "." + IntToText(point);
  return text;
}

std::string OriginAddress(std::string_view tail) {
  if (toolkit::FindNoCase(tail, kOriginLineInText) == 0) return {};
  std::string origin = TextBefore(TextAfter(tail, kOriginLineInText), "\r");
  std::string result;
  for (std::string_view word : Words(origin)) {
    if (word.find(':') == std::string_view::npos || word.find('/') == std::string_view::npos) {
      continue;
    }
    std::string address = AddressInWord(word);
    // Overwriting lets the last address win, while a word that yields none keeps the earlier
    // result.
    if (!address.empty()) result = address;
  }
  return result;
}

std::string SeenByLine(std::string_view addresses) {
  std::string entries;
  for (std::string_view word : Words(addresses)) {
    if (AddressPart(word, "POINT") != 0) continue;
    // The zone is dropped: "1:23/45" adds "23/45 ".
    entries += TextAfter(word, ":") + " ";
  }
  entries = toolkit::TrimRight(entries);
  if (entries.empty()) return {};
  return std::string(kSeenByLine) + ": " + entries + "\r";
}

}  // namespace fido
