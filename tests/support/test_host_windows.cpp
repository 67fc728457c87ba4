#include "support/test_host.h"

#include <windows.h>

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

}  // namespace typestik::testing
