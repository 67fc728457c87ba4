// What the program flow and the relabelling pass share: their labels, their location numbers and
// their variables.
#pragma once

#include <cstdint>

#include "core/error_trap.h"
#include "core/text_value.h"

namespace typestik {

// The labels of the flow that the error trap can continue at.
enum FlowLabel : TrapLabel {
  MainFlowStart = noTrapTarget,
  FinishedEnding = 1,
  WriteFailureEnding = 2,
  // A failure to read the source catalog in the middle of the pass: the user is told before
  // "Finished", so that a cut-short new catalog is never taken for a complete one.
  ReadFailureEnding = 3,
  // A failure to open the source catalog: named on the screen before "Finished", so that a
  // mistyped name is never taken for a run that went well.
  SourceOpenFailureEnding = 4,
};

// One fixed number for each place of the flow that calls an operation that can fail; the
// unhandled-error report shows it after "pgm-ctr:". Never renumber: users quote them. 3 and 9 are
// numbers of no place.
enum class Location : std::uint32_t {
  StartLines = 1,
  NamePrompt = 2,
  BuildSourcePath = 4,
  BuildTargetPath = 5,
  OpenSource = 6,
  OpenTarget = 7,
  LetterPrompt = 8,
  WrongLengthBeep = 10,
  WrongLengthMessage = 11,
  CompareLetter = 12,
  InvalidSelectionBeep = 13,
  InvalidSelectionMessage = 14,
  WorkingMessage = 15,
  PassEndTest = 16,
  PassRead = 17,
  PassCopy = 18,
  PassStamp = 19,
  PassCut = 20,
  PassWriteText = 21,
  PassWriteLineEnd = 22,
  CloseTarget = 23,
  WriteFailureMessage = 24,
  FinishedBeep = 25,
  FinishedMessage = 26,
  ReadFailureMessage = 27,
  SourceOpenFailureMessage = 28,
  PassEmptyTarget = 29,
};

// Marks the place now running, for the error it may raise.
inline void At(Location place) { currentLocation = static_cast<std::uint32_t>(place); }

inline constexpr int outputLimit = 100;

struct FlowVariables {
  float labelPosition = 0;  // single precision, as the column has always been kept
  TextValue catalogName;
  TextValue sourcePath;
  TextValue targetPath;
  TextValue labelLetter;
  TextValue inputRecord;
  TextValue outputRecord;
};

}  // namespace typestik
