// The steps of reading a file that the line reading tests go through, and their bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "textfile/file_test_support.h"

namespace typestik::testing {

inline std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// One step of reading a file: an end-of-file test with its answer, a line read with the line it
// gives, or a line read that fails with an error.
struct Step {
  enum Kind { EndTest, Line, Fails } kind;
  bool atEnd = false;
  std::string line;
  int error = 0;
};

inline Step AtEnd() { return {Step::EndTest, true, {}, 0}; }
inline Step NotAtEnd() { return {Step::EndTest, false, {}, 0}; }
inline Step Line(std::string line) { return {Step::Line, false, std::move(line), 0}; }
inline Step Fails(int error) { return {Step::Fails, false, {}, error}; }

// Goes through the steps on file 1, each end test and each read giving what the step says.
inline void ReadTheSteps(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (step.kind == Step::EndTest) {
      bool atEnd = false;
      ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
      EXPECT_EQ(atEnd, step.atEnd);
    } else {
      TextValue line;
      EXPECT_EQ(ErrorOf([&] { line = ReadLine(1); }), step.error);
      if (step.kind == Step::Line) {
        EXPECT_EQ(Bytes(line), step.line);
      }
    }
  }
}

}  // namespace typestik::testing
