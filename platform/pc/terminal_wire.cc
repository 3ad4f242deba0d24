/*
 * Joins a wire to a host terminal, either a pseudo-terminal made here or a serial device opened by
 * path. Each Open acquires and checks its descriptors before constructing the wire, and on failure
 * returns null with the reason in error. Both kinds are set raw and non-blocking; a serial device
 * also gets its former settings back when its wire is destroyed.
 */
#include "platform/pc/terminal_wire.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::pc {

namespace {

// CLOCAL makes the driver ignore the carrier line, CREAD keeps the receiver on, and clearing HUPCL
// stops the last close from dropping the modem lines. VMIN and VTIME of 0 make a read return at
// once, with 0 when nothing has come.
void MakeRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

}  // namespace

// One read fills the block and later calls hand it out: a read of 5 bytes serves five calls. A
// result of 0 or an error leaves both indexes equal, so it counts as nothing yet.
std::optional<std::uint8_t> TerminalStream::Receive() {
  if (begin_ == end_) {
    ssize_t got = ::read(fd_.get(), buffer_, sizeof buffer_);
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
  }
  if (begin_ == end_) return std::nullopt;
  return static_cast<std::uint8_t>(buffer_[begin_++]);
}

// False asks the caller to offer the same byte again. Any failure but a full or interrupted write
// gives true, so the byte is dropped and the sender does not stall.
bool TerminalStream::Transmit(std::uint8_t byte) {
  char c = static_cast<char>(byte);
  ssize_t sent = ::write(fd_.get(), &c, 1);
  if (sent == 1) return true;
  return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

std::unique_ptr<PtyWire> PtyWire::Open(std::string& error) {
  FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  std::array<char, 128> name{};
  if (::ptsname_r(master.get(), name.data(), name.size()) != 0) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  // The wire keeps this side open, since on Linux a master whose slave has been closed everywhere
  // reads EIO. The raw settings belong to the terminal, so a program opening it by name later
  // finds them.
  FileDescriptor slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) {
    error = std::string("cannot open ") + name.data() + ": " + std::strerror(errno);
    return nullptr;
  }
  termios settings{};
  if (::tcgetattr(slave.get(), &settings) == 0) {
    MakeRaw(settings);
    ::tcsetattr(slave.get(), TCSANOW, &settings);
  }
  SetNonBlocking(master.get());
  return std::unique_ptr<PtyWire>(new PtyWire(std::move(master), std::move(slave), name.data()));
}

PtyWire::PtyWire(FileDescriptor master, FileDescriptor slave, std::string slave_name)
    : master_(std::move(master)), slave_(std::move(slave)), slave_name_(std::move(slave_name)) {}

std::unique_ptr<TtyWire> TtyWire::Open(const std::string& path, std::string& error) {
  // Without O_NONBLOCK the open could wait for carrier; O_NOCTTY keeps the device from becoming
  // the controlling terminal.
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios saved{};
  if (::tcgetattr(fd.get(), &saved) != 0) {
    error = path + " is not a serial device: " + std::strerror(errno);
    return nullptr;
  }
  termios raw = saved;
  MakeRaw(raw);
  if (::tcsetattr(fd.get(), TCSANOW, &raw) != 0) {
    error = "cannot set up " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TtyWire>(new TtyWire(std::move(fd), path, saved));
}

TtyWire::TtyWire(FileDescriptor fd, std::string path, const termios& saved)
    : stream_(std::move(fd)), path_(std::move(path)), saved_(saved) {}

// The body runs before stream_ is destroyed, so the descriptor is still open here.
TtyWire::~TtyWire() { ::tcsetattr(stream_.fd(), TCSANOW, &saved_); }

ModemLines TtyWire::Lines() {
  int bits = 0;
  ModemLines lines;
  // A device without modem lines fails here and reports the ModemLines defaults.
  if (::ioctl(stream_.fd(), TIOCMGET, &bits) != 0) return lines;
  lines.clear_to_send = (bits & TIOCM_CTS) != 0;
  lines.data_set_ready = (bits & TIOCM_DSR) != 0;
  lines.ring = (bits & TIOCM_RNG) != 0;
  lines.carrier = (bits & TIOCM_CAR) != 0;
  return lines;
}

void TtyWire::SetDtr(bool on) { SetModemBit(TIOCM_DTR, on); }

void TtyWire::SetRts(bool on) { SetModemBit(TIOCM_RTS, on); }

// TIOCMBIS and TIOCMBIC change only the given bit, so DTR and RTS leave each other alone.
void TtyWire::SetModemBit(int bit, bool on) {
  ::ioctl(stream_.fd(), on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TtyWire::SetSpeed(long bits_per_second) {
  static constexpr std::array<std::pair<long, speed_t>, 12> kSpeeds = {{{110, B110},
                                                                        {150, B150},
                                                                        {300, B300},
                                                                        {600, B600},
                                                                        {1200, B1200},
                                                                        {2400, B2400},
                                                                        {4800, B4800},
                                                                        {9600, B9600},
                                                                        {19200, B19200},
                                                                        {38400, B38400},
                                                                        {57600, B57600},
                                                                        {115200, B115200}}};
  // The table must stay in rising order, since the last match wins: 14400 gives B9600, and 50
  // matches nothing and keeps B110.
  speed_t chosen = B110;
  for (const auto& [speed, code] : kSpeeds) {
    if (speed <= bits_per_second) chosen = code;  // the nearest standard speed not above it
  }
  termios settings{};
  if (::tcgetattr(stream_.fd(), &settings) != 0) return;
  cfsetispeed(&settings, chosen);
  cfsetospeed(&settings, chosen);
  ::tcsetattr(stream_.fd(), TCSANOW, &settings);
}

}  // namespace platform::pc
