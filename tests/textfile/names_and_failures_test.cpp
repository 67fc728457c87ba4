// Preparing names, the host form of names, and the mapping of system failures to error numbers.
#include <cerrno>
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
  std::string host;  // empty: an error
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
    EXPECT_EQ(std::string(host.view()), c.host);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostFileNameTest,
    ::testing::Values(
        HostCase{"CAT.ORV", "CAT.ORV", 0},
        HostCase{"DATA\\SKY\\CAT.ORV", "DATA/SKY/CAT.ORV", 0},
        HostCase{"\\TMP\\X", "/TMP/X", 0},
        HostCase{"CAF\x82.ORV", "CAF\xc3\xa9.ORV", 0},            // é
        HostCase{"\xe0\xf9\xff", "\xce\xb1\xe2\x88\x99\xc2\xa0", 0},  // α ∙ no-break space
        HostCase{"1:X", "1:X", 0},                                // a digit is no drive
        HostCase{"A:CAT.ORV", "", 68}, HostCase{"c:\\orv\\x.orv", "", 68},
        HostCase{"Z:", "", 68}, HostCase{std::string("AB\0C.ORV", 8), "", 64}),
    [](const auto& info) { return NameByStart(info, info.param.prepared); });

TEST_F(FileTest, SystemFailuresMapAsThisHostSortsThem) {
  struct Mapping {
    int failure;
    int other;  // any call but a write
    int write;
  };
  const Mapping mappings[] = {
      {ENOENT, 53, 53},   {ENOTDIR, 76, 76}, {EMFILE, 67, 67},       {ENFILE, 67, 67},
      {EACCES, 75, 75},   {EPERM, 75, 75},   {EISDIR, 75, 75},       {ENOMEM, 7, 7},
      {ENXIO, 68, 68},    {ENODEV, 68, 68},  {EXDEV, 74, 74},        {EROFS, 70, 70},
      {ETXTBSY, 70, 70},  {EBUSY, 70, 70},   {EIO, 72, 72},          {ENAMETOOLONG, 64, 64},
      {EBADF, 51, 51},    {EINVAL, 51, 51},  {ENOSPC, 75, 61},       {EDQUOT, 75, 61},
      {EFBIG, 75, 61},    {EPROTO, 75, 75},  {ELOOP, 75, 75},        {ESPIPE, 75, 75},
  };
  for (const Mapping& m : mappings) {
    EXPECT_EQ(static_cast<int>(SystemFailureError(m.failure)), m.other) << m.failure;
    EXPECT_EQ(static_cast<int>(SystemFailureError(m.failure, FailedCall::Write)), m.write)
        << m.failure;
  }
}

}  // namespace
}  // namespace typestik::testing
