#include <algorithm>
#include <string>
#include <string_view>

#include "report/pass_progress.h"
#include "report/stages.h"
#include "report/work_file_format.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace report {

using hostcfg::PathIn;

ListLine ParseListLine(std::string_view line) {
  ListLine result;
  if (line.empty() || line[0] < '0' || line[0] > '9') return result;
  std::string name = toolkit::TrimRight(toolkit::MidPart(line, 20));
  if (toolkit::FindNoCase(toolkit::LeftPart(line, 11), "-") > 0) {
    result.kind = ListLine::Kind::kRange;
    result.low = toolkit::ToLong(toolkit::NumberFromText(toolkit::TextBefore(line, "-")));
    result.high = toolkit::ToLong(toolkit::NumberFromText(toolkit::TextAfter(line, "-")));
  } else {
    result.kind = ListLine::Kind::kSingle;
    result.low = result.high = toolkit::ToLong(toolkit::NumberFromText(toolkit::LeftPart(line, 5)));
  }
  result.name = std::move(name);
  return result;
}

namespace {

// The work file's records written at once: a range's, up to so many.
constexpr std::int64_t kRecordsAtOnce = 1024;

// Entries a line gives: one for a single line, the numbers of a range (none when it runs
// downwards).
std::int64_t EntriesOf(const ListLine& line) {
  if (line.kind == ListLine::Kind::kOther) return 0;
  if (line.high < line.low) return 0;
  return std::int64_t(line.high) - line.low + 1;
}

}  // namespace

// One pass over the list: opens it, lets `opened` do what comes between the open and the first
// line, then hands each parsed line to `each` while the progress line follows the bytes read.
template <typename Opened, typename Each>
void ReadListPass(hostcfg::Session& session, const std::string& list, int pass, Opened opened,
                  Each each) {
  toolkit::Files& files = session.files;
  toolkit::BoardFile file =
      files.OpenFile(list, toolkit::FileMode::kInput, toolkit::FileAccess::kRead, kReadChannel);
  opened();
  PassProgress progress(session.console, toolkit::kWorkTop, 5,
                        "Pass " + toolkit::IntToText(pass) + " of 3    ", file.Length(), kByteUnit);
  std::int64_t bytes = 0;
  while (!file.AtEnd()) {
    std::string line = file.ReadLine();
    bytes += std::int64_t(line.size()) + 2;
    progress.Show(bytes);
    each(ParseListLine(line));
  }
  file.Close();
}

toolkit::BoardFile LoadSubscriptionList(hostcfg::Session& session, Run& run) {
  toolkit::Files& files = session.files;
  const std::string& directory = session.host.Paths.NetworkDirectory();
  std::string list = PathIn(directory, "subslist.net");
  session.console.ShowStatus("Loading Subs List");

  // Pass 1: count, so that the table is made once at its final size.
  std::int64_t entries = 0;
  ReadListPass(
      session, list, 1, [] {}, [&](const ListLine& line) { entries += EntriesOf(line); });
  if (entries > kMaxSubEntries) {
    throw toolkit::Fatal("*** Fatal Error - " + toolkit::ShownName(list) + " names " +
                         toolkit::LongToText(entries) + " subs, more than the " +
                         toolkit::LongToText(kMaxSubEntries) + " a run can hold ***");
  }
  run.subs.Reset(static_cast<std::size_t>(entries));
  run.subs.SetOwnNode(run.OwnNode);

  // Pass 2: numbers into the table, names into the work file.
  std::int64_t count = 0;
  toolkit::BoardFile work_file;
  std::string records;
  ReadListPass(
      session, list, 2,
      [&] {
        std::string work = PathIn(directory, "quorl.tmp");
        if (files.FileExists(work)) files.Delete(work);
        work_file =
            files.OpenFile(work, toolkit::FileMode::kRandom, toolkit::FileAccess::kNotStated,
                           kWorkChannel, kWorkRecordLength);
      },
      [&](const ListLine& line) {
        // Never more than pass 1 counted, should the list have grown in between.
        const std::int64_t taken = std::min(EntriesOf(line), entries - count);
        if (taken <= 0) return;
        run.subs.SetSubNumbers(static_cast<std::size_t>(count + 1), line.low,
                               static_cast<std::size_t>(taken));
        // Every entry of a range has the same record: they go out a block of them at a
        // time, the block made once per line (a range run wild is no bigger a block).
        const std::string record = work_file::Record(line.name);
        records.clear();
        for (std::int64_t k = 0; k < std::min(taken, kRecordsAtOnce); ++k) records += record;
        work_file.Seek(count * kWorkRecordLength + 1);
        for (std::int64_t left = taken; left > 0; left -= kRecordsAtOnce) {
          const auto now = static_cast<std::size_t>(std::min(left, kRecordsAtOnce));
          work_file.WriteBytes(std::string_view(records).substr(0, now * record.size()));
        }
        count += taken;
      });
  run.subs.SetSubCount(static_cast<std::size_t>(count));
  run.subs.BuildIndex();
  return work_file;
}

}  // namespace report
