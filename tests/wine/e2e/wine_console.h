// A Windows console under wine, in a tmux pane of a private tmux server, with the console driver
// (tests/wine/console_driver_windows.cpp) running in it: tests start a program in that console,
// type key records, and read the window's cells, the cursor, the console's modes, the bells and
// the exit status. Every wait is for a condition, with a generous timeout; nothing waits a fixed
// time.
//
// Where its parts are, the build tells (the end-to-end suite's CMakeLists.txt), unless the
// environment says otherwise: TYPESTIK_WINE_RUN (tests/wine/run-under-wine.sh),
// TYPESTIK_WINEPREFIX, TYPESTIK_WINE_DRIVER (the driver's Linux path), TYPESTIK_EXE (typestik.exe).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace typestik::wine {

// A console key event as WriteConsoleInputW takes it; typed as a key-down and a key-up record.
struct KeyRecord {
  std::uint16_t virtualKey = 0;
  std::uint16_t scanCode = 0;
  char16_t character = 0;
  std::uint32_t controlState = 0;
};

// Modifier and other bits of dwControlKeyState.
inline constexpr std::uint32_t shiftPressed = 0x0010;
inline constexpr std::uint32_t leftCtrlPressed = 0x0008;
inline constexpr std::uint32_t enhancedKey = 0x0100;

namespace key {
// Keys of a PC keyboard, with their key codes and scan codes.
inline constexpr KeyRecord Enter{0x0d, 0x1c, u'\r', 0};
inline constexpr KeyRecord EnterWithoutCharacter{0x0d, 0x1c, 0, 0};
inline constexpr KeyRecord Escape{0x1b, 0x01, 0x1b, 0};
inline constexpr KeyRecord EscapeWithoutCharacter{0x1b, 0x01, 0, 0};
inline constexpr KeyRecord Backspace{0x08, 0x0e, 0x08, 0};
inline constexpr KeyRecord BackspaceWithoutCharacter{0x08, 0x0e, 0, 0};
inline constexpr KeyRecord Left{0x25, 0x4b, 0, enhancedKey};
inline constexpr KeyRecord Home{0x24, 0x47, 0, enhancedKey};
inline constexpr KeyRecord F1{0x70, 0x3b, 0, 0};
// Ctrl+Break as the console reports it: VK_CANCEL.
inline constexpr KeyRecord CtrlBreak{0x03, 0x46, 0x03, leftCtrlPressed | enhancedKey};
// Ctrl+C: the character 3 on the C key.
inline constexpr KeyRecord CtrlC{0x43, 0x2e, 0x03, leftCtrlPressed};
}  // namespace key

// The key records a US keyboard gives for a character: its key (with Shift where needed) for the
// printable ASCII characters, and for any other character a VK_PACKET record that carries only
// the character, as typed through an input method or pasted.
KeyRecord KeyFor(char32_t character);
std::vector<KeyRecord> KeysFor(const std::u32string& text);
std::u32string Utf32(const std::string& utf8);
std::string Utf8(const std::u32string& text);

struct Cell {
  char32_t character = U' ';
  std::uint16_t attribute = 0;
};

// What the console's window shows; rows and columns counted from 1 within the window.
struct ConsoleScreen {
  int windowLeft = 0, windowTop = 0, windowRight = 0, windowBottom = 0;
  int bufferWidth = 0, bufferHeight = 0;
  int cursorX = 0, cursorY = 0;  // in the buffer, from 0
  bool cursorVisible = true;
  int cursorSize = 0;
  std::vector<std::vector<Cell>> cells;  // [row - 1][column - 1]

  int rows() const { return static_cast<int>(cells.size()); }
  int columns() const { return cells.empty() ? 0 : static_cast<int>(cells[0].size()); }
  int cursorRow() const { return cursorY - windowTop + 1; }
  int cursorColumn() const { return cursorX - windowLeft + 1; }
  // A row's text in UTF-8, trailing blanks removed; FullRow keeps them.
  std::string Row(int row) const;
  std::string FullRow(int row) const;
  bool Contains(const std::string& text) const;
  std::string Text() const;  // every row, numbered, for failure messages
};

