// Opening on a POSIX host: names without drives, permission bits, inodes, links, names that
// differ only in case, the file system's limit on a name's bytes, the system's devices, and
// counts of the handles left open.
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textfile/file_test_support.h"
#include "core/stops.h"
#include "textfile/posix/process_support.h"
#include "support/posix/terminal_settings.h"

namespace typestik::testing {
namespace {

ino_t InodeOf(const std::string& name) {
  struct stat st {};
  stat(name.c_str(), &st);
  return st.st_ino;
}

mode_t PermissionsOf(const std::string& name) {
  struct stat st {};
  stat(name.c_str(), &st);
  return st.st_mode & 07777;
}

using OpenCloseTest = FileTest;

// The threads of the fast layer are planned from the processors the process may use: those of
// its affinity, not all the machine has.
TEST(UsableProcessorsTest, CountsTheProcessorsOfTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // A quota of processor time (a cgroup's) may allow fewer than the affinity has.
  const unsigned allowed = UsableProcessors();
  EXPECT_GE(allowed, 1u);
  EXPECT_LE(allowed, static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  for (const int count : {1, 2}) {
    if (CPU_COUNT(&all) < count) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = first, taken = 0; taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(UsableProcessors(), std::min(allowed, static_cast<unsigned>(count)));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST_F(OpenCloseTest, ANameWithADriveFailsBeforeAnyFileIsTouched) {
  WriteFileBytes("CAT.ORV", "A\r\n");
  EXPECT_EQ(Open(1, "A:CAT.ORV", FileMode::Input), 68);
  EXPECT_EQ(OsCallCount(OsCall::OpenExisting), 0u);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"CAT.ORV"});
}

// A file's name with a separator after it is a path through a file here; Windows calls it a bad
// name (windows/file_table_test).
TEST_F(OpenCloseTest, ASeparatorAfterAFileIsAPathThroughIt) {
  std::filesystem::create_directory("SUB");
  WriteFileBytes("FILE.ORV", "A\r\n");
  EXPECT_EQ(Open(1, "FILE.ORV\\", FileMode::Input), 76);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"FILE.ORV", "SUB"}));
  EXPECT_EQ(ReadFileBytes("FILE.ORV"), "A\r\n");
}

TEST_F(OpenCloseTest, EmptyingInPlaceKeepsTheFilesInodeAndPermissions) {
  WriteFileBytes("NEW.ORV", "old catalog\r\n");
  chmod("NEW.ORV", 0640);
  const ino_t inode = InodeOf("NEW.ORV");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
  EXPECT_EQ(InodeOf("NEW.ORV"), inode);
  EXPECT_EQ(PermissionsOf("NEW.ORV"), 0640u);
}

TEST_F(OpenCloseTest, LongNamesAreCutTo255BytesOrRefusedByTheFileSystem) {
  const std::string name(260, 'n');
  ASSERT_EQ(Open(2, name, FileMode::Output), 0);
  EXPECT_TRUE(Exists(std::string(255, 'N')));
  CloseFile(2);
  // 200 bytes of code page 437 letters are 400 bytes of UTF-8: longer than any name here.
  EXPECT_EQ(Open(2, std::string(200, '\x82'), FileMode::Output), 64);
}

// A file whose permission bits let nobody write it is read-only for every user, as the PC's
// read-only attribute was: the superuser, who may write any file, gets the same error 75.
TEST_F(OpenCloseTest, ReadOnlyOutputIsAccessErrorAndKeepsItsContentForEveryUser) {
  for (const bool unprivileged : {true, false}) {
    if (!unprivileged && !RunningAsRoot()) GTEST_SKIP() << needsRoot << " (the superuser's case)";
    SCOPED_TRACE(unprivileged ? "an ordinary user" : "the superuser");
    WriteFileBytes("NEW.ORV", "keep me\r\n");
    chmod("NEW.ORV", 0444);
    chmod(".", 0777);
    const int status = RunInChild([unprivileged] {
      if (unprivileged && !DropPrivileges()) _exit(99);
      _exit(Open(2, "NEW.ORV", FileMode::Output));
    });
    EXPECT_EQ(status, 75);
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "keep me\r\n");
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
    chmod("NEW.ORV", 0644);
  }
}

