/*
 * Keeps a text file of paths, one a line, that several runs may change. AppendToList and
 * RemoveFromList each pass a function from old lines to new ones to ChangeList, which first takes
 * the list's copy, then reads, changes and renames. The copy's existence is the lock, so reading
 * must come after taking it. ReadMessageList takes no lock, since a rename shows it either the old
 * list or the new one.
 */
#include "fido/message_list.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "fido/file_copy.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

// Another run changing the list holds its copy for a moment only.
constexpr std::chrono::milliseconds kTurnEvery{50};
// The last turn throws instead of sleeping, so the wait is at most 99 * 50 ms, just under five
// seconds.
constexpr int kTurns = 100;

// Empty lines are kept and a last line without a line end counts: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Holds the list's copy (and with it the list) while `change` makes the new lines from the old;
// the list is replaced only when they differ.
void ChangeList(toolkit::HostFiles host, const platform::Clock& clock,
                const std::filesystem::path& list,
                const std::function<std::vector<std::string>(std::vector<std::string>)>& change) {
  std::optional<ReplacingCopy> copy;
  for (int turn = 1; !copy; ++turn) {
    try {
      copy.emplace(host, list, list.string());
    } catch (const toolkit::FileError&) {
      // Only a copy that is there means another run's turn; any other failure would not pass with
      // waiting and is thrown at once.
      bool held = host.IsFile(ReplacingCopy::CopyOf(list));
      if (!held || turn == kTurns) throw;
      clock.Sleep(kTurnEvery);
    }
  }
  // Read only now that the copy is held; lines read earlier could miss another run's change, and
  // the rename would then undo it.
  std::vector<std::string> before = Lines(host.ReadIfThere(list).value_or(""));
  std::vector<std::string> after = change(before);
  if (after == before) return;
  std::string text;
  for (const std::string& line : after) text += line + "\n";
  copy->Write(0, text);
  // The text must be on disk before the rename, or a crash could leave the list's name on an
  // incomplete file.
  copy->Sync();
  copy->RenameOver();
}

}  // namespace

std::vector<std::string> ReadMessageList(toolkit::HostFiles host,
                                         const std::filesystem::path& list) {
  std::vector<std::string> lines;
  for (std::string& line : Lines(host.ReadIfThere(list).value_or(""))) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

void AppendToList(toolkit::HostFiles host, const platform::Clock& clock,
                  const std::filesystem::path& list, const std::vector<std::string>& lines) {
  ChangeList(host, clock, list, [&](std::vector<std::string> held) {
    std::set<std::string> known(held.begin(), held.end());
    for (const std::string& line : lines) {
      // Also drops repeats within `lines`: A held, with B, A, B added, gives A, B.
      if (known.insert(line).second) held.push_back(line);
    }
    return held;
  });
}

void RemoveFromList(toolkit::HostFiles host, const platform::Clock& clock,
                    const std::filesystem::path& list, const std::vector<std::string>& lines) {
  const std::set<std::string> gone(lines.begin(), lines.end());
  ChangeList(host, clock, list, [&](const std::vector<std::string>& held) {
    std::vector<std::string> kept;
    for (const std::string& line : held) {
      if (!gone.contains(line)) kept.push_back(line);
    }
    return kept;
  });
}

}  // namespace fido
