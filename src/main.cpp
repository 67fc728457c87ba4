// typestik: adds a type designation label to every record of an ORVALIS catalog.
//
// With no arguments the dialogue runs on the controlling terminal, never on the standard streams.
// With --catalog and --letter the same dialogue runs without a terminal, its two answers typed
// from the command line (the script mode); how it ended is told by the exit status, and on
// standard error when it did not go well.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host_console.h"
#include "core/host_signals.h"
#include "core/termination.h"
#include "flow/program_flow.h"
#include "flow/script_mode.h"

namespace {

using namespace typestik;

// The help, in two parts around the name of the host's stop key.
constexpr std::string_view helpTextBeforeStopKey =
    "Usage: typestik [OPTION]...\n"
    "Adds a type designation label to every record of an ORVALIS catalog.\n"
    "\n"
    "With no options, typestik runs its dialogue on the terminal, which must be at least 40\n"
    "columns wide (80 for the full screen): it asks for the name of the source catalog,\n"
    "without its .ORV extension, and for the type letter to stamp into position 88 of every\n"
    "record, and writes the new catalog NEW.ORV in the current folder. ";
constexpr std::string_view helpTextAfterStopKey =
    " stops it.\n"
    "\n"
    "  -c, --catalog=NAME  relabel the catalog NAME (.ORV is added) without a terminal\n"
    "  -l, --letter=L      the type letter for --catalog: F T D G L O P N M S R Q\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and the licence and exit\n"
    "\n"
    "With --catalog and --letter nothing is written to standard output; a failure is told\n"
    "on standard error.\n"
    "\n"
    "Exit status:\n"
    "  0    the dialogue ran (the screen tells how it went), or NEW.ORV is complete\n"
    "  1    no terminal to run on, or too small a one; not enough memory to start;\n"
    "       --help or --version could not be written; with --catalog: an error\n"
    "       reported as \"Error\" and a number\n"
    "  2    bad usage; with --catalog: the letter is not one of the twelve\n"
    "  3    with --catalog: the source catalog cannot be opened\n"
    "  4    with --catalog: NEW.ORV cannot be created or written\n"
    "  5    with --catalog: the source catalog cannot be read to its end\n"
    "  130  with --catalog: stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT\n"
    "\n"
    "See typestik(1).\n";

constexpr std::string_view versionText =
    "typestik " TYPESTIK_VERSION " (Typestik, Version 3)\n"
    "Copyright (c) 2026 the Typestik authors\n"
    "Licence: MIT <https://opensource.org/license/mit>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr std::string_view tryHelpLine = "Try 'typestik --help' for more information.\n";
constexpr std::string_view noMemoryLine = "typestik: not enough memory to start\n";

// Writes all of `text`; false when it could not be written.
bool Print(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

void Complain(std::string_view message) { Print(stderr, "typestik: " + std::string(message) + "\n"); }

int UsageError(std::string_view message) {
  Complain(message);
  Print(stderr, tryHelpLine);
  return statusUsage;
}

// --help and --version: a write that fails (a full disk, a closed pipe) is an error.
int PrintInformation(std::string_view text) {
  if (Print(stdout, text)) return statusDone;
  const int error = errno;
  Complain(std::string("write error: ") + std::strerror(error != 0 ? error : EIO));
  return statusFailure;
}

struct CommandLine {
  bool help = false;
  bool version = false;
  std::optional<std::string> catalog;
  std::optional<std::string> letter;
};

// The options of typestik, GNU style: "--catalog NAME", "--catalog=NAME", "-c NAME", "-cNAME";
// a long name may be shortened to a beginning that names one option alone ("--cat"); short options
// without an argument may be grouped ("-hV"); "--" ends the options. Every error
// comes back as its message.
std::optional<std::string> ParseCommandLine(int argc, char** argv, CommandLine& line) {
  struct Option {
    std::string_view longName;
    char shortName;
    std::optional<std::string> CommandLine::*value;  // null: a switch
    bool CommandLine::*flag;
  };
  static const Option options[] = {
      {"catalog", 'c', &CommandLine::catalog, nullptr},
      {"letter", 'l', &CommandLine::letter, nullptr},
      {"help", 'h', nullptr, &CommandLine::help},
      {"version", 'V', nullptr, &CommandLine::version},
  };
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      return "invalid argument '" + std::string(argument) + "'";
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument.starts_with("--")) {
      const std::size_t equals = argument.find('=');
      const std::string_view name = argument.substr(2, equals == argument.npos ? argument.npos : equals - 2);
      // The full name, or any beginning of it that names one option alone ("--cat").
      const Option* option = nullptr;
      int beginningsMatched = 0;
      for (const Option& candidate : options) {
        if (candidate.longName == name) {
          option = &candidate;
          beginningsMatched = 1;
          break;
        }
        if (!name.empty() && candidate.longName.starts_with(name)) {
          option = &candidate;
          ++beginningsMatched;
        }
      }
      if (beginningsMatched > 1) return "option '" + std::string(argument) + "' is ambiguous";
      if (option == nullptr) return "unrecognized option '" + std::string(argument) + "'";
      const std::string longName(option->longName);
      if (option->value == nullptr) {
        if (equals != argument.npos) {
          return "option '--" + longName + "' doesn't allow an argument";
        }
        line.*(option->flag) = true;
      } else if (equals != argument.npos) {
        line.*(option->value) = std::string(argument.substr(equals + 1));
      } else if (i + 1 < argc) {
        line.*(option->value) = std::string(argv[++i]);
      } else {
        return "option '--" + longName + "' requires an argument";
      }
      continue;
    }
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const Option* option = nullptr;
      for (const Option& candidate : options) {
        if (candidate.shortName == argument[at]) option = &candidate;
      }
      if (option == nullptr) return "invalid option -- '" + std::string(1, argument[at]) + "'";
      if (option->value == nullptr) {
        line.*(option->flag) = true;
        continue;
      }
      if (at + 1 < argument.size()) {
        line.*(option->value) = std::string(argument.substr(at + 1));
      } else if (i + 1 < argc) {
        line.*(option->value) = std::string(argv[++i]);
      } else {
        return "option requires an argument -- '" + std::string(1, argument[at]) + "'";
      }
      break;
    }
  }
  if (!line.help && !line.version && line.catalog.has_value() != line.letter.has_value()) {
    return line.catalog ? "--catalog needs --letter" : "--letter needs --catalog";
  }
  return std::nullopt;
}

