// What the tests need to know of the system they run on, one implementation per host
// (posix/test_host.cpp, windows/test_host.cpp; the build picks one), so that the tests themselves
// are the same sources on every host.
#pragma once

#include <filesystem>
#include <string_view>

#include "textfile/os_files.h"

namespace typestik::testing {

// A new, empty folder of its own below the system's temporary folder, named from `prefix`.
std::filesystem::path MakeScratchFolder(std::string_view prefix);

// The number of file descriptors (handles, on Windows) this process has open.
int OpenHandleCount();

// Failures as this host's file services report them (errno values on POSIX, Windows error codes
// on Windows), by kind, for tests that plan failures; the comment gives the error number the kind
// maps to, on a write where that differs.
namespace hostFailure {
extern const OsFailure fileNotFound;      // 53
extern const OsFailure pathNotFound;      // 76
extern const OsFailure tooManyFiles;      // 67
extern const OsFailure accessDenied;      // 75
extern const OsFailure outOfMemory;       // 7
extern const OsFailure readOnlyMedium;    // 70
extern const OsFailure ioError;           // 72
extern const OsFailure badHandle;         // 51
extern const OsFailure invalidArgument;   // 51
extern const OsFailure diskFull;          // 75, 61 on a write
extern const OsFailure quotaExceeded;     // 75, 61 on a write
extern const OsFailure fileTooLarge;      // 75, 61 on a write
extern const OsFailure unlisted;          // 75: a kind the table does not list
}  // namespace hostFailure

}  // namespace typestik::testing
