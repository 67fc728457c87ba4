// The OS file services on Windows: the wide-character Win32 calls.
//
// - Names come as UTF-8 (bytes 128 to 255 already their code page 437 characters), with "\"
//   between directories, and go to the system as UTF-16; a drive may lead the name, and the
//   names Windows reserves for its devices (CON, NUL, AUX, PRN, COM1-9, LPT1-9, with any
//   extension) open what Windows opens for them.
// - Failures are the Windows error codes themselves, which the failure table
//   (windows/system_failures.cpp) maps directly: a missing file is ERROR_FILE_NOT_FOUND, and a
//   missing directory ERROR_PATH_NOT_FOUND, where POSIX says ENOTDIR. A wait that a stop ends is
//   stoppedWhileWaiting, a code of the program's own that no system call reports.
// - Windows keeps one file pointer per handle, and moves it even for a read at an offset. The
//   position of each disk file is therefore kept here, and every read and write of a disk file
//   sets the pointer just before it under the file's own lock, so that the reader and writer
//   threads never disturb each other's position.
// - A file that is open cannot be replaced: ReplaceFile closes this process's handles on both
//   files first, and the later CloseHandle of such a handle only forgets it.
// - A pipe is a stream, read in loads as a disk file is; a device other than the console (a serial
//   port, AUX) gives one byte a read. Either can keep a read or a write waiting for ever, so
//   their transfers are made on a thread of their own (StreamTransfer) while the program's
//   thread waits for them in the host's stoppable wait (WaitForHandle, core/windows/stops.h),
//   which a stop ends: a stop request (Ctrl+Break or Ctrl+C at the control handler), a closed
//   window, or the stop key typed into the console (a VK_CANCEL key record). The writing end of
//   a pipe that closes (ERROR_BROKEN_PIPE) or disconnects (ERROR_PIPE_NOT_CONNECTED) ends its
//   data.
// - A read of the console's input waits in WaitForInput, for a key that types a character; a
//   stop key pressed meanwhile, or a stop at the control handler, ends the wait.
#include <windows.h>
// The Windows headers name two of their own calls like these services.
#undef CreateFile
#undef ReplaceFile

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/windows/stops.h"
#include "textfile/os_files.h"

namespace typestik {
namespace {

// What this process has open, by handle. Entries stay where they are until their handle is
// closed, so that a thread may work with one while another opens a file.
struct StreamTransfer;

struct OpenFile {
  OsHandle handle = noHandle;
  HandleKind kind = HandleKind::Other;
  FileIdentity identity{};
  bool closedEarly = false;  // by ReplaceFile
  // A disk file's position, and the lock under which its file pointer is set for a transfer.
  SRWLOCK transfer = SRWLOCK_INIT;
  std::uint64_t position = 0;
  // A pipe's or a device's read made ahead by WaitForInput, until ReadBytes has taken its bytes;
  // only the program's own thread reads streams.
  StreamTransfer* reading = nullptr;
};

SRWLOCK openFilesLock = SRWLOCK_INIT;
std::vector<std::unique_ptr<OpenFile>> openFiles;

struct SharedHold {
  explicit SharedHold(SRWLOCK& lock) : lock(lock) { AcquireSRWLockShared(&lock); }
  ~SharedHold() { ReleaseSRWLockShared(&lock); }
  SRWLOCK& lock;
};

struct ExclusiveHold {
  explicit ExclusiveHold(SRWLOCK& lock) : lock(lock) { AcquireSRWLockExclusive(&lock); }
  ~ExclusiveHold() { ReleaseSRWLockExclusive(&lock); }
  SRWLOCK& lock;
};

constexpr DWORD shareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a replacement file takes over; a read-only one cannot have been opened for
// writing in the first place.
constexpr DWORD keptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// Reads and writes go to the system in pieces of at most this many bytes.
constexpr std::size_t largestTransfer = 1u << 30;
constexpr std::uint64_t noVolume = ~std::uint64_t{0};

OsResult Failed(OsFailure failure) {
  return OsResult{0, failure};
}
OsResult Done(std::int64_t value) {
  return OsResult{value, 0};
}
OsResult FailedWith(DWORD code) {
  return Failed(static_cast<OsFailure>(code != 0 ? code : ERROR_GEN_FAILURE));
}
OsResult FailedLast() {
  return FailedWith(GetLastError());
}

HANDLE Native(OsHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
OsHandle Portable(HANDLE handle) {
  return reinterpret_cast<OsHandle>(handle);
}

// The name as UTF-16, NUL-terminated; false when it is not UTF-8.
bool WideName(const HostPath& name, std::vector<wchar_t>& wide) {
  wide.assign(name.length + 1, L'\0');
  if (name.length == 0) return true;
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.text, static_cast<int>(name.length),
                          wide.data(), static_cast<int>(wide.size()));
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n) + 1);
  wide[static_cast<std::size_t>(n)] = L'\0';
  return true;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      info.dwFileAttributes & keptAttributes,
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// A device or a pipe has no file identity: each handle stands for a thing of its own.
FileIdentity StreamIdentity(OsHandle handle) {
  return FileIdentity{noVolume, static_cast<std::uint64_t>(handle), 0, false};
}

HandleKind KindOfNative(HANDLE handle) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return HandleKind::RegularFile;
    case FILE_TYPE_CHAR:
      return HandleKind::Stream;
    case FILE_TYPE_PIPE:
      return HandleKind::Pipe;
    default:
      return HandleKind::Other;
  }
}

