// Round trips through kova-line serve as a caller feels them: a byte sent, the same byte back
// from a line program that echoes. Over SSH through libssh's client, and over telnet through a
// plain socket. Prints the median and the 99th percentile in milliseconds. With `connects`,
// opens COUNT telnet connections at once instead and prints how long they took, in ms.
//
// With ssh-setup (libssh's client as it comes) or ssh-setup-nodelay (TCP_NODELAY set on the
// client), times ROUNDS calls from the connection to the program's first word instead.
//
//   serve-round-trip ssh|telnet|ssh-setup|ssh-setup-nodelay HOST PORT ROUNDS
//   serve-round-trip connects HOST PORT COUNT
//
// With receive-telnet or receive-raw, takes BYTES of data from the server until it closes and
// prints the milliseconds from the first data byte to the last.
//
//   serve-round-trip receive-telnet|receive-raw HOST PORT BYTES
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the text; false when it does not come within 10 s.
bool Await(const std::function<int(char*, int)>& read, const std::string& text) {
  // The text may arrive split over several reads, so everything received is kept and searched
  // again. Bytes before the text are passed over, and bytes after it in the same read are dropped
  // on return.
  std::string got;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  char buffer[256];
  while (got.find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    int n = read(buffer, sizeof buffer);
    if (n < 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Keeps one byte under way at a time, so each figure is a full round trip without queueing behind
// another. The first failed send or wait ends the loop, and the caller sees that from a result
// shorter than rounds.
std::vector<double> Rounds(int rounds, const std::function<bool(char)>& send,
                           const std::function<int(char*, int)>& read) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    // The letters cycle from a to z and back to a at round 26, so neighbouring rounds wait for
    // different bytes.
    char byte = static_cast<char>('a' + i % 26);
    auto start = Clock::now();
    if (!send(byte) || !Await(read, std::string(1, byte))) break;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

// Logs in with the "none" method and asks for an 80 by 25 terminal and a shell. Any failure on the
// way leaves the result empty, which main reports as missing rounds.
std::vector<double> OverSsh(const char* host, int port, int rounds) {
  ssh_session session = ssh_new();
  ssh_options_set(session, SSH_OPTIONS_HOST, host);
  ssh_options_set(session, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session, SSH_OPTIONS_USER, "bench");
  std::vector<double> times;
  if (ssh_connect(session) == SSH_OK && ssh_userauth_none(session, nullptr) == SSH_AUTH_SUCCESS) {
    ssh_channel channel = ssh_channel_new(session);
    if (ssh_channel_open_session(channel) == SSH_OK &&
        ssh_channel_request_pty_size(channel, "ansi", 80, 25) == SSH_OK &&
        ssh_channel_request_shell(channel) == SSH_OK) {
      // The 0 selects the channel's normal output rather than its error stream; one read waits at
      // most 10000 ms.
      auto read = [channel](char* buffer, int size) {
        return ssh_channel_read_timeout(channel, buffer, static_cast<std::uint32_t>(size), 0,
                                        10000);
      };
      auto send = [channel](char byte) { return ssh_channel_write(channel, &byte, 1) == 1; };
      // The line program's "ready" must come first, so that connecting, logging in and starting it
      // stay out of the figures.
      if (Await(read, "ready")) times = Rounds(rounds, send, read);
      ssh_channel_close(channel);
    }
    ssh_channel_free(channel);
  } else {
    // The error text belongs to the session, so it is printed before the session is freed.
    std::fprintf(stderr, "serve-round-trip: %s\n", ssh_get_error(session));
  }
  ssh_disconnect(session);
  ssh_free(session);
  return times;
}

// Takes a numeric IPv4 address, since no name is looked up here. Telnet option bytes are not
// answered; Await merely passes over them while it searches for its text.
std::vector<double> OverTelnet(const char* host, int port, int rounds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  std::vector<double> times;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    auto read = [fd](char* buffer, int size) {
      pollfd ready{fd, POLLIN, 0};
      // After 10 s without data the read gives -1, which makes Await fail instead of blocking in
      // recv.
      if (::poll(&ready, 1, 10000) != 1) return -1;
      return static_cast<int>(::recv(fd, buffer, static_cast<std::size_t>(size), 0));
    };
    auto send = [fd](char byte) { return ::send(fd, &byte, 1, 0) == 1; };
    if (Await(read, "ready")) times = Rounds(rounds, send, read);
  }
  ::close(fd);
  return times;
}

// Milliseconds from the connection to the program's first word over SSH, for each of `calls`
// calls through libssh's client as it comes (Nagle on), or with TCP_NODELAY set on the client.
std::vector<double> SshSetUps(const char* host, int port, int calls, bool no_delay) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    ssh_session session = ssh_new();
    ssh_options_set(session, SSH_OPTIONS_HOST, host);
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, "bench");
    int on = no_delay ? 1 : 0;
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &on);
    bool ready = false;
    if (ssh_connect(session) == SSH_OK && ssh_userauth_none(session, nullptr) == SSH_AUTH_SUCCESS) {
      ssh_channel channel = ssh_channel_new(session);
      if (ssh_channel_open_session(channel) == SSH_OK &&
          ssh_channel_request_pty_size(channel, "ansi", 80, 25) == SSH_OK &&
          ssh_channel_request_shell(channel) == SSH_OK) {
        ready = Await(
            [channel](char* buffer, int size) {
              return ssh_channel_read_timeout(channel, buffer, static_cast<std::uint32_t>(size), 0,
                                              10000);
            },
            "ready");
        ssh_channel_close(channel);
      }
      ssh_channel_free(channel);
    }
    if (ready) times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ssh_disconnect(session);
    ssh_free(session);
    if (!ready) break;
    // The board has two lines: the call ends and frees its line before the next comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return times;
}

