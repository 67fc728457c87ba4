#include "flow/script_mode.h"

#include <new>
#include <optional>

#include "console/script_device.h"
#include "core/code_page_437.h"
#include "core/error_trap.h"
#include "core/termination.h"
#include "flow/program_flow.h"
#include "textfile/file_table.h"

namespace typestik {
namespace {

// A line of the screen, in code page 437, as UTF-8.
std::string FromScreen(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) text += Cp437CharacterUtf8(static_cast<std::uint8_t>(c));
  return text;
}

std::optional<std::string> WhyRefused(ScriptDevice::AnswerRefusal refusal) {
  switch (refusal) {
    case ScriptDevice::AnswerRefusal::None:
      return std::nullopt;
    case ScriptDevice::AnswerRefusal::ControlCharacter:
      return "holds a control character";
    case ScriptDevice::AnswerRefusal::NotCodePage437:
      return "holds a character outside code page 437";
    case ScriptDevice::AnswerRefusal::TooLong:
      return "is longer than 255 characters";
  }
  return std::nullopt;
}

}  // namespace

ScriptResult RunScriptMode(std::string_view catalog, std::string_view letter) {
  ScriptResult result;
  ScriptDevice device;
  const auto refuse = [&result](std::string message) {
    result.status = statusUsage;
    result.badUsage = true;
    result.messages.push_back(std::move(message));
    return result;
  };
  if (auto why = WhyRefused(device.TypeAnswer(catalog))) return refuse("the catalog name " + *why);
  if (auto why = WhyRefused(device.TypeAnswer(letter))) return refuse("the letter " + *why);

  // Without a screen, nothing else would see a stop until the whole catalog is done.
  SetStopEndsPass(true);
  struct PassStopsEnd {
    ~PassStopsEnd() { SetStopEndsPass(false); }
  } passStopsEnd;
  try {
    RunProgram(device);
  } catch (const ProgramEnded&) {
  } catch (const std::bad_alloc&) {
    // Memory ran out where not even the error's report could be made: it is made here, with the
    // memory that the run has given back.
    errorTrap.lastError = static_cast<int>(ErrorNumber::OutOfMemory);
    errorTrap.errorLocation = currentLocation;
    result.messages.push_back(UnhandledErrorText());
    result.status = statusFailure;
    return result;
  }

  const FlowOutcome& outcome = flowOutcome;
  if (!outcome.failureLine.empty()) result.messages.push_back(FromScreen(outcome.failureLine));
  if (UnhandledErrorReported()) {
    result.messages.push_back(UnhandledErrorText());
    result.status = statusFailure;
  } else if (!outcome.finishedShown && device.answersRanOut()) {
    result.messages.push_back("--letter '" + std::string(letter) + "': " + std::string(outcome.lastRefusal));
    result.status = statusUsage;
  } else if (!outcome.finishedShown) {
    result.messages.push_back("stopped");
    result.status = statusStopped;
  } else {
    switch (outcome.ending) {
      case FlowEnding::Complete:
        result.status = statusDone;
        // The close of the new catalog is the last word on its records: a failed write-back
        // reported there (NFS, FUSE) leaves a file that status 0 must not vouch for.
        if (OutputFailedAtEnd()) {
          result.messages.push_back(FromScreen(outcome.writeFailureLine));
          result.status = statusTargetNotWritten;
        }
        break;
      case FlowEnding::SourceOpenFailure:
        result.status = statusSourceNotOpened;
        break;
      case FlowEnding::WriteFailure:
        result.status = statusTargetNotWritten;
        break;
      case FlowEnding::ReadFailure:
        result.status = statusSourceNotRead;
        break;
      case FlowEnding::None:
        result.status = statusFailure;
        break;
    }
  }
  // A new catalog written beside its source and not put in its place is removed; one that the
  // file system would not remove stays, named, for the user to remove.
  if (const TemporaryFileLeft left = TemporaryFileLeftBehind(); !left.name.empty()) {
    result.messages.push_back("cannot remove the temporary file " + std::string(left.name));
  }
  return result;
}

}  // namespace typestik
