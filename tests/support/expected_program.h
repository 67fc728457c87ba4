// What typestik shows and writes, as the whole-program tests expect it on every host: on a Linux
// pseudo-terminal (tests/program) and in a Windows console under wine (tests/wine/e2e). The texts
// are the program's own, byte for byte; the new catalog is computed here from the record rules
// alone, independently of the program's file layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The longest answer: further keys are ignored.
inline constexpr std::size_t longestAnswer = 255;

// The longest record the source may hold; a longer one cannot be read.
inline constexpr std::size_t longestRecord = 32750;

inline std::string TrimmedRight(std::string text) {
  return text.erase(text.find_last_not_of(' ') + 1);
}

// A record of `length` bytes, `fill` with every seventh byte the next one.
inline std::string Record(int length, char fill = 'r') {
  std::string record;
  for (int i = 0; i < length; ++i) record += static_cast<char>(fill + (i % 7 == 6 ? 1 : 0));
  return record;
}

// What the new catalog holds for a record: position 88 stamped when there is one, cut to 100,
// ended by CR LF.
inline std::string Stamped(std::string record, char letter) {
  if (record.size() >= 88) record[87] = letter;
  if (record.size() > 100) record.resize(100);
  return record + "\r\n";
}

// The new catalog for a whole source: records end at a CR (with the LF right after it, if any) or
// at the end of the data, which is the end of the file or the first byte 26; a line feed alone
// belongs to the record.
inline std::string Relabelled(std::string_view source, char letter) {
  source = source.substr(0, source.find('\x1a'));
  std::string result, record;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\r') {
      record += source[i];
      continue;
    }
    result += Stamped(record, letter);
    record.clear();
    if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
  }
  if (!record.empty()) result += Stamped(record, letter);
  return result;
}

}  // namespace typestik::expected