OsResult Register(HANDLE native) {
  std::unique_ptr<OpenFile> file(new (std::nothrow) OpenFile);
  if (file == nullptr) {
    ::CloseHandle(native);
    return FailedWith(ERROR_NOT_ENOUGH_MEMORY);
  }
  const OsHandle handle = Portable(native);
  file->handle = handle;
  file->kind = KindOfNative(native);
  BY_HANDLE_FILE_INFORMATION info;
  file->identity =
      file->kind == HandleKind::RegularFile && GetFileInformationByHandle(native, &info)
          ? IdentityOf(info)
          : StreamIdentity(handle);
  try {
    const ExclusiveHold hold(openFilesLock);
    // A handle value that the system gives again belongs to the new file.
    std::erase_if(openFiles, [&](const auto& f) { return f->handle == handle; });
    openFiles.push_back(std::move(file));
  } catch (const std::bad_alloc&) {
    ::CloseHandle(native);
    return FailedWith(ERROR_NOT_ENOUGH_MEMORY);
  }
  return Done(handle);
}

// The entry of a handle; null for one this process did not open here (a standard handle, say).
OpenFile* Find(OsHandle handle) {
  const SharedHold hold(openFilesLock);
  for (const auto& file : openFiles) {
    if (file->handle == handle) return file.get();
  }
  return nullptr;
}

// The entry of a disk file; null for any other handle.
OpenFile* FindDiskFile(OsHandle handle) {
  OpenFile* file = Find(handle);
  return file != nullptr && file->kind == HandleKind::RegularFile ? file : nullptr;
}

DWORD Piece(std::size_t count) {
  return static_cast<DWORD>(std::min(count, largestTransfer));
}

// A read or write of a disk file at an offset, with the file pointer set just before it. (A
// transfer that names its offset in an OVERLAPPED is one call, but under wine it costs a round
// trip to the server each time; setting the pointer is a call within the process.) The
// transfer lock keeps the pointer for the one transfer; the position of the file moves by the
// bytes transferred when `moves`.
template <typename Transfer>
OsResult TransferAt(OpenFile& file, const std::uint64_t* offset, Transfer transfer) {
  const ExclusiveHold hold(file.transfer);
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset != nullptr ? *offset : file.position);
  if (!SetFilePointerEx(Native(file.handle), to, nullptr, FILE_BEGIN)) return FailedLast();
  DWORD done = 0;
  const BOOL ok = transfer(Native(file.handle), done);
  if (!ok && done == 0) return FailedLast();
  // Some bytes stored before a failure make a short write; the next write meets the failure.
  if (offset == nullptr) file.position += done;
  return Done(done);
}

