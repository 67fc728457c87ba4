// The script mode: one run of the dialogue without a terminal, its two answers given from the
// command line, and its ending told by an exit status and by lines for standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace typestik {

// The exit statuses of typestik. The dialogue ends with 0 whatever happened in it (the screen
// tells); the script mode gives each of its endings a status of its own.
enum ExitStatus : int {
  statusDone = 0,              // dialogue: it ran; script mode: NEW.ORV is complete
  statusFailure = 1,           // no terminal to run on; not enough memory to start;
                               // --help or --version not written;
                               // script mode: any other error (the "Error" report)
  statusUsage = 2,             // bad usage; script mode: the letter was refused
  statusSourceNotOpened = 3,   // script mode: the source catalog cannot be opened
  statusTargetNotWritten = 4,  // script mode: NEW.ORV cannot be created or written
  statusSourceNotRead = 5,     // script mode: the source cannot be read to its end
  statusStopped = 130,         // script mode: stopped by a signal
};

// The name that stands for standard input as the catalog, and for standard output as the new
// catalog.
inline constexpr std::string_view standardStreamName = "-";

struct ScriptRequest {
  // The source catalog's name, taken as given (UTF-8, without its ".ORV"); "-" reads the
  // catalog from standard input.
  std::string_view catalog;
  std::string_view letter;  // typed at the letter prompt, as at the terminal
  // The new catalog's name in place of NEW.ORV, as given (UTF-8); "-" writes standard output.
  std::optional<std::string_view> output;
  bool progress = false;  // how far the pass has come, told on standard error as it runs
};

struct ScriptResult {
  int status = statusDone;
  // What standard error is told, one line each, without the "typestik: " before them and the
  // line end after them; nothing when all went well.
  std::vector<std::string> messages;
  // The answers themselves cannot be typed: the command line was misused.
  bool badUsage = false;
};

// Runs the whole program once on a console without a screen: the catalog's name given, `letter`
// typed at the letter prompt. It returns when the program has ended, however it ended.
ScriptResult RunScriptMode(const ScriptRequest& request);

}  // namespace typestik
