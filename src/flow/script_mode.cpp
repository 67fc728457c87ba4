#include "flow/script_mode.h"

#include <new>
#include <optional>

#include "console/script_device.h"
#include "core/code_page_437.h"
#include "core/error_trap.h"
#include "core/termination.h"
#include "flow/program_flow.h"
#include "flow/script_progress.h"
#include "textfile/system_failures.h"
#include "textfile/file_table.h"

namespace typestik {
namespace {

// A line of the screen, in code page 437, as UTF-8.
std::string FromScreen(std::string_view bytes) {
  std::string text;
  // Where char is signed, a byte from 128 up is negative: 0x82 would be -126, and the cast makes
  // it 130 again.
  for (const char c : bytes) text += Cp437CharacterUtf8(static_cast<std::uint8_t>(c));
  return text;
}

// Empty means the answer was accepted; otherwise the words complete a message that the caller
// begins with the answer's name.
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

// What the system said of the failure that led into the ending, GNU style; nothing when it did not
// come from the system (but for standard output that is the source).
std::string SystemReason(const FlowOutcome& outcome, const GivenFiles& given) {
  if (outcome.systemFailure != 0) return SystemFailureText(outcome.systemFailure);
  // Standard output refused because it is the open source catalog: not the system's failure.
  if (given.newCatalogToStandardOutput && outcome.ending == FlowEnding::WriteFailure &&
      outcome.error == static_cast<int>(ErrorNumber::PermissionDenied)) {
    return "it is the source catalog";
  }
  return {};
}

}  // namespace

ScriptResult RunScriptMode(const ScriptRequest& request) {
  ScriptResult result;
  ScriptDevice device;
  const auto refuse = [&result](std::string message) {
    result.status = statusUsage;
    result.badUsage = true;
    result.messages.push_back(std::move(message));
    return result;
  };
  GivenFiles given;
  if (request.catalog == standardStreamName) {
    given.catalogFromStandardInput = true;
  } else {
    std::string name;
    if (auto why = WhyRefused(ScriptDevice::InCodePage437(request.catalog, name))) {
      return refuse("the catalog name " + *why);
    }
    given.catalogName = std::move(name);
  }
  if (request.output == standardStreamName) {
    given.newCatalogToStandardOutput = true;
  } else if (request.output) {
    std::string name;
    if (auto why = WhyRefused(ScriptDevice::InCodePage437(*request.output, name))) {
      return refuse("the output name " + *why);
    }
    given.newCatalogName = std::move(name);
  }
  if (auto why = WhyRefused(device.TypeAnswer(request.letter))) return refuse("the letter " + *why);

  // Without a screen, nothing else would see a stop until the whole catalog is done.
  SetStopEndsPass(true);
  struct PassStopsEnd {
    ~PassStopsEnd() { SetStopEndsPass(false); }
  } passStopsEnd;
  std::optional<ProgressDisplay> progress;
  if (request.progress) progress.emplace();
  try {
    RunProgram(device, given);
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

  progress.reset();  // its last line before the messages

  const FlowOutcome& outcome = flowOutcome;
  if (!outcome.failureLine.empty()) {
    std::string line = FromScreen(outcome.failureLine);
    if (const std::string reason = SystemReason(outcome, given); !reason.empty()) line += ": " + reason;
    result.messages.push_back(std::move(line));
  }
  if (UnhandledErrorReported()) {
    result.messages.push_back(UnhandledErrorText());
    result.status = statusFailure;
  } else if (!outcome.finishedShown && device.answersRanOut()) {
    result.messages.push_back("--letter '" + std::string(request.letter) + "': " + std::string(outcome.lastRefusal));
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
          std::string line = FromScreen(outcome.writeFailureLine);
          if (const int failure = SystemFailureAtEnd(); failure != 0) {
            line += ": " + SystemFailureText(failure);
          }
          result.messages.push_back(std::move(line));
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
    result.messages.push_back("cannot remove the temporary file " + std::string(left.name) + ": " +
                              SystemFailureText(left.failure));
  }
  return result;
}

}  // namespace typestik
