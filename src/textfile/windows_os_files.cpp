// The file services on Windows. PLACEHOLDER of the build skeleton: every service fails, until the
// Win32 services are written under the shared fault seam.
#include "textfile/os_files.h"

namespace typestik {
namespace {
// Neither Windows table lists 120, so SystemFailureError turns it into PathFileAccessError, for a
// write as for any other call.
constexpr OsFailure notYet = 120;  // ERROR_CALL_NOT_IMPLEMENTED
// The one result that the services below share: a count or value of 0 beside the failure, so
// callers must look at the failure before they use the 0.
OsResult NotYet() { return OsResult{0, notYet}; }
}  // namespace

void PrepareFileServices() {}
// Cannot report a failure, so it hands the name back unchanged and the caller still has a path to
// go on with.
void MatchFileName(const HostPath& name, HostPath& matched) { matched = name; }
OsResult OpenExistingFile(const HostPath&, FileAccess) { return NotYet(); }
OsResult CreateFile(const HostPath&) { return NotYet(); }
OsResult SetFilePosition(OsHandle, std::uint64_t) { return NotYet(); }
OsResult CutFile(OsHandle) { return NotYet(); }
OsResult ReadBytes(OsHandle, void*, std::size_t) { return NotYet(); }
OsResult ReadBytesAt(OsHandle, void*, std::size_t, std::uint64_t) { return NotYet(); }
OsResult WriteBytes(OsHandle, const void*, std::size_t) { return NotYet(); }
OsResult WriteSpans(OsHandle, const ByteSpan*, int) { return NotYet(); }
OsResult CloseHandle(OsHandle) { return NotYet(); }
OsResult IsCharacterDevice(OsHandle) { return NotYet(); }
OsResult SetRawTransfer(OsHandle) { return NotYet(); }
// The identity is left untouched, here and in IdentifyName, so it holds nothing new after the
// call.
OsResult IdentifyHandle(OsHandle, FileIdentity&) { return NotYet(); }
OsResult IdentifyName(const HostPath&, FileIdentity&) { return NotYet(); }
OsResult CreateReplacementFile(const HostPath&, std::uint32_t, HostPath&) { return NotYet(); }
OsResult SyncFile(OsHandle) { return NotYet(); }
OsResult ReplaceFile(const HostPath&, const HostPath&) { return NotYet(); }
OsResult RemoveFile(const HostPath&) { return NotYet(); }
// The planned faults are dropped and the counters below stay at 0, whatever calls were made
// before.
void PlanOsFailure(OsCall, std::uint64_t, OsFailure) {}
void PlanShortWrite(std::uint64_t, std::size_t) {}
void PlanReadFailureAt(std::uint64_t, bool) {}
void PlanDiskFullAt(std::uint64_t) {}
void ClearOsFaults() {}
std::uint64_t OsCallCount(OsCall) { return 0; }
std::size_t LastReadRoom() { return 0; }

}  // namespace typestik
