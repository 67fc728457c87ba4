#include "textfile/file_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "core/exit_stack.h"
#include "core/termination.h"
#include "textfile/fast/output_gather.h"
#include "textfile/fast/read_ahead.h"
#include "textfile/file_entry.h"
#include "textfile/file_names.h"
#include "textfile/gathered_output.h"
#include "textfile/os_files.h"
#include "textfile/system_failures.h"

namespace typestik {

struct ReplacementFile {
  HostPath name;       // the new catalog's name, as matched in its directory
  HostPath temporary;  // the file written instead, beside it
  FileNumber source = 0;
  bool sourceAtEnd = false;
  bool inPlace = false;  // the new catalog has replaced the source under its name
  // A failure to put the new catalog in place is a failure to write it, raised as the opening's.
  std::uint32_t openLocation = 0;
  TrapLabel openTrapTarget = noTrapTarget;
};

FileEntry* fileTable = nullptr;
InputProgress inputProgress;
std::array<FileEntry*, indexedFileNumbers> entryByNumber{};

FileEntry* FindUnindexedFileEntry(FileNumber number) noexcept {
  FileEntry* entry = fileTable;
  while (entry != nullptr && entry->number != number) entry = entry->older;
  return entry;
}

namespace {

// The replacement file being written, removed by a signal that ends the process: a crash during
// a pass over a source that is NEW.ORV leaves no temporary file beside it. Only one catalog is
// ever written, so one name is kept; the signal handler reads it, so it is set before it is armed.
HostPath temporaryAtCrash;
std::atomic<bool> temporaryArmed{false};

// What the end of the program could not do, for a caller that tells it (the script mode).
bool outputFailedAtEnd = false;
OsFailure outputFailureAtEnd = 0;  // what the system said of it, 0 for nothing
HostPath temporaryLeft;
int temporaryLeftFailure = 0;

// Removes a replacement file that is not to take the new catalog's place. One that cannot be
// removed is remembered, to be named.
void RemoveTemporary(const HostPath& temporary) noexcept {
  const OsResult removed = RemoveFile(temporary);
  if (removed.ok() || MeaningOf(removed.failure) == FailureMeaning::FileMissing) return;
  temporaryLeft = temporary;
  temporaryLeftFailure = removed.failure;
}

void RemoveTemporaryAtCrash() noexcept {
  if (temporaryArmed.exchange(false)) (void)RemoveFile(temporaryAtCrash);
}

// A way out other than the end of the program (a crash, a fatal signal, exit(), a closed console
// window) removes a replacement file that has not taken its place yet.
constexpr ExitStep temporaryExitStep{.urgent = &RemoveTemporaryAtCrash};

void ArmTemporaryRemoval(const HostPath& temporary) noexcept {
  temporaryArmed.store(false);
  temporaryAtCrash = temporary;
  PushExitStep(temporaryExitStep);
  temporaryArmed.store(true);
}

void DisarmTemporaryRemoval() noexcept {
  temporaryArmed.store(false);
  DropExitStep(temporaryExitStep);
}
FastLayerSizes fastSizes;

// The threads of the threaded layer, planned from the processors the process may use. A thread
// helps only with a processor of its own; without one, every load or buffer handed to it is a
// switch of the processor that the program's thread needs, for nothing. With one processor no
// thread is started: the loads are still made into a ring and their CRs marked, on the program's
// thread, and the output is written from there.
struct ThreadPlan {
  bool reader = false;  // for a disk file open for Input
  bool writer = false;  // for one open for Output
};

ThreadPlan PlanThreads() noexcept {
  const unsigned processors =
      fastSizes.processors != 0 ? fastSizes.processors : UsableProcessors();
  if (processors >= 3) return {true, true};
  // With two, the writer alone: the program's thread makes its own loads, which are copies out
  // of the page cache as fast as the reader's, and never waits for one (a reader there made the
  // pass twice as slow as the writer alone, 0.45 s against 0.23 s for 1 GB).
  if (processors == 2) return {false, true};
  return {};
}

// No thread of the entry may still be using the handle when it is synced or closed.
void StopThreads(FileEntry* entry) noexcept {
  FreeReadAhead(entry->readAhead);
  entry->readAhead = nullptr;
  StopWriter(entry->pending);
}

void FreeEntry(FileEntry* entry) noexcept {
  StopThreads(entry);
  delete[] entry->loadArea;
  FreePendingOutput(entry->pending);
  delete entry->replacement;
  delete entry;
}

// Owns an entry while it is being opened. An error raised on the way unwinds through it, and
// whatever had been opened is closed again, a replacement file removed: the table stays as it was.
struct EntryInMaking {
  FileEntry* entry = new (std::nothrow) FileEntry;
  EntryInMaking() = default;
  EntryInMaking(const EntryInMaking&) = delete;
  EntryInMaking& operator=(const EntryInMaking&) = delete;
  ~EntryInMaking() {
    if (entry == nullptr) return;
    StopThreads(entry);
    if (entry->handle != noHandle) CloseHandle(entry->handle);
    if (entry->replacement != nullptr) {
      RemoveTemporary(entry->replacement->temporary);
      DisarmTemporaryRemoval();
    }
    FreeEntry(entry);
  }
  FileEntry* Release() noexcept {
    FileEntry* done = entry;
    entry = nullptr;
    return done;
  }
};

void Unlink(FileEntry* entry) noexcept {
  if (IsIndexedFileNumber(entry->number)) {
    entryByNumber[static_cast<std::size_t>(entry->number)] = nullptr;
  }
  for (FileEntry** link = &fileTable; *link != nullptr; link = &(*link)->older) {
    if (*link == entry) {
      *link = entry->older;
      return;
    }
  }
}

const DeviceName* MatchDeviceName(const PreparedName& name) noexcept {
  if (name.length < 5) return nullptr;
  const std::string_view head = name.view().substr(0, 5);
  for (const DeviceName& device : deviceNameTable) {
    if (device.name == head) return &device;
  }
  return nullptr;
}

void OpenNamedDevice(FileEntry& entry, const DeviceName& device) {
  const DeviceDirection direction = entry.mode == FileMode::Input ? device.input : device.output;
  // This host drives no serial ports: each COM name is a unit that the machine does not have.
  if (direction == DeviceDirection::SerialPort) RaiseError(ErrorNumber::DeviceUnavailable);
  if (direction == DeviceDirection::Refused) RaiseError(ErrorNumber::WrongFileMode);
  entry.kind = device.kind;
}

void NameForSystem(const PreparedName& prepared, HostPath& matched) {
  HostPath host;
  HostFileName(prepared, host);
  MatchFileName(host, matched);
}

void Check(const OsResult& result) {
  if (!result.ok()) RaiseSystemFailure(result.failure);
}

void DetermineKind(FileEntry& entry) {
  const OsResult device = IsCharacterDevice(entry.handle);
  Check(device);
  entry.kind = device.value == characterDevice ? FileKind::SystemDevice : FileKind::DiskFile;
  entry.stream = device.value == pipeStream;
}

void AllocateInputBuffer(FileEntry& entry) {
  const auto recordLength = static_cast<std::uint32_t>(entry.recordLength);
  entry.loadSize = recordLength;
  // Loads that read ahead are whole multiples of the plain load, so that both start at the same
  // offsets and a plain load can always stand in for a failed one. A stream is read in loads of
  // that size too, each taking what the stream holds at the time, up to its size: nothing is read
  // again, so no plain load ever stands in.
  if (entry.kind == FileKind::DiskFile && ChosenFileLayers().fast &&
      fastSizes.readAhead > recordLength) {
    entry.loadSize = fastSizes.readAhead / recordLength * recordLength;
  }
  // The reader's ring holds the loads that read ahead; the entry's own buffer then takes only
  // plain ones. Without memory for a ring the loads are made here, which changes only the clock.
  if (entry.loadSize > recordLength && ChosenFileLayers().threaded && !entry.stream) {
    const bool thread = PlanThreads().reader;
    entry.readAhead = MakeReadAhead(entry.handle, entry.loadSize,
                                    thread ? fastSizes.loadsAhead : 2, thread,
                                    fastSizes.bytesBeforeReader);
  }
  entry.loadArea =
      new (std::nothrow) std::uint8_t[entry.readAhead != nullptr ? recordLength : entry.loadSize];
  if (entry.loadArea == nullptr) RaiseError(ErrorNumber::OutOfMemory);
  entry.buffer = entry.loadArea;
}

// A watched input's size, where it has one: a disk file's, or what is left of one from where a
// stream on it (standard input redirected from a file) stands. A failure to learn it only leaves
// it unknown.
void NoteInputOpened(const FileEntry& entry) noexcept {
  if (!inputProgress.watched.load(std::memory_order_relaxed)) return;
  std::int64_t size = -1;
  FileIdentity identity;
  if (entry.kind == FileKind::DiskFile && IdentifyHandle(entry.handle, identity).ok() &&
      identity.regularFile) {
    const OsResult at = entry.stream ? FilePosition(entry.handle) : OsResult{};
    if (at.ok() && static_cast<std::uint64_t>(at.value) <= identity.size) {
      size = static_cast<std::int64_t>(identity.size - static_cast<std::uint64_t>(at.value));
    }
  }
  inputProgress.bytesRead.store(0, std::memory_order_relaxed);
  inputProgress.size.store(size, std::memory_order_relaxed);
  inputProgress.opened.store(true, std::memory_order_release);
}

void OpenForInput(FileEntry& entry, const PreparedName& prepared) {
  HostPath name;
  NameForSystem(prepared, name);
  const OsResult opened = OpenExistingFile(name, FileAccess::Reading);
  Check(opened);  // a missing file is 53 through the table
  entry.handle = static_cast<OsHandle>(opened.value);
  DetermineKind(entry);
  NoteInputOpened(entry);
  AllocateInputBuffer(entry);
  // A stream's first load waits for its writer, which is the pass's business, not the open's.
  if (entry.kind == FileKind::DiskFile && !entry.stream) {
    LoadBuffer(entry);  // from offset 0; a failure of this first load fails the open
  } else {
    Check(SetRawTransfer(entry.handle));
  }
}

// The new catalog is locked from its open to the end of the program, so that a second typestik
// writing the same file fails its open (error 70, as for a file in use) instead of mixing its
// records into this one's, and changes nothing in it.
void LockNewCatalog(OsHandle handle) { Check(LockFile(handle)); }

// The open source catalog whose file `handle` is open on too (the same device and inode, under
// any name), if any; `target` is that file's identity. Only a regular file is looked for.
const FileEntry* SourceOnTheFileOf(OsHandle handle, FileIdentity& target) {
  Check(IdentifyHandle(handle, target));
  for (const FileEntry* other = fileTable; target.regularFile && other != nullptr;
       other = other->older) {
    if (other->mode != FileMode::Input || other->kind != FileKind::DiskFile) continue;
    FileIdentity source;
    Check(IdentifyHandle(other->handle, source));
    if (source.device == target.device && source.inode == target.inode) return other;
  }
  return nullptr;
}

// When the file just opened for writing is an open source catalog, swaps it for a replacement
// file beside it. The open for writing stays as the test that the new catalog may be written at
// all; it changes nothing in the file. A disk file is locked (LockNewCatalog): the new catalog's
// own handle, or else the source's, which is the new catalog's file until the replacement takes
// its name (a lock through the handle opened for writing would meet that one), and the
// replacement, which holds the name after that.
void ReplaceIfSource(FileEntry& entry, const HostPath& name) {
  FileIdentity target;
  const FileEntry* other = SourceOnTheFileOf(entry.handle, target);
  if (!target.regularFile) return;
  if (other != nullptr) {
    std::unique_ptr<ReplacementFile> replacement(new (std::nothrow) ReplacementFile);
    if (replacement == nullptr) RaiseError(ErrorNumber::OutOfMemory);
    replacement->name = name;
    replacement->source = other->number;
    replacement->openLocation = currentLocation;
    replacement->openTrapTarget = errorTrap.trapTarget;
    LockNewCatalog(other->handle);
    // Nothing was written through this handle: a failure that its close reports has lost
    // nothing, and the handle is released all the same.
    const OsHandle written = entry.handle;
    entry.handle = noHandle;
    (void)CloseHandle(written);
    const OsResult created =
        CreateReplacementFile(name, target.permissions, replacement->temporary);
    Check(created);
    entry.handle = static_cast<OsHandle>(created.value);
    entry.replacement = replacement.release();
    ArmTemporaryRemoval(entry.replacement->temporary);
    LockNewCatalog(entry.handle);
    return;
  }
  LockNewCatalog(entry.handle);
}

// Output to standard output that is a pipe or a file is gathered as a disk file's is, so that a
// filter runs at the speed of its disk-file runs; on this thread alone, since a write that waits
// for a stalled reader must stay where a stop reaches it. A terminal is written at once.
void GatherStandardOutput(FileEntry& entry) {
  if (entry.kind != FileKind::DiskFile || !ChosenFileLayers().fast) return;
  entry.pending = MakePendingOutput(entry.handle, fastSizes.gatheredBytes,
                                    fastSizes.gatheredCalls, 0, 0);
  if (entry.pending == nullptr) RaiseError(ErrorNumber::OutOfMemory);
}

// Standard input or output as the file: a stream whatever it is open on, with nothing to position
// or cut (a disk file is read and written from where the standard stream stands). Standard output
// cannot be replaced by a file written beside it, so when it is the open source catalog itself
// the open fails, and the source is left as it is.
void OpenStandardStreamEntry(FileEntry& entry) {
  const FileAccess access = entry.mode == FileMode::Input ? FileAccess::Reading : FileAccess::Writing;
  const OsResult opened = OpenStandardStream(access);
  Check(opened);
  entry.handle = static_cast<OsHandle>(opened.value);
  DetermineKind(entry);
  if (entry.kind == FileKind::DiskFile) entry.stream = true;
  if (entry.mode == FileMode::Input) {
    NoteInputOpened(entry);
    AllocateInputBuffer(entry);
    Check(SetRawTransfer(entry.handle));
    return;
  }
  FileIdentity target;
  if (SourceOnTheFileOf(entry.handle, target) != nullptr) RaiseError(ErrorNumber::PermissionDenied);
  GatherStandardOutput(entry);
}

void OpenForOutput(FileEntry& entry, const PreparedName& prepared) {
  HostPath name;
  NameForSystem(prepared, name);
  OsResult opened = OpenExistingFile(name, FileAccess::Writing);
  if (opened.ok()) {
    entry.handle = static_cast<OsHandle>(opened.value);
    ReplaceIfSource(entry, name);
  } else {
    // Only a file that does not exist is created; one that exists but cannot be opened for
    // writing keeps its content and gets no second file beside it.
    if (MeaningOf(opened.failure) != FailureMeaning::FileMissing) {
      RaiseSystemFailure(opened.failure);
    }
    opened = CreateFile(name);
    Check(opened);
    entry.handle = static_cast<OsHandle>(opened.value);
    LockNewCatalog(entry.handle);
  }
  DetermineKind(entry);
  // A device or a stream has no position and no length; what is written to it goes at once.
  if (entry.kind != FileKind::DiskFile || entry.stream) return;
  // Written from its start; what it holds stays until EmptyFile.
  Check(SetFilePosition(entry.handle, 0));
  entry.emptyPending = entry.replacement == nullptr;
  if (const FileLayers layers = ChosenFileLayers(); layers.fast) {
    const bool threaded = layers.threaded;
    const bool writer = threaded && PlanThreads().writer;
    FastLayerSizes sizes = fastSizes;
    if (threaded && !writer) {
      // Written from this thread, in writes as large as a writer's (half the buffers it holds):
      // on one processor 512 KiB a write made the pass 13% faster than 128 KiB (1 GB, medians).
      const std::uint32_t together = std::max<std::uint32_t>(fastSizes.writesBehind / 2, 1);
      sizes.gatheredBytes *= together;
      sizes.gatheredCalls *= together;
    }
    entry.pending = MakePendingOutput(entry.handle, sizes.gatheredBytes, sizes.gatheredCalls,
                                      writer ? sizes.writesBehind : 0, sizes.bytesBeforeWriter);
    if (entry.pending == nullptr) RaiseError(ErrorNumber::OutOfMemory);
  }
}

// Puts a replacement file in place of the new catalog's name. The data reaches the medium before
// the name moves, so that a crash between the two can never leave a new catalog that is missing
// its records in place of the source; and the folder after it, so that the move survives a power
// cut. Gives the error number of a failure, 0 for none: one of the folder's sync leaves the
// replacement in place, without the promise that it stays there.
int PutReplacementInPlace(FileEntry& entry, OsFailure& cause) noexcept {
  ReplacementFile& replacement = *entry.replacement;
  OsResult done = SyncFile(entry.handle);
  if (done.ok()) done = ReplaceFile(replacement.temporary, replacement.name);
  cause = done.failure;
  if (!done.ok()) return static_cast<int>(SystemFailureError(done.failure));
  replacement.inPlace = true;
  DisarmTemporaryRemoval();
  done = SyncFolder(replacement.name);
  cause = done.failure;
  if (!done.ok()) return static_cast<int>(SystemFailureError(done.failure));
  return 0;
}

// Closes a removed entry, committing or removing its replacement file. Gives the error number of
// the first failure, 0 for none; raises nothing.
int CloseRemovedEntry(FileEntry* entry, bool commit, OsFailure* cause = nullptr) noexcept {
  StopThreads(entry);
  int error = 0;
  OsFailure failure = 0;
  ReplacementFile* replacement = entry->replacement;
  if (replacement != nullptr && commit && !replacement->inPlace) {
    error = PutReplacementInPlace(*entry, failure);
  }
  if (entry->handle != noHandle) {
    const OsResult closed = CloseHandle(entry->handle);
    if (!closed.ok() && error == 0) {
      error = static_cast<int>(SystemFailureError(closed.failure));
      failure = closed.failure;
    }
  }
  if (cause != nullptr) *cause = failure;
  if (replacement != nullptr && !replacement->inPlace) {
    RemoveTemporary(replacement->temporary);
    DisarmTemporaryRemoval();
  }
  FreeEntry(entry);
  return error;
}

// Before anything more is shown, every gathered byte goes to the system; and a new catalog that
// is written beside its own source, and is complete, takes the source's place now, so that
// "Finished" is never shown in front of a new catalog that failed to arrive.
void SettleAllOutput() {
  for (FileEntry* entry = fileTable; entry != nullptr; entry = entry->older) {
    if (entry->pending != nullptr) SettleEntryOutput(*entry);
    ReplacementFile* replacement = entry->replacement;
    if (replacement == nullptr || !replacement->sourceAtEnd || replacement->inPlace ||
        entry->writeFailed) {
      continue;
    }
    OsFailure cause = 0;
    const int error = PutReplacementInPlace(*entry, cause);
    if (error != 0) {
      entry->writeFailed = true;
      RaiseErrorOf(static_cast<ErrorNumber>(error), replacement->openLocation,
                   replacement->openTrapTarget, cause);
    }
  }
}

void CloseAllFilesAtEnd() { (void)CloseAllFiles(); }

// The checks and the entry of every open; `open` opens the entry's file.
template <class Open>
void OpenEntry(FileNumber number, FileMode mode, std::int16_t recordLength, Open open) {
  if (recordLength < 1) RaiseError(ErrorNumber::BadArgument);
  if (mode == FileMode::Output) recordLength = 1;
  if (FindFileEntry(number) != nullptr) RaiseError(ErrorNumber::FileAlreadyOpen);
  EntryInMaking making;
  if (making.entry == nullptr) RaiseError(ErrorNumber::OutOfMemory);
  FileEntry& entry = *making.entry;
  entry.number = number;
  entry.mode = mode;
  entry.recordLength = recordLength;
  entry.loadSize = static_cast<std::uint32_t>(recordLength);
  open(entry);
  FileEntry* opened = making.Release();
  opened->older = fileTable;
  fileTable = opened;
  if (IsIndexedFileNumber(number)) entryByNumber[static_cast<std::size_t>(number)] = opened;
}

}  // namespace

void OpenFile(FileNumber number, const TextValue& name, FileMode mode, std::int16_t recordLength) {
  const PreparedName prepared = PrepareFileName(name);
  OpenEntry(number, mode, recordLength, [&prepared](FileEntry& entry) {
    if (const DeviceName* device = MatchDeviceName(prepared)) {
      OpenNamedDevice(entry, *device);
    } else if (entry.mode == FileMode::Input) {
      OpenForInput(entry, prepared);
    } else {
      OpenForOutput(entry, prepared);
    }
  });
}

void OpenStandardStream(FileNumber number, FileMode mode, std::int16_t recordLength) {
  OpenEntry(number, mode, recordLength, &OpenStandardStreamEntry);
}

void EmptyFile(FileNumber number) {
  FileEntry* entry = FindFileEntry(number);
  if (entry == nullptr) RaiseError(ErrorNumber::FileNotOpen);
  if (entry->mode != FileMode::Output) RaiseError(ErrorNumber::WrongFileMode);
  if (!entry->emptyPending) return;
  Check(CutFile(entry->handle));
  entry->emptyPending = false;
}

void CloseFile(FileNumber number) {
  FileEntry* entry = FindFileEntry(number);
  if (entry == nullptr) return;
  // Output still gathered belongs to calls made while the file was open: a failure there is
  // theirs, and the file stays open as it would have after their failing write.
  if (entry->pending != nullptr) SettleEntryOutput(*entry);
  Unlink(entry);
  const int error = CloseRemovedEntry(entry, false);
  if (error != 0) RaiseError(static_cast<ErrorNumber>(error));
}

int CloseAllFiles() {
  while (fileTable != nullptr) {
    FileEntry* entry = fileTable;
    int error = 0;
    OutputFailure failure;
    if (entry->pending != nullptr && !HandOverEntryOutput(*entry, failure)) {
      error = static_cast<int>(ErrorOfOutputFailure(failure));
    }
    const bool commit = entry->replacement != nullptr && entry->replacement->sourceAtEnd &&
                        !entry->writeFailed && error == 0;
    const bool output = entry->mode == FileMode::Output;
    Unlink(entry);
    OsFailure closeCause = 0;
    const int closeError = CloseRemovedEntry(entry, commit, &closeCause);
    OsFailure cause = failure.systemFailure;
    if (error == 0) {
      error = closeError;
      cause = closeCause;
    }
    if (error != 0) {
      if (output) {
        outputFailedAtEnd = true;
        outputFailureAtEnd = cause;
      }
      return error;
    }
  }
  return 0;
}

void ConnectFiles() {
  static constexpr ExitStep filesExitStep{.orderly = &CloseAllFilesAtEnd};
  PushExitStep(filesExitStep);
  endOfProgramHooks.settlePendingOutput = &SettleAllOutput;
  outputFailedAtEnd = false;
  outputFailureAtEnd = 0;
  temporaryLeft = HostPath{};
  temporaryLeftFailure = 0;
  PrepareFileServices();
}

bool OutputFailedAtEnd() noexcept { return outputFailedAtEnd; }

int SystemFailureAtEnd() noexcept { return outputFailureAtEnd; }

TemporaryFileLeft TemporaryFileLeftBehind() noexcept {
  return {temporaryLeft.view(), temporaryLeftFailure};
}

void NoteEndOfSource(FileNumber source) noexcept {
  for (FileEntry* entry = fileTable; entry != nullptr; entry = entry->older) {
    if (entry->replacement != nullptr && entry->replacement->source == source) {
      entry->replacement->sourceAtEnd = true;
    }
  }
}

void WatchInput(bool on) noexcept {
  inputProgress.opened.store(false);
  inputProgress.bytesRead.store(0);
  inputProgress.size.store(-1);
  inputProgress.watched.store(on);
}

void SetFastLayerSizes(const FastLayerSizes& sizes) noexcept { fastSizes = sizes; }

}  // namespace typestik
