// What typestik shows and writes, as the whole-program tests expect it on every host: on a Linux
// pseudo-terminal (tests/program) and in a Windows console under wine (tests/wine/e2e). The texts
// are the program's own, byte for byte; the new catalog is computed here from the record rules
// alone (support/record_rule.h), independently of the program's file layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/record_rule.h"

namespace typestik::expected {

// Rows 1 to 15 of the start screen, without their trailing blanks.
inline const std::vector<std::string> startLines = {
    "",  // four blanks
    "Typestik, Version 3",
    "Utility to Add Type Designation Labels to existing catalogs for ORVALIS",
    "FULL Catalog: 'F' (Contains all types of Objects, supports 'Best ' Objects)",
    "TRANSIENT Catalog: 'T' (Contains asteroids or Comet positions)",
    "DOUBLE Star Catalog: 'D' (Contains Double Stars only)",
    "GALAXY Catalog: 'G' (Contains Galaxies only)",
    "GLOBULAR Catalog: 'L' (Contains Globular Clusters only)",
    "OPEN CLUSTERS Catalog: 'O' (Contains Open Clusters only)",
    "PLANETARIES Catalog: 'P' (Contains Planetary Nebulae only)",
    "NEBULA Catalog: 'N' (Contains Bright or Dark Nebulae only)",
    "MULTIPLE types 'M' of Deep-Sky Objects",
    "STAR Catalog: 'S' (Contains Specific Stars)",
    "RADIO Catalog: 'R' (Contains Radio Sources)",
    "QUASAR Catalog: 'Q' (Contains Quasars)",
};

// The program's two questions.
inline const std::string namePrompt =
    "ENTER NAME OF EXISTING SOURCE CATALOG, WITHOUT EXTENSION (8 Letters, max) > ";
inline const std::string letterPrompt = "WHAT LETTER TO ADD AS LABEL? > ";

inline const std::string working = "Working......";
inline const std::string finished = "Finished";
inline const std::string writeFailure = "UNABLE TO WRITE TO CATALOG NEW.ORV";
inline std::string ReadFailure(const std::string& source) {
  return "UNABLE TO READ CATALOG " + source;
}
// The source as typed, with its extension.
inline std::string OpenFailure(const std::string& source) {
  return "UNABLE TO OPEN CATALOG " + source;
}

// Wrong answers to the letter question, each answered by a beep, its message and the question
// again; a trailing blank belongs to the answer.
struct Refusal {
  std::string answer, message;
};
inline const std::vector<Refusal> letterRefusals = {
    {"", "MUST BE A SINGLE LETTER!"},  {"MM", "MUST BE A SINGLE LETTER!"},
    {"m", "INVALID SELECTION!"},       {"X", "INVALID SELECTION!"},
    {"   F ", "MUST BE A SINGLE LETTER!"},
};

// The dialogue's lines as they stand one below the other: the name answered `name`, the letter
// refused `refusals` times (each answer `refused`, its message), then answered `letter`, the pass.
inline std::vector<std::string> Dialogue(const std::string& name, int refusals, const std::string& refused,
                                         const std::string& message, const std::string& letter) {
  std::vector<std::string> lines = {namePrompt + name};
  for (int i = 0; i < refusals; ++i) {
    lines.push_back(letterPrompt + refused);
    lines.push_back(message);
  }
  lines.push_back(letterPrompt + letter);
  lines.push_back(working);
  lines.push_back(finished);
  return lines;
}

// The longest answer: further keys are ignored.
inline constexpr std::size_t longestAnswer = 255;

inline std::string TrimmedRight(std::string text) {
  return text.erase(text.find_last_not_of(' ') + 1);
}

// A record of `length` bytes, `fill` with every seventh byte the next one.
inline std::string Record(int length, char fill = 'r') {
  std::string record;
  for (int i = 0; i < length; ++i) record += static_cast<char>(fill + (i % 7 == 6 ? 1 : 0));
  return record;
}

}  // namespace typestik::expected
