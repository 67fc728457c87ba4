// The operating system's file services: the one place where the file subsystem calls the system.
//
// The file table, the line reader and the line writer ask for nothing else. Each service reports
// what the system said: a result, or a failure as its errno value (on Windows its Windows error
// code), which the callers turn into an error number through the SystemFailureTable
// (system_failures.h) and raise. The services raise nothing themselves, because their callers
// must be able to tell failures apart first (MeaningOf): a missing file from any other, and a write that
// stored only part of gathered output from one that stored nothing (fast/output_gather.h).
//
// A signal that interrupts a call (EINTR) is not a failure: the call is made again.
//
// Each operating system provides its own implementation of the services (posix/os_files.cpp,
// windows/os_files.cpp); the build picks one, and everything above them is shared. The
// declarations after the services' are the ones that only the name matching (file_names.h) and
// the file table use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace typestik {

// An open file as the system calls know it: a file descriptor on POSIX, the value of a handle on a
// system whose handles are pointers.
using OsHandle = std::intptr_t;
inline constexpr OsHandle noHandle = -1;

// A failure as the system reports it: an errno value on POSIX, a Windows error code on Windows.
// 0 is no failure. The two hosts' numbers mean different things (11 is EAGAIN on one and
// ERROR_BAD_FORMAT on the other), so only each host's own code reads them: its failure table
// (system_failures.h) and MeaningOf below. Shared code asks MeaningOf.
using OsFailure = int;

// What the callers of the services do with a failure themselves, before (or instead of) raising
// the error number that the failure table gives it.
enum class FailureMeaning {
  Other,           // nothing of its own: raised through the failure table
  FileMissing,     // the name has no file: an input that cannot be opened, a file already removed
  NothingYet,      // a stream or device has nothing to read at the moment: wait, then read again
  StoppedWaiting,  // stoppedWhileWaiting: the program ends as a stop does
};

// Each host's own, beside its failure table.
FailureMeaning MeaningOf(OsFailure failure) noexcept;

// Not a failure of the system: a wait for a slow file or device (a FIFO with no one at its other
// end, a terminal) was ended by a stop request or a hangup. Each host gives it a value that none
// of its system calls reports, and MeaningOf tells it as StoppedWaiting.
extern const OsFailure stoppedWhileWaiting;

// The failure of LockFile when another process holds the lock: the system's own failure for a
// file in use (EBUSY on POSIX, ERROR_LOCK_VIOLATION on Windows), which maps to error 70.
extern const OsFailure lockedElsewhere;

struct OsResult {
  std::int64_t value = 0;  // a handle, a count of bytes, or a yes (1) / no (0)
  OsFailure failure = 0;
  // A write that stored fewer bytes than it was given: what the system said of the rest, where
  // it said something (a full disk, a reader gone). Not a failure of the call itself.
  OsFailure cutShortBy = 0;
  bool ok() const noexcept { return failure == 0; }
};

// A name in the form that this host's file system takes: UTF-8, its separator between directories,
// NUL-terminated. Long enough for every prepared name: 255 bytes of at most 3 UTF-8 bytes each,
// with room for the suffix of a replacement file.
struct HostPath {
  static constexpr std::size_t capacity = 1024;
  char text[capacity] = {};
  std::size_t length = 0;
  std::string_view view() const noexcept { return {text, length}; }
};

// Appends as many of the bytes as there is room for, keeping the text NUL-terminated.
inline void AppendToPath(HostPath& path, std::string_view bytes) noexcept {
  const std::size_t n = std::min(bytes.size(), HostPath::capacity - 1 - path.length);
  std::memcpy(path.text + path.length, bytes.data(), n);
  path.length += n;
  path.text[path.length] = '\0';
}

enum class FileAccess { Reading, Writing };

// The file that a name stands for, told apart by device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits, set-id and sticky bits included
  bool regularFile = false;
  std::uint64_t size = 0;  // bytes, for a regular file
};

// --- The services

// Readies the process for the services, once, before the first of them. On POSIX a file-size
// limit and a pipe with no reader reach a write as its failure instead of ending the process; on
// Windows a drive that is not ready is a failure rather than a question in a window, and a read
// that waits on a device ends when a stop arrives.
void PrepareFileServices();

// Opens the existing file of that name, positioned at offset 0; never creates one. A missing file
// is a failure that means FileMissing (ENOENT; ERROR_FILE_NOT_FOUND on Windows), and only that:
// when a directory of the path is missing the failure is the system's for a missing path (ENOTDIR,
// the same kind as a path that runs through a file; ERROR_PATH_NOT_FOUND). A file whose
// permission bits let nobody write it is read-only for every user, the superuser too: EACCES for
// Writing. An open that waits (a FIFO with no one at its other end) ends with stoppedWhileWaiting
// on a stop request. A FIFO, a socket or a device is opened without waiting in the system: a read
// that finds nothing there yet fails with a failure that means NothingYet (EAGAIN), and
// WaitForInput tells when there is something; a write waits as WriteBytes says.
OsResult OpenExistingFile(const HostPath& name, FileAccess access);

