/*
 * Opens pseudo-terminals and serial devices as raw byte wires and reports their modem lines. Both
 * Open() functions set up the descriptor before a wire exists and return null with the error set
 * when a needed step fails. Bytes then travel through a StreamConnection, while the code here
 * handles what a stream lacks: whether a terminal is present, the control lines, the speed and an
 * orderly end. A pseudo-terminal's presence is found by looking for a hang-up on the master, and
 * its carrier, its waits and its destructor all depend on that look.
 */
#include "pc/terminal_wire.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/socket.h"

namespace pc {

namespace {

// cfmakeraw turns off echo, line editing, signal keys and newline translation. CLOCAL ignores the
// carrier, CREAD enables the receiver, and clearing HUPCL keeps the last close from dropping the
// modem lines. VMIN and VTIME at 0 make a read return at once with what there is, and they are set
// last because cfmakeraw may change VMIN.
void MakeRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

}  // namespace

std::unique_ptr<PtyWire> PtyWire::Open(const platform::Clock& clock, std::error_code& error) {
  platform::FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  std::array<char, 128> name{};
  // The order matters: the other side can be opened only after grantpt and unlockpt, and the tests
  // stop at the first failure so that its error is the one reported.
  if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name.data(), name.size()) != 0) {
    error = platform::LastSystemError();
    return nullptr;
  }
  // Settings made through the master are the device's, whoever opens it later. The device is
  // opened and closed once, so that the master shows a hang-up until a terminal opens it: a
  // device never opened shows nothing.
  termios settings{};
  // A failure here does not stop the opening; the device then keeps the settings it had.
  if (::tcgetattr(master.get(), &settings) == 0) {
    MakeRaw(settings);
    ::tcsetattr(master.get(), TCSANOW, &settings);
  }
  platform::FileDescriptor slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) {
    error = platform::LastSystemError();
    return nullptr;
  }
  // Closed before the wire is built, because a slave left open here would look like a terminal and
  // the carrier would never drop.
  slave.Reset();
  error.clear();
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<PtyWire>(new PtyWire(std::move(master), name.data(), clock));
}

PtyWire::PtyWire(platform::FileDescriptor master, std::string slave_name,
                 const platform::Clock& clock)
    : master_(std::move(master), StreamConnection::Kind::kTerminal, clock),
      slave_name_(std::move(slave_name)) {}

// Runs before the members are destroyed, so the master is still open while the terminal catches
// up.
PtyWire::~PtyWire() {
  // The device counts only what waits in its reader's queue, not what the system has yet to
  // move there, so the queue must be found empty on a few looks in a row.
  constexpr int kEmptyLooks = 3;
  constexpr std::chrono::milliseconds kBetweenLooks{10};
  const platform::Clock& clock = master_.clock();
  const platform::Clock::Instant deadline = clock.Steady() + StreamConnection::kClosingTime;
  // One look that finds bytes waiting sets the count back to 0: empty, empty, 5 unread, then three
  // empty looks makes six in all. The loop also ends when the terminal closes the device or the
  // deadline passes.
  for (int empty = 0; empty < kEmptyLooks && TerminalOpen() && clock.Steady() < deadline;) {
    empty = master_.Flushed() && UnreadByTerminal() == 0 ? empty + 1 : 0;
    platform::WaitFor({}, clock, deadline, kBetweenLooks);
  }
}

bool PtyWire::TerminalOpen() const {
  // A look that waits for nothing: the master shows a hang-up while no terminal has it open.
  platform::Watch state{.fd = master_.descriptor()};
  // Anything the wait reports counts as no terminal, and so does the hang-up flag.
  return !platform::WaitFor({&state, 1}, std::chrono::milliseconds(0)) && !state.hung_up;
}

