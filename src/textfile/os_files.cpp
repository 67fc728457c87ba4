#include "textfile/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace typestik {
namespace {

// --- Test seam state

struct PlannedFault {
  OsCall call = OsCall::OpenExisting;
  std::uint64_t use = 0;  // absolute: the count of that call at which it strikes
  OsFailure failure = 0;
  bool shortWrite = false;
  std::size_t stored = 0;
};

constexpr int maxPlannedFaults = 32;

struct FaultState {
  std::array<std::uint64_t, osCallKinds> counts{};
  std::array<PlannedFault, maxPlannedFaults> planned{};
  int plannedCount = 0;
  bool readFailureArmed = false;
  bool readFailurePartial = false;
  std::uint64_t readFailureOffset = 0;
  bool diskFullArmed = false;
  std::uint64_t diskFullOffset = 0;
  std::size_t lastReadRoom = 0;
};

FaultState faults;

// The reader and writer threads of the fast layer call the services too: every look at the seam's
// state is made under this lock, so that the threads take turns there.
std::mutex faultsLock;

// Counts one use of `call` and gives the fault planned for it, if any. The lock is held.
const PlannedFault* CountUseHeld(OsCall call) {
  const std::uint64_t use = ++faults.counts[static_cast<int>(call)];
  for (int i = 0; i < faults.plannedCount; ++i) {
    if (faults.planned[i].call == call && faults.planned[i].use == use) return &faults.planned[i];
  }
  return nullptr;
}

// The same, taking the lock; the fault comes as a copy, since the plan may change once the lock
// is given back.
std::optional<PlannedFault> CountUse(OsCall call) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  const PlannedFault* fault = CountUseHeld(call);
  return fault != nullptr ? std::optional<PlannedFault>(*fault) : std::nullopt;
}

// The lock is held.
void Plan(const PlannedFault& fault) {
  if (faults.plannedCount < maxPlannedFaults) faults.planned[faults.plannedCount++] = fault;
}

bool IsRegularFile(OsHandle handle) {
  struct stat st;
  return fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

// The offset a read or write without one of its own starts at; asked only while an offset fault
// is planned.
std::uint64_t CurrentOffset(OsHandle handle) {
  const off_t at = lseek(handle, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

OsResult Failed(OsFailure failure) { return OsResult{0, failure}; }
OsResult Done(std::int64_t value) { return OsResult{value, 0}; }
OsResult FromErrno() { return Failed(errno != 0 ? errno : EIO); }

// Applies the planned read failure to a read of `room` bytes at `offset`: returns the failure, or
// shrinks `room` to the bytes before the bad offset.
OsFailure ApplyReadFault(OsHandle handle, std::uint64_t offset, std::size_t& room) {
  if (!faults.readFailureArmed || room == 0 || !IsRegularFile(handle)) return 0;
  const std::uint64_t bad = faults.readFailureOffset;
  if (bad < offset || bad - offset >= room) return 0;
  if (faults.readFailurePartial && bad > offset) {
    room = static_cast<std::size_t>(bad - offset);
    return 0;
  }
  return EIO;
}

// The seam's part of a read: its count, and a planned failure or fewer bytes to read.
std::optional<OsResult> ReadFault(OsHandle handle, std::size_t& room, const std::uint64_t* at) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  faults.lastReadRoom = room;
  if (const PlannedFault* fault = CountUseHeld(OsCall::Read)) return Failed(fault->failure);
  if (faults.readFailureArmed) {
    const std::uint64_t offset = at != nullptr ? *at : CurrentOffset(handle);
    if (const OsFailure failure = ApplyReadFault(handle, offset, room)) return Failed(failure);
  }
  return std::nullopt;
}

// The seam's part of a write: its count, and a planned failure or fewer bytes to store.
std::optional<OsResult> WriteFault(OsHandle handle, std::size_t& count) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  if (const PlannedFault* fault = CountUseHeld(OsCall::Write)) {
    if (!fault->shortWrite) return Failed(fault->failure);
    count = std::min(count, fault->stored);
    if (count == 0) return Done(0);
  }
  if (faults.diskFullArmed && count > 0 && IsRegularFile(handle)) {
    const std::uint64_t at = CurrentOffset(handle);
    if (at >= faults.diskFullOffset) return Failed(ENOSPC);
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, faults.diskFullOffset - at));
  }
  return std::nullopt;
}

OsResult ReadInto(OsHandle handle, void* into, std::size_t room, const std::uint64_t* at) {
  if (const std::optional<OsResult> fault = ReadFault(handle, room, at)) return *fault;
  for (;;) {
    const ssize_t got = at != nullptr ? pread(handle, into, room, static_cast<off_t>(*at))
                                      : read(handle, into, room);
    if (got >= 0) return Done(got);
    if (errno != EINTR) return FromErrno();
  }
}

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

