// What the tests need to know of the system they run on, one implementation per host
// (test_host_posix.cpp, test_host_windows.cpp; the build picks one), so that the tests themselves
// are the same sources on every host.
#pragma once

#include <filesystem>
#include <string_view>

namespace typestik::testing {

// A new, empty folder of its own below the system's temporary folder, named from `prefix`.
std::filesystem::path MakeScratchFolder(std::string_view prefix);

// The number of file descriptors (handles, on Windows) this process has open.
int OpenHandleCount();

}  // namespace typestik::testing
