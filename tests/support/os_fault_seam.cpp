#include "support/os_fault_seam.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <thread>

#include "support/real_os_files.h"

namespace typestik {
namespace {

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
  // The thread that cleared the state, and the calls made on the others.
  std::thread::id clearedBy = std::this_thread::get_id();
  std::array<std::uint64_t, osCallKinds> countsOffThatThread{};
};

FaultState faults;

// The reader and writer threads of the fast layer call the services too: every look at the seam's
// state is made under this lock, so that the threads take turns there.
std::mutex faultsLock;

// Counts one use of `call` and gives the fault planned for it, if any. The lock is held.
const PlannedFault* CountUseHeld(OsCall call) {
  const std::uint64_t use = ++faults.counts[static_cast<int>(call)];
  if (std::this_thread::get_id() != faults.clearedBy) {
    ++faults.countsOffThatThread[static_cast<int>(call)];
  }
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
  const OsResult kind = KindOfHandle(handle);
  return kind.ok() && kind.value == static_cast<std::int64_t>(HandleKind::RegularFile);
}

// The offset a read or write without one of its own starts at; asked only while an offset fault
// is planned.
std::uint64_t CurrentOffset(OsHandle handle) {
  const OsResult at = FilePosition(handle);
  return at.ok() ? static_cast<std::uint64_t>(at.value) : 0;
}

OsResult Failed(OsFailure failure) { return OsResult{0, failure}; }
OsResult Done(std::int64_t value) { return OsResult{value, 0}; }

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
  return mediaErrorFailure;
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
    if (at >= faults.diskFullOffset) return Failed(diskFullFailure);
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, faults.diskFullOffset - at));
  }
  return std::nullopt;
}

}  // namespace

// --- The services: the seam, then the host's own service

OsResult OpenExistingFile(const HostPath& name, FileAccess access) {
  if (const auto fault = CountUse(OsCall::OpenExisting)) return Failed(fault->failure);
  return RealOpenExistingFile(name, access);
}

OsResult OpenStandardStream(FileAccess access) {
  if (const auto fault = CountUse(OsCall::OpenExisting)) return Failed(fault->failure);
  return RealOpenStandardStream(access);
}

OsResult CreateFile(const HostPath& name) {
  if (const auto fault = CountUse(OsCall::Create)) return Failed(fault->failure);
  return RealCreateFile(name);
}

OsResult SetFilePosition(OsHandle handle, std::uint64_t offset) {
  if (const auto fault = CountUse(OsCall::SetPosition)) return Failed(fault->failure);
  return RealSetFilePosition(handle, offset);
}

OsResult CutFile(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::Cut)) return Failed(fault->failure);
  return RealCutFile(handle);
}

OsResult ReadBytes(OsHandle handle, void* into, std::size_t room) {
  if (const std::optional<OsResult> fault = ReadFault(handle, room, nullptr)) return *fault;
  return RealReadBytes(handle, into, room);
}

OsResult ReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset) {
  if (const std::optional<OsResult> fault = ReadFault(handle, room, &offset)) return *fault;
  return RealReadBytesAt(handle, into, room, offset);
}

OsResult WriteBytes(OsHandle handle, const void* bytes, std::size_t count) {
  if (const std::optional<OsResult> fault = WriteFault(handle, count)) return *fault;
  return RealWriteBytes(handle, bytes, count);
}

OsResult WriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount) {
  std::size_t count = 0;
  for (int i = 0; i < spanCount; ++i) count += spans[i].count;
  if (const std::optional<OsResult> fault = WriteFault(handle, count)) return *fault;
  // The seam may have left fewer bytes to store: the spans are cut to them.
  std::array<ByteSpan, mostSpansWrittenAtOnce> cut;
  int used = 0;
  for (std::size_t left = count; used < std::min(spanCount, mostSpansWrittenAtOnce) && left > 0;
       ++used) {
    const std::size_t part = std::min(spans[used].count, left);
    cut[static_cast<std::size_t>(used)] = {spans[used].bytes, part};
    left -= part;
  }
  return RealWriteSpans(handle, cut.data(), used);
}

OsResult CloseHandle(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::Close)) {
    (void)RealCloseHandle(handle);  // the handle is released all the same, as after a real failure
    return Failed(fault->failure);
  }
  return RealCloseHandle(handle);
}

OsResult LockFile(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::Lock)) return Failed(fault->failure);
  return RealLockFile(handle);
}

OsResult IsCharacterDevice(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::CharacterDeviceTest)) return Failed(fault->failure);
  return RealIsCharacterDevice(handle);
}

OsResult SetRawTransfer(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::RawTransfer)) return Failed(fault->failure);
  return RealSetRawTransfer(handle);
}

OsResult IdentifyHandle(OsHandle handle, FileIdentity& identity) {
  if (const auto fault = CountUse(OsCall::Identify)) return Failed(fault->failure);
  return RealIdentifyHandle(handle, identity);
}

OsResult IdentifyName(const HostPath& name, FileIdentity& identity) {
  if (const auto fault = CountUse(OsCall::Identify)) return Failed(fault->failure);
  return RealIdentifyName(name, identity);
}

OsResult CreateReplacementFile(const HostPath& name, std::uint32_t permissions,
                               HostPath& replacementName) {
  if (const auto fault = CountUse(OsCall::CreateReplacement)) return Failed(fault->failure);
  return RealCreateReplacementFile(name, permissions, replacementName);
}

OsResult SyncFile(OsHandle handle) {
  if (const auto fault = CountUse(OsCall::Sync)) return Failed(fault->failure);
  return RealSyncFile(handle);
}

OsResult ReplaceFile(const HostPath& replacement, const HostPath& name) {
  if (const auto fault = CountUse(OsCall::Replace)) return Failed(fault->failure);
  return RealReplaceFile(replacement, name);
}

OsResult SyncFolder(const HostPath& name) {
  if (const auto fault = CountUse(OsCall::FolderSync)) return Failed(fault->failure);
  return RealSyncFolder(name);
}

OsResult RemoveFile(const HostPath& name) {
  if (const auto fault = CountUse(OsCall::Remove)) return Failed(fault->failure);
  return RealRemoveFile(name);
}

// --- Planning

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

std::uint64_t OsCallCountOffThisThread(OsCall call) {
  const std::lock_guard<std::mutex> hold(faultsLock);
  return faults.countsOffThatThread[static_cast<int>(call)];
}

std::size_t LastReadRoom() {
  const std::lock_guard<std::mutex> hold(faultsLock);
  return faults.lastReadRoom;
}

}  // namespace typestik