std::size_t PtyWire::UnreadByTerminal() const {
  // Only the device's side counts what waits for its reader: it is opened for the moment.
  platform::FileDescriptor slave(
      ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  int unread = 0;
  // Zero also stands for failure, so a device that cannot be asked does not hold up the destructor
  // until its deadline.
  if (!slave.valid() || ::ioctl(slave.get(), FIONREAD, &unread) != 0) return 0;
  // A negative count would become a huge number in the unsigned type.
  return static_cast<std::size_t>(std::max(unread, 0));
}

void PtyWire::WaitForTerminal() {
  const platform::Clock& clock = master_.clock();
  // There is no time limit: the loop ends only when a terminal is found.
  while (!TerminalOpen()) {
    platform::WaitFor({}, clock, clock.Steady() + kTerminalLook, kTerminalLook);
  }
}

ModemLines PtyWire::Lines() {
  ModemLines lines;
  // The other lines keep the defaults of ModemLines, since a pseudo-terminal has only its
  // terminal's presence to show.
  lines.carrier = TerminalOpen();
  return lines;
}

void PtyWire::Watch(WaitSet& waits, bool input, bool output) {
  // A hung-up descriptor is reported as ready again and again, so watching it with no terminal
  // there would make the caller spin. A limit on the wait takes its place.
  if (TerminalOpen()) {
    master_.Watch(waits, input, output);
  } else {
    waits.AtMost(kTerminalLook);
  }
}

std::unique_ptr<TtyWire> TtyWire::Open(const std::string& path, const platform::Clock& clock,
                                       std::error_code& error) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming the controlling terminal of the process.
  platform::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    error = platform::LastSystemError();
    return nullptr;
  }
  termios saved{};
  if (::tcgetattr(fd.get(), &saved) != 0) {
    error = std::make_error_code(std::errc::not_a_stream);
    return nullptr;
  }
  // Works on a copy: `saved` stays as found for the destructor to restore, and the raw settings
  // inherit the device's speed.
  termios raw = saved;
  MakeRaw(raw);
  if (::tcsetattr(fd.get(), TCSANOW, &raw) != 0) {
    error = platform::LastSystemError();
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<TtyWire>(new TtyWire(std::move(fd), path, saved, clock));
}

TtyWire::TtyWire(platform::FileDescriptor fd, std::string path, const termios& saved,
                 const platform::Clock& clock)
    : stream_(std::move(fd), StreamConnection::Kind::kTerminal, clock),
      path_(std::move(path)),
      saved_(saved) {}

// The body runs before stream_ is destroyed, so the descriptor is still open for the restore.
TtyWire::~TtyWire() { ::tcsetattr(stream_.descriptor(), TCSANOW, &saved_); }

void TtyWire::Watch(WaitSet& waits, bool input, bool output) {
  stream_.Watch(waits, input, output);
  waits.AtMost(std::chrono::milliseconds(50));
}

ModemLines TtyWire::Lines() {
  int bits = 0;
  ModemLines lines;
  // A device that cannot answer gives the defaults of ModemLines rather than all lines off.
  if (::ioctl(stream_.descriptor(), TIOCMGET, &bits) != 0) return lines;
  lines.clear_to_send = (bits & TIOCM_CTS) != 0;
  lines.data_set_ready = (bits & TIOCM_DSR) != 0;
  lines.ring = (bits & TIOCM_RNG) != 0;
  lines.carrier = (bits & TIOCM_CAR) != 0;
  return lines;
}

void TtyWire::SetDtr(bool on) { SetModemBit(TIOCM_DTR, on); }

void TtyWire::SetRts(bool on) { SetModemBit(TIOCM_RTS, on); }

// TIOCMBIS and TIOCMBIC change just the bits given, so switching DTR leaves RTS as it was.
void TtyWire::SetModemBit(int bit, bool on) {
  ::ioctl(stream_.descriptor(), on ? TIOCMBIS : TIOCMBIC, &bit);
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
  // Speeds below 110 match no row and keep this value.
  speed_t chosen = B110;
  // The last match wins, so the table must stay in ascending order. 14400 passes the rows up to
  // 9600 and gets B9600; anything above 115200 gets B115200.
  for (const auto& [speed, code] : kSpeeds) {
    if (speed <= bits_per_second) chosen = code;  // the nearest standard speed not above it
  }
  termios settings{};
  // Starts from the current settings so that changing the speed leaves raw mode in place. If they
  // cannot be read, the speed stays as it is.
  if (::tcgetattr(stream_.descriptor(), &settings) != 0) return;
  cfsetispeed(&settings, chosen);
  cfsetospeed(&settings, chosen);
  ::tcsetattr(stream_.descriptor(), TCSANOW, &settings);
}

}  // namespace pc
