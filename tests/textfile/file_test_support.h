// Helpers shared by the file subsystem's tests: a scratch directory to work in, raising errors
// under a trap so that a test can see their numbers, and reading and writing whole files.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/error_trap.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "textfile/file_table.h"
#include "textfile/file_entry.h"
#include "textfile/line_io.h"
#include "textfile/os_fault_seam.h"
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

inline void WriteFileBytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

// The names in the current directory, sorted.
inline std::vector<std::string> DirectoryNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline int OpenHandleCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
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
    char pattern[] = "/tmp/typestik-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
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
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(directory_, ignored);
  }

  std::filesystem::path directory_;
  std::filesystem::path previous_;
};

// Runs `child` in a forked process and gives its exit status (or 128 + the signal that killed
// it). The child's work must end in _exit.
template <class Child>
int RunInChild(Child&& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a forked child: becomes the unprivileged user "nobody", so that permission checks apply
// even when the tests run as root.
inline bool DropPrivileges() {
  constexpr uid_t nobody = 65534;
  return setgid(nobody) == 0 && setuid(nobody) == 0;
}

}  // namespace typestik::testing
