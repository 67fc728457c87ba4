/*
 * Runs the dialogue as a small state machine: a statement that fails throws a diversion, and the
 * dispatcher goes on at the label that the error trap names. A run clears the shared outcome,
 * connects and starts the console and the files, then plays the main flow, the relabelling pass
 * and an ending, which leaves by an exception. Two settings must be made before the statements
 * they cover: the location, for the error report, and the trap target, for where a failure leads.
 * The outcome is filled along the way, since the caller can read it only after the stack has been
 * unwound.
 */
#include "flow/program_flow.h"

#include <array>
#include <new>
#include <string>
#include <string_view>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/termination.h"
#include "flow/flow_state.h"
#include "flow/relabel_pass.h"
#include "textfile/file_table.h"

namespace typestik {
namespace {

using namespace std::string_view_literals;

// Keeps an accepted letter and its menu line in one row, so that the menu and the check of the
// answer cannot drift apart.
struct TypeLetter {
  std::string_view letter;
  std::string_view menuLine;
};

// The menu shown at start, and the accepted label letters in the order they are tested.
constexpr std::array<TypeLetter, 12> TypeLetterTable{{
    {"F"sv, "FULL Catalog: 'F' (Contains all types of Objects, supports 'Best ' Objects)  "sv},
    {"T"sv, "TRANSIENT Catalog: 'T' (Contains asteroids or Comet positions)  "sv},
    {"D"sv, "DOUBLE Star Catalog: 'D' (Contains Double Stars only) "sv},
    {"G"sv, "GALAXY Catalog: 'G' (Contains Galaxies only) "sv},
    {"L"sv, "GLOBULAR Catalog: 'L' (Contains Globular Clusters only) "sv},
    {"O"sv, "OPEN CLUSTERS Catalog: 'O' (Contains Open Clusters only) "sv},
    {"P"sv, "PLANETARIES Catalog: 'P' (Contains Planetary Nebulae only) "sv},
    {"N"sv, "NEBULA Catalog: 'N' (Contains Bright or Dark Nebulae only) "sv},
    {"M"sv, "MULTIPLE types 'M' of Deep-Sky Objects "sv},
    {"S"sv, "STAR Catalog: 'S' (Contains Specific Stars) "sv},
    {"R"sv, "RADIO Catalog: 'R' (Contains Radio Sources) "sv},
    {"Q"sv, "QUASAR Catalog: 'Q' (Contains Quasars) "sv},
}};

constexpr std::array<std::string_view, 3> bannerLines{
    "    "sv,
    "Typestik, Version 3 "sv,
    "Utility to Add Type Designation Labels to existing catalogs for ORVALIS"sv,
};

constexpr std::string_view namePrompt =
    "ENTER NAME OF EXISTING SOURCE CATALOG, WITHOUT EXTENSION (8 Letters, max) > "sv;
constexpr std::string_view letterPrompt = "WHAT LETTER TO ADD AS LABEL? > "sv;
constexpr std::string_view wrongLengthMessage = "MUST BE A SINGLE LETTER!"sv;
constexpr std::string_view invalidSelectionMessage = "INVALID SELECTION!"sv;
constexpr std::string_view workingMessage = "Working......"sv;
constexpr std::string_view writeFailureMessage = "UNABLE TO WRITE TO CATALOG "sv;
constexpr std::string_view readFailureMessage = "UNABLE TO READ CATALOG "sv;
constexpr std::string_view openFailureMessage = "UNABLE TO OPEN CATALOG "sv;
constexpr std::string_view finishedMessage = "Finished"sv;
constexpr std::string_view catalogExtension = ".ORV"sv;
constexpr std::string_view newCatalogName = "NEW.ORV"sv;
// The names that the failure lines give the standard streams.
constexpr std::string_view standardInputName = "standard input"sv;
constexpr std::string_view standardOutputName = "standard output"sv;

// The pass defines the same two file numbers for itself; a change here must be made there too, or
// it would work on numbers that were not opened here.
constexpr FileNumber sourceFile = 1;
constexpr FileNumber targetFile = 2;
constexpr std::int16_t catalogRecordLength = 128;
constexpr std::uint8_t promptSwitches = suppressQuestionMark;

std::string Bytes(const TextValue& text) {
  if (TextLength(text) == 0) return {};
  return std::string(reinterpret_cast<const char*>(text.bytes()),
                     static_cast<std::size_t>(TextLength(text)));
}

void ShowLine(std::string_view text) {
  ShowText(MakeText(text));
  EndScreenLine();
}

// The answer is replaced only once the input has returned, so a diversion out of the prompt leaves
// the former answer as it was.
void AskFor(std::string_view prompt, TextValue& answer) {
  const TextValue promptText = MakeText(prompt);
  PromptedInput(&promptText, promptSwitches);
  AssignText(answer, TakeTextItem());
}

bool IsTypeLetter(const TextValue& answer) {
  for (const TypeLetter& entry : TypeLetterTable) {
    if (TextEquals(answer, MakeText(entry.letter))) return true;
  }
  return false;
}

// Main flow, from the start lines to "Working......".
void RunMainFlow(FlowVariables& flow, const GivenFiles& given) {
  // Must be set before the pass, which adds 0.5 and drops the fraction: 88 gives 88.5 and so
  // column 88, while the initial 0 would give column 0.
  flow.labelPosition = 88;

  At(Location::StartLines);
  for (std::string_view line : bannerLines) ShowLine(line);
  for (const TypeLetter& entry : TypeLetterTable) ShowLine(entry.menuLine);

  At(Location::NamePrompt);
  if (given.catalogFromStandardInput) {
    AssignText(flow.catalogName, MakeText(standardInputName));
  } else if (given.catalogName) {
    AssignText(flow.catalogName, MakeText(*given.catalogName));
  } else {
    AskFor(namePrompt, flow.catalogName);  // no check: the 8 letters are advice only
  }

  At(Location::BuildSourcePath);
  if (given.catalogFromStandardInput) {
    // Serves the messages only, as in "UNABLE TO OPEN CATALOG standard input"; the open below
    // takes the stream and not this path.
    AssignText(flow.sourcePath, flow.catalogName);
  } else {
    // The extension is added whatever the name holds, so MARS gives MARS.ORV and MARS.ORV gives
    // MARS.ORV.ORV.
    AssignText(flow.sourcePath, JoinText(flow.catalogName, MakeText(catalogExtension)));
  }
  At(Location::BuildTargetPath);
  // Standard output wins over a given name, and a given name over NEW.ORV. A given name is used as
  // it stands, with no extension added.
  AssignText(flow.targetPath, MakeText(given.newCatalogToStandardOutput ? standardOutputName
                                       : given.newCatalogName       ? *given.newCatalogName
                                                                    : newCatalogName));
  flowOutcome.writeFailureLine = writeFailureMessage;
  flowOutcome.writeFailureLine += Bytes(flow.targetPath);

  // The source is opened first, so that a mistyped name ends the run before the new catalog is
  // opened.
  SetErrorTrap(SourceOpenFailureEnding);
  At(Location::OpenSource);
  if (given.catalogFromStandardInput) {
    OpenStandardStream(sourceFile, FileMode::Input, catalogRecordLength);
  } else {
    OpenFile(sourceFile, flow.sourcePath, FileMode::Input, catalogRecordLength);
  }

  // From here on a failure means the new catalog cannot be made or written.
  SetErrorTrap(WriteFailureEnding);
  // Opened before the letter is asked for, so that a target that cannot be opened is reported
  // before the user answers.
  At(Location::OpenTarget);
  if (given.newCatalogToStandardOutput) {
    OpenStandardStream(targetFile, FileMode::Output, catalogRecordLength);
  } else {
    OpenFile(targetFile, flow.targetPath, FileMode::Output, catalogRecordLength);
  }

  for (;;) {  // the letter prompt, asked until a letter of the table is given
    At(Location::LetterPrompt);
    AskFor(letterPrompt, flow.labelLetter);
    // An empty answer is refused here as well as a long one, so the table is searched only for
    // single characters.
    if (TextLength(flow.labelLetter) != 1) {
      At(Location::WrongLengthBeep);
      Beep(1);
      At(Location::WrongLengthMessage);
      // Noted before it is shown: when the script mode's answers run out at the repeated prompt,
      // this is the reason it reports. The view stays valid because it refers to a literal.
      flowOutcome.lastRefusal = wrongLengthMessage;
      ShowLine(wrongLengthMessage);
      continue;
    }
    At(Location::CompareLetter);
    if (IsTypeLetter(flow.labelLetter)) break;
    At(Location::InvalidSelectionBeep);
    Beep(1);
    At(Location::InvalidSelectionMessage);
    flowOutcome.lastRefusal = invalidSelectionMessage;
    ShowLine(invalidSelectionMessage);
  }

  At(Location::WorkingMessage);
  ShowLine(workingMessage);
}

// Comes before an ending's own console and file calls, so that the error copied is the one that
// led there. Without a message the failure line becomes empty, which the script mode takes as
// nothing to report.
void NoteEnding(FlowEnding ending, std::string_view message = {}, const TextValue* name = nullptr) {
  flowOutcome.ending = ending;
  flowOutcome.error = errorTrap.lastError;
  flowOutcome.systemFailure = errorTrap.systemFailure;
  flowOutcome.failureLine = message;
  if (name != nullptr) flowOutcome.failureLine += Bytes(*name);
}

// Closes the new catalog before the message is shown; the other two failure endings close no file
// themselves.
void RunWriteFailureEnding(FlowVariables& flow) {
  NoteEnding(FlowEnding::WriteFailure, writeFailureMessage, &flow.targetPath);
  At(Location::CloseTarget);
  CloseFile(targetFile);
  At(Location::WriteFailureMessage);
  ShowText(MakeText(writeFailureMessage));
  ShowText(flow.targetPath);
  EndScreenLine();
}

void RunReadFailureEnding(FlowVariables& flow) {
  NoteEnding(FlowEnding::ReadFailure, readFailureMessage, &flow.sourcePath);
  At(Location::ReadFailureMessage);
  ShowText(MakeText(readFailureMessage));
  ShowText(flow.sourcePath);
  EndScreenLine();
}

void RunSourceOpenFailureEnding(FlowVariables& flow) {
  NoteEnding(FlowEnding::SourceOpenFailure, openFailureMessage, &flow.sourcePath);
  At(Location::SourceOpenFailureMessage);
  ShowText(MakeText(openFailureMessage));
  ShowText(flow.sourcePath);
  EndScreenLine();
}

[[noreturn]] void RunFinishedEnding() {
  At(Location::FinishedBeep);
  Beep(1);
  At(Location::FinishedMessage);
  ShowLine(finishedMessage);
  // Set only after the line has been shown, so that an error or a stop during it keeps the script
  // mode from reporting success.
  flowOutcome.finishedShown = true;
  EndProgram();
}

}  // namespace

FlowOutcome flowOutcome;

void ProgramFlow(const GivenFiles& given) {
  // Lives outside the loop, so that the paths built before an error are still there for the ending
  // that shows them.
  FlowVariables flow;
  // The dispatcher: each turn runs from a label to the end of the program, and an error that the
  // trap diverts starts the next turn at the trap's target. Statements are never resumed.
  TrapLabel label = MainFlowStart;
  for (;;) {
    bool outOfMemory = false;
    try {
      // No case needs a break, because RunFinishedEnding never returns.
      switch (label) {
        case MainFlowStart:
          RunMainFlow(flow, given);
          RelabelPass(flow);  // returns at the end of the source catalog
          NoteEnding(FlowEnding::Complete);
          RunFinishedEnding();
        case WriteFailureEnding:
          RunWriteFailureEnding(flow);
          RunFinishedEnding();
        case ReadFailureEnding:
          RunReadFailureEnding(flow);
          RunFinishedEnding();
        case SourceOpenFailureEnding:
          RunSourceOpenFailureEnding(flow);
          RunFinishedEnding();
        // The pass sets this target as it returns, so an error in the closing beep or message can
        // lead here. No ending is noted again, which leaves the one already noted in place.
        case FinishedEnding:
        default:
          RunFinishedEnding();
      }
    } catch (const TrapDiversion& diversion) {
      label = diversion.target;
      continue;
    } catch (const std::bad_alloc&) {
      // Only a flag is set here, because a diversion thrown inside this handler would not be
      // caught by the handler beside it and would leave the loop.
      outOfMemory = true;
    }
    // Memory ran out beneath a statement, in an allocation of the language's own library: that
    // is the statement's error 7, decided as any error is (the statement is already abandoned).
    if (outOfMemory) {
      try {
        RaiseError(ErrorNumber::OutOfMemory);
      } catch (const TrapDiversion& diversion) {
        label = diversion.target;
      }
    }
  }
}

void RunProgram(ConsoleDevice& device, const GivenFiles& given) {
  // Also replaces the strings of an earlier run, which is why their room is reserved anew below.
  flowOutcome = FlowOutcome{};
  ConnectConsole(device);
  ConnectFiles();
  bool outOfMemory = false;
  try {
    StartProgram();
    StartConsole();
    // The write-failure message is the longest of the three, 27 characters against 23, so this
    // room holds any of them with a path of full length.
    flowOutcome.failureLine.reserve(writeFailureMessage.size() + maxTextLength);
    flowOutcome.writeFailureLine.reserve(writeFailureMessage.size() + maxTextLength);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;  // the start's error 7, reported as no trap target is set yet
  }
  if (outOfMemory) RaiseError(ErrorNumber::OutOfMemory);
  ProgramFlow(given);
}

}  // namespace typestik