struct ConsoleModes {
  std::uint32_t input = 0, output = 0;
  bool operator==(const ConsoleModes&) const = default;
};

struct WineConsoleOptions {
  int rows = 25;
  int columns = 80;
};

// A setting from the environment, or else as the build configured it; throws when it has none.
std::string Setting(const char* name);
// As the build configured it, empty for none.
std::string ConfiguredSetting(const char* name);

// A Windows path for a Linux one, through wine's drive Z: (the root).
std::string WindowsPath(const std::filesystem::path& path);

class WineConsole {
 public:
  explicit WineConsole(const WineConsoleOptions& options = {});
  ~WineConsole();
  WineConsole(const WineConsole&) = delete;
  WineConsole& operator=(const WineConsole&) = delete;

  // Before the program starts: text into the window's cells, and the cursor.
  void Put(int row, int column, const std::string& utf8);
  void PlaceCursor(int row, int column);

  // Starts a program in this console, in `folder`; the command line is Windows', the program's
  // path in it a Windows path. Redirects standard input or output to files when given.
  void Start(const std::filesystem::path& folder, const std::string& commandLine,
             const std::filesystem::path& stdinFile = {},
             const std::filesystem::path& stdoutFile = {});

  // Resizes the screen buffer to `bufferRows` rows (its width kept) and its window to the
  // `windowRows` rows from `windowTop` (a buffer row, from 0), as a user's resize would
  // (SetConsoleScreenBufferSize, SetConsoleWindowInfo).
  void Resize(int bufferRows, int windowTop, int windowRows);

  void Type(const std::vector<KeyRecord>& keys);
  void Type(const KeyRecord& key) { Type(std::vector<KeyRecord>{key}); }
  void TypeText(const std::string& utf8) { Type(KeysFor(Utf32(utf8))); }
  // Input records not yet taken by the program.
  int PendingInput();

  ConsoleScreen Screen();
  ConsoleModes Modes();
  // Waits until the screen satisfies `condition`; false after the timeout. The last screen read
  // is kept in lastScreen().
  bool WaitForScreen(const std::function<bool(const ConsoleScreen&)>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const ConsoleScreen& lastScreen() const { return lastScreen_; }

  // The exit status once the program has ended; nothing after the timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The result of asking wine for a CTRL_BREAK_EVENT to the program: "sent" or "failed ERROR".
  std::string SendCtrlBreak();
  // A thread of the program that crashes (an access violation) or calls abort(), made by the
  // driver: "sent" or "failed ERROR".
  std::string Fault(const std::string& kind);
  // A named pipe, \\.\pipe\NAME, that the driver writes: `bytes` to the first program that
  // opens it, then what WriteToPipe adds, until EndPipe ends it by closing its end or, once every
  // byte is read, disconnecting.
  void MakePipe(const std::string& name, const std::string& bytes);
  void WriteToPipe(const std::string& bytes);
  void EndPipe(bool disconnect);
  // Keys typed at the pane's terminal (tmux send-keys), which wine turns into what it makes of
  // them: Ctrl+C there is a CTRL_C_EVENT to the console's programs.
  void TypeAtTerminal(const std::string& tmuxKeys);

  // Bells the console wrote to the terminal (wine's Beep writes one).
  int BellCount() const;
  // Everything the console wrote to the terminal.
  std::string TerminalOutput() const;
  // The pane as tmux shows it.
  std::string CapturePane() const;

 private:
  std::vector<std::string> Request(const std::string& command,
                                   const std::vector<std::string>& arguments = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string Tmux(const std::string& arguments) const;

  std::filesystem::path folder_;   // the channel and the pane's output
  std::string server_;             // the tmux server's name
  int nextRequest_ = 1;
  bool driverRunning_ = false;
  ConsoleScreen lastScreen_;
};

}  // namespace typestik::wine
