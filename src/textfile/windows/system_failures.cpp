// SystemFailureTable on Windows: the Windows error codes that the file services report are the
// DOS extended error numbers the table was made from, so the codes up to ERROR_LOCK_VIOLATION (33)
// map as the PC mapped them. The codes after them are the ones Windows added for the same kinds.
#include "textfile/system_failures.h"

#include <windows.h>

#include "textfile/windows/error_codes.h"

namespace typestik {
namespace {

constexpr SystemFailureMapping windowsTable[] = {
    // The DOS extended errors.
    {ERROR_INVALID_FUNCTION, ErrorNumber::PathFileAccessError},
    {ERROR_FILE_NOT_FOUND, ErrorNumber::FileNotFound},
    {ERROR_PATH_NOT_FOUND, ErrorNumber::PathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, ErrorNumber::TooManyFiles},
    {ERROR_ACCESS_DENIED, ErrorNumber::PathFileAccessError},
    {ERROR_INVALID_HANDLE, ErrorNumber::InternalError},
    {ERROR_ARENA_TRASHED, ErrorNumber::MemoryDamaged},  // memory control blocks destroyed
    {ERROR_NOT_ENOUGH_MEMORY, ErrorNumber::OutOfMemory},
    {ERROR_INVALID_BLOCK, ErrorNumber::MemoryDamaged},  // invalid memory block address
    {ERROR_BAD_ENVIRONMENT, ErrorNumber::MemoryDamaged},
    {ERROR_BAD_FORMAT, ErrorNumber::InternalError},
    {ERROR_INVALID_ACCESS, ErrorNumber::InternalError},  // invalid access code
    {ERROR_INVALID_DATA, ErrorNumber::InternalError},
    {ERROR_OUTOFMEMORY, ErrorNumber::OutOfMemory},  // not enough storage
    {ERROR_INVALID_DRIVE, ErrorNumber::DeviceUnavailable},
    {ERROR_CURRENT_DIRECTORY, ErrorNumber::PathFileAccessError},  // its removal
    {ERROR_NOT_SAME_DEVICE, ErrorNumber::DifferentDevice},
    {ERROR_NO_MORE_FILES, ErrorNumber::FileNotFound},
    {ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied},
    {ERROR_BAD_UNIT, ErrorNumber::DeviceUnavailable},
    {ERROR_NOT_READY, ErrorNumber::DiskNotReady},
    {ERROR_BAD_COMMAND, ErrorNumber::InternalError},
    {ERROR_CRC, ErrorNumber::DiskMediaError},        // data error
    {ERROR_BAD_LENGTH, ErrorNumber::InternalError},  // bad request structure length
    {ERROR_SEEK, ErrorNumber::DiskMediaError},
    {ERROR_NOT_DOS_DISK, ErrorNumber::DiskMediaError},  // unknown medium type
    {ERROR_SECTOR_NOT_FOUND, ErrorNumber::DiskMediaError},
    {ERROR_OUT_OF_PAPER, ErrorNumber::OutOfPaper},
    {ERROR_WRITE_FAULT, ErrorNumber::DiskMediaError},
    {ERROR_READ_FAULT, ErrorNumber::DiskMediaError},
    {ERROR_GEN_FAILURE, ErrorNumber::DeviceIoError},
    {ERROR_SHARING_VIOLATION, ErrorNumber::PermissionDenied},
    {ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied},
    // Windows' own codes for the same kinds.
    {ERROR_DEV_NOT_EXIST, ErrorNumber::DeviceUnavailable},
    {ERROR_BAD_NETPATH, ErrorNumber::PathNotFound},
    {ERROR_BAD_NET_NAME, ErrorNumber::PathNotFound},
    {ERROR_INVALID_PARAMETER, ErrorNumber::InternalError},
    {ERROR_INVALID_NAME, ErrorNumber::BadFileName},
    {ERROR_BAD_PATHNAME, ErrorNumber::PathNotFound},
    {ERROR_FILENAME_EXCED_RANGE, ErrorNumber::BadFileName},
    {ERROR_DIRECTORY, ErrorNumber::PathNotFound},  // a directory name that is none
    {ERROR_NO_MEDIA_IN_DRIVE, ErrorNumber::DiskNotReady},
    {ERROR_IO_DEVICE, ErrorNumber::DiskMediaError},
    {ERROR_FILE_CORRUPT, ErrorNumber::DiskMediaError},
    {ERROR_DEVICE_HARDWARE_ERROR, ErrorNumber::DiskMediaError},
    {ERROR_NO_SYSTEM_RESOURCES, ErrorNumber::OutOfMemory},
    {ERROR_NOT_ENOUGH_QUOTA, ErrorNumber::OutOfMemory},
};

// On a write these mean that the medium took no more: the disk (or the user's quota of it) is
// full, or the file has reached the largest size its file system allows.
constexpr OsFailure windowsDiskFull[] = {
    ERROR_HANDLE_DISK_FULL,
    ERROR_DISK_FULL,
    ERROR_FILE_TOO_LARGE,
    ERROR_DISK_QUOTA_EXCEEDED,
};

}  // namespace

constinit const std::span<const SystemFailureMapping> systemFailureTable(windowsTable);
constinit const std::span<const OsFailure> diskFullFailures(windowsDiskFull);

// Windows leaves the codes with bit 29 set to applications: no system call reports one.
const OsFailure stoppedWhileWaiting = APPLICATION_ERROR_MASK | 1;

// Nothing here means NothingYet: a read of a pipe or a device that has nothing yet waits for it on
// a transfer thread of its own (os_files.cpp) rather than failing.
FailureMeaning MeaningOf(OsFailure failure) noexcept {
  if (failure == ERROR_FILE_NOT_FOUND) return FailureMeaning::FileMissing;
  if (failure == stoppedWhileWaiting) return FailureMeaning::StoppedWaiting;
  return FailureMeaning::Other;
}

// The system's message in English where it has one, in the user's language otherwise; its line
// ends and its closing full stop taken off.
std::string SystemFailureText(OsFailure failure) {
  char* message = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0;
  const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
  for (const DWORD language : languages) {
    length = FormatMessageA(flags, nullptr, static_cast<DWORD>(failure), language,
                            reinterpret_cast<char*>(&message), 0, nullptr);
    if (length != 0) break;
  }
  if (length == 0 || message == nullptr) return "error " + std::to_string(failure);
  std::string text(message, length);
  LocalFree(message);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace typestik