bool SameIgnoringAsciiCase(std::string_view a, const char* b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (y == '\0') return false;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return b[a.size()] == '\0';
}

void Append(HostPath& path, std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), HostPath::capacity - 1 - path.length);
  std::memcpy(path.text + path.length, bytes.data(), n);
  path.length += n;
  path.text[path.length] = '\0';
}

// Replaces the last `component.size()` bytes of `matched` by the name of the entry of its
// directory that matches the component without regard to ASCII case, when there is one.
void MatchComponentIgnoringCase(HostPath& matched, std::string_view component) {
  const std::size_t directoryLength = matched.length - component.size();
  const char kept = matched.text[directoryLength];
  matched.text[directoryLength] = '\0';
  DIR* directory = opendir(directoryLength == 0 ? "." : matched.text);
  matched.text[directoryLength] = kept;
  if (directory == nullptr) return;
  // Of several candidates ("new.orv" and "New.Orv") the first in byte order is taken, so that
  // the choice does not depend on the order in which the directory lists them.
  bool found = false;
  char best[256] = {};
  while (const dirent* entry = readdir(directory)) {
    if (!SameIgnoringAsciiCase(component, entry->d_name)) continue;
    if (!found || std::strcmp(entry->d_name, best) < 0) {
      std::memcpy(best, entry->d_name, component.size() + 1);
      found = true;
    }
  }
  closedir(directory);
  if (found) std::memcpy(matched.text + directoryLength, best, component.size());
}

}  // namespace

void PrepareFileServices() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void MatchFileName(const HostPath& name, HostPath& matched) {
  matched.length = 0;
  matched.text[0] = '\0';
  std::size_t i = 0;
  while (i < name.length) {
    if (name.text[i] == '/') {
      Append(matched, "/");
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.length && name.text[end] != '/') ++end;
    const std::string_view component(name.text + i, end - i);
    Append(matched, component);
    i = end;
    if (component == "." || component == "..") continue;
    struct stat st;
    if (lstat(matched.text, &st) == 0 || errno != ENOENT) continue;  // the exact name wins
    MatchComponentIgnoringCase(matched, component);
  }
}

OsResult OpenExistingFile(const HostPath& name, FileAccess access) {
  if (const auto fault = CountUse(OsCall::OpenExisting)) return Failed(fault->failure);
  const int flags = (access == FileAccess::Reading ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    const int handle = open(name.text, flags);
    if (handle >= 0) return Done(handle);
    if (errno == EINTR) continue;
    if (errno == ENOENT && !DirectoryOfNameExists(name)) return Failed(ENOTDIR);
    return FromErrno();
  }
}

OsResult CreateFile(const HostPath& name) {
  if (const auto fault = CountUse(OsCall::Create)) return Failed(fault->failure);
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
  if (const auto fault = CountUse(OsCall::SetPosition)) return Failed(fault->failure);
  if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return FromErrno();
  return Done(0);
}

OsResult CutFile(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::Cut)) return Failed(fault->failure);
  const off_t at = lseek(handle, 0, SEEK_CUR);
  if (at < 0) return FromErrno();
  // A file that already ends there is left alone: on ext4, cutting a file to length 0 marks it
  // as replaced, and its close then waits to start writing all its new data to the disk.
  struct stat st;
  if (fstat(handle, &st) == 0 && st.st_size == at) return Done(0);
  for (;;) {
    if (ftruncate(handle, at) == 0) return Done(0);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult ReadBytes(OsHandle handle, void* into, std::size_t room) {
  return ReadInto(handle, into, room, nullptr);
}

OsResult ReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset) {
  return ReadInto(handle, into, room, &offset);
}

OsResult WriteBytes(OsHandle handle, const void* bytes, std::size_t count) {
  if (const std::optional<OsResult> fault = WriteFault(handle, count)) return *fault;
  for (;;) {
    const ssize_t stored = write(handle, bytes, count);
    if (stored >= 0) return Done(stored);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult WriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount) {
  std::size_t count = 0;
  for (int i = 0; i < spanCount; ++i) count += spans[i].count;
  if (const std::optional<OsResult> fault = WriteFault(handle, count)) return *fault;
  // The seam may have left fewer bytes to store: the spans are cut to them.
  std::array<iovec, mostSpansWrittenAtOnce> vector;
  int used = 0;
  for (std::size_t left = count; used < std::min(spanCount, mostSpansWrittenAtOnce) && left > 0;
       ++used) {
    const std::size_t part = std::min(spans[used].count, left);
    vector[static_cast<std::size_t>(used)] = {const_cast<void*>(spans[used].bytes), part};
    left -= part;
  }
  for (;;) {
    const ssize_t stored = writev(handle, vector.data(), used);
    if (stored >= 0) return Done(stored);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult CloseHandle(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::Close)) {
    close(handle);  // the handle is released all the same, as after a real failure
    return Failed(fault->failure);
  }
  // On Linux the handle is released even when close reports EINTR; calling again could close a
  // handle that another open has been given meanwhile.
  if (close(handle) != 0 && errno != EINTR) return FromErrno();
  return Done(0);
}

OsResult IsCharacterDevice(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::CharacterDeviceTest)) {
    return Failed(fault->failure);
  }
  struct stat st;
  if (fstat(handle, &st) != 0) return FromErrno();
  return Done(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? 1 : 0);
}