// A handle of the process's own standard input (Reading) or standard output (Writing), for the
// program to read or write and close as any other: the standard stream itself stays open. A
// FIFO, a socket or a device is then written, and read, as one that OpenExistingFile opened; a
// disk file from where its standard stream stands (at its end, where it appends).
OsResult OpenStandardStream(FileAccess access);

// Creates a new, empty, ordinary file of that name, open for writing. A missing directory of the
// path is the failure for a missing path, as for OpenExistingFile.
OsResult CreateFile(const HostPath& name);

OsResult SetFilePosition(OsHandle handle, std::uint64_t offset);

// The file ends at the current position.
OsResult CutFile(OsHandle handle);

// At most `room` bytes from the current position; 0 read means the end of the file.
OsResult ReadBytes(OsHandle handle, void* into, std::size_t room);

// Whether a read of the FIFO, socket or device would find something (or its end) now: yes (1) or
// no (0). With `wait`, waits until it would, and fails with stoppedWhileWaiting when a stop
// request or a hangup of the terminal comes first. (A FIFO that no writer has opened yet reads as
// at its end, but is not ready: its data is still to come.)
OsResult WaitForInput(OsHandle handle, bool wait);

// At most `room` bytes from `offset`, without moving the current position.
OsResult ReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset);

// The count is the number of bytes stored, possibly fewer than given: a disk file stores fewer
// when the medium takes no more. On POSIX a FIFO, a socket or a device opened by OpenExistingFile
// is written without waiting in the system: while it takes nothing (its reader has stopped
// reading) the write waits, and fails with stoppedWhileWaiting when a stop request or a hangup of
// the terminal comes first; otherwise it stores everything, as a write that waits in the system
// would, unless the other end goes away. Such a wait reads the terminal's keyboard for the stop
// key, so only the program's own thread writes these handles: they are never gathered for a
// writer thread.
OsResult WriteBytes(OsHandle handle, const void* bytes, std::size_t count);

// The spans' bytes one after the other, written as WriteBytes of them joined would be, in one
// write call where the file takes them all at once. At most mostSpansWrittenAtOnce spans.
struct ByteSpan {
  const void* bytes = nullptr;
  std::size_t count = 0;
};
inline constexpr int mostSpansWrittenAtOnce = 16;
OsResult WriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount);

OsResult CloseHandle(OsHandle handle);

// Locks the whole file, exclusively, for as long as the handle stays open: an advisory lock, which
// only programs that ask for one (typestik itself) meet, and which no read or write through
// another handle notices. Yes (1) when the file is locked now; no (0) when its file system keeps
// no such locks, and the file goes unlocked. A lock that another process holds is the failure
// `lockedElsewhere`; the call never waits for it.
OsResult LockFile(OsHandle handle);

// 1 for a character device, read one byte at a time; 2 for a FIFO or a socket, a stream that is
// read as a disk file is, but has nothing to position or cut; 0 for anything else.
inline constexpr std::int64_t characterDevice = 1;
inline constexpr std::int64_t pipeStream = 2;
OsResult IsCharacterDevice(OsHandle handle);

// The processors this process may run on: those of its affinity, no more than its share of
// processor time allows where the system limits it (a cgroup's quota on Linux). At least 1; it
// never fails.
unsigned UsableProcessors() noexcept;

// Keeps the signals that the program's handlers serve (stops, suspends, resizes) off the calling
// thread, a helper thread of the file layer, so that they always run on the program's own thread,
// beside the reads and writes of the terminal that they take part in. The faults a thread causes
// itself (a crash) still reach it. Called first thing on such a thread.
void KeepSignalsOffThisThread() noexcept;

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
// The entries of the folder that holds `name` are on the medium: a replacement made in it
// survives a power cut. A file system that has no such sync, or does it with every change, gives
// success.
OsResult SyncFolder(const HostPath& name);
OsResult RemoveFile(const HostPath& name);

// --- Beside the services

// The failures of the medium: a read of a bad spot, and a write to a disk that is full.
extern const OsFailure mediaErrorFailure;
extern const OsFailure diskFullFailure;

// What a handle is open on: the value of the result. A Stream is a character device; a Pipe a
// FIFO or a socket.
enum class HandleKind : std::int64_t { RegularFile, Stream, Other, Pipe };
OsResult KindOfHandle(OsHandle handle);

// The offset that a read or write without one of its own starts at.
OsResult FilePosition(OsHandle handle);

// True when the name has no entry in its directory (a symbolic link is an entry, wherever it
// points), false when it has one or cannot be looked up.
bool NameIsMissing(const HostPath& name);

// The separator of directories in a name that the system takes: '/' on POSIX, '\\' on Windows.
extern const char directorySeparator;

// Whether a name may begin with a drive ("A:"); on a host without drives such a name is refused.
bool NamesTakeDrives();

// Gives each entry name of the directory to `take`; false when the directory cannot be read.
using DirectoryEntryTaker = void (*)(void* context, const char* entryName);
bool ListDirectory(const char* directory, DirectoryEntryTaker take, void* context);

}  // namespace typestik
