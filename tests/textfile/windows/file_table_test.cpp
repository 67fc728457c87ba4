// Opening on Windows: what its file system makes of names that a POSIX one takes otherwise.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textfile/file_test_support.h"

namespace typestik::testing {
namespace {

using OpenCloseTest = FileTest;

// A file's name with a separator after it is a name Windows refuses (ERROR_INVALID_NAME).
TEST_F(OpenCloseTest, ASeparatorAfterAFileIsABadName) {
  std::filesystem::create_directory("SUB");
  WriteFileBytes("FILE.ORV", "A\r\n");
  EXPECT_EQ(Open(1, "FILE.ORV\\", FileMode::Input), 64);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"FILE.ORV", "SUB"}));
  EXPECT_EQ(ReadFileBytes("FILE.ORV"), "A\r\n");
}

// A name that begins with a separator is on the current drive, from its root, with either
// separator: here on drive C:, which is not the root of the system beneath (under wine, a name
// given to the system with "/" in front would be).
TEST_F(OpenCloseTest, ARootRelativeNameIsOnTheCurrentDrive) {
  const std::string folder = "TYPESTIK-ROOTED-" + std::to_string(GetCurrentProcessId());
  const std::filesystem::path onC = std::filesystem::path("C:\\") / folder;
  std::filesystem::create_directories(onC / "SUB");
  std::filesystem::current_path(onC);
  WriteFileBytes("SUB\\M31.ORV", "A\r\n");
  for (const std::string& name : {"\\" + folder + "\\SUB\\M31.ORV", "/" + folder + "/sub/m31.orv"}) {
    EXPECT_EQ(Open(1, name, FileMode::Input), 0) << name;
    TextValue line;
    EXPECT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0) << name;
    EXPECT_EQ(Bytes(line), "A");
    EXPECT_EQ(CloseAllFiles(), 0);
  }
  std::filesystem::current_path(directory_->path());
  std::error_code ignored;
  std::filesystem::remove_all(onC, ignored);
}

}  // namespace
}  // namespace typestik::testing