// The script mode: its messages go to standard error.
int RunScript(const std::string& catalog, const std::string& letter) {
  const ScriptResult result = RunScriptMode(catalog, letter);
  for (const std::string& message : result.messages) Complain(message);
  if (result.badUsage) Print(stderr, tryHelpLine);
  // Cleaned up: a stop signal now ends the process itself, so that a shell stops its loop.
  if (result.status == statusStopped) EndByStopSignal();
  return result.status;
}

// Said without allocating: there is nothing to allocate from.
int NoMemoryToStart() {
  Print(stderr, noMemoryLine);
  return statusFailure;
}

int RunDialogue() {
  std::unique_ptr<ConsoleDevice> terminal;
  try {
    terminal = OpenHostConsole();
  } catch (const ConsoleRefused& refused) {
    Print(stderr, std::string(refused.what()) + "\n");
    return statusFailure;
  } catch (const std::bad_alloc&) {
    return NoMemoryToStart();
  }
  try {
    RunProgram(*terminal);
  } catch (const ProgramEnded&) {
  } catch (const std::bad_alloc&) {
    // Memory ran out where not even the error's report could be shown (the end had begun, say):
    // the terminal is given back as the device goes, and the dialogue has ended all the same.
  }
  KeepEndingReadable(*terminal);
  return statusDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (!MemoryToStart()) return NoMemoryToStart();
  try {
    TakeHostArguments(argc, argv);
    CommandLine line;
    if (const std::optional<std::string> error = ParseCommandLine(argc, argv, line)) {
      return UsageError(*error);
    }
    if (line.help) {
      return PrintInformation(std::string(helpTextBeforeStopKey) + std::string(StopKeyName()) +
                              std::string(helpTextAfterStopKey));
    }
    if (line.version) return PrintInformation(versionText);
    if (line.catalog) return RunScript(*line.catalog, *line.letter);
    return RunDialogue();
  } catch (const std::bad_alloc&) {
    return NoMemoryToStart();
  }
}
