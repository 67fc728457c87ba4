// System calls that misbehave on purpose, for whole-program tests: preloaded into typestik
// (LD_PRELOAD), it changes what some calls do to the files whose names (the last part of the
// path) begin with TYPESTIK_SHIM_FILE, such as "NEW.ORV" for the new catalog and the temporary
// files beside it. Without that variable it changes nothing. What it changes:
//   TYPESTIK_SHIM_SIGNAL_AT_WRITE=N  the first write to such a file first sends signal N to the
//                                    process, as a user would in the middle of the pass
//   TYPESTIK_SHIM_HOLD_WRITE_UNTIL=PATH
//                                    the first write to such a file waits until PATH exists (10 s
//                                    at most), as a slow disk would, so that a test can act in
//                                    the middle of the pass
//   TYPESTIK_SHIM_CLOSE_FAILS=E      closing such a file closes it and then reports errno E, as
//                                    NFS reports a write-back that failed
//   TYPESTIK_SHIM_UNLINK_FAILS=E[:K] removing such a file fails with errno E, the first K times
//                                    (every time without K); after them it is removed
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool NameConcerned(const char* path) {
  const char* prefix = Setting("TYPESTIK_SHIM_FILE");
  if (prefix == nullptr || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool HandleConcerned(int fd) {
  if (Setting("TYPESTIK_SHIM_FILE") == nullptr) return false;
  char link[64];
  char path[4096];
  const int saved = errno;
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  errno = saved;
  if (length <= 0) return false;
  path[length] = '\0';
  return NameConcerned(path);
}

std::atomic<bool> signalSent{false};

void SignalAtFirstWrite(int fd) {
  const char* signal = Setting("TYPESTIK_SHIM_SIGNAL_AT_WRITE");
  if (signal == nullptr || signalSent.load() || !HandleConcerned(fd)) return;
  if (!signalSent.exchange(true)) kill(getpid(), std::atoi(signal));
}

std::atomic<bool> writeHeld{false};

void HoldFirstWrite(int fd) {
  const char* until = Setting("TYPESTIK_SHIM_HOLD_WRITE_UNTIL");
  if (until == nullptr || writeHeld.load() || !HandleConcerned(fd) || writeHeld.exchange(true)) return;
  const int saved = errno;
  for (int waited = 0; waited < 2000 && access(until, F_OK) != 0; ++waited) usleep(5000);
  errno = saved;
}

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<int> unlinksFailed{0};

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  SignalAtFirstWrite(fd);
  HoldFirstWrite(fd);
  return next(fd, bytes, count);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  SignalAtFirstWrite(fd);
  HoldFirstWrite(fd);
  return next(fd, vector, count);
}

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  const char* failure = Setting("TYPESTIK_SHIM_CLOSE_FAILS");
  const bool fails = failure != nullptr && HandleConcerned(fd);
  const int closed = next(fd);
  if (closed != 0 || !fails) return closed;
  errno = std::atoi(failure);
  return -1;
}

int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  const char* failure = Setting("TYPESTIK_SHIM_UNLINK_FAILS");
  if (failure != nullptr && NameConcerned(path)) {
    const char* times = std::strchr(failure, ':');
    if (times == nullptr || unlinksFailed.fetch_add(1) < std::atoi(times + 1)) {
      errno = std::atoi(failure);
      return -1;
    }
  }
  return next(path);
}

}  // extern "C"
