// Shared test helpers: temporary board directories and byte-level file fixtures.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh directory, removed with everything in it when the object goes.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Changes the process's current directory and changes it back when the object goes.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::filesystem::path& path);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// Writes the bytes to the file, making its folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or the empty text when it is absent.
std::string ReadFile(const std::filesystem::path& path);
// The text with every `folder` in it written "<dir>": what two sessions in folders of their own
// print, made comparable.
std::string WithoutFolder(std::string text, const std::filesystem::path& folder);

}  // namespace testing_support
