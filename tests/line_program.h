// A real line program (kova-line, or one built on the line toolkit) run by a test: its local
// screen is a file, a pseudo-terminal or a pipe nobody reads; it is killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace testing_support {

// The program at `binary`, started in `directory` with the arguments and this process's
// environment changed by `environment`: "NAME=value" sets a variable, a bare "NAME" unsets it. Its
// screen and standard error are kept beside `output`.
class LineProgram {
 public:
  enum class Screen {
    kFile,        // standard output is a file
    kTerminal,    // standard output is a pseudo-terminal
    kClosedPipe,  // standard output is a pipe whose reader has gone
  };

  LineProgram(const std::string& binary, const std::filesystem::path& directory,
              const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, const std::filesystem::path& output,
              Screen screen = Screen::kFile);
  ~LineProgram();
  LineProgram(const LineProgram&) = delete;
  LineProgram& operator=(const LineProgram&) = delete;

  // The exit status (128 + the signal for a signal) once it ends within the limit.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Ends it at once (SIGKILL) and waits for it.
  void Kill();
  // What it wrote to its local screen so far.
  std::string ScreenText();
  std::string Errors() const;
  // The port a listening line waits on, from its notice; 0 when none came within the limit.
  std::uint16_t ListeningPort(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Processor time it has used so far, user and system, in seconds.
  double ProcessorSeconds() const;
  pid_t pid() const { return pid_; }

 private:
  void DrainTerminal();

  std::filesystem::path output_;
  Screen screen_;
  platform::FileDescriptor terminal_;  // the pseudo-terminal's master side
  std::string terminal_text_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
