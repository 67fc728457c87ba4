// The OS file services on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exit_stack.h"
#include "core/posix/stops.h"
#include "textfile/os_files.h"

namespace typestik {
namespace {

// The file descriptor that a handle is here.
int Fd(OsHandle handle) { return static_cast<int>(handle); }

OsResult Failed(OsFailure failure) { return OsResult{0, failure}; }
OsResult Done(std::int64_t value) { return OsResult{value, 0}; }
OsResult FromErrno() { return Failed(errno != 0 ? errno : EIO); }

// The directory part of a name ("." when it has none), for telling a missing file from a missing
// directory.
bool DirectoryOfNameExists(const HostPath& name) {
  const std::size_t slashAt = name.view().rfind('/');
  if (slashAt == std::string_view::npos) return true;
  const char* slash = name.text + slashAt;
  HostPath directory;
  directory.length = slash == name.text ? 1 : static_cast<std::size_t>(slash - name.text);
  std::memcpy(directory.text, name.text, directory.length);
  directory.text[directory.length] = '\0';
  struct stat st;
  return stat(directory.text, &st) == 0 && S_ISDIR(st.st_mode);
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint32_t>(st.st_mode & 07777), S_ISREG(st.st_mode),
          S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0};
}

bool NameIsFifo(const HostPath& name) {
  struct stat st;
  return stat(name.text, &st) == 0 && S_ISFIFO(st.st_mode);
}

// A pipe or a FIFO that the program reads holds 1 MiB (the most Linux lets a process give one
// unless told otherwise), not the 64 KiB it starts with: its writer then waits for room, and the
// program for bytes, a sixteenth as often (a 1 GB catalog through a FIFO fed by cat took 0.48 s
// against 0.85 s). Where the system refuses, or the pipe holds more already, it stays as it is;
// nothing else about it changes.
void WidenPipe(int handle) noexcept {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  constexpr int widest = 1 << 20;
  const int now = fcntl(handle, F_GETPIPE_SZ);
  if (now >= 0 && now < widest) fcntl(handle, F_SETPIPE_SZ, widest);
#else
  (void)handle;
#endif
}

// The checks that an open just made still needs; closes the handle on a failure.
OsResult FinishOpen(int handle, FileAccess access) {
  struct stat st;
  if (fstat(handle, &st) != 0) {
    const OsResult failure = FromErrno();
    close(handle);
    return failure;
  }
  // The read-only attribute of a file is its permission bits, whoever runs the program.
  if (access == FileAccess::Writing && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    close(handle);
    return Failed(EACCES);
  }
  // A FIFO, a socket or a device stays without waiting in the system: its reads wait in
  // WaitForInput and its writes in WriteWhole, where a stop can end them. A disk file works as
  // usual.
  if (S_ISREG(st.st_mode)) {
    const int flags = fcntl(handle, F_GETFL);
    if (flags >= 0) fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (access == FileAccess::Reading && S_ISFIFO(st.st_mode)) WidenPipe(handle);
  return Done(handle);
}

// The write of `count` bytes that `writeFrom(stored)` makes from byte `stored` on, storing what a
// write that waits in the system would. A FIFO, a socket or a device (left without waiting by
// FinishOpen) takes nothing while it is full: the write waits for room here, where a stop request
// or a hangup ends it, and when it took only part the rest follows. A disk file takes everything
// in one call; after one that stored less (a full disk) the next call tells whether the medium
// takes more, and a failure then leaves the count stored as the answer.
template <class WriteFrom>
OsResult WriteWhole(int fd, std::size_t count, WriteFrom writeFrom) {
  std::size_t stored = 0;
  for (;;) {
    const ssize_t written = writeFrom(stored);
    if (written > 0) {
      stored += static_cast<std::size_t>(written);
      if (stored < count) continue;
      return Done(static_cast<std::int64_t>(stored));
    }
    if (written == 0) return Done(static_cast<std::int64_t>(stored));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (WaitForDescriptor(fd, POLLOUT, -1) == WaitEnd::Stopped) return Failed(stoppedWhileWaiting);
      continue;
    }
    if (stored > 0) {
      OsResult part = Done(static_cast<std::int64_t>(stored));
      part.cutShortBy = errno;
      return part;
    }
    return FromErrno();
  }
}

// The terminals switched to raw transfer, each with its own settings, while they are open.
struct RawTerminal {
  std::atomic<int> fd{-1};
  termios settings{};
};
RawTerminal rawTerminals[4];

void GiveBackRawTerminals() noexcept;
// A way out other than the end of the program gives every terminal switched here its settings back.
constexpr ExitStep rawTerminalsExitStep{.urgent = &GiveBackRawTerminals};

void GiveBackRawTerminalsExcept(int onlyFd) noexcept {
  bool anyLeft = false;
  for (RawTerminal& terminal : rawTerminals) {
    int fd = terminal.fd.load();
    if (fd < 0) continue;
    if ((onlyFd < 0 || fd == onlyFd) && terminal.fd.compare_exchange_strong(fd, -1)) {
      tcsetattr(fd, TCSANOW, &terminal.settings);
    } else {
      anyLeft = true;
    }
  }
  if (!anyLeft && onlyFd >= 0) DropExitStep(rawTerminalsExitStep);
}

// Async-signal-safe: the urgent undo of an exit step.
void GiveBackRawTerminals() noexcept { GiveBackRawTerminalsExcept(-1); }

void GiveBackRawTerminal(int fd) noexcept { GiveBackRawTerminalsExcept(fd); }

}  // namespace