OsResult SetRawTransfer(OsHandle handle) {
  (void)handle;
  if (const auto fault = CountUse(OsCall::RawTransfer)) return Failed(fault->failure);
  // Character devices, FIFOs and sockets already pass every byte unchanged here. A terminal is
  // the one kind with a translating mode, and its settings belong to whoever holds it (the
  // console, for the program's own terminal): changing them from here would outlive the program.
  return Done(0);
}

OsResult IdentifyHandle(OsHandle handle, FileIdentity& identity) {
  if (const auto fault = CountUse(OsCall::Identify)) return Failed(fault->failure);
  struct stat st;
  if (fstat(handle, &st) != 0) return FromErrno();
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::uint32_t>(st.st_mode & 07777), S_ISREG(st.st_mode)};
  return Done(0);
}

OsResult IdentifyName(const HostPath& name, FileIdentity& identity) {
  if (const auto fault = CountUse(OsCall::Identify)) return Failed(fault->failure);
  struct stat st;
  if (stat(name.text, &st) != 0) return FromErrno();
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::uint32_t>(st.st_mode & 07777), S_ISREG(st.st_mode)};
  return Done(0);
}

OsResult CreateReplacementFile(const HostPath& name, std::uint32_t permissions,
                               HostPath& replacementName) {
  if (const auto fault = CountUse(OsCall::CreateReplacement)) {
    return Failed(fault->failure);
  }
  static constexpr std::string_view suffix = ".XXXXXX";
  if (name.length + suffix.size() >= HostPath::capacity) return Failed(ENAMETOOLONG);
  replacementName.length = 0;
  Append(replacementName, name.view());
  Append(replacementName, suffix);
  const int handle = mkostemp(replacementName.text, O_CLOEXEC);
  if (handle < 0) {
    const OsFailure failure = errno == ENOENT ? ENOTDIR : errno;
    return Failed(failure);
  }
  if (fchmod(handle, static_cast<mode_t>(permissions)) != 0) {
    const OsFailure failure = errno;
    close(handle);
    unlink(replacementName.text);
    return Failed(failure);
  }
  return Done(handle);
}

OsResult SyncFile(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::Sync)) return Failed(fault->failure);
  for (;;) {
    if (fsync(handle) == 0) return Done(0);
    if (errno != EINTR) return FromErrno();
  }
}

OsResult ReplaceFile(const HostPath& replacement, const HostPath& name) {
  if (const auto fault = CountUse(OsCall::Replace)) return Failed(fault->failure);
  if (rename(replacement.text, name.text) != 0) return FromErrno();
  return Done(0);
}

OsResult RemoveFile(const HostPath& name) {
  if (const auto fault = CountUse(OsCall::Remove)) return Failed(fault->failure);
  if (unlink(name.text) != 0) return FromErrno();
  return Done(0);
}

// --- Test seam

void PlanOsFailure(OsCall call, std::uint64_t use, OsFailure failure) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  Plan({call, faults.counts[static_cast<int>(call)] + use, failure, false, 0});
}

void PlanShortWrite(std::uint64_t use, std::size_t stored) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  Plan({OsCall::Write, faults.counts[static_cast<int>(OsCall::Write)] + use, 0, true, stored});
}

void PlanReadFailureAt(std::uint64_t offset, bool partial) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  faults.readFailureArmed = true;
  faults.readFailurePartial = partial;
  faults.readFailureOffset = offset;
}

void PlanDiskFullAt(std::uint64_t offset) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  faults.diskFullArmed = true;
  faults.diskFullOffset = offset;
}

void ClearOsFaults() {
  const std::lock_guard<std::mutex> hold(faultsLock);
  faults = FaultState{};
}

std::uint64_t OsCallCount(OsCall call) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  return faults.counts[static_cast<int>(call)];
}

std::size_t LastReadRoom() {
  const std::lock_guard<std::mutex> hold(faultsLock);
  return faults.lastReadRoom;
}

}  // namespace typestik
