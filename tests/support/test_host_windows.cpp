#include "support/test_host.h"
#include "textfile/windows_failures.h"

#include <windows.h>

#include <cerrno>

#include <stdexcept>
#include <string>

namespace typestik::testing {

std::filesystem::path MakeScratchFolder(std::string_view prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::string stem = std::string(prefix) + "-" + std::to_string(GetCurrentProcessId()) + "-";
  for (unsigned attempt = 0; attempt < 100000; ++attempt) {
    const std::filesystem::path folder = base / (stem + std::to_string(GetTickCount() + attempt));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("no scratch folder");
}

int OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

namespace hostFailure {
const OsFailure fileNotFound = ENOENT;  // the one kind the services report as its errno value
const OsFailure pathNotFound = WindowsFailure(ERROR_PATH_NOT_FOUND);
const OsFailure tooManyFiles = WindowsFailure(ERROR_TOO_MANY_OPEN_FILES);
const OsFailure accessDenied = WindowsFailure(ERROR_ACCESS_DENIED);
const OsFailure outOfMemory = WindowsFailure(ERROR_NOT_ENOUGH_MEMORY);
const OsFailure readOnlyMedium = WindowsFailure(ERROR_WRITE_PROTECT);
const OsFailure ioError = WindowsFailure(ERROR_IO_DEVICE);
const OsFailure badHandle = WindowsFailure(ERROR_INVALID_HANDLE);
const OsFailure invalidArgument = WindowsFailure(ERROR_INVALID_PARAMETER);
const OsFailure diskFull = WindowsFailure(ERROR_DISK_FULL);
const OsFailure quotaExceeded = WindowsFailure(1295);  // ERROR_DISK_QUOTA_EXCEEDED
const OsFailure fileTooLarge = WindowsFailure(ERROR_FILE_TOO_LARGE);
const OsFailure unlisted = WindowsFailure(ERROR_NOT_SUPPORTED);
}  // namespace hostFailure

}  // namespace typestik::testing