// The permission bits decide, for the superuser the tests run as too: no write bit at all is a
// read-only file, any one write bit a writable one.
TEST_F(OpenCloseTest, OnlyAFileWithoutAnyWriteBitIsReadOnly) {
  if (!RunningAsRoot()) GTEST_SKIP() << needsRoot << " (a user's files follow the owner's bits)";
  struct Bits {
    mode_t permissions;
    int error;
  };
  const Bits table[] = {{0444, 75}, {0400, 75}, {0555, 75}, {0000, 75}, {04444, 75},
                        {0644, 0},  {0200, 0},  {0020, 0},  {0002, 0}};
  for (const Bits& bits : table) {
    SCOPED_TRACE(::testing::Message() << "permissions 0" << std::oct << bits.permissions);
    WriteFileBytes("NEW.ORV", "keep me\r\n");
    ASSERT_EQ(chmod("NEW.ORV", bits.permissions), 0);
    EXPECT_EQ(Open(2, "NEW.ORV", FileMode::Output), bits.error);
    EXPECT_EQ(FindFileEntry(2) != nullptr, bits.error == 0);
    EXPECT_EQ(CloseAllFiles(), 0);
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "keep me\r\n");
    EXPECT_EQ(PermissionsOf("NEW.ORV"), bits.permissions);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
    chmod("NEW.ORV", 0644);
  }
}

TEST_F(OpenCloseTest, OutputInAReadOnlyDirectoryIsAccessError) {
  mkdir("RO", 0555);
  const int status = RunInChild([] {
    if (!DropPrivileges()) _exit(99);
    _exit(Open(2, "RO\\NEW.ORV", FileMode::Output));
  });
  EXPECT_EQ(status, 75);
  EXPECT_FALSE(Exists("RO/NEW.ORV"));
}

TEST_F(OpenCloseTest, TheExactNameWinsAndOtherwiseTheFirstInByteOrder) {
  WriteFileBytes("new.ORV", "lower\r\n");
  WriteFileBytes("New.orv", "mixed\r\n");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);  // "New.orv" sorts before "new.ORV"
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  CloseFile(2);
  EXPECT_EQ(ReadFileBytes("New.orv"), "");
  EXPECT_EQ(ReadFileBytes("new.ORV"), "lower\r\n");
  WriteFileBytes("NEW.ORV", "exact\r\n");
  ASSERT_EQ(Open(2, "new.orv", FileMode::Output), 0);
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  CloseFile(2);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
  EXPECT_EQ(ReadFileBytes("new.ORV"), "lower\r\n");
}

TEST_F(OpenCloseTest, NamesThatOnlyLookLikeDevicesAreFiles) {
  for (const char* name : {"NUL", "KYB:", "COM5:", "NULLX"}) {
    ASSERT_EQ(Open(2, name, FileMode::Output), 0) << name;
    EXPECT_EQ(FindFileEntry(2)->kind, FileKind::DiskFile) << name;
    CloseFile(2);
  }
}

TEST_F(OpenCloseTest, DevicesOfTheSystemAreReadOneByteAtATime) {
  ASSERT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 0);  // matched to /dev/null
  EXPECT_EQ(FindFileEntry(1)->kind, FileKind::SystemDevice);
  EXPECT_EQ(OsCallCount(OsCall::Read), 0u);  // nothing is read at the open of a device
  bool atEnd = false;
  ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(LastReadRoom(), 1u);
  // The new catalog may be a device too: it has no position or length to set.
  symlink("/dev/null", "NEW.ORV");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  EXPECT_EQ(FindFileEntry(2)->kind, FileKind::SystemDevice);
  EXPECT_EQ(OsCallCount(OsCall::Cut), 0u);
}

TEST_F(OpenCloseTest, FailuresOfTheCallsOfADeviceOpen) {
  const int handles = OpenHandleCount();
  PlanOsFailure(OsCall::RawTransfer, 1, EIO);
  EXPECT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 72);
  PlanOsFailure(OsCall::CharacterDeviceTest, 1, EBADF);
  EXPECT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 51);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_EQ(OpenHandleCount(), handles);
  EXPECT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 0);
}

