#include "platform/shared_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform {

namespace {

// The mappings a bus error may fall in. A signal handler can reach only what is static: the
// table is the one process-wide state here, its slots taken and given back with atomics.
constexpr int kMostMappings = 32;

struct GuardedRange {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0 while no mapping is there to look in
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};

struct BusErrorGuard {
  GuardedRange ranges[kMostMappings];
  std::uintptr_t page = 4096;
  struct sigaction before {};
};

BusErrorGuard& Guard() {
  static BusErrorGuard guard;
  return guard;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  BusErrorGuard& guard = Guard();
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedRange& range : guard.ranges) {
    const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
    const std::uintptr_t end = range.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    // The faulting store is made again on return; from its page on, it lands in anonymous
    // memory of the same size in the same place.
    const std::uintptr_t from = at & ~(guard.page - 1);
    const int saved = errno;
    void* put = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (put == MAP_FAILED) break;
    range.cut.store(true, std::memory_order_release);
    return;
  }
  // Not one of ours: what would have happened without this handler happens.
  if ((guard.before.sa_flags & SA_SIGINFO) != 0 && guard.before.sa_sigaction != nullptr) {
    guard.before.sa_sigaction(signal, info, context);
    return;
  }
  if (guard.before.sa_handler != SIG_DFL && guard.before.sa_handler != SIG_IGN) {
    guard.before.sa_handler(signal);
    return;
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigemptyset(&plain.sa_mask);
  ::sigaction(SIGBUS, &plain, nullptr);  // the store faults again, and the process ends
}

void InstallOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    BusErrorGuard& guard = Guard();
    guard.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &guard.before);
  });
}

}  // namespace

std::error_code SharedMapping::Map(int fd, std::size_t size,
                                   std::unique_ptr<SharedMapping>& mapping) {
  InstallOnce();
  void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (bytes == MAP_FAILED) return {errno, std::generic_category()};
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
  for (int slot = 0; slot < kMostMappings; ++slot) {
    GuardedRange& range = Guard().ranges[slot];
    bool taken = false;
    if (!range.taken.compare_exchange_strong(taken, true, std::memory_order_acq_rel)) continue;
    range.cut.store(false, std::memory_order_relaxed);
    range.end.store(begin + size, std::memory_order_relaxed);
    range.begin.store(begin, std::memory_order_release);  // the handler reads begin first
    mapping.reset(new SharedMapping(static_cast<char*>(bytes), size, slot));
    return {};
  }
  ::munmap(bytes, size);
  return std::make_error_code(std::errc::too_many_files_open);
}

SharedMapping::~SharedMapping() {
  GuardedRange& range = Guard().ranges[slot_];
  range.begin.store(0, std::memory_order_release);
  ::munmap(bytes_, size_);
  range.taken.store(false, std::memory_order_release);
}

bool SharedMapping::Cut() const {
  return Guard().ranges[slot_].cut.load(std::memory_order_acquire);
}

}  // namespace platform
