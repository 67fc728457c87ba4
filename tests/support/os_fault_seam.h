// The fault seam of the OS file services, linked into the tests and fuzz targets only: a layer
// over the host's own services (real_os_files.h) under the services' names, so that the file
// table, the line reader and the fast layer reach it in place of the system. Every service counts
// its uses here and fails as planned before it reaches the host's service; the reader and writer
// threads of the fast layer take turns at it. A target asks for it with
// typestik_use_os_fault_seam() (tests/support/CMakeLists.txt); the program never links it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textfile/os_files.h"

namespace typestik {

enum class OsCall : std::uint8_t {
  OpenExisting,
  Create,
  SetPosition,
  Cut,
  Read,  // ReadBytes and ReadBytesAt
  Write,  // WriteBytes and WriteSpans
  Close,
  CharacterDeviceTest,
  RawTransfer,
  Identify,  // IdentifyHandle and IdentifyName
  CreateReplacement,
  Sync,
  Replace,
  Remove,
  Lock,
  FolderSync,
};
inline constexpr int osCallKinds = 16;

// The service a kind of call stands for, as tests name it.
constexpr const char* OsCallName(OsCall call) {
  switch (call) {
    case OsCall::OpenExisting:
      return "OpenExistingFile";
    case OsCall::Create:
      return "CreateFile";
    case OsCall::SetPosition:
      return "SetFilePosition";
    case OsCall::Cut:
      return "CutFile";
    case OsCall::Read:
      return "ReadBytes";
    case OsCall::Write:
      return "WriteBytes";
    case OsCall::Close:
      return "CloseHandle";
    case OsCall::CharacterDeviceTest:
      return "IsCharacterDevice";
    case OsCall::RawTransfer:
      return "SetRawTransfer";
    case OsCall::Identify:
      return "Identify";
    case OsCall::CreateReplacement:
      return "CreateReplacementFile";
    case OsCall::Sync:
      return "SyncFile";
    case OsCall::Replace:
      return "ReplaceFile";
    case OsCall::Remove:
      return "RemoveFile";
    case OsCall::Lock:
      return "LockFile";
    case OsCall::FolderSync:
      return "SyncFolder";
  }
  return "?";
}

// The use-th call of that kind from now on (1 is the next) fails with `failure` without reaching
// the system.
void PlanOsFailure(OsCall call, std::uint64_t use, OsFailure failure);
// The use-th write from now on stores at most `stored` bytes.
void PlanShortWrite(std::uint64_t use, std::size_t stored);
// Every read of a regular file whose range covers `offset` fails with a media failure (EIO on
// POSIX: mediaErrorFailure of os_files.h). With `partial`, a read that starts below the offset
// gives the bytes before it, as a disk does before a bad sector, and only a read that starts at
// the offset fails.
void PlanReadFailureAt(std::uint64_t offset, bool partial = false);
// A regular file cannot grow past `offset`: a write stores only the bytes below it and reports the
// short count, and a write that starts at or beyond it fails as on a full disk (ENOSPC on POSIX).
void PlanDiskFullAt(std::uint64_t offset);
// No planned failures any more, and every count of uses back to 0.
void ClearOsFaults();
// Calls of that kind since the last ClearOsFaults, planned failures included.
std::uint64_t OsCallCount(OsCall call);
// Calls of that kind since the last ClearOsFaults made on other threads than the one that called
// it: by the reader and writer threads of the fast layer.
std::uint64_t OsCallCountOffThisThread(OsCall call);
// The size asked for by the most recent read.
std::size_t LastReadRoom();

}  // namespace typestik
