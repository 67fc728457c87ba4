// wine_stop_latency: how soon typestik.exe under wine ends after the stop key (Ctrl+Break) while
// it reads its source catalog from the console (CON), as a user at the console meets it.
//
//   wine_stop_latency [RUNS]     (default 5)
//
// Each run starts typestik.exe in a console of its own (the end-to-end harness: a tmux pane with
// wine's console and the console driver in it, tests/wine/e2e/wine_console.h), answers CON and M,
// waits for "Working......", types a Shift key (a key record that is no data) and waits until it
// is taken, then types Ctrl+Break and times the wait for the exit status. It prints one line:
//
//   wine-stop runs=5 median_ms=41 min_ms=35 max_ms=60
//
// Built in the end-to-end harness's build (build-windows-e2e, target wine_stop_latency), which
// knows where the Windows build, its wine prefix and the driver are; bench/run.sh --wine runs it
// when it is there.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/expected_program.h"
#include "wine/e2e/wine_console.h"

namespace {

using namespace typestik::wine;
using namespace std::chrono_literals;

// The cursor right after `prompt` on its row: the prompt is asked.
bool Asked(WineConsole& console, const std::string& prompt) {
  return console.WaitForScreen([&](const ConsoleScreen& s) {
    return typestik::expected::TrimmedRight(s.FullRow(s.cursorRow())) == typestik::expected::TrimmedRight(prompt) &&
           s.cursorColumn() == static_cast<int>(prompt.size()) + 1;
  });
}

void Require(bool done, const std::string& what, WineConsole& console) {
  if (!done) throw std::runtime_error("no " + what + "; the console shows:\n" + console.lastScreen().Text());
}

double OneRun() {
  std::string pattern = (std::filesystem::temp_directory_path() / "typestik-stop-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
  const std::filesystem::path folder = pattern;
  double milliseconds = -1;
  {
    WineConsole console;
    console.Start(folder, "\"" + WindowsPath(Setting("TYPESTIK_EXE")) + "\"");
    Require(Asked(console, typestik::expected::namePrompt), "name prompt", console);
    console.TypeText("CON");
    console.Type(key::Enter);
    Require(Asked(console, typestik::expected::letterPrompt), "letter prompt", console);
    console.TypeText("M");
    console.Type(key::Enter);
    Require(console.WaitForText(typestik::expected::working), "\"Working......\"", console);
    console.Type(KeyRecord{0x10, 0x2a, 0, shiftPressed});
    Require(console.WaitForScreen([&](const ConsoleScreen&) { return console.PendingInput() == 0; }),
            "Shift key taken", console);
    console.Type(key::CtrlBreak);
    const auto stopped = std::chrono::steady_clock::now();
    const std::optional<int> status = console.WaitForExit(60s);
    const auto ended = std::chrono::steady_clock::now();
    Require(status.has_value(), "exit", console);
    milliseconds = std::chrono::duration<double, std::milli>(ended - stopped).count();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return milliseconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(OneRun());
    std::sort(times.begin(), times.end());
    std::printf("wine-stop runs=%d median_ms=%.0f min_ms=%.0f max_ms=%.0f\n", runs, times[times.size() / 2],
                times.front(), times.back());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "wine_stop_latency: %s\n", failure.what());
    return 1;
  }
  return 0;
}
