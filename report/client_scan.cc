/*
 * Reads the host's network file for its client nodes, then marks in the run's sub table which
 * numbers each client's subscription file holds. The client list fixes the order of everything
 * after it: file names, files opened ahead, progress lines and marks. This thread only reads;
 * ClientMarks takes the words over, and the table is complete once its Finish returns.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "report/client_marks.h"
#include "report/pass_progress.h"
#include "report/stages.h"
#include "report/work_threads.h"
#include "toolkit/text.h"

namespace report {

using hostcfg::PathIn;

// Ten digits split seven and three around the dot: node 1234 gives y0000001.234.
std::string SubscriptionFileName(std::int16_t node) {
  std::string padded = toolkit::ZeroPad(node, 10);
  return "y" + padded.substr(0, 7) + "." + padded.substr(7);
}

bool IsClientLine(std::string_view line) { return toolkit::FindNoCase(line, "client=") > 0; }

std::int16_t ClientNode(std::string_view line) {
  return toolkit::ToInteger(toolkit::NumberFromText(toolkit::TextBetween(line, "=", " ")));
}

namespace {

// 64 KB a read, so four full reads fill one batch of ClientMarks.
constexpr std::size_t kWordsPerRead = 32 * 1024;

constexpr int kClientRow = toolkit::kWorkTop + 1;

// Keeps file order and duplicates: a client listed twice is scanned twice.
std::vector<std::int16_t> ReadClients(toolkit::Files& files, const std::string& net_file) {
  std::vector<std::int16_t> clients;
  toolkit::BoardFile file =
      files.OpenFile(net_file, toolkit::FileMode::kInput, toolkit::FileAccess::kRead, kReadChannel);
  while (!file.AtEnd()) {
    std::string line = file.ReadLine();
    if (IsClientLine(line)) clients.push_back(ClientNode(line));
  }
  file.Close();
  return clients;
}

}  // namespace

void ScanClientNodes(hostcfg::Session& session, Run& run) {
  toolkit::Files& files = session.files;
  const hostcfg::Host& host = session.host;
  std::string net_file =
      PathIn(host.Paths.NetworkFilesDirectory(), "net." + toolkit::IntToText(host.NetworkId));
  // The file is read twice, once to count and once to take the numbers, as the host's
  // own tools do; the trace shows both opens.
  std::size_t count = ReadClients(files, net_file).size();
  std::vector<std::int16_t> clients = ReadClients(files, net_file);
  // If the file changed between the two reads, the shorter count wins.
  clients.resize(std::min(count, clients.size()));

  std::vector<std::string> names;
  for (std::int16_t node : clients) {
    names.push_back(PathIn(host.Paths.NetworkDirectory(), SubscriptionFileName(node)));
  }
  auto scan_ahead = files.OpenAhead(names, OpensAhead());
  ClientMarks marks(run.subs);
  DrawPace pace;
  for (std::size_t k = 0; k < clients.size(); ++k) {
    const std::int16_t node = clients[k];
    const std::string& name = names[k];
    std::string label = "Checking Node @" + toolkit::IntToText(node) + "   ";
    toolkit::FitToWidth(label, 23);  // the percentage stands at column 24
    session.console.Progress(kClientRow, 1, label, "");
    std::optional<toolkit::BoardFile> file = files.OpenIfExists(
        name, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, kSecondReadChannel);
    // A client with no file is noted in the run and adds no marks.
    if (!file) {
      run.nodes_without_file.push_back(node);
      continue;
    }
    std::int64_t length = file->Length();
    std::int64_t words = length / kWordUnit;  // a trailing half word is not read
    PassProgress progress(session.console, kClientRow, 1, label, length, kWordUnit, &pace);
    // Counts in words, not bytes: 70000 words are read as 32768, 32768 and 4464.
    for (std::int64_t done = 0; done < words;) {
      std::size_t batch =
          static_cast<std::size_t>(std::min<std::int64_t>(kWordsPerRead, words - done));
      marks.Add(node, file->ReadBytes(batch * 2));
      done += static_cast<std::int64_t>(batch);
      progress.Show(done);
    }
    file->Close();
  }
  scan_ahead.End();
  // Hands over the last, partly filled batch, which the destructor alone would drop, and brings
  // out a marking thread's failure.
  marks.Finish();
}

}  // namespace report
