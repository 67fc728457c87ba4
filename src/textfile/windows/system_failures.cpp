// SystemFailureTable on Windows: the Windows error codes that the file services report are the
// DOS extended error numbers the table was made from, so codes 1 to 33 map as the PC mapped them.
// The codes above 33 are the ones Windows added for the same kinds.
#include "textfile/system_failures.h"

#include <windows.h>

namespace typestik {
namespace {

constexpr SystemFailureMapping windowsTable[] = {
    // The DOS extended errors, by number.
    {1, ErrorNumber::PathFileAccessError},   // invalid function
    {2, ErrorNumber::FileNotFound},          // file not found
    {3, ErrorNumber::PathNotFound},          // path not found
    {4, ErrorNumber::TooManyFiles},          // too many open files
    {5, ErrorNumber::PathFileAccessError},   // access denied
    {6, ErrorNumber::InternalError},         // invalid handle
    {7, ErrorNumber::MemoryDamaged},         // memory control blocks destroyed
    {8, ErrorNumber::OutOfMemory},           // not enough memory
    {9, ErrorNumber::MemoryDamaged},         // invalid memory block address
    {10, ErrorNumber::MemoryDamaged},        // invalid environment
    {11, ErrorNumber::InternalError},        // invalid format
    {12, ErrorNumber::InternalError},        // invalid access code
    {13, ErrorNumber::InternalError},        // invalid data
    {14, ErrorNumber::OutOfMemory},          // not enough storage (Windows: ERROR_OUTOFMEMORY)
    {15, ErrorNumber::DeviceUnavailable},    // invalid drive
    {16, ErrorNumber::PathFileAccessError},  // removal of the current directory
    {17, ErrorNumber::DifferentDevice},      // not the same device
    {18, ErrorNumber::FileNotFound},         // no more files
    {19, ErrorNumber::PermissionDenied},     // write-protected medium
    {20, ErrorNumber::DeviceUnavailable},    // unknown unit
    {21, ErrorNumber::DiskNotReady},         // drive not ready
    {22, ErrorNumber::InternalError},        // unknown command
    {23, ErrorNumber::DiskMediaError},       // data error (CRC)
    {24, ErrorNumber::InternalError},        // bad request structure length
    {25, ErrorNumber::DiskMediaError},       // seek error
    {26, ErrorNumber::DiskMediaError},       // unknown medium type
    {27, ErrorNumber::DiskMediaError},       // sector not found
    {28, ErrorNumber::OutOfPaper},           // printer out of paper
    {29, ErrorNumber::DiskMediaError},       // write fault
    {30, ErrorNumber::DiskMediaError},       // read fault
    {31, ErrorNumber::DeviceIoError},        // general failure
    {32, ErrorNumber::PermissionDenied},     // sharing violation
    {33, ErrorNumber::PermissionDenied},     // lock violation
    // Windows' own codes for the same kinds.
    {55, ErrorNumber::DeviceUnavailable},  // ERROR_DEV_NOT_EXIST
    {53, ErrorNumber::PathNotFound},       // ERROR_BAD_NETPATH
    {67, ErrorNumber::PathNotFound},       // ERROR_BAD_NET_NAME
    {87, ErrorNumber::InternalError},      // ERROR_INVALID_PARAMETER
    {123, ErrorNumber::BadFileName},       // ERROR_INVALID_NAME
    {161, ErrorNumber::PathNotFound},      // ERROR_BAD_PATHNAME
    {206, ErrorNumber::BadFileName},       // ERROR_FILENAME_EXCED_RANGE
    {267, ErrorNumber::PathNotFound},      // ERROR_DIRECTORY: a directory name that is none
    {1112, ErrorNumber::DiskNotReady},     // ERROR_NO_MEDIA_IN_DRIVE
    {1117, ErrorNumber::DiskMediaError},   // ERROR_IO_DEVICE
    {1392, ErrorNumber::DiskMediaError},   // ERROR_FILE_CORRUPT
    {483, ErrorNumber::DiskMediaError},    // ERROR_DEVICE_HARDWARE_ERROR
    {1450, ErrorNumber::OutOfMemory},      // ERROR_NO_SYSTEM_RESOURCES
    {1816, ErrorNumber::OutOfMemory},      // ERROR_NOT_ENOUGH_QUOTA
};

// On a write these mean that the medium took no more: the disk (or the user's quota of it) is
// full, or the file has reached the largest size its file system allows.
constexpr OsFailure windowsDiskFull[] = {
    39,    // ERROR_HANDLE_DISK_FULL
    112,   // ERROR_DISK_FULL
    223,   // ERROR_FILE_TOO_LARGE
    1295,  // ERROR_DISK_QUOTA_EXCEEDED
};

}  // namespace

constinit const std::span<const SystemFailureMapping> systemFailureTable(windowsTable);
constinit const std::span<const OsFailure> diskFullFailures(windowsDiskFull);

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
