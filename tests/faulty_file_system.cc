#include "tests/faulty_file_system.h"

#include <utility>

namespace testing_support {

class FillingFile : public platform::File {
 public:
  FillingFile(std::unique_ptr<platform::File> inner, FaultyFileSystem& owner)
      : inner_(std::move(inner)), owner_(owner) {}
  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    return inner_->ReadAt(offset, out, got);
  }
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    if (owner_.disk_left_ >= 0) {
      auto size = static_cast<std::int64_t>(data.size());
      if (size > owner_.disk_left_) return std::make_error_code(std::errc::no_space_on_device);
      owner_.disk_left_ -= size;
    }
    return inner_->WriteAt(offset, data);
  }
  std::error_code Size(std::int64_t& size) override { return inner_->Size(size); }
  std::int64_t SizeAtOpen() const override { return inner_->SizeAtOpen(); }
  std::error_code Sync() override { return inner_->Sync(); }
  void StartWriteOut(std::int64_t offset, std::int64_t length) override {
    inner_->StartWriteOut(offset, length);
  }
  void StartReadIn() override { inner_->StartReadIn(); }
  // The room taken counts against what the disk has left; bytes written through a mapping
  // then use that room.
  std::error_code Reserve(std::int64_t length) override {
    if (owner_.disk_left_ >= 0) {
      std::int64_t size = 0;
      if (auto error = inner_->Size(size)) return error;
      if (length - size > owner_.disk_left_) {
        return std::make_error_code(std::errc::no_space_on_device);
      }
      if (length > size) owner_.disk_left_ -= length - size;
    }
    return inner_->Reserve(length);
  }
  std::error_code Resize(std::int64_t length) override { return inner_->Resize(length); }
  std::error_code MapToWrite(std::int64_t length,
                             std::unique_ptr<platform::SharedMapping>& mapping) override {
    return inner_->MapToWrite(length, mapping);
  }

 private:
  std::unique_ptr<platform::File> inner_;
  FaultyFileSystem& owner_;
};

std::unique_ptr<platform::File> FaultyFileSystem::Open(const std::filesystem::path& path,
                                                       const platform::OpenOptions& options,
                                                       std::error_code& error) {
  if (before_open_) before_open_(path, options);
  if (!denied_.empty() && path.filename().string().find(denied_) != std::string::npos) {
    error = std::make_error_code(std::errc::permission_denied);
    return nullptr;
  }
  auto file = target_.Open(path, options, error);
  if (!file) return nullptr;
  return std::make_unique<FillingFile>(std::move(file), *this);
}

}  // namespace testing_support
