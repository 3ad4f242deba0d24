#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "report/pass_progress.h"
#include "report/stages.h"
#include "toolkit/text.h"

namespace report {

using hostcfg::PathIn;

std::string SubscriptionFileName(std::int16_t node) {
  std::string padded = toolkit::ZeroPad(node, 10);
  return "y" + padded.substr(0, 7) + "." + padded.substr(7);
}

bool IsClientLine(std::string_view line) { return toolkit::FindNoCase(line, "client=") > 0; }

std::int16_t ClientNode(std::string_view line) {
  return toolkit::ToInteger(toolkit::NumberFromText(toolkit::TextBetween(line, "=", " ")));
}

namespace {

constexpr std::size_t kWordsPerRead = 32 * 1024;

// The numbers of one subscription file, each once and in order. One node's marks may go in
// any order (no other node marks between them), and in order of number they touch the table
// from one end to the other instead of all over it, and the blocks their lists fill lie in
// the order the report reads them.
class NumberSet {
 public:
  void Add(std::uint16_t number) { bits_[number / 64] |= std::uint64_t(1) << (number % 64); }
  // The numbers added, in order; the set is empty again.
  std::span<const std::int32_t> Drain() {
    // A word holds a number or two at most times: its first four are taken without asking
    // whether they are there (what is not moves nothing on and is written over), so that the
    // count per word does not decide the way through the loop.
    std::size_t taken = 0;
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      std::uint64_t bits = bits_[w];
      bits_[w] = 0;
      auto base = static_cast<std::int32_t>(w * 64);
      for (int k = 0; k < 4; ++k, bits &= bits - 1) {
        drained_[taken] = base + std::countr_zero(bits);
        taken += static_cast<std::size_t>((bits | (0 - bits)) >> 63);  // 1 when bits != 0
      }
      for (; bits != 0; bits &= bits - 1) drained_[taken++] = base + std::countr_zero(bits);
    }
    return std::span<const std::int32_t>(drained_.data(), taken);
  }

 private:
  std::array<std::uint64_t, 65536 / 64> bits_{};
  std::array<std::int32_t, 65536 + 4> drained_;
};
constexpr int kClientRow = toolkit::kWorkTop + 1;

std::vector<std::int16_t> ReadClients(toolkit::Files& files, const std::string& net_file) {
  std::vector<std::int16_t> clients;
  files.OpenFile(net_file, "INPUT", "READ", kReadChannel, 0);
  while (!files.AtEnd(kReadChannel)) {
    std::string line = files.ReadLine(kReadChannel);
    if (IsClientLine(line)) clients.push_back(ClientNode(line));
  }
  files.Close(kReadChannel);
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
  clients.resize(std::min(count, clients.size()));

  auto numbers = std::make_unique<NumberSet>();
  DrawPace pace;
  for (std::int16_t node : clients) {
    std::string label = "Checking Node @" + toolkit::IntToText(node) + "   ";
    toolkit::FitToWidth(label, 23);  // the percentage stands at column 24
    session.console.Progress(kClientRow, 1, label, "");
    std::string name = PathIn(host.Paths.NetworkDirectory(), SubscriptionFileName(node));
    if (!files.FileExists(name)) {
      run.nodes_without_file.push_back(node);
      continue;
    }
    files.OpenFile(name, "BINARY", "READ", kSecondReadChannel, 0);
    std::int64_t length = files.Length(kSecondReadChannel);
    std::int64_t words = length / kWordUnit;  // a trailing half word is not read
    PassProgress progress(session.console, kClientRow, 1, label, length, kWordUnit, &pace);
    for (std::int64_t done = 0; done < words;) {
      std::size_t batch =
          static_cast<std::size_t>(std::min<std::int64_t>(kWordsPerRead, words - done));
      std::string bytes = files.ReadBytes(kSecondReadChannel, batch * 2);
      for (std::size_t i = 0; i < batch; ++i) {
        ++done;
        progress.Show(done);
        numbers->Add(static_cast<std::uint16_t>(toolkit::ReadInt16(bytes, i * 2)));
      }
    }
    files.Close(kSecondReadChannel);
    run.subs.MarkNumbers(numbers->Drain(), node);
  }
}

}  // namespace report
