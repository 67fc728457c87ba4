// Helpers shared by the file subsystem's tests: a scratch directory to work in, raising errors
// under a trap so that a test can see their numbers, and reading and writing whole files.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/error_trap.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "support/file_layer_mode.h"
#include "support/os_fault_seam.h"
#include "support/scratch_folder.h"
#include "support/test_host.h"
#include "textfile/file_table.h"
#include "textfile/file_entry.h"
#include "textfile/line_io.h"
#include "textfile/os_files.h"

namespace typestik {

// The ways of working of the file layer print by name wherever a test shows one.
inline void PrintTo(FileLayerMode mode, std::ostream* os) {
  *os << (mode == FileLayerMode::Plain  ? "plain"
          : mode == FileLayerMode::Fast ? "fast"
                                        : "threaded");
}

}  // namespace typestik

namespace typestik::testing {

// The trap target that the tests keep set, so that a raised error comes back as a TrapDiversion
// instead of ending the program.
inline constexpr TrapLabel testTrapTarget = 7;

inline TextValue Text(std::string_view bytes) { return MakeText(bytes); }

inline std::string Bytes(const TextValue& text) { return std::string(text.view()); }

inline void ArmTestTrap() {
  errorTrap = ErrorTrap{};
  errorTrap.trapTarget = testTrapTarget;
}

// Runs `operation` and gives the number of the error it raised, 0 when it raised none.
template <class Operation>
int ErrorOf(Operation&& operation) {
  ArmTestTrap();
  try {
    operation();
  } catch (const TrapDiversion&) {
    const int number = errorTrap.lastError;
    ArmTestTrap();
    return number;
  }
  return 0;
}

// The path of a name given in UTF-8, as the file services give names to the system (on Windows a
// narrow path would be read in the ANSI code page instead).
inline std::filesystem::path PathOf(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline void WriteFileBytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileBytes(const std::string& name) {
  std::ifstream in(PathOf(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(PathOf(name), ignored));
}

// The names in the current directory, sorted.
inline std::vector<std::string> DirectoryNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Opens under the test trap and gives the error number of the open, 0 when it succeeded.
inline int Open(FileNumber number, std::string_view name, FileMode mode,
                std::int16_t recordLength = 128) {
  return ErrorOf([&] { OpenFile(number, Text(name), mode, recordLength); });
}

// Each test runs in a new, empty directory of its own, which is also the current directory, with
// the file layer connected to the end of the program, no planned faults and no open file.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartProgram();
    ConnectFiles();
    ClearOsFaults();
    SetFileLayerMode(FileLayerMode::Fast);
    SetFastLayerSizes(FastLayerSizes{});
    directory_.emplace("typestik-files");
    ArmTestTrap();
  }

  void TearDown() override {
    ClearOsFaults();
    ArmTestTrap();
    try {
      (void)CloseAllFiles();
    } catch (...) {
    }
    SetTextStoreMemoryLimit(0);
    SetFileLayerMode(FileLayerMode::Fast);
    SetFastLayerSizes(FastLayerSizes{});
    directory_.reset();
  }

  std::optional<ScratchFolder> directory_;
};

}  // namespace typestik::testing
