// The host's own OS file services, as the fault seam (os_fault_seam.h) reaches them beneath it.
//
// The test build links a copy of the host's services (posix/os_files.cpp or windows/os_files.cpp)
// in which each service that the seam stands in for is renamed from Name to RealName
// (rename_os_services.cmake); the seam defines the services under their own names and calls
// these. The list of renamed services, typestik_seamed_os_services in CMakeLists.txt, names the
// same services as this header, and a mismatch fails the link: a service the seam defines but the
// list leaves out is defined twice, and one the list names but the seam does not define is
// missing. A new service of os_files.h reaches the tests unseamed until both name it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textfile/os_files.h"

namespace typestik {

OsResult RealOpenExistingFile(const HostPath& name, FileAccess access);
OsResult RealOpenStandardStream(FileAccess access);
OsResult RealCreateFile(const HostPath& name);
OsResult RealSetFilePosition(OsHandle handle, std::uint64_t offset);
OsResult RealCutFile(OsHandle handle);
OsResult RealReadBytes(OsHandle handle, void* into, std::size_t room);
OsResult RealReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset);
OsResult RealWriteBytes(OsHandle handle, const void* bytes, std::size_t count);
OsResult RealWriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount);
OsResult RealCloseHandle(OsHandle handle);
OsResult RealLockFile(OsHandle handle);
OsResult RealIsCharacterDevice(OsHandle handle);
OsResult RealSetRawTransfer(OsHandle handle);
OsResult RealIdentifyHandle(OsHandle handle, FileIdentity& identity);
OsResult RealIdentifyName(const HostPath& name, FileIdentity& identity);
OsResult RealCreateReplacementFile(const HostPath& name, std::uint32_t permissions,
                                   HostPath& replacementName);
OsResult RealSyncFile(OsHandle handle);
OsResult RealReplaceFile(const HostPath& replacement, const HostPath& name);
OsResult RealSyncFolder(const HostPath& name);
OsResult RealRemoveFile(const HostPath& name);

}  // namespace typestik
