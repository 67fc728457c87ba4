// typestik: adds a type designation label to every record of an ORVALIS catalog.
//
// With no arguments the dialogue runs on the controlling terminal, never on the standard streams.
// With --catalog and --letter the same dialogue runs without a terminal, its two answers typed
// from the command line (the script mode); how it ended is told by the exit status, and on
// standard error when it did not go well.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/host_console.h"
#include "core/stops.h"
#include "core/termination.h"
#include "flow/program_flow.h"
#include "flow/script_mode.h"

namespace {

using namespace typestik;

// The help. Each host names its own console, stop key and stops in it: "{console}", "{stop key}"
// and "{stops}" are replaced by their words (host_console.h).
constexpr std::string_view helpText =
    "Usage: typestik [OPTION]...\n"
    "Adds a type designation label to every record of an ORVALIS catalog.\n"
    "\n"
    "With no options, typestik runs its dialogue on the {console}, which must be at\n"
    "least 40 columns wide (80 for the full screen): it asks for the name of the\n"
    "source catalog, without its .ORV extension, and for the type letter to stamp\n"
    "into position 88 of every record, and writes the new catalog NEW.ORV\n"
    "in the current folder. {stop key} stops it.\n"
    "\n"
    "  -c, --catalog=NAME  relabel the catalog NAME (.ORV is added) without a\n"
    "                      {console}; with NAME -, the catalog is read from\n"
    "                      standard input\n"
    "  -l, --letter=L      the type letter for --catalog: F T D G L O P N M S R Q\n"
    "  -o, --output=FILE   with --catalog: write FILE instead of NEW.ORV; with\n"
    "                      FILE -, write to standard output\n"
    "      --progress      with --catalog: show how far the pass has come on\n"
    "                      standard error\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and the licence and exit\n"
    "\n"
    "With --catalog and --letter, standard output carries nothing but the new\n"
    "catalog of --output -; a failure is told on standard error.\n"
    "\n"
    "Exit status:\n"
    "  0    the dialogue ran (the screen tells how it went), or NEW.ORV is complete\n"
    "  1    no {console} to run on, or too small a one; not enough memory to start;\n"
    "       --help or --version could not be written; with --catalog: an error\n"
    "       reported as \"Error\" and a number\n"
    "  2    bad usage; with --catalog: the letter is not one of the twelve\n"
    "  3    with --catalog: the source catalog cannot be opened\n"
    "  4    with --catalog: NEW.ORV (or FILE) cannot be created or written\n"
    "  5    with --catalog: the source catalog cannot be read to its end\n"
    "  130  with --catalog: stopped by {stops}\n"
    "\n"
    "See typestik(1).\n";

// The help with the host's words in it.
std::string HelpText() {
  std::string text(helpText);
  const std::pair<std::string_view, std::string_view> words[] = {
      {"{console}", ConsoleName()}, {"{stop key}", StopKeyName()}, {"{stops}", StopsNamed()}};
  for (const auto& [placeholder, word] : words) {
    for (std::size_t at = text.find(placeholder); at != text.npos;
         at = text.find(placeholder, at + word.size())) {
      text.replace(at, placeholder.size(), word);
    }
  }
  return text;
}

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
  bool progress = false;
  std::optional<std::string> catalog;
  std::optional<std::string> letter;
  std::optional<std::string> output;
};

// The options of typestik, read by the C library's getopt_long, GNU style: "--catalog NAME",
// "--catalog=NAME", "-c NAME", "-cNAME"; a long name may be shortened to a beginning that names
// one option alone ("--cat"); short options without an argument may be grouped ("-hV"); "--"
// ends the options. The parser's own messages are off, so that they are the same on every host
// (the libraries word them differently): every error comes back as its message.
constexpr int progressOption = 256;  // long only
constexpr option longOptions[] = {
    {"catalog", required_argument, nullptr, 'c'},
    {"letter", required_argument, nullptr, 'l'},
    {"output", required_argument, nullptr, 'o'},
    {"progress", no_argument, nullptr, progressOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// "+": the options end at the first argument that is not one; ":": a missing argument is told
// apart from an unknown option.
constexpr char shortOptions[] = "+:c:l:o:hV";

std::string LongNameOf(int value) {
  for (const option& entry : longOptions) {
    if (entry.name != nullptr && entry.val == value) return entry.name;
  }
  return {};
}

std::optional<std::string> ParseCommandLine(int argc, char** argv, CommandLine& line) {
  opterr = 0;
  optind = 1;
  for (;;) {
    const int previous = optind;
    const int got = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
    if (got == -1) break;
    // The argument that getopt_long has just finished with (a group of short options is
    // finished with only at its last letter).
    const std::string_view argument = argv[optind > previous ? optind - 1 : previous];
    const bool longForm = argument.starts_with("--");
    switch (got) {
      case 'c':
        line.catalog = optarg;
        break;
      case 'l':
        line.letter = optarg;
        break;
      case 'o':
        line.output = optarg;
        break;
      case progressOption:
        line.progress = true;
        break;
      case 'h':
        line.help = true;
        break;
      case 'V':
        line.version = true;
        break;
      case ':':
        if (longForm) return "option '--" + LongNameOf(optopt) + "' requires an argument";
        return "option requires an argument -- '" + std::string(1, static_cast<char>(optopt)) + "'";
      default:
        if (optopt == 0) return "unrecognized option '" + std::string(argument) + "'";
        if (longForm) return "option '--" + LongNameOf(optopt) + "' doesn't allow an argument";
        return "invalid option -- '" + std::string(1, static_cast<char>(optopt)) + "'";
    }
  }
  if (optind < argc) return "invalid argument '" + std::string(argv[optind]) + "'";
  if (line.help || line.version) return std::nullopt;
  if (line.catalog.has_value() != line.letter.has_value()) {
    return line.catalog ? "--catalog needs --letter" : "--letter needs --catalog";
  }
  if (!line.catalog && line.output) return "--output needs --catalog";
  if (!line.catalog && line.progress) return "--progress needs --catalog";
  return std::nullopt;
}

// The script mode: its messages go to standard error.
int RunScript(const CommandLine& line) {
  ScriptRequest request{.catalog = *line.catalog, .letter = *line.letter, .output = {},
                        .progress = line.progress};
  if (line.output) request.output = *line.output;
  const ScriptResult result = RunScriptMode(request);
  for (const std::string& message : result.messages) Complain(message);
  if (result.badUsage) Print(stderr, tryHelpLine);
  // Cleaned up: a stop signal now ends the process itself, so that a shell stops its loop.
  if (result.status == statusStopped) EndByStop();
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
      return PrintInformation(HelpText());
    }
    if (line.version) return PrintInformation(versionText);
    if (line.catalog) return RunScript(line);
    return RunDialogue();
  } catch (const std::bad_alloc&) {
    return NoMemoryToStart();
  }
}
