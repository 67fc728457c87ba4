// Opening on Windows: what its file system makes of names that a POSIX one takes otherwise.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"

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

}  // namespace
}  // namespace typestik::testing
