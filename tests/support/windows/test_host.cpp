/*
 * Supplies the tests' Windows side with scratch folders, a count of open handles and the error
 * codes for planned failures, none sharing state with another.
 */
#include "support/test_host.h"

#include <windows.h>


#include <stdexcept>
#include <string>

namespace typestik::testing {

std::filesystem::path MakeScratchFolder(std::string_view prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::string stem = std::string(prefix) + "-" + std::to_string(GetCurrentProcessId()) + "-";
  for (unsigned attempt = 0; attempt < 100000; ++attempt) {
    // The attempt number changes the name even while the tick count stands still: at tick 5000,
    // two tries end in 5000 and 5001.
    const std::filesystem::path folder = base / (stem + std::to_string(GetTickCount() + attempt));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    // Only a taken name merits another try; any other error goes straight to the throw.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("no scratch folder");
}

// Counts handles of every kind, not just files, so compare two counts rather than expect a fixed
// number.
int OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

namespace hostFailure {
// The header's extern declarations give these constants external linkage; a namespace-scope const
// is otherwise local to its source file.
const OsFailure fileNotFound = ERROR_FILE_NOT_FOUND;
const OsFailure pathNotFound = ERROR_PATH_NOT_FOUND;
const OsFailure tooManyFiles = ERROR_TOO_MANY_OPEN_FILES;
const OsFailure accessDenied = ERROR_ACCESS_DENIED;
const OsFailure outOfMemory = ERROR_NOT_ENOUGH_MEMORY;
const OsFailure readOnlyMedium = ERROR_WRITE_PROTECT;
const OsFailure ioError = ERROR_IO_DEVICE;
const OsFailure badHandle = ERROR_INVALID_HANDLE;
const OsFailure invalidArgument = ERROR_INVALID_PARAMETER;
const OsFailure diskFull = ERROR_DISK_FULL;
const OsFailure quotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED
const OsFailure fileTooLarge = ERROR_FILE_TOO_LARGE;
const OsFailure unlisted = ERROR_NOT_SUPPORTED;
}  // namespace hostFailure

}  // namespace typestik::testing
