// typestik: adds a type designation label to every record of an ORVALIS catalog.
//
// The command line only offers --help and --version; the dialogue itself runs on the controlling
// terminal, never on the standard streams.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "console/host_console.h"
#include "core/termination.h"
#include "flow/program_flow.h"

namespace {

constexpr std::string_view helpText =
    "typestik - adds type designation labels to existing catalogs for ORVALIS\n"
    "\n"
    "usage: typestik\n"
    "\n"
    "Run it in a terminal at least 80 (or 40) columns wide, in the folder where the new\n"
    "catalog NEW.ORV is to be written. It asks for the name of the source catalog, without\n"
    "its .ORV extension, and for the type letter to stamp into position 88 of every record.\n"
    "Ctrl+\\ stops it. See typestik(1).\n";

constexpr std::string_view usageText = "usage: typestik [--help | --version]\n";

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    Print(stdout, helpText);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    Print(stdout, "typestik " TYPESTIK_VERSION " (Typestik, Version 3)\n");
    return 0;
  }
  if (argc > 1) {
    Print(stderr, usageText);
    return 2;
  }

  using namespace typestik;
  std::unique_ptr<ConsoleDevice> terminal;
  try {
    terminal = OpenHostConsole();
  } catch (const ConsoleRefused& refused) {
    Print(stderr, std::string(refused.what()) + "\n");
    return 1;
  }

  try {
    RunProgram(*terminal);
  } catch (const ProgramEnded&) {
  }
  KeepEndingReadable(*terminal);
  return 0;
}
