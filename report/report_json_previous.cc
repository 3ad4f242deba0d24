#include "report/report_json_previous.h"

#include "platform/process.h"

namespace report {

namespace {

// The file at `host` opened to be read, untraced and without a channel: nothing when refused,
// `error` saying why, so that the refusal is worded as the previous report's.
std::shared_ptr<platform::File> OpenToRead(toolkit::HostFiles host_files,
                                           const std::filesystem::path& host,
                                           std::error_code& error) {
  std::optional<toolkit::HostFile> file =
      host_files.TryOpen(host, {.access = platform::Access::kRead}, error);
  if (!file) return nullptr;
  return std::move(*file).Release();
}

// A file's bytes a block at a time from its start: from `file` when given, else from the file
// of that name opened anew. With `stop`, a reading that is no longer wanted ends at its next
// block; what it read goes unused.
JsonReader::Source BlocksOf(toolkit::HostFiles host_files, const std::string& name,
                            const std::filesystem::path& host, std::shared_ptr<platform::File> file,
                            const std::atomic<bool>* stop = nullptr) {
  constexpr std::size_t kBlock = 64 * 1024;
  auto block = std::make_shared<std::string>();
  auto offset = std::make_shared<std::int64_t>(0);
  return [host_files, name, host, file, stop, block, offset]() mutable -> std::string_view {
    if (stop != nullptr && *stop) return {};
    std::error_code error;
    if (!file) file = OpenToRead(host_files, host, error);
    std::size_t got = 0;
    if (file) {
      block->resize(kBlock);
      error = file->ReadAt(*offset, *block, got);
    }
    if (error) {
      throw toolkit::FileError::Refused("read", name, host.string(), error.message(),
                                        "(the previous report)");
    }
    *offset += static_cast<std::int64_t>(got);
    return std::string_view(*block).substr(0, got);
  };
}

}  // namespace

PreviousJson::PreviousJson(toolkit::Files& files, const std::string& name, int network)
    : host_files_(files.Host()),
      name_(name),
      host_(platform::WholePath(files.HostPath(name, "open"))),
      network_(network) {
  std::error_code error;
  file_ = OpenToRead(host_files_, host_, error);
  if (!file_) {
    if (error == std::errc::no_such_file_or_directory) return;
    throw toolkit::FileError::Refused("read", name_, host_.string(), error.message(),
                                      "(the previous report)");
  }
  try {
    JsonReader reader(BlocksOf(host_files_, name_, host_, file_));
    ReadFormat(reader);
  } catch (const JsonError& bad) {
    throw NotOurs(bad);
  }
  // Beside the run's own thread only: on one core it would take turns with it.
  if (platform::UsableCores() < 2) return;
  thread_.emplace(
      1, [this](std::size_t) { Read(); }, [this] { stop_ = true; });
}

void PreviousJson::Read() {
  JsonReader reader(BlocksOf(host_files_, name_, host_, file_, &stop_));
  try {
    read_ = ReadReportJson(reader, AreaNames::kLeftOut);
  } catch (const JsonError& bad) {
    throw NotOurs(bad);
  }
}

std::optional<Previous> PreviousJson::Take() {
  if (!file_) return std::nullopt;
  if (thread_) {
    thread_->Join();
  } else {
    Read();
  }
  file_.reset();
  if (read_->network != network_) return std::nullopt;
  // Read again by name: the file may have changed since, which the reading again tells.
  return Previous{std::move(*read_), [host_files = host_files_, name = name_, host = host_] {
                    return BlocksOf(host_files, name, host, nullptr);
                  }};
}

toolkit::Fatal PreviousJson::NotOurs(const JsonError& error) const {
  return toolkit::Fatal("*** Fatal Error - " + toolkit::ShownName(name_) + " (" +
                        toolkit::ShownName(host_.string()) +
                        ") is not a report of this program: " + error.what() + " at byte " +
                        std::to_string(error.offset() + 1) + "; move it away ***");
}

}  // namespace report
