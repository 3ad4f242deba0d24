// The floor of an export run: in one process, reads a host message file once and writes each
// of its messages as a stored message, the size the export writes, into netdir as export
// does it: made new under a temporary name, written in one write, closed and renamed to the
// next number (1.MSG, 2.MSG, ...) without replacing a file; then one sync of the file system.
// Four system calls a message: what export cannot do without.
//
//   export-floor HOST_MESSAGE_FILE NETDIR
//
// A benchmark tool, not part of the programs: it calls the system directly, as a program that
// does nothing but the export's I/O would.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fido/stored_message_format.h"
#include "hostcfg/host_message_format.h"

namespace {

namespace hm = hostcfg::host_message;

// What export adds around a netmail's text: its control lines before it (MSGID, PID) and the
// tear and Origin lines and the end after it, in length as the bench's messages have them.
constexpr std::string_view kControl = "\x01MSGID: 2:250/101 1a2b3c4d\r\x01PID: KFIDO 5.60.01\r";
constexpr std::string_view kTrailer =
    "\r--- KFIDO 5.60.01\r * Origin: Harbour Lights BBS (2:250/101)\r\r\n\r\n";

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::string ReadWhole(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(path);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  for (std::size_t got = 0; got < bytes.size();) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) Fail(path);
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

std::uint32_t Int32At(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + std::size_t(i)]);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: export-floor HOST_MESSAGE_FILE NETDIR\n");
    return 2;
  }
  const std::string host = ReadWhole(argv[1]);
  const std::string netdir = argv[2];
  const std::string temporary = netdir + "/floor-" + std::to_string(::getpid()) + ".tmp";
  std::string message;
  int number = 0;
  for (std::size_t at = 0; at + hm::kRecordLength <= host.size();) {
    std::size_t length = Int32At(host, at + hm::kTextLengthOffset);
    std::string_view text = std::string_view(host).substr(at + hm::kRecordLength, length);
    at += hm::kRecordLength + length;
    message.assign(fido::stored_format::kHeaderLength, '\0');
    message += kControl;
    for (char c : text) {
      if (c != '\n') message += c;
    }
    message += kTrailer;
    message += '\0';
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) Fail(temporary);
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
      Fail(temporary);
    }
    ::close(fd);
    const std::string name = netdir + "/" + std::to_string(++number) + ".MSG";
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
      Fail(name);
    }
  }
  int folder = ::open(netdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::syncfs(folder) != 0) Fail(netdir);
  ::close(folder);
  return 0;
}
