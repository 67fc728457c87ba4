// A console started on a fresh in-memory PC screen, for the tests of screen output and line input.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "console/line_input.h"
#include "console/screen.h"
#include "core/error_trap.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "support/memory_device.h"

namespace typestik {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Starts the console afresh on a new screen; the program is in its fresh state.
  void Start(MemoryScreenSetup setup = {}) {
    device_ = std::make_unique<MemoryDevice>(setup);
    ConnectConsole(*device_);
    StartProgram();
    StartConsole();
  }

  MemoryDevice& screen() { return *device_; }

  static void Show(std::string_view text) { ShowText(MakeText(text)); }
  static void Put(std::string_view bytes) {
    PutCells(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // The console's cursor, as row and column (column 0 while a scroll is owed).
  static std::pair<int, int> Cursor() { return {screenState.cursorRow, screenState.cursorColumn}; }
  std::pair<int, int> VisibleCursor() { return {screen().cursorRow(), screen().cursorColumn()}; }

  // `n` bytes that tell their positions apart: a, b, ..., z, a, ...
  static std::string Letters(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
  }

 private:
  std::unique_ptr<MemoryDevice> device_;
};

}  // namespace typestik