// The writing end of a pipe has gone: the end of its data, with every byte written before read.
bool EndOfPipe(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

// A read or a write of a pipe or a device, made on a thread of its own so that the program's
// thread can wait for it where a stop ends the wait. The bytes are the transfer's own: a transfer
// that a stop left waiting (the program ends then) never touches the program's memory. Made on
// first need and never ended; one left waiting is never used again.
struct StreamTransfer {
  static constexpr std::size_t room = 64 * 1024;

  HANDLE thread = nullptr;
  HANDLE start = nullptr;  // auto-reset: a transfer is asked for
  HANDLE done = nullptr;   // manual-reset: it has ended
  // What is asked for.
  HANDLE handle = nullptr;
  bool writing = false;
  DWORD count = 0;
  // What came of it: the bytes transferred, and the failure (0 for none).
  DWORD transferred = 0;
  DWORD failure = 0;
  // Read bytes that ReadBytes has handed out.
  DWORD taken = 0;
  bool inUse = false;
  bool abandoned = false;
  std::uint8_t bytes[room];
};

DWORD WINAPI RunStreamTransfers(void* context) {
  auto& transfer = *static_cast<StreamTransfer*>(context);
  for (;;) {
    WaitForSingleObject(transfer.start, INFINITE);
    DWORD moved = 0;
    const BOOL ok = transfer.writing
                        ? WriteFile(transfer.handle, transfer.bytes, transfer.count, &moved, nullptr)
                        : ReadFile(transfer.handle, transfer.bytes, transfer.count, &moved, nullptr);
    transfer.transferred = moved;
    transfer.failure = ok ? 0 : (GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE);
    SetEvent(transfer.done);
  }
}

// Only the program's own thread transfers to and from streams.
std::vector<StreamTransfer*> streamTransfers;

// A transfer thread that is free; null when none can be made (the transfer is then made on the
// program's thread, waiting where no stop reaches it, as a last resort).
StreamTransfer* FreeTransfer() {
  for (StreamTransfer* transfer : streamTransfers) {
    if (!transfer->inUse && !transfer->abandoned) return transfer;
  }
  auto* transfer = new (std::nothrow) StreamTransfer;
  if (transfer == nullptr) return nullptr;
  transfer->start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  transfer->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (transfer->start != nullptr && transfer->done != nullptr) {
    transfer->thread = CreateThread(nullptr, 64 * 1024, &RunStreamTransfers, transfer,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  if (transfer->thread == nullptr) {
    if (transfer->start != nullptr) ::CloseHandle(transfer->start);
    if (transfer->done != nullptr) ::CloseHandle(transfer->done);
    delete transfer;
    return nullptr;
  }
  try {
    streamTransfers.push_back(transfer);
  } catch (const std::bad_alloc&) {
    transfer->abandoned = true;  // its thread waits for ever, unasked
    return nullptr;
  }
  return transfer;
}

void BeginTransfer(StreamTransfer& transfer, HANDLE handle, bool writing, DWORD count) {
  transfer.inUse = true;
  transfer.handle = handle;
  transfer.writing = writing;
  transfer.count = count;
  transfer.transferred = 0;
  transfer.failure = 0;
  transfer.taken = 0;
  ResetEvent(transfer.done);
  SetEvent(transfer.start);
}

bool TransferEnded(const StreamTransfer& transfer) {
  return WaitForSingleObject(transfer.done, 0) == WAIT_OBJECT_0;
}

// Gives up a transfer that a stop, or a close of its handle, left waiting in the system.
void Abandon(StreamTransfer& transfer) {
  CancelSynchronousIo(transfer.thread);
  if (WaitForSingleObject(transfer.done, 1000) == WAIT_OBJECT_0) {
    transfer.inUse = false;
  } else {
    transfer.abandoned = true;
  }
}

// A pipe's or a device's read, made ahead on a transfer thread: a pipe's of as much as it holds,
// a device's of one byte (a serial port waits until it has as many bytes as were asked for).
// False when no transfer thread could be had.
bool StartStreamRead(OpenFile& file) {
  if (file.reading != nullptr) return true;
  StreamTransfer* transfer = FreeTransfer();
  if (transfer == nullptr) return false;
  file.reading = transfer;
  BeginTransfer(*transfer, Native(file.handle), false,
                file.kind == HandleKind::Pipe ? static_cast<DWORD>(StreamTransfer::room) : 1);
  return true;
}

// Whether a read of the pipe would give something (or its end) now.
bool PipeReady(HANDLE handle) {
  DWORD available = 0;
  return !PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0;
}

OsResult ReadStream(OpenFile* file, HANDLE handle, void* into, std::size_t room) {
  if (file != nullptr && file->reading != nullptr) {
    StreamTransfer& transfer = *file->reading;
    if (!TransferEnded(transfer) && WaitForHandle(transfer.done, -1) != WaitEnd::Ready) {
      return Failed(stoppedWhileWaiting);
    }
    const DWORD left = transfer.transferred - transfer.taken;
    const DWORD given = static_cast<DWORD>(std::min<std::size_t>(room, left));
    std::memcpy(into, transfer.bytes + transfer.taken, given);
    transfer.taken += given;
    if (transfer.taken < transfer.transferred) return Done(given);
    const DWORD failure = transfer.failure;
    transfer.inUse = false;
    file->reading = nullptr;
    if (given > 0 || failure == 0 || EndOfPipe(failure)) return Done(given);
    return FailedWith(failure);
  }
  DWORD got = 0;
  if (ReadFile(handle, into, Piece(room), &got, nullptr)) return Done(got);
  const DWORD code = GetLastError();
  if (EndOfPipe(code)) return Done(0);
  return FailedWith(code);
}

// A write of a pipe or a device: all of it, unless the other end goes away.
OsResult WriteStream(HANDLE handle, const void* bytes, std::size_t count) {
  std::size_t stored = 0;
  while (stored < count) {
    StreamTransfer* transfer = FreeTransfer();
    const auto piece = static_cast<DWORD>(std::min(count - stored, StreamTransfer::room));
    DWORD moved = 0;
    DWORD failure = 0;
    if (transfer == nullptr) {
      if (!WriteFile(handle, static_cast<const std::uint8_t*>(bytes) + stored, piece, &moved,
                     nullptr)) {
        failure = GetLastError();
      }
    } else {
      std::memcpy(transfer->bytes, static_cast<const std::uint8_t*>(bytes) + stored, piece);
      BeginTransfer(*transfer, handle, true, piece);
      if (WaitForHandle(transfer->done, -1) != WaitEnd::Ready) {
        Abandon(*transfer);
        return Failed(stoppedWhileWaiting);
      }
      moved = transfer->transferred;
      failure = transfer->failure;
      transfer->inUse = false;
    }
    stored += moved;
    if (failure != 0 || moved == 0) {
      if (stored > 0) break;
      return FailedWith(failure);
    }
  }
  return Done(static_cast<std::int64_t>(stored));
}

enum class ConsoleInput { Characters, StopKey, Nothing };

// What waits in the console's input for a read of it. The read gives the characters of key
// presses and passes over every other record; a stop key among them counts before any key typed
// ahead of it, and is taken out with those (TakeStopKey, which raises the stop request). Records
// that give no character are taken out of the way, so that a read only starts when it will not
// wait.
ConsoleInput LookAtConsoleInput(HANDLE input) {
  constexpr DWORD recordsAtOnce = 64;
  INPUT_RECORD records[recordsAtOnce];
  for (;;) {
    DWORD waiting = 0;
    // A console that cannot be looked at is left to the read, which reports what is wrong.
    if (!PeekConsoleInputW(input, records, recordsAtOnce, &waiting)) {
      return ConsoleInput::Characters;
    }
    DWORD givingNothing = 0;  // the records before the first that gives a character
    bool characters = false;
    for (DWORD i = 0; i < waiting; ++i) {
      const bool keyDown =
          records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown != FALSE;
      // A character typed as Alt and digits comes with the release of Alt.
      const bool altReleased = records[i].EventType == KEY_EVENT && !keyDown &&
                               records[i].Event.KeyEvent.wVirtualKeyCode == VK_MENU;
      if ((keyDown || altReleased) && records[i].Event.KeyEvent.uChar.UnicodeChar != 0) {
        characters = true;
      }
      if (!characters) givingNothing = i + 1;
    }
    // Looked for after the records above, so that a stop key among them, or one come since, is
    // never read as a character nor passed over.
    if (TakeStopKey(input)) return ConsoleInput::StopKey;
    if (characters) return ConsoleInput::Characters;
    if (waiting == 0) return ConsoleInput::Nothing;
    DWORD taken = 0;
    if (!ReadConsoleInputW(input, records, givingNothing, &taken)) return ConsoleInput::Characters;
  }
}

// The identity of the file a name leads to, without opening it for reading or writing.
OsResult IdentityOfName(const std::vector<wchar_t>& wide, FileIdentity& identity) {
  HANDLE handle = CreateFileW(wide.data(), FILE_READ_ATTRIBUTES, shareEverything, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return FailedLast();
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known =
      KindOfNative(handle) == HandleKind::RegularFile && GetFileInformationByHandle(handle, &info);
  const OsResult result = known ? Done(0) : FailedLast();
  if (known) identity = IdentityOf(info);
  ::CloseHandle(handle);
  return result;
}

}  // namespace

// Creating needs only the directory: a missing name here is a missing directory.
OsResult FailedCreating(DWORD code) {
  return FailedWith(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
}

OsResult OpenExistingFile(const HostPath& name, FileAccess access) {
  std::vector<wchar_t> wide;
  if (!WideName(name, wide)) return FailedWith(ERROR_INVALID_NAME);
  const DWORD rights = access == FileAccess::Reading ? GENERIC_READ : GENERIC_WRITE;
  HANDLE handle = CreateFileW(wide.data(), rights, shareEverything, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailedLast();
  return Register(handle);
}

// A handle of its own on the standard handle's file, so that closing it leaves the standard
// handle open.
OsResult OpenStandardStream(FileAccess access) {
  const HANDLE standard =
      GetStdHandle(access == FileAccess::Reading ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  if (standard == INVALID_HANDLE_VALUE) return FailedLast();
  if (standard == nullptr) return FailedWith(ERROR_INVALID_HANDLE);
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return FailedLast();
  }
  return Register(own);
}

OsResult CreateFile(const HostPath& name) {
  std::vector<wchar_t> wide;
  if (!WideName(name, wide)) return FailedWith(ERROR_INVALID_NAME);
  HANDLE handle = CreateFileW(wide.data(), GENERIC_WRITE, shareEverything, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailedCreating(GetLastError());
  return Register(handle);
}

OsResult SetFilePosition(OsHandle handle, std::uint64_t offset) {
  if (OpenFile* file = FindDiskFile(handle)) {
    const ExclusiveHold hold(file->transfer);
    file->position = offset;
    return Done(0);
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(Native(handle), to, nullptr, FILE_BEGIN)) return FailedLast();
  return Done(0);
}

OsResult FilePosition(OsHandle handle) {
  if (OpenFile* file = FindDiskFile(handle)) {
    const ExclusiveHold hold(file->transfer);
    return Done(static_cast<std::int64_t>(file->position));
  }
  LARGE_INTEGER zero{};
  LARGE_INTEGER at{};
  if (!SetFilePointerEx(Native(handle), zero, &at, FILE_CURRENT)) return FailedLast();
  return Done(at.QuadPart);
}

OsResult CutFile(OsHandle handle) {
  OpenFile* file = FindDiskFile(handle);
  if (file == nullptr) return FailedWith(ERROR_INVALID_FUNCTION);
  const ExclusiveHold hold(file->transfer);
  LARGE_INTEGER size{};
  if (GetFileSizeEx(Native(handle), &size) &&
      static_cast<std::uint64_t>(size.QuadPart) == file->position) {
    return Done(0);
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(file->position);
  if (!SetFilePointerEx(Native(handle), to, nullptr, FILE_BEGIN) || !SetEndOfFile(Native(handle))) {
    return FailedLast();
  }
  return Done(0);
}

namespace {

OsResult ReadDisk(OpenFile& file, void* into, std::size_t room, const std::uint64_t* offset) {
  return TransferAt(file, offset, [&](HANDLE native, DWORD& got) {
    return ReadFile(native, into, Piece(room), &got, nullptr);
  });
}

OsResult WriteNow(OsHandle handle, const void* bytes, std::size_t count) {
  const auto write = [&](HANDLE native, DWORD& stored) {
    return WriteFile(native, bytes, Piece(count), &stored, nullptr);
  };
  OpenFile* file = Find(handle);
  if (file != nullptr && file->kind == HandleKind::RegularFile) {
    return TransferAt(*file, nullptr, write);
  }
  DWORD mode = 0;
  if (file != nullptr && !GetConsoleMode(Native(handle), &mode)) {
    return WriteStream(Native(handle), bytes, count);
  }
  DWORD stored = 0;
  if (!write(Native(handle), stored) && stored == 0) return FailedLast();
  return Done(stored);
}

}  // namespace

// The console's input (CON) is waited for here, since its read would take a stop key along
// with the keys it reads and drop it. A pipe is ready when it holds bytes or has ended; a device
// other than the console when the read made ahead for it has ended. The wait for either is the
// wait for a read made ahead on a transfer thread.
OsResult WaitForInput(OsHandle handle, bool wait) {
  HANDLE native = Native(handle);
  DWORD mode = 0;
  if (!GetConsoleMode(native, &mode)) {
    OpenFile* file = Find(handle);
    if (file == nullptr || file->kind == HandleKind::RegularFile) return Done(1);
    if (file->reading == nullptr && file->kind == HandleKind::Pipe && PipeReady(native)) {
      return Done(1);
    }
    if (file->reading == nullptr && !wait && file->kind == HandleKind::Pipe) return Done(0);
    // Without a transfer thread the read waits in the system, as a last resort.
    if (!StartStreamRead(*file)) return Done(1);
    if (TransferEnded(*file->reading)) return Done(1);
    if (!wait) return Done(0);
    if (WaitForHandle(file->reading->done, -1) != WaitEnd::Ready) {
      return FailedWith(stoppedWhileWaiting);
    }
    return Done(1);
  }
  for (;;) {
    if (StopRequestPending() || HangupArrived()) {
      return wait ? FailedWith(stoppedWhileWaiting) : Done(0);
    }
    switch (LookAtConsoleInput(native)) {
      case ConsoleInput::Characters:
        return Done(1);
      case ConsoleInput::StopKey:
        continue;
      case ConsoleInput::Nothing:
        break;
    }
    if (!wait) return Done(0);
    // The input is signalled by the next record, which is looked at again; a stop ends the wait.
    WaitForHandle(native, -1);
  }
}

OsResult ReadBytes(OsHandle handle, void* into, std::size_t room) {
  OpenFile* file = Find(handle);
  if (file != nullptr && file->kind == HandleKind::RegularFile) {
    return ReadDisk(*file, into, room, nullptr);
  }
  return ReadStream(file, Native(handle), into, room);
}

OsResult ReadBytesAt(OsHandle handle, void* into, std::size_t room, std::uint64_t offset) {
  OpenFile* file = Find(handle);
  if (file != nullptr && file->kind == HandleKind::RegularFile) {
    return ReadDisk(*file, into, room, &offset);
  }
  return ReadStream(file, Native(handle), into, room);
}

OsResult WriteBytes(OsHandle handle, const void* bytes, std::size_t count) {
  return WriteNow(handle, bytes, count);
}

// Windows gathers writes only for unbuffered files, so the spans are written one after another.
// A span stored in part, or a failure after some spans, ends the call as a short write; the
// caller goes on from the first byte not stored, as after any short write.
OsResult WriteSpans(OsHandle handle, const ByteSpan* spans, int spanCount) {
  std::int64_t total = 0;
  for (int i = 0; i < spanCount; ++i) {
    if (spans[i].count == 0) continue;
    const OsResult stored = WriteBytes(handle, spans[i].bytes, spans[i].count);
    if (!stored.ok()) return total > 0 ? Done(total) : stored;
    total += stored.value;
    if (static_cast<std::size_t>(stored.value) < spans[i].count) break;
  }
  return Done(total);
}

// Windows' own lock of a range keeps every other handle from reading or writing it, so the lock
// is taken on one byte far beyond any end a file reaches, which no transfer ever touches: only
// another typestik, asking for the same byte, meets it.
OsResult LockFile(OsHandle handle) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  if (LockFileEx(Native(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return Done(1);
  }
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) return Done(0);
  return FailedWith(code);
}

OsResult CloseHandle(OsHandle handle) {
  // A read made ahead is given up first: its thread must not read another file that gets the
  // handle's value.
  if (OpenFile* file = Find(handle); file != nullptr && file->reading != nullptr) {
    if (!TransferEnded(*file->reading)) {
      Abandon(*file->reading);
    } else {
      file->reading->inUse = false;
    }
    file->reading = nullptr;
  }
  bool closedEarly = false;
  {
    const ExclusiveHold hold(openFilesLock);
    std::erase_if(openFiles, [&](const auto& f) {
      if (f->handle != handle) return false;
      closedEarly = f->closedEarly;
      return true;
    });
  }
  if (closedEarly) return Done(0);
  if (!::CloseHandle(Native(handle))) return FailedLast();
  return Done(0);
}

OsResult KindOfHandle(OsHandle handle) {
  if (const OpenFile* file = Find(handle)) return Done(static_cast<std::int64_t>(file->kind));
  const HandleKind kind = KindOfNative(Native(handle));
  if (kind == HandleKind::Other && GetLastError() != NO_ERROR) return FailedLast();
  return Done(static_cast<std::int64_t>(kind));
}

OsResult IsCharacterDevice(OsHandle handle) {
  const OsResult kind = KindOfHandle(handle);
  if (!kind.ok()) return kind;
  switch (static_cast<HandleKind>(kind.value)) {
    case HandleKind::Stream:
      return Done(characterDevice);
    case HandleKind::Pipe:
      return Done(pipeStream);
    default:
      return Done(0);
  }
}

OsResult SetRawTransfer(OsHandle handle) {
  (void)handle;
  // The console's modes belong to the console device, which has already set them for the
  // program; a serial port's settings to whoever set it up. A device handle passes its bytes as
  // it is set to.
  return Done(0);
}

OsResult IdentifyHandle(OsHandle handle, FileIdentity& identity) {
  if (const OpenFile* file = Find(handle)) {
    identity = file->identity;
    return Done(0);
  }
  if (KindOfNative(Native(handle)) != HandleKind::RegularFile) {
    identity = StreamIdentity(handle);
    return Done(0);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Native(handle), &info)) return FailedLast();
  identity = IdentityOf(info);
  return Done(0);
}

OsResult IdentifyName(const HostPath& name, FileIdentity& identity) {
  std::vector<wchar_t> wide;
  if (!WideName(name, wide)) return FailedWith(ERROR_INVALID_NAME);
  return IdentityOfName(wide, identity);
}

OsResult CreateReplacementFile(const HostPath& name, std::uint32_t permissions,
                               HostPath& replacementName) {
  static constexpr std::size_t suffixLength = 7;  // ".XXXXXX"
  if (name.length + suffixLength >= HostPath::capacity)
    return FailedWith(ERROR_FILENAME_EXCED_RANGE);
  static std::atomic<std::uint32_t> counter{0};
  const DWORD attributes =
      (permissions & keptAttributes) != 0 ? (permissions & keptAttributes) : FILE_ATTRIBUTE_NORMAL;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A name of its own: the process, the time and a count, as six letters and digits.
    std::uint64_t seed = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                         GetTickCount64() ^
                         (static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    char suffix[suffixLength + 1] = ".";
    for (std::size_t i = 1; i < suffixLength; ++i) {
      suffix[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[seed % 36];
      seed /= 36;
    }
    replacementName.length = 0;
    AppendToPath(replacementName, name.view());
    AppendToPath(replacementName, std::string_view(suffix, suffixLength));
    std::vector<wchar_t> wide;
    if (!WideName(replacementName, wide)) return FailedWith(ERROR_INVALID_NAME);
    HANDLE handle = CreateFileW(wide.data(), GENERIC_WRITE, shareEverything, nullptr, CREATE_NEW,
                                attributes, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Register(handle);
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    return FailedCreating(code);
  }
  return FailedWith(ERROR_FILE_EXISTS);
}

// Console events are served on a thread of the system's own, whatever thread asks.
void KeepSignalsOffThisThread() noexcept {}

unsigned UsableProcessors() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) {
    return 1;
  }
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

OsResult SyncFile(OsHandle handle) {
  if (!FlushFileBuffers(Native(handle))) return FailedLast();
  return Done(0);
}

OsResult ReplaceFile(const HostPath& replacement, const HostPath& name) {
  std::vector<wchar_t> from;
  std::vector<wchar_t> to;
  if (!WideName(replacement, from) || !WideName(name, to)) return FailedWith(ERROR_INVALID_NAME);
  // Neither file may be open while one replaces the other.
  FileIdentity replacing{};
  FileIdentity replaced{};
  const bool replacingKnown = IdentityOfName(from, replacing).ok();
  const bool replacedKnown = IdentityOfName(to, replaced).ok();
  {
    const SharedHold hold(openFilesLock);
    for (const auto& file : openFiles) {
      if (file->closedEarly || file->kind != HandleKind::RegularFile) continue;
      if ((replacingKnown && SameFile(file->identity, replacing)) ||
          (replacedKnown && SameFile(file->identity, replaced))) {
        ::CloseHandle(Native(file->handle));
        file->closedEarly = true;
      }
    }
  }
  if (!MoveFileExW(from.data(), to.data(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FailedLast();
  return Done(0);
}

// MoveFileExW with write-through has put the replacement's new entry on the medium already.
OsResult SyncFolder(const HostPath&) {
  return Done(0);
}

OsResult RemoveFile(const HostPath& name) {
  std::vector<wchar_t> wide;
  if (!WideName(name, wide)) return FailedWith(ERROR_INVALID_NAME);
  if (!DeleteFileW(wide.data())) return FailedLast();
  return Done(0);
}

// The file system matches names without regard to case itself: no name is ever looked for in a
// listing of its directory.
bool NameIsMissing(const HostPath&) {
  return false;
}

bool ListDirectory(const char*, DirectoryEntryTaker, void*) {
  return false;
}

// A bad sector is a data (CRC) error on Windows, as it was on DOS.
const OsFailure mediaErrorFailure = ERROR_CRC;
const OsFailure diskFullFailure = ERROR_DISK_FULL;

const char directorySeparator = '\\';

bool NamesTakeDrives() {
  return true;
}

const OsFailure lockedElsewhere = ERROR_LOCK_VIOLATION;

void PrepareFileServices() {
  // A drive that is not ready or a damaged medium is a failure of the call, not a question to
  // the user in a window.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace typestik
