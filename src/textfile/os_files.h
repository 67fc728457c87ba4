// The operating system's file services: the one place where the file subsystem calls the system.
//
// The file table, the line reader and the line writer ask for nothing else. Each service reports
// what the system said: a result, or a failure as its errno value, which the callers turn into an
// error number through the SystemFailureTable (system_failures.h) and raise. The services raise
// nothing themselves, because their callers must be able to tell failures apart first: a missing
// file from any other, and a write that stored only part of gathered output from one that stored
// nothing (output_gather.h).
//
// A signal that interrupts a call (EINTR) is not a failure: the call is made again.
//
// A test seam lets any service fail with any errno, or a write store fewer bytes, at its Nth use,
// and lets reads and writes of regular files fail by file offset: a read failure at an offset and
// a disk that is full from an offset on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace typestik {

using OsHandle = int;
inline constexpr OsHandle noHandle = -1;

// A failure as the system reports it: its errno value. 0 is no failure.
using OsFailure = int;

struct OsResult {
  std::int64_t value = 0;  // a handle, a count of bytes, or a yes (1) / no (0)
  OsFailure failure = 0;
  bool ok() const noexcept { return failure == 0; }
};

// A name in the form that this host's file system takes: UTF-8, '/' between directories,
// NUL-terminated. Long enough for every prepared name: 255 bytes of at most 3 UTF-8 bytes each,
// with room for the suffix of a replacement file.
struct HostPath {
  static constexpr std::size_t capacity = 1024;
  char text[capacity] = {};
  std::size_t length = 0;
  std::string_view view() const noexcept { return {text, length}; }
};

enum class FileAccess { Reading, Writing };

// The file that a name stands for, told apart by device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits, set-id and sticky bits included
  bool regularFile = false;
};

// --- Name matching

// The name with each component matched to the directory's entries: where no entry has the exact
// name, an entry whose name differs only in the case of ASCII letters is taken instead (of
// several such, the first in byte order). Components that match nothing stay as they are.
void MatchFileName(const HostPath& name, HostPath& matched);

// --- The services

// Readies the process for the services, once, before the first of them: a file-size limit and a
// pipe with no reader must reach a write as its failure, not end the process.
void PrepareFileServices();

// Opens the existing file of that name, positioned at offset 0; never creates one. A missing file
// is ENOENT, and only that: when a directory of the path is missing the failure is ENOTDIR, the
// same kind as a path that runs through a file.
OsResult OpenExistingFile(const HostPath& name, FileAccess access);

// Creates a new, empty, ordinary file of that name, open for writing. A missing directory of the
// path is ENOTDIR.
OsResult CreateFile(const HostPath& name);

OsResult SetFilePosition(OsHandle handle, std::uint64_t offset);

// The file ends at the current position.
OsResult CutFile(OsHandle handle);

// At most `room` bytes from the current position; 0 read means the end of the file.
OsResult ReadBytes(OsHandle handle, void* into, std::size_t room);

// At most `room` bytes from `offset`, without moving the current position.
OsResult ReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset);

// One write call: the count is the number of bytes stored, possibly fewer than given.
OsResult WriteBytes(OsHandle handle, const void* bytes, std::size_t count);

// One write call of the spans' bytes one after the other, as WriteBytes of them joined would be.
struct ByteSpan {
  const void* bytes = nullptr;
  std::size_t count = 0;
};
inline constexpr int mostSpansWrittenAtOnce = 16;
OsResult WriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount);

OsResult CloseHandle(OsHandle handle);

// Yes for a character device, a FIFO or a socket: anything that is read as a stream rather than
// as the bytes of a file.
OsResult IsCharacterDevice(OsHandle handle);

// Lets the device pass every byte unchanged.
OsResult SetRawTransfer(OsHandle handle);

// --- For the new catalog when it is the source catalog itself

OsResult IdentifyHandle(OsHandle handle, FileIdentity& identity);
// The file the name leads to, following symbolic links.
OsResult IdentifyName(const HostPath& name, FileIdentity& identity);
// A new file beside `name` (same directory, a name of its own that no file has), open for
// writing, with exactly the permission bits given; its name goes to `replacementName`.
OsResult CreateReplacementFile(const HostPath& name, std::uint32_t permissions,
                               HostPath& replacementName);
// The file's bytes are on the medium.
OsResult SyncFile(OsHandle handle);
// `replacement` takes the place of `name` in one step.
OsResult ReplaceFile(const HostPath& replacement, const HostPath& name);
OsResult RemoveFile(const HostPath& name);

// --- Test seam

enum class OsCall : std::uint8_t {
  OpenExisting,
  Create,
  SetPosition,
  Cut,
  Read,  // ReadBytes and ReadBytesAt
  Write,
  Close,
  CharacterDeviceTest,
  RawTransfer,
  Identify,  // IdentifyHandle and IdentifyName
  CreateReplacement,
  Sync,
  Replace,
  Remove,
};
inline constexpr int osCallKinds = 14;

// The use-th call of that kind from now on (1 is the next) fails with `failure` without reaching
// the system.
void PlanOsFailure(OsCall call, std::uint64_t use, OsFailure failure);
// The use-th write from now on stores at most `stored` bytes.
void PlanShortWrite(std::uint64_t use, std::size_t stored);
// Every read of a regular file whose range covers `offset` fails with EIO. With `partial`, a read
// that starts below the offset gives the bytes before it, as a disk does before a bad sector, and
// only a read that starts at the offset fails.
void PlanReadFailureAt(std::uint64_t offset, bool partial = false);
// A regular file cannot grow past `offset`: a write stores only the bytes below it and reports the
// short count, and a write that starts at or beyond it fails with ENOSPC.
void PlanDiskFullAt(std::uint64_t offset);
// No planned failures any more, and every count of uses back to 0.
void ClearOsFaults();
// Calls of that kind since the last ClearOsFaults, planned failures included.
std::uint64_t OsCallCount(OsCall call);
// The size asked for by the most recent read.
std::size_t LastReadRoom();

}  // namespace typestik