// Everything a server sends until it closes the connection, as a caller takes it: with `telnet`
// the client agrees to binary both ways and refuses the rest, so the server starts the program
// at once, and the data is told from the negotiation. Gives the milliseconds from the first of
// the last `expected` data bytes to the end (what the server says before the program's data
// is not timed) and the data bytes (a doubled 255 counted once); -1 ms on a failure.
std::pair<double, long long> Receive(const char* host, int port, bool telnet, long long expected) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {-1, 0};
  }
  enum { kData, kCommand, kOption, kSub, kSubCommand } state = kData;
  unsigned char verb = 0;
  long long data = 0;
  std::vector<std::pair<long long, Clock::time_point>> arrivals;  // data so far, and when
  std::vector<unsigned char> buffer(256 * 1024);
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    long long before = data;
    std::string answer;
    for (ssize_t i = 0; i < got; ++i) {
      unsigned char c = buffer[static_cast<std::size_t>(i)];
      if (!telnet) {
        ++data;
        continue;
      }
      switch (state) {
        case kData:
          if (c == 255) state = kCommand; else ++data;
          break;
        case kCommand:
          if (c == 255) { ++data; state = kData; }
          else if (c >= 251) { verb = c; state = kOption; }
          else if (c == 250) state = kSub;
          else state = kData;
          break;
        case kOption: {
          bool binary = c == 0 || c == 1 || c == 3;  // binary, echo, go-ahead suppressed
          unsigned char reply = verb == 251 ? (binary ? 253 : 254) : verb == 253 ? (c == 0 ? 251 : 252) : 0;
          if (reply != 0) answer += {static_cast<char>(255), static_cast<char>(reply), static_cast<char>(c)};
          state = kData;
          break;
        }
        case kSub:
          if (c == 255) state = kSubCommand;
          break;
        case kSubCommand:
          state = c == 240 ? kData : kSub;
          break;
      }
    }
    if (!answer.empty()) (void)!::send(fd, answer.data(), answer.size(), 0);
    if (data > before) arrivals.emplace_back(data, Clock::now());
  }
  ::close(fd);
  if (data < expected || arrivals.empty()) return {-1, data};
  auto first = arrivals.begin();
  while (first->first <= data - expected) ++first;
  return {std::chrono::duration<double, std::milli>(arrivals.back().second - first->second).count(),
          data};
}

// Milliseconds until every connection of a burst is made; -1 when one fails.
double ConnectBurst(const char* host, int port, int count) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host, &address.sin_addr);
  std::vector<int> sockets;
  bool all = true;
  auto start = Clock::now();
  // Each connect finishes before the next starts, but the sockets stay open, so by the end the
  // server holds all of them together. A failure stops the loop, with its socket already in the
  // list to be closed.
  for (int i = 0; i < count && all; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockets.push_back(fd);
    all = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The time is taken before the closes, so that they do not count.
  double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (int fd : sockets) ::close(fd);
  return all ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: serve-round-trip ssh|telnet|ssh-setup|ssh-setup-nodelay|connects HOST PORT "
                 "ROUNDS\n");
    return 64;
  }
  std::string kind = argv[1];
  int port = std::atoi(argv[3]);
  int rounds = std::atoi(argv[4]);
  if (kind == "receive-telnet" || kind == "receive-raw") {
    auto [ms, bytes] = Receive(argv[2], port, kind == "receive-telnet", rounds);
    if (ms < 0) {
      std::fprintf(stderr, "serve-round-trip: %lld of %d bytes came\n", bytes, rounds);
      return 1;
    }
    std::printf("%.3f\n", ms);
    return 0;
  }
  if (kind == "connects") {
    double took = ConnectBurst(argv[2], port, rounds);
    if (took < 0) {
      std::fprintf(stderr, "serve-round-trip: not every connection was made\n");
      return 1;
    }
    std::printf("%.1f\n", took);
    return 0;
  }
  std::vector<double> times;
  if (kind == "ssh-setup" || kind == "ssh-setup-nodelay") {
    times = SshSetUps(argv[2], port, rounds, kind == "ssh-setup-nodelay");
  } else {
    times = kind == "ssh" ? OverSsh(argv[2], port, rounds) : OverTelnet(argv[2], port, rounds);
  }
  if (static_cast<int>(times.size()) != rounds) {
    std::fprintf(stderr, "serve-round-trip: %zu of %d rounds came back\n", times.size(), rounds);
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("%.3f %.3f\n", times[times.size() / 2], times[times.size() * 99 / 100]);
  return 0;
}