// A terminal named as the source: raw while it is open (no CR turned into LF, no echo, no whole
// lines awaited, no signal keys), its own settings given back at its close, and by a crash too.
class TerminalSourceTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const std::string name = ptsname(master_);
    held_ = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the terminal from hanging up
    ASSERT_GE(held_, 0);
    ASSERT_EQ(tcgetattr(held_, &before_), 0);
    ASSERT_NE(before_.c_lflag & ICANON, 0u);  // a terminal as a shell leaves it
    ASSERT_EQ(symlink(name.c_str(), "TTY.ORV"), 0);
  }
  void TearDown() override {
    if (held_ >= 0) close(held_);
    if (master_ >= 0) close(master_);
    FileTest::TearDown();
  }
  termios Now() const {
    termios now{};
    tcgetattr(held_, &now);
    return now;
  }
  int master_ = -1;
  int held_ = -1;
  termios before_{};
};

TEST_F(TerminalSourceTest, IsRawWhileOpenAndGetsItsSettingsBackAtItsClose) {
  ASSERT_EQ(Open(1, "TTY.ORV", FileMode::Input), 0);
  EXPECT_EQ(FindFileEntry(1)->kind, FileKind::SystemDevice);
  const termios raw = Now();
  ASSERT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);  // a read would wait for whole lines
  EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  // The bytes come through as they were sent, at once, without an echo.
  const std::string sent = "AB\rCD\r\n\x1a\r";  // 26 ends the data; a CR after it, for a terminal that waits for lines
  ASSERT_EQ(write(master_, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "AB");
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "CD");
  char echo[16];
  fcntl(master_, F_SETFL, O_NONBLOCK);
  EXPECT_LT(read(master_, echo, sizeof echo), 0) << "echoed";
  CloseFile(1);
  EXPECT_TRUE(SameSettings(Now(), before_));
}

TEST_F(TerminalSourceTest, GetsItsSettingsBackWhenTheProgramDiesOfASignal) {
  const int held = held_;
  const int status = RunInChild([held] {
    CatchWaysOut();
    if (Open(1, "TTY.ORV", FileMode::Input) != 0) _exit(1);
    termios now{};
    if (tcgetattr(held, &now) != 0 || (now.c_lflag & ICANON) != 0) _exit(3);  // not switched
    raise(SIGABRT);
    _exit(2);
  });
  EXPECT_EQ(status, 128 + SIGABRT);
  EXPECT_TRUE(SameSettings(Now(), before_));
}

// exit() called anywhere, without the end of the program, is a way out like a signal.
TEST_F(TerminalSourceTest, GetsItsSettingsBackWhenTheProgramExitsWithoutItsEnd) {
  const int held = held_;
  const int status = RunInChild([held] {
    if (Open(1, "TTY.ORV", FileMode::Input) != 0) _exit(1);
    termios now{};
    if (tcgetattr(held, &now) != 0 || (now.c_lflag & ICANON) != 0) _exit(3);  // not switched
    std::exit(4);
  });
  EXPECT_EQ(status, 4);
  EXPECT_TRUE(SameSettings(Now(), before_));
}

// Counts the handles left open, which wine cannot tell (GetProcessHandleCount answers 0 there).
TEST_F(OpenCloseTest, CloseAllClosesNewestFirstAndStopsAtAFailure) {
  WriteFileBytes("CAT.ORV", "A\r\n");
  ASSERT_EQ(Open(1, "CAT.ORV", FileMode::Input), 0);
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  const int handles = OpenHandleCount();
  PlanOsFailure(OsCall::Close, 1, EIO);
  EXPECT_EQ(CloseAllFiles(), 72);  // reported, never raised
  EXPECT_EQ(errorTrap.lastError, 0);
  EXPECT_EQ(FindFileEntry(2), nullptr);  // file 2 went first and is gone all the same
  EXPECT_NE(FindFileEntry(1), nullptr);  // the older one is left open
  EXPECT_EQ(OpenHandleCount(), handles - 1);
  EXPECT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_EQ(OpenHandleCount(), handles - 2);
}

}  // namespace
}  // namespace typestik::testing
