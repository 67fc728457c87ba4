#include "support/test_host.h"

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace typestik::testing {

std::filesystem::path MakeScratchFolder(std::string_view prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::string stem = std::string(prefix) + "-" + std::to_string(GetCurrentProcessId()) + "-";
  for (unsigned attempt = 0; attempt < 100000; ++attempt) {
    // The tick count may not change between two tries, so adding attempt moves the name on: with
    // ticks still at 5000, suffix 5000 is followed by 5001.
    const std::filesystem::path folder = base / (stem + std::to_string(GetTickCount() + attempt));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    // CreateDirectoryW fails on a taken name, which is the one failure worth another try; others,
    // such as a missing base folder, go straight to the throw.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("no scratch folder");
}

// Counted by asking after each handle value in turn, since wine's GetProcessHandleCount answers 0:
// handle values are multiples of 4, handed out from the lowest free one, so the search ends after
// a long run of values that are no handle.
int OpenHandleCount() {
  // The runtime's first exception leaves handles of its own open for good: thrown here before the
  // first count, so that a count taken before a test's first raised error matches one after it.
  static const bool runtimeReady = [] {
    try {
      throw std::runtime_error("ready");
    } catch (const std::exception&) {
    }
    return true;
  }();
  (void)runtimeReady;
  constexpr std::uintptr_t step = 4;
  constexpr std::uintptr_t endingGap = 4096 * step;
  int count = 0;
  std::uintptr_t last = 0;
  for (std::uintptr_t value = step; value <= last + endingGap; value += step) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      last = value;
    }
  }
  return count;
}

namespace hostFailure {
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
