// The whole life of one run: banner and menu, the two names, the two opens, the letter dialogue,
// the relabelling pass, and the endings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/device.h"

namespace typestik {

// How a run went, for a caller that tells it otherwise than on the screen (the script mode). The
// flow notes each ending as it enters it, with the failure line it shows there.
enum class FlowEnding : std::uint8_t {
  None,               // no ending entered: the run was stopped, or an error was reported first
  Complete,           // the pass reached the end of the source catalog
  SourceOpenFailure,  // the source catalog could not be opened
  WriteFailure,       // NEW.ORV could not be created or written
  ReadFailure,        // the source catalog could not be read to its end
};

struct FlowOutcome {
  FlowEnding ending = FlowEnding::None;
  bool finishedShown = false;  // "Finished" reached the screen
  // The failure line of the ending entered, in code page 437, noted as the ending begins (an
  // error inside the ending may then keep it from the screen). Its room is taken at the start, so
  // that noting it never needs memory.
  std::string failureLine;
  // The write-failure ending's line for the new catalog, noted once its name is made (room taken
  // at the start too): for a failure that only the end of the program meets, its close.
  std::string writeFailureLine;
  std::string_view lastRefusal;  // the message of the letter dialogue's latest refusal
  // The error that led into the ending entered, and what the system said of it (its own failure
  // code, 0 when the error did not come from the system).
  int error = 0;
  int systemFailure = 0;
};

// What a run without the name prompt is given instead (the script mode). With nothing given,
// the flow asks for the catalog's name and writes NEW.ORV, as the dialogue does.
struct GivenFiles {
  // The source catalog's name as given, in code page 437, without its ".ORV": it is not an
  // answer typed at the prompt, so the answer rules (fields, quotes, blanks) do not apply.
  std::optional<std::string> catalogName;
  bool catalogFromStandardInput = false;
  // The new catalog's name as given, in code page 437, in place of NEW.ORV.
  std::optional<std::string> newCatalogName;
  bool newCatalogToStandardOutput = false;
};

// The outcome of the latest run; RunProgram starts it afresh.
extern FlowOutcome flowOutcome;

// Runs the flow from its first statement. It never returns: every way out ends the program
// (ProgramEnded is thrown).
[[noreturn]] void ProgramFlow(const GivenFiles& given = {});

// One run of the program on `device`: connects the console and the file table to it, starts the
// program and the console, and runs the flow. It never returns: ProgramEnded is thrown at the end.
[[noreturn]] void RunProgram(ConsoleDevice& device, const GivenFiles& given = {});

}  // namespace typestik
