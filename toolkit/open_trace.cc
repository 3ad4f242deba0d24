#include "toolkit/open_trace.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "toolkit/errors.h"

namespace toolkit {

namespace {
// The first step holds a short run's trace whole; each later one doubles the file, up to a
// step that a run of millions of opens takes a handful of.
constexpr std::int64_t kFirstStep = 256 * 1024;
constexpr std::int64_t kLargestStep = 64 * 1024 * 1024;
// No page is smaller: a store this far apart touches every page a stretch of bytes lies in.
constexpr std::size_t kSmallestPage = 4096;
}  // namespace

OpenTrace::OpenTrace(std::string dos_name, std::string host_path,
                     std::unique_ptr<platform::File> file, std::int64_t length)
    : dos_name_(std::move(dos_name)),
      host_path_(std::move(host_path)),
      file_(std::move(file)),
      length_(length) {}

OpenTrace::OpenTrace(OpenTrace&& other) noexcept { *this = std::move(other); }

OpenTrace& OpenTrace::operator=(OpenTrace&& other) noexcept {
  if (this == &other) return *this;
  try {
    Close();
  } catch (const FileError&) {
    // Not reported: as when the trace goes with its owner.
  }
  dos_name_ = std::move(other.dos_name_);
  host_path_ = std::move(other.host_path_);
  file_ = std::move(other.file_);
  mapping_ = std::move(other.mapping_);
  writes_ = std::exchange(other.writes_, false);
  length_ = std::exchange(other.length_, 0);
  return *this;
}

OpenTrace::~OpenTrace() {
  try {
    Close();
  } catch (const FileError&) {
    // A destructor never throws; the run's own ending has said what went wrong.
  }
}

void OpenTrace::Fail(const std::string& operation, std::error_code error) const {
  throw FileError::Refused(operation, dos_name_, host_path_, error.message());
}

void OpenTrace::Append(std::string_view entry) {
  if (!file_) throw FileError("cannot write the open trace: it is not open");
  auto size = static_cast<std::int64_t>(entry.size());
  if (!writes_ && (!mapping_ || length_ + size > std::int64_t(mapping_->Bytes().size()))) {
    Grow(length_ + size);
  }
  if (writes_) {
    if (auto error = file_->WriteAt(length_, entry)) Fail("write", error);
  } else {
    char* at = mapping_->Bytes().data() + length_;
    // A page fault is where a kill is taken: were the copy to fault on a page not yet written,
    // a run killed then would leave half an entry. Each page the entry goes into is faulted
    // in first by storing the NUL byte it holds there, so that the copy itself takes no fault.
    volatile char* room = at;
    for (std::size_t offset = 0; offset < entry.size(); offset += kSmallestPage) room[offset] = 0;
    if (!entry.empty()) room[entry.size() - 1] = 0;
    std::memcpy(at, entry.data(), entry.size());
    if (mapping_->Cut()) {
      // Another program cut the file short under the mapping: what went in since is lost, and
      // the entries after it would be too.
      mapping_.reset();
      file_.reset();
      length_ = 0;
      throw FileError::Refused("write", dos_name_, host_path_,
                               "the file was cut short by another program");
    }
  }
  length_ += size;
}

void OpenTrace::Grow(std::int64_t needed) {
  std::int64_t now = mapping_ ? std::int64_t(mapping_->Bytes().size()) : 0;
  std::int64_t step = std::clamp(now, kFirstStep, kLargestStep);
  std::int64_t wanted = std::max(now + step, (needed + kFirstStep - 1) / kFirstStep * kFirstStep);
  mapping_.reset();
  // A file kept in memory, or a disk without room for a whole step, has each entry written as
  // it comes: a run that needs only the bytes of its entries is not stopped for the rest.
  if (file_->Reserve(wanted) || file_->MapToWrite(wanted, mapping_)) {
    mapping_.reset();
    writes_ = true;
    if (auto cut = file_->Resize(length_); cut && cut != std::errc::operation_not_supported) {
      Fail("write", cut);
    }
  }
}

void OpenTrace::Sync() {
  if (!file_) throw FileError("cannot sync the open trace: it is not open");
  // The mapping's pages are the file's: the file's sync takes them too.
  if (auto error = file_->Sync()) Fail("sync", error);
}

void OpenTrace::Close() {
  if (!file_) return;
  std::unique_ptr<platform::File> file = std::move(file_);
  bool grown = mapping_ != nullptr;
  mapping_.reset();
  writes_ = false;
  std::int64_t length = std::exchange(length_, 0);
  if (grown) {
    if (auto error = file->Resize(length)) Fail("write", error);
  }
}

std::string_view TraceEntries(std::string_view bytes) {
  std::size_t end = bytes.find_last_not_of('\0');
  return bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace toolkit
