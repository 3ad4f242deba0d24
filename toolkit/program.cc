#include "toolkit/program.h"

#include <string.h>

#include "toolkit/errors.h"
#include "toolkit/exit_status.h"
#include "toolkit/licence.h"

namespace toolkit {

namespace {

std::string SignalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  if (abbreviation == nullptr) return "signal " + std::to_string(signal);
  return std::string("SIG") + abbreviation;
}

}  // namespace

Interrupted::Interrupted(int signal)
    : std::runtime_error("stopped by " + SignalName(signal)), signal_(signal) {}

int RunProgram(const Program& program, const std::function<int()>& body) {
  const std::string prefix = std::string(program.name) + ": ";
  // Every early end writes its lines the same way: the screen first, then the message, then
  // the closing note.
  auto stop = [&](int status, const std::string& lines) {
    if (program.before_message) program.before_message();
    program.errors << lines;
    if (program.closing_note) {
      std::string note = program.closing_note();
      if (!note.empty()) program.errors << prefix << note << "\n";
    }
    program.errors.flush();
    return status;
  };
  auto by_signal = [&](int signal) {
    return stop(kExitSignalBase + signal, prefix + Interrupted(signal).what() + "\n");
  };
  auto signal_pending = [&] { return program.pending_signal ? program.pending_signal() : 0; };
  try {
    return body();
  } catch (const Interrupted& interrupted) {
    return by_signal(interrupted.signal());
  } catch (const Busy& busy) {
    return stop(kExitBusy, prefix + busy.what() + "\n");
  } catch (const UsageError& usage) {
    return stop(kExitUsage,
                prefix + usage.what() + "\nTry '" + std::string(program.name) + " --help'.\n");
  } catch (const Fatal& fatal) {
    if (int signal = signal_pending(); signal != 0) return by_signal(signal);
    return stop(kExitFatal, std::string(fatal.what()) + "\n");
  } catch (const FileError& error) {
    if (int signal = signal_pending(); signal != 0) return by_signal(signal);
    return stop(kExitFileError, prefix + error.what() + "\n");
  } catch (const std::exception& error) {
    // Nothing else should throw; should it (memory runs out), the run still ends here, so
    // that what it made for itself is removed and the terminal is left whole.
    return stop(kExitFatal, prefix + "stopped by an internal error: " + error.what() + "\n");
  }
}

std::string VersionLine(const Identity& identity) {
  return identity.title + " " + identity.version + " (" + identity.release_date + ")";
}

std::string VersionText(const Identity& identity) {
  return VersionLine(identity) + "\n" + std::string(kLicence);
}

}  // namespace toolkit
