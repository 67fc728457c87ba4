// System calls that misbehave on purpose, for whole-program tests: preloaded into typestik
// (LD_PRELOAD), it changes what some calls do to the files whose names (the last part of the
// path) begin with TYPESTIK_SHIM_FILE, such as "NEW.ORV" for the new catalog and the temporary
// files beside it. Without that variable it changes nothing. What it changes:
//   TYPESTIK_SHIM_SIGNAL_AT_WRITE=N  the first write to such a file first sends signal N to the
//                                    process, as a user would in the middle of the pass
//   TYPESTIK_SHIM_HOLD_AT_WRITE=PATH the first write to such a file first waits until a file
//                                    PATH exists (for 30 s at most): the run is held there, its
//                                    files open, while a test does something beside it
//   TYPESTIK_SHIM_LOG=PATH           every fsync and rename of the process is appended to PATH
//                                    as a line: "fsync NAME" (the file or folder synced) and
//                                    "rename FROM TO", names as the process gave or opened them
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

// The name that a handle is open on.
void NameOfHandle(int fd, char (&path)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
}

bool HandleConcerned(int fd) {
  if (Setting("TYPESTIK_SHIM_FILE") == nullptr) return false;
  const int saved = errno;
  char path[4096];
  NameOfHandle(fd, path);
  errno = saved;
  return path[0] != '\0' && NameConcerned(path);
}

std::atomic<bool> firstWriteSeen{false};

void AtFirstWrite(int fd) {
  const char* signal = Setting("TYPESTIK_SHIM_SIGNAL_AT_WRITE");
  const char* hold = Setting("TYPESTIK_SHIM_HOLD_AT_WRITE");
  if ((signal == nullptr && hold == nullptr) || firstWriteSeen.load() || !HandleConcerned(fd)) return;
  if (firstWriteSeen.exchange(true)) return;
  if (signal != nullptr) kill(getpid(), std::atoi(signal));
  for (int waited = 0; hold != nullptr && access(hold, F_OK) != 0 && waited < 3000; ++waited) {
    usleep(10'000);
  }
}

void Log(const char* what, const char* name, const char* other = nullptr) {
  const char* log = Setting("TYPESTIK_SHIM_LOG");
  if (log == nullptr) return;
  const int saved = errno;
  if (std::FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, other != nullptr ? "%s %s %s\n" : "%s %s\n", what, name, other);
    std::fclose(file);
  }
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
  AtFirstWrite(fd);
  return next(fd, bytes, count);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  AtFirstWrite(fd);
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

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  if (Setting("TYPESTIK_SHIM_LOG") != nullptr) {
    const int saved = errno;
    char path[4096];
    NameOfHandle(fd, path);
    errno = saved;
    Log("fsync", path);
  }
  return next(fd);
}

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  Log("rename", from, to);
  return next(from, to);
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
