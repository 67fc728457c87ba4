// A small program for trying the console on a real terminal: start lines, every glyph, wrapping,
// a prompt loop with echo and editing, the beep, and the ways out.
//
// Answers to the prompt: "b" beeps, "long" shows a text longer than a row, "full" one that fills
// a row exactly, "scroll" 30 lines, "error" raises an untrapped error, "crash" and "abort" die of
// SIGSEGV and SIGABRT, "q" ends with a beep and "Finished". Ctrl+\ ends it at any key wait.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/line_input.h"
#include "console/screen.h"
#include "console/posix/terminal_device.h"
#include "console_text.h"
#include "core/termination.h"

using namespace typestik;

namespace {

void Dialogue() {
  Line("    ");
  Line("Console driver, Version 3 ");
  Line("Bytes 0 to 63, 64 to 127, 128 to 191 and 192 to 255:");
  Line(AllBytes(0, 64));
  Line(AllBytes(64, 128));
  Line(AllBytes(128, 192));
  Line(AllBytes(192, 256));
  const TextValue prompt = MakeText("TYPE b, long, full, scroll, error, crash, abort OR q > ");
  for (;;) {
    PromptedInput(&prompt, suppressQuestionMark);
    const TextValue answer = TakeTextItem();
    const std::string text(answer.view());
    Line("ANSWER [" + text + "] OF " + std::to_string(answer.length()) + " BYTES");
    if (text == "b") Beep(1);
    if (text == "long") Line(std::string(50, '-') + std::string(50, '=') + std::string(50, '#'));
    if (text == "full") Line(std::string(80, '*'));
    if (text == "scroll") {
      for (int i = 1; i <= 30; ++i) Line("scrolling line " + std::to_string(i));
    }
    if (text == "error") Beep(-1);
    if (text == "crash") std::raise(SIGSEGV);
    if (text == "abort") std::abort();
    if (text == "q") break;
  }
  Beep(1);
  Line("Finished");
  EndProgram();
}

}  // namespace

int main() {
  std::unique_ptr<TerminalDevice> device;
  try {
    device = TerminalDevice::OpenHostTerminal();
  } catch (const TerminalRefused& refused) {
    std::fprintf(stderr, "%s\n", refused.what());
    return 1;
  }
  ConnectConsole(*device);
  try {
    StartProgram();
    StartConsole();
    Dialogue();
  } catch (const ProgramEnded&) {
  }
  return 0;
}
