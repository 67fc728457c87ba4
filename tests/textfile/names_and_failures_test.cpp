// Preparing names and the host form of names (drives, and the mapping of system failures to error
// numbers, are the host's: posix/names_and_failures_test, windows/names_and_failures_test).
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/case_names.h"
#include "textfile/file_names.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

struct PrepareCase {
  std::string name;
  std::string prepared;  // empty: error 64
};

void PrintTo(const PrepareCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.name); }

// Cases named by their place in the table and the start of the name they begin with.
template <class Case>
std::string NameByStart(const ::testing::TestParamInfo<Case>& info, const std::string& start) {
  const std::string name = test_support::CaseName(start, 20);
  return std::to_string(info.index) + (name.empty() ? "" : "_") + name;
}

class PrepareFileNameTest : public FileTest, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(PrepareFileNameTest, UpperCasesOnlyLettersAndRefusesWildcards) {
  const PrepareCase& c = GetParam();
  PreparedName prepared;
  const int error = ErrorOf([&] { prepared = PrepareFileName(Text(c.name)); });
  if (c.prepared.empty()) {
    EXPECT_EQ(error, 64);
  } else {
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(prepared.view()), c.prepared);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PrepareFileNameTest,
    ::testing::Values(
        PrepareCase{"cat.orv", "CAT.ORV"},
        PrepareCase{"  Mixed 9_x.orv ", "  MIXED 9_X.ORV "},  // blanks stay at both ends
        PrepareCase{"dir\\sub/\x82t\xff.orv", "DIR\\SUB/\x82T\xff.ORV"},
        PrepareCase{std::string(300, 'a'), std::string(255, 'A')},
        // "?" beyond the 255th byte is cut away before the test
        PrepareCase{std::string(255, 'a') + "?", std::string(255, 'A')},
        PrepareCase{"", ""}, PrepareCase{"*.ORV", ""}, PrepareCase{"A?B.ORV", ""},
        PrepareCase{"ORV*", ""}),
    [](const auto& info) { return NameByStart(info, info.param.name); });

struct HostCase {
  std::string prepared;
  std::string host;  // with "/" for the host's separator; empty: an error
  int error;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.prepared); }

class HostFileNameTest : public FileTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostFileNameTest, GivesTheFileSystemItsForm) {
  const HostCase& c = GetParam();
  HostPath host;
  const int error = ErrorOf([&] { HostFileName(PrepareFileName(Text(c.prepared)), host); });
  EXPECT_EQ(error, c.error);
  if (c.error == 0) {
    std::string expected = c.host;
    std::replace(expected.begin(), expected.end(), '/', directorySeparator);
    EXPECT_EQ(std::string(host.view()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostFileNameTest,
    ::testing::Values(
        HostCase{"CAT.ORV", "CAT.ORV", 0},
        HostCase{"DATA\\SKY\\CAT.ORV", "DATA/SKY/CAT.ORV", 0},
        HostCase{"\\TMP\\X", "/TMP/X", 0},
        HostCase{"A/B\\C", "A/B/C", 0},
        HostCase{"CAF\x82.ORV", "CAF\xc3\xa9.ORV", 0},            // é
        HostCase{"\xe0\xf9\xff", "\xce\xb1\xe2\x88\x99\xc2\xa0", 0},  // α ∙ no-break space
        HostCase{"1:X", "1:X", 0},                                // a digit is no drive
        HostCase{std::string("AB\0C.ORV", 8), "", 64}),
    [](const auto& info) { return NameByStart(info, info.param.prepared); });

// The failure kinds that the tests plan, as this host reports them, map to the error numbers of
// their kinds on every host.
TEST_F(FileTest, TheHostsFailureKindsMapToTheirErrorNumbers) {
  struct Kind {
    const char* name;
    OsFailure failure;
    int other;
    int write;
  };
  const Kind kinds[] = {
      {"file not found", hostFailure::fileNotFound, 53, 53},
      {"path not found", hostFailure::pathNotFound, 76, 76},
      {"too many files", hostFailure::tooManyFiles, 67, 67},
      {"access denied", hostFailure::accessDenied, 75, 75},
      {"out of memory", hostFailure::outOfMemory, 7, 7},
      {"read-only medium", hostFailure::readOnlyMedium, 70, 70},
      {"input/output error", hostFailure::ioError, 72, 72},
      {"bad handle", hostFailure::badHandle, 51, 51},
      {"invalid argument", hostFailure::invalidArgument, 51, 51},
      {"disk full", hostFailure::diskFull, 75, 61},
      {"quota exceeded", hostFailure::quotaExceeded, 75, 61},
      {"file too large", hostFailure::fileTooLarge, 75, 61},
      {"unlisted", hostFailure::unlisted, 75, 75},
  };
  for (const Kind& k : kinds) {
    EXPECT_EQ(static_cast<int>(SystemFailureError(k.failure)), k.other) << k.name;
    EXPECT_EQ(static_cast<int>(SystemFailureError(k.failure, FailedCall::Write)), k.write)
        << k.name;
  }
}

// Of the failures, the callers of the services act on a missing file and on a wait that a stop
// ended themselves; every other kind is only raised. The stop is no failure of the system, so
// its value is none of the kinds'.
TEST_F(FileTest, OnlyAMissingFileAndAStoppedWaitMeanSomethingOfTheirOwn) {
  EXPECT_EQ(MeaningOf(hostFailure::fileNotFound), FailureMeaning::FileMissing);
  EXPECT_EQ(MeaningOf(stoppedWhileWaiting), FailureMeaning::StoppedWaiting);
  const OsFailure others[] = {
      hostFailure::pathNotFound,   hostFailure::tooManyFiles,    hostFailure::accessDenied,
      hostFailure::outOfMemory,    hostFailure::readOnlyMedium,  hostFailure::ioError,
      hostFailure::badHandle,      hostFailure::invalidArgument, hostFailure::diskFull,
      hostFailure::quotaExceeded,  hostFailure::fileTooLarge,    hostFailure::unlisted,
      lockedElsewhere,
  };
  for (const OsFailure failure : others) {
    EXPECT_EQ(MeaningOf(failure), FailureMeaning::Other) << failure;
    EXPECT_NE(failure, stoppedWhileWaiting);
  }
}

}  // namespace
}  // namespace typestik::testing