const OsFailure mediaErrorFailure = EIO;
const OsFailure lockedElsewhere = EBUSY;
const OsFailure diskFullFailure = ENOSPC;

// Opened without waiting, so that an open of a FIFO never blocks where no stop can reach it: for
// reading it succeeds at once (and the first read waits for a writer's data); for writing it
// fails until a reader is there, and is tried again until then.
OsResult OpenExistingFile(const HostPath& name, FileAccess access) {
  constexpr int retryMs = 50;
  const int flags =
      (access == FileAccess::Reading ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  for (;;) {
    const int handle = open(name.text, flags);
    if (handle >= 0) return FinishOpen(handle, access);
    if (errno == EINTR) continue;
    if (errno == ENXIO && access == FileAccess::Writing && NameIsFifo(name)) {
      if (PauseUnlessStopped(retryMs) == WaitEnd::Stopped) return Failed(stoppedWhileWaiting);
      continue;
    }
    if (errno == ENOENT && !DirectoryOfNameExists(name)) return Failed(ENOTDIR);
    return FromErrno();
  }
}

// A disk file is the standard stream's own open file, shared: its position, and its appending,
// stay the shell's. Anything else is opened anew through /proc, so that it can be left without
// waiting in the system (its open file is shared with other processes, whose reads and writes
// must keep waiting); where that cannot be done (a socket), it is shared too, and its reads still
// wait where a stop reaches them, after WaitForInput.
OsResult OpenStandardStream(FileAccess access) {
  const int standard = access == FileAccess::Reading ? STDIN_FILENO : STDOUT_FILENO;
  struct stat st;
  if (fstat(standard, &st) != 0) return FromErrno();
  if (!S_ISREG(st.st_mode)) {
    HostPath again;
    AppendToPath(again, access == FileAccess::Reading ? "/proc/self/fd/0" : "/proc/self/fd/1");
    const int flags =
        (access == FileAccess::Reading ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    int handle;
    do {
      handle = open(again.text, flags);
    } while (handle < 0 && errno == EINTR);
    if (handle >= 0) return FinishOpen(handle, access);
  }
  const int handle = fcntl(standard, F_DUPFD_CLOEXEC, 3);
  if (handle < 0) return FromErrno();
  return Done(handle);
}

OsResult CreateFile(const HostPath& name) {
  for (;;) {
    const int handle = open(name.text, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (handle >= 0) return Done(handle);
    if (errno == EINTR) continue;
    // Creating needs only the directory: a missing name here is a missing directory (also the
    // one a dangling symbolic link points into).
    if (errno == ENOENT) return Failed(ENOTDIR);
    return FromErrno();
  }
}

OsResult SetFilePosition(OsHandle handle, std::uint64_t offset) {
  if (lseek(Fd(handle), static_cast<off_t>(offset), SEEK_SET) < 0) return FromErrno();
  return Done(0);
}

OsResult FilePosition(OsHandle handle) {
  const off_t at = lseek(Fd(handle), 0, SEEK_CUR);
  if (at < 0) return FromErrno();
  return Done(at);
}

OsResult CutFile(OsHandle handle) {
  const off_t at = lseek(Fd(handle), 0, SEEK_CUR);
  if (at < 0) return FromErrno();
  // A file that already ends there is left alone: on ext4, cutting a file to length 0 marks it
  // as replaced, and its close then waits to start writing all its new data to the disk.
  struct stat st;
  if (fstat(Fd(handle), &st) == 0 && st.st_size == at) return Done(0);
  for (;;) {
    if (ftruncate(Fd(handle), at) == 0) return Done(0);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult ReadBytes(OsHandle handle, void* into, std::size_t room) {
  for (;;) {
    const ssize_t got = read(Fd(handle), into, room);
    if (got >= 0) return Done(got);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult WaitForInput(OsHandle handle, bool wait) {
  if (!wait) {
    pollfd now{static_cast<int>(handle), POLLIN, 0};
    const int ready = poll(&now, 1, 0);
    if (ready < 0 && errno != EINTR) return FromErrno();
    return Done(ready > 0 ? 1 : 0);
  }
  if (WaitForDescriptor(static_cast<int>(handle), POLLIN, -1) == WaitEnd::Stopped) return Failed(stoppedWhileWaiting);
  return Done(1);
}

OsResult ReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = pread(Fd(handle), into, room, static_cast<off_t>(offset));
    if (got >= 0) return Done(got);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult WriteBytes(OsHandle handle, const void* bytes, std::size_t count) {
  const auto* from = static_cast<const char*>(bytes);
  return WriteWhole(Fd(handle), count,
                    [&](std::size_t stored) { return write(Fd(handle), from + stored, count - stored); });
}

OsResult WriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount) {
  std::size_t count = 0;
  for (int i = 0; i < spanCount; ++i) count += spans[i].count;
  std::array<iovec, mostSpansWrittenAtOnce> vector;
  return WriteWhole(Fd(handle), count, [&](std::size_t stored) {
    int used = 0;
    for (int i = 0; i < spanCount; ++i) {
      const std::size_t skipped = std::min(stored, spans[i].count);
      stored -= skipped;
      if (skipped == spans[i].count) continue;
      vector[static_cast<std::size_t>(used++)] = {
          const_cast<char*>(static_cast<const char*>(spans[i].bytes)) + skipped, spans[i].count - skipped};
    }
    return writev(Fd(handle), vector.data(), used);
  });
}

OsResult CloseHandle(OsHandle handle) {
  GiveBackRawTerminal(Fd(handle));
  // On Linux the handle is released even when close reports EINTR; calling again could close a
  // handle that another open has been given meanwhile.
  if (close(Fd(handle)) != 0 && errno != EINTR) return FromErrno();
  return Done(0);
}

OsResult LockFile(OsHandle handle) {
  for (;;) {
    if (flock(Fd(handle), LOCK_EX | LOCK_NB) == 0) return Done(1);
    switch (errno) {
      case EINTR:
        continue;
      case EWOULDBLOCK:
        return Failed(lockedElsewhere);
      // A file system without such locks (some FUSE ones, NFS without its lock service, which
      // also refuses a handle open for reading only): the file is written as before, unlocked.
      case ENOLCK:
      case EOPNOTSUPP:
      case EINVAL:
      case EBADF:
      case ENOSYS:
        return Done(0);
      default:
        return FromErrno();
    }
  }
}

OsResult KindOfHandle(OsHandle handle) {
  struct stat st;
  if (fstat(Fd(handle), &st) != 0) return FromErrno();
  if (S_ISREG(st.st_mode)) return Done(static_cast<std::int64_t>(HandleKind::RegularFile));
  if (S_ISCHR(st.st_mode)) return Done(static_cast<std::int64_t>(HandleKind::Stream));
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Done(static_cast<std::int64_t>(HandleKind::Pipe));
  return Done(static_cast<std::int64_t>(HandleKind::Other));
}

OsResult IsCharacterDevice(OsHandle handle) {
  struct stat st;
  if (fstat(Fd(handle), &st) != 0) return FromErrno();
  if (S_ISCHR(st.st_mode)) return Done(characterDevice);
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Done(pipeStream);
  return Done(0);
}

// Character devices, FIFOs and sockets pass every byte unchanged here, but for a terminal: its
// line discipline turns CR into LF, waits for whole lines, echoes and makes signals of keys. So
// a terminal is switched to raw transfer for as long as it is open, and its own settings are
// kept to be given back at its close, or on a way out by a signal (an urgent exit step, pushed
// after the console's terminal and so run before it gives back its own terminal, which may be the
// same one).
OsResult SetRawTransfer(OsHandle handle) {
  const int fd = Fd(handle);
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return Done(0);  // no terminal
  RawTerminal* kept = nullptr;
  for (RawTerminal& terminal : rawTerminals) {
    if (kept == nullptr && terminal.fd.load() < 0) kept = &terminal;
  }
  if (kept == nullptr) return Failed(EMFILE);  // more terminals open than any run opens
  kept->settings = settings;
  termios raw = settings;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  PushExitStep(rawTerminalsExitStep);
  kept->fd.store(fd);
  for (;;) {
    if (tcsetattr(fd, TCSANOW, &raw) == 0) return Done(0);
    if (errno == EINTR) continue;
    const OsResult failure = FromErrno();
    GiveBackRawTerminal(fd);
    return failure;
  }
}

OsResult IdentifyHandle(OsHandle handle, FileIdentity& identity) {
  struct stat st;
  if (fstat(Fd(handle), &st) != 0) return FromErrno();
  identity = IdentityOf(st);
  return Done(0);
}

OsResult IdentifyName(const HostPath& name, FileIdentity& identity) {
  struct stat st;
  if (stat(name.text, &st) != 0) return FromErrno();
  identity = IdentityOf(st);
  return Done(0);
}

OsResult CreateReplacementFile(const HostPath& name, std::uint32_t permissions,
                               HostPath& replacementName) {
  static constexpr std::string_view suffix = ".XXXXXX";
  if (name.length + suffix.size() >= HostPath::capacity) return Failed(ENAMETOOLONG);
  replacementName.length = 0;
  AppendToPath(replacementName, name.view());
  AppendToPath(replacementName, suffix);
  const int handle = mkostemp(replacementName.text, O_CLOEXEC);
  if (handle < 0) {
    const OsFailure failure = errno == ENOENT ? ENOTDIR : errno;
    return Failed(failure);
  }
  // The new catalog takes the old one's place, so it keeps its owner and group where the system
  // lets this process give them (root may; a user may give a group of its own): what is refused
  // leaves the replacement this process's, as any file it makes. The owner goes first, since a
  // change of owner clears the set-id bits that the permissions then put back.
  struct stat existing;
  if (stat(name.text, &existing) == 0 && fchown(handle, existing.st_uid, existing.st_gid) != 0 &&
      fchown(handle, static_cast<uid_t>(-1), existing.st_gid) != 0) {
    // Neither was given: the replacement stays this process's.
  }
  if (fchmod(handle, static_cast<mode_t>(permissions)) != 0) {
    const OsFailure failure = errno;
    close(handle);
    unlink(replacementName.text);
    return Failed(failure);
  }
  return Done(handle);
}

unsigned UsableProcessors() noexcept {
  long count = 0;
#if defined(__linux__)
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) count = CPU_COUNT(&usable);
  // A quota of processor time, "QUOTA PERIOD" in microseconds ("max" for none), is worth as many
  // processors as it gives periods' time, rounded up.
  if (std::FILE* limit = std::fopen("/sys/fs/cgroup/cpu.max", "re")) {
    char quota[32] = {};
    long long period = 0;
    if (std::fscanf(limit, "%31s %lld", quota, &period) == 2 && period > 0 &&
        std::strcmp(quota, "max") != 0) {
      const long long share = std::max(1LL, (std::atoll(quota) + period - 1) / period);
      if (count == 0 || share < count) count = static_cast<long>(share);
    }
    std::fclose(limit);
  }
#endif
  if (count <= 0) count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

void KeepSignalsOffThisThread() noexcept {
  sigset_t kept;
  sigfillset(&kept);
  // A fault of the thread's own is delivered to it whatever its mask (a blocked one kills the
  // process at once, without the handler that gives the terminal back), so those stay open.
  for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&kept, own);
  }
  pthread_sigmask(SIG_BLOCK, &kept, nullptr);
}

OsResult SyncFile(OsHandle handle) {
  for (;;) {
    if (fsync(Fd(handle)) == 0) return Done(0);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult ReplaceFile(const HostPath& replacement, const HostPath& name) {
  if (rename(replacement.text, name.text) != 0) return FromErrno();
  return Done(0);
}

OsResult SyncFolder(const HostPath& name) {
  const std::size_t slashAt = name.view().rfind('/');
  HostPath folder;
  AppendToPath(folder, slashAt == std::string_view::npos ? std::string_view(".")
                                                         : name.view().substr(0, std::max<std::size_t>(slashAt, 1)));
  int handle;
  do {
    handle = open(folder.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return FromErrno();
  OsResult synced = Done(0);
  while (fsync(handle) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync a folder so keeps its entries as it does.
    if (errno != EINVAL && errno != EROFS && errno != EOPNOTSUPP) synced = FromErrno();
    break;
  }
  close(handle);
  return synced;
}

OsResult RemoveFile(const HostPath& name) {
  for (;;) {
    if (unlink(name.text) == 0) return Done(0);
    if (errno != EINTR) return FromErrno();
  }
}

bool NameIsMissing(const HostPath& name) {
  struct stat st;
  return lstat(name.text, &st) != 0 && errno == ENOENT;
}

const char directorySeparator = '/';

bool NamesTakeDrives() { return false; }

bool ListDirectory(const char* directory, DirectoryEntryTaker take, void* context) {
  DIR* listing = opendir(directory);
  if (listing == nullptr) return false;
  while (const dirent* entry = readdir(listing)) take(context, entry->d_name);
  closedir(listing);
  return true;
}

void PrepareFileServices() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace typestik
