/*
 * Wraps each file that FaultyFileSystem opens so that writes and reservations through any of them
 * draw on one allowance, disk_left_, kept in the file system. The files hold a reference to it, so
 * it must outlive them.
 */
#include "tests/faulty_file_system.h"

#include <utility>

namespace testing_support {

class FillingFile : public platform::FileWrapper {
 public:
  FillingFile(std::unique_ptr<platform::File> inner, FaultyFileSystem& owner)
      : FileWrapper(std::move(inner)), owner_(owner) {}
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    if (owner_.disk_left_ >= 0) {
      auto size = static_cast<std::int64_t>(data.size());
      // A write that does not fit fails whole: with 10 bytes left, 11 are refused and the 10
      // remain.
      if (size > owner_.disk_left_) return std::make_error_code(std::errc::no_space_on_device);
      owner_.disk_left_ -= size;
    }
    return target_->WriteAt(offset, data);
  }
  // The room taken counts against what the disk has left; bytes written through a mapping
  // then use that room.
  std::error_code Reserve(std::int64_t length) override {
    if (owner_.disk_left_ >= 0) {
      std::int64_t size = 0;
      if (auto error = target_->Size(size)) return error;
      // Only growth is charged: going from 100 to 150 bytes takes 50, while asking for 80 gives
      // -20 and takes nothing.
      if (length - size > owner_.disk_left_) {
        return std::make_error_code(std::errc::no_space_on_device);
      }
      if (length > size) owner_.disk_left_ -= length - size;
    }
    return target_->Reserve(length);
  }

 private:
  FaultyFileSystem& owner_;
};

std::unique_ptr<platform::File> FaultyFileSystem::Open(const std::filesystem::path& path,
                                                       const platform::OpenOptions& options,
                                                       std::error_code& error) {
  // Runs ahead of the refusals, so the step also sees opens that are then denied.
  if (before_open_) before_open_(path, options);
  if (options.unnamed && !unnamed_files_) {
    error = std::make_error_code(std::errc::operation_not_supported);
    return nullptr;
  }
  if (!denied_.empty() && path.filename().string().find(denied_) != std::string::npos) {
    error = std::make_error_code(std::errc::permission_denied);
    return nullptr;
  }
  auto file = target_.Open(path, options, error);
  if (!file) return nullptr;
  return std::make_unique<FillingFile>(std::move(file), *this);
}

}  // namespace testing_support
