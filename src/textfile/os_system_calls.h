// The system calls beneath the OS file services: what one operating system provides, and nothing
// else. posix/os_files.cpp implements them for POSIX, windows/os_files.cpp for Windows; the build
// picks one, and everything above them is shared.
//
// Each call does what the service of the same name in os_files.h says, with the same results and
// failures (the system's own failure values, which system_failures.h turns into error numbers),
// but without the test seam (os_fault_seam.h), which makes the services out of these calls. A
// call that a signal interrupts is made again. The declarations after the services' are the ones
// that only the seam and the name matching (file_names.h) use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textfile/os_files.h"

namespace typestik::os {

OsResult OpenExistingFile(const HostPath& name, FileAccess access);
OsResult OpenStandardStream(FileAccess access);
OsResult CreateFile(const HostPath& name);
OsResult SetFilePosition(OsHandle handle, std::uint64_t offset);
OsResult CutFile(OsHandle handle);
OsResult ReadBytes(OsHandle handle, void* into, std::size_t room);
OsResult WaitForInput(OsHandle handle, bool wait);
OsResult ReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset);
OsResult WriteBytes(OsHandle handle, const void* bytes, std::size_t count);
// At most mostSpansWrittenAtOnce spans, each written whole.
OsResult WriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount);
OsResult CloseHandle(OsHandle handle);
OsResult LockFile(OsHandle handle);
OsResult SetRawTransfer(OsHandle handle);
OsResult IdentifyHandle(OsHandle handle, FileIdentity& identity);
OsResult IdentifyName(const HostPath& name, FileIdentity& identity);
OsResult CreateReplacementFile(const HostPath& name, std::uint32_t permissions,
                               HostPath& replacementName);
OsResult SyncFile(OsHandle handle);
unsigned UsableProcessors() noexcept;
void KeepSignalsOffThisThread() noexcept;
OsResult ReplaceFile(const HostPath& replacement, const HostPath& name);
OsResult SyncFolder(const HostPath& name);
OsResult RemoveFile(const HostPath& name);

// The failures of the medium that the seam's planned faults report: a read of a bad spot, and a
// write to a disk that is full.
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

}  // namespace typestik::os
