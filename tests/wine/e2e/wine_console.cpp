/*
 * Runs a Windows console program under Wine for tests and lets the test type, look at the screen
 * and wait. Each WineConsole owns a private tmux server whose pane runs a driver, and a temporary
 * folder where numbered request and reply files pass between the two. Console state comes back as
 * tagged text lines that are parsed into screens, modes and statuses, while the raw terminal
 * output is collected in a separate file. The constructor's handshake must finish before the first
 * request, and each request blocks until its reply arrives or time runs out.
 */
#include "wine/e2e/wine_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace typestik::wine {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

// The values are macros that the build must define. An unlisted name gives an empty string, which
// Setting turns into an exception.
std::string ConfiguredSetting(const char* name) {
  const std::string_view n(name);
  if (n == "TYPESTIK_WINE_RUN") return TYPESTIK_WINE_RUN;
  if (n == "TYPESTIK_WINEPREFIX") return TYPESTIK_WINEPREFIX;
  if (n == "TYPESTIK_WINE_DRIVER") return TYPESTIK_WINE_DRIVER;
  if (n == "TYPESTIK_EXE") return TYPESTIK_EXE;
  if (n == "TYPESTIK_KEY_ECHO") return TYPESTIK_KEY_ECHO;
  if (n == "TYPESTIK_CORE_TESTS") return TYPESTIK_CORE_TESTS;
  return {};
}

// The environment wins over the built-in value. A variable that is set but empty counts as unset.
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  const std::string setting = ConfiguredSetting(name);
  if (setting.empty()) throw std::runtime_error(std::string("no setting ") + name);
  return setting;
}

namespace {

// Makes one shell word. Only a single quote is special inside single quotes, so it closes the
// word, adds an escaped quote and reopens: it's becomes 'it'\''s'. Quoting twice is right for a
// command that passes through two shells.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reading stops at the first word that is not an integer, so "window 0 5 79 29" gives 0, 5, 79,
// 29. Callers index with at(), which throws when a line is too short.
std::vector<int> Numbers(const std::string& line) {
  std::vector<int> numbers;
  std::istringstream in(line);
  std::string word;
  in >> word;  // the name of the line
  for (int n; in >> n;) numbers.push_back(n);
  return numbers;
}

// Four hex digits make one unit: "00410042" gives 0x41 and 0x42. Fewer than four digits left at
// the end are ignored.
std::vector<std::uint16_t> HexUnits(const std::string& text) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    units.push_back(static_cast<std::uint16_t>(std::stoul(text.substr(i, 4), nullptr, 16)));
  }
  return units;
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Together with the process id this gives each console its own server and folder name, so several
// can exist at once.
std::atomic<int> consoles{0};

}  // namespace

// --- Characters and keys

std::u32string Utf32(const std::string& utf8) {
  // Expects well-formed UTF-8, as the lead byte alone decides the length of a sequence.
  std::u32string text;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    int length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
    // For C3 A9 that leaves 3, and the loop below makes (3 << 6) | 0x29 = 0xe9.
    char32_t c = length == 1 ? byte : byte & (0x3f >> (length - 1));
    // The bound on i + k keeps a sequence cut off at the end of the string from being read past
    // it.
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    }
    text += c;
    i += length;
  }
  return text;
}

// The reverse of Utf32: 0x20ac takes the three-byte branch and becomes E2 82 AC.
std::string Utf8(const std::u32string& text) {
  std::string utf8;
  for (char32_t c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xc0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xe0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      utf8 += static_cast<char>(0xf0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return utf8;
}

// Finds the character in a keyboard row and derives the key from its position. '@' is at index 1
// of the first shifted string, so it gets scan code 0x02 + 1 = 0x03, the key code of '2' and the
// shift state.
KeyRecord KeyFor(char32_t c) {
  // The rows of a US keyboard: the characters of each key unshifted and shifted, by scan code.
  struct KeyRow {
    // Scan codes run on without gaps within a row, so the index in the string is the offset from
    // this one.
    std::uint16_t firstScan;
    // Both strings must have the same length and order, because a position found in the shifted
    // one also indexes this one.
    const char* plain;
    const char* shifted;
  };
  static constexpr KeyRow rows[] = {
      {0x02, "1234567890-=", "!@#$%^&*()_+"},
      {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
      {0x1e, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
      {0x2b, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
  };
  // Key codes of the punctuation keys (VK_OEM_*).
  auto virtualKey = [](char plain) -> std::uint16_t {
    // Key codes of letters are the upper-case ASCII codes, and those of digits are the ASCII
    // digits.
    if (plain >= 'a' && plain <= 'z') return static_cast<std::uint16_t>(plain - 'a' + 'A');
    if (plain >= '0' && plain <= '9') return static_cast<std::uint16_t>(plain);
    switch (plain) {
      case ';': return 0xba;
      case '=': return 0xbb;
      case ',': return 0xbc;
      case '-': return 0xbd;
      case '.': return 0xbe;
      case '/': return 0xbf;
      case '`': return 0xc0;
      case '[': return 0xdb;
      case '\\': return 0xdc;
      case ']': return 0xdd;
      case '\'': return 0xde;
    }
    // Not reached for the characters now in the rows. A new punctuation key there needs its own
    // case above.
    return 0;
  };
  // Space is in none of the rows.
  if (c == U' ') return KeyRecord{0x20, 0x39, u' ', 0};
  for (const KeyRow& row : rows) {
    for (int shift = 0; shift < 2; ++shift) {
      const std::string_view keys = shift ? row.shifted : row.plain;
      const std::size_t at = keys.find(static_cast<char>(c));
      // The cast to char drops the high bits, so without the range check U+0141 would match as 'A'
      // (0x41).
      if (c < 0x80 && at != std::string_view::npos) {
        return KeyRecord{virtualKey(row.plain[at]), static_cast<std::uint16_t>(row.firstScan + at),
                         static_cast<char16_t>(c), shift ? shiftPressed : 0u};
      }
    }
  }
  // Characters found on no row, control characters such as a newline among them, go as a bare
  // character without a scan code.
  return KeyRecord{0xe7, 0, static_cast<char16_t>(c), 0};  // VK_PACKET
}

std::vector<KeyRecord> KeysFor(const std::u32string& text) {
  std::vector<KeyRecord> keys;
  for (char32_t c : text) keys.push_back(KeyFor(c));
  return keys;
}

// Wine by default maps drive Z: to the Unix root, so the path must be absolute: /tmp/a becomes
// Z:\tmp\a.
std::string WindowsPath(const std::filesystem::path& path) {
  std::string text = std::filesystem::absolute(path).lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return "Z:" + text;
}

// --- The screen

std::string ConsoleScreen::FullRow(int row) const {
  // Rows count from 1 here but from 0 in cells. A row outside the screen reads as empty.
  if (row < 1 || row > rows()) return {};
  std::u32string text;
  for (const Cell& cell : cells[row - 1]) text += cell.character;
  return Utf8(text);
}

std::string ConsoleScreen::Row(int row) const {
  std::string text = FullRow(row);
  // For a blank row the search returns npos, and npos + 1 wraps to 0, so the whole row is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Looks at one row at a time, so text that wraps onto the next row is not found. Trailing spaces
// do take part in the match.
bool ConsoleScreen::Contains(const std::string& text) const {
  for (int row = 1; row <= rows(); ++row) {
    if (FullRow(row).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string ConsoleScreen::Text() const {
  std::string text;
  for (int row = 1; row <= rows(); ++row) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d|", row);
    text += number + Row(row) + "\n";
  }
  text += "cursor at row " + std::to_string(cursorRow()) + ", column " +
          std::to_string(cursorColumn()) + (cursorVisible ? "" : " (hidden)") + "\n";
  return text;
}

// --- The console

WineConsole::WineConsole(const WineConsoleOptions& options) {
  // The settings are read first, so a missing one throws before a folder or server exists.
  const std::string runner = Setting("TYPESTIK_WINE_RUN");
  const std::string prefix = Setting("TYPESTIK_WINEPREFIX");
  const std::string driver = Setting("TYPESTIK_WINE_DRIVER");
  server_ = "typestik-wine-" + std::to_string(getpid()) + "-" + std::to_string(consoles++);
  folder_ = std::filesystem::temp_directory_path() / server_;
  // Process ids recur, and an old reply file left under the same name would be taken for an
  // answer.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_ / "channel");
  const std::filesystem::path go = folder_ / "go";
  if (mkfifo(go.c_str(), 0600) != 0) throw std::runtime_error("no fifo " + go.string());

  // The pane waits for "go" until its output is piped to a file, so that no bell is missed.
  const std::string paneCommand = "cat " + Quoted(go) + " >/dev/null; exec " + Quoted(runner) +
                                  " " + Quoted(prefix) + " " + Quoted(driver) + " " +
                                  Quoted(WindowsPath(folder_ / "channel"));
  // The shell turns \; into the separator that tmux expects, so the options are set before the
  // session starts. With remain-on-exit the pane outlives its command and can still be captured.
  Tmux("set -g remain-on-exit on \\; set -g remain-on-exit-format '' \\; set -g status off \\; "
       "new-session -d -s S -x " + std::to_string(options.columns) + " -y " +
       std::to_string(options.rows) + " " + Quoted(paneCommand));
  // Quoted twice because two shells read it: the one that runs tmux and the one that tmux starts
  // for the pipe.
  Tmux("pipe-pane -t S " + Quoted("cat >> " + Quoted((folder_ / "terminal.out").string())));
  const auto deadline = Clock::now() + 30s;
  int fd = -1;
  // A non-blocking open for writing fails while the fifo has no reader, so success proves that the
  // pane has reached its cat. A blocking open could hang forever if the pane never started.
  while ((fd = open(go.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (fd < 0) throw std::runtime_error("the tmux pane did not start");
  // Closing the only writer gives cat its end of file, and the pane goes on to the runner. No data
  // is needed.
  close(fd);
  driverRunning_ = true;
  // The first answer can take a while: wine may make its prefix first.
  Request("screen", {}, 180s);
}

WineConsole::~WineConsole() {
  // After a timeout Request has cleared the flag, which spares another wait here. Exceptions are
  // swallowed because a destructor must not throw.
  if (driverRunning_) {
    try {
      Request("quit", {}, 10s);
    } catch (...) {
    }
  }
  // The server ends before the folder is removed, since its pipe appends to a file in there.
  Tmux("kill-server");
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// The arguments go through a shell, so callers quote them. -L picks this console's own server and
// -f /dev/null keeps the user's configuration out. The exit status is not looked at: a failure
// shows only as text in the returned output.
std::string WineConsole::Tmux(const std::string& arguments) const {
  const std::string command = "tmux -L " + server_ + " -f /dev/null " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  pclose(pipe);
  return output;
}

// Sends the command on the first line and each argument on a line of its own, so an argument must
// not contain a newline. A good reply starts with "ok", and the lines after it are returned.
std::vector<std::string> WineConsole::Request(const std::string& command,
                                              const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds timeout) {
  const int number = nextRequest_++;
  const std::filesystem::path channel = folder_ / "channel";
  const std::filesystem::path request = channel / ("request-" + std::to_string(number));
  const std::filesystem::path reply = channel / ("reply-" + std::to_string(number));
  {
    // The enclosing block closes the stream, so all the text is written out before the rename.
    std::ofstream out(channel / "request.tmp", std::ios::binary | std::ios::trunc);
    out << command << "\n";
    for (const std::string& argument : arguments) out << argument << "\n";
  }
  // A rename within one folder is atomic, so the driver cannot see a half-written request under
  // its final name.
  std::filesystem::rename(channel / "request.tmp", request);
  const auto deadline = Clock::now() + timeout;
  // The reply is read as soon as it exists, so the driver has to make it appear complete.
  while (!std::filesystem::exists(reply)) {
    if (Clock::now() > deadline) {
      driverRunning_ = false;
      throw std::runtime_error("the console driver did not answer \"" + command +
                               "\"; the pane shows:\n" + CapturePane());
    }
    std::this_thread::sleep_for(2ms);
  }
  std::vector<std::string> lines = Lines(ReadAll(reply));
  std::filesystem::remove(reply);
  // An empty reply counts as a refusal too. Unlike a timeout, a refusal leaves the driver marked
  // as running.
  if (lines.empty() || lines[0] != "ok") {
    throw std::runtime_error("the console driver refused \"" + command +
                             "\": " + (lines.empty() ? "" : lines[0]));
  }
  lines.erase(lines.begin());
  return lines;
}

void WineConsole::Put(int row, int column, const std::string& utf8) {
  Request("put " + std::to_string(row) + " " + std::to_string(column), {utf8});
}

void WineConsole::Resize(int bufferRows, int windowTop, int windowRows) {
  Request("resize " + std::to_string(bufferRows) + " " + std::to_string(windowTop) + " " +
          std::to_string(windowRows));
}

void WineConsole::PlaceCursor(int row, int column) {
  Request("cursor " + std::to_string(row) + " " + std::to_string(column));
}

void WineConsole::Start(const std::filesystem::path& folder, const std::string& commandLine,
                        const std::filesystem::path& stdinFile,
                        const std::filesystem::path& stdoutFile) {
  // The redirections carry a tag because either may be absent; an empty path leaves its line out.
  std::vector<std::string> arguments = {WindowsPath(folder), commandLine};
  if (!stdinFile.empty()) arguments.push_back("stdin=" + WindowsPath(stdinFile));
  if (!stdoutFile.empty()) arguments.push_back("stdout=" + WindowsPath(stdoutFile));
  Request("start", arguments);
}

// Each key becomes a line of four hex fields, all sent in one request: 'a' from KeyFor is "41 1e
// 61 0".
void WineConsole::Type(const std::vector<KeyRecord>& keys) {
  std::vector<std::string> records;
  for (const KeyRecord& k : keys) {
    records.push_back(Hex(k.virtualKey) + " " + Hex(k.scanCode) + " " + Hex(k.character) + " " +
                      Hex(k.controlState));
  }
  Request("keys", records);
}

int WineConsole::PendingInput() {
  const std::vector<std::string> lines = Request("pending");
  const std::vector<int> numbers = Numbers(lines.at(0));
  return numbers.at(0);
}

// Each line is recognised by its first word. The order matters only for "attr", which belongs to
// the row received last.
ConsoleScreen WineConsole::Screen() {
  const std::vector<std::string> lines = Request("screen");
  ConsoleScreen screen;
  for (const std::string& line : lines) {
    if (line.rfind("window ", 0) == 0) {
      const std::vector<int> n = Numbers(line);
      screen.windowLeft = n.at(0);
      screen.windowTop = n.at(1);
      screen.windowRight = n.at(2);
      screen.windowBottom = n.at(3);
    } else if (line.rfind("buffer ", 0) == 0) {
      const std::vector<int> n = Numbers(line);
      screen.bufferWidth = n.at(0);
      screen.bufferHeight = n.at(1);
    } else if (line.rfind("cursor ", 0) == 0) {
      const std::vector<int> n = Numbers(line);
      screen.cursorX = n.at(0);
      screen.cursorY = n.at(1);
      screen.cursorVisible = n.at(2) != 0;
      screen.cursorSize = n.at(3);
    } else if (line.rfind("row ", 0) == 0) {
      std::vector<Cell> row;
      for (std::uint16_t unit : HexUnits(line.substr(4))) row.push_back(Cell{unit, 0});
      screen.cells.push_back(row);
    } else if (line.rfind("attr ", 0) == 0 && !screen.cells.empty()) {
      const std::vector<std::uint16_t> attributes = HexUnits(line.substr(5));
      std::vector<Cell>& row = screen.cells.back();
      // Attributes pair with cells by index. Surplus ones are dropped, and cells without one keep
      // 0.
      for (std::size_t i = 0; i < row.size() && i < attributes.size(); ++i) {
        row[i].attribute = attributes[i];
      }
    }
  }
  lastScreen_ = screen;
  return screen;
}

// The line holds a word, then the input mode and the output mode in hex.
ConsoleModes WineConsole::Modes() {
  const std::vector<std::string> lines = Request("modes");
  std::istringstream in(lines.at(0));
  std::string word, input, output;
  in >> word >> input >> output;
  return ConsoleModes{static_cast<std::uint32_t>(std::stoul(input, nullptr, 16)),
                      static_cast<std::uint32_t>(std::stoul(output, nullptr, 16))};
}

bool WineConsole::WaitForScreen(const std::function<bool(const ConsoleScreen&)>& condition,
                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The screen is checked before the clock, so the condition gets at least one try even with a
    // zero timeout.
    if (condition(Screen())) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool WineConsole::WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForScreen([&](const ConsoleScreen& s) { return s.Contains(text); }, timeout);
}

// Repeats a short wait request until the driver reports an exit, and gives nullopt once the
// deadline has passed.
std::optional<int> WineConsole::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::vector<std::string> lines = Request("wait 200");
    if (lines.at(0).rfind("exited ", 0) == 0) {
      // A status of a crash (0xC0000005, say) is a DWORD beyond the range of int.
      return static_cast<int>(static_cast<std::uint32_t>(std::stoul(lines[0].substr(7))));
    }
    if (Clock::now() > deadline) return std::nullopt;
  }
}

std::string WineConsole::SendCtrlBreak() {
  return Request("break").at(0);
}

std::string WineConsole::Fault(const std::string& kind) {
  return Request("fault " + kind).at(0);
}

namespace {
// Two digits for each byte, so that any bytes, newlines included, fit on one argument line of a
// request. The unsigned cast keeps bytes from 0x80 up from giving a negative index.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}
}  // namespace

void WineConsole::MakePipe(const std::string& name, const std::string& bytes) {
  // Request already throws when the driver refuses; this also catches an accepted request whose
  // answer is something other than "made".
  if (Request("pipe " + name, {Hex(bytes)}).at(0) != "made") {
    throw std::runtime_error("the pipe " + name + " was not made");
  }
}

void WineConsole::WriteToPipe(const std::string& bytes) { Request("pipe-write", {Hex(bytes)}); }

void WineConsole::EndPipe(bool disconnect) {
  Request(std::string("pipe-end ") + (disconnect ? "disconnect" : "close"));
}

// Goes through the terminal, not through the driver as Type does. The text reaches the shell
// unquoted, so it can name several tmux keys, such as "C-c Enter", and the caller quotes what
// needs it.
void WineConsole::TypeAtTerminal(const std::string& tmuxKeys) {
  Tmux("send-keys -t S " + tmuxKeys);
}

// The raw bytes since the pipe was attached, escape sequences included.
std::string WineConsole::TerminalOutput() const {
  return ReadAll(folder_ / "terminal.out");
}

int WineConsole::BellCount() const {
  // Bells outside escape sequences: an operating system command (ESC ]) ends with a BEL too.
  const std::string output = TerminalOutput();
  int bells = 0;
  bool command = false;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (command) {
      // A command ends with BEL or with ESC \. That BEL is not counted, so ESC ]0;title BEL BEL
      // gives one bell.
      if (c == '\a' || (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '\\')) {
        command = false;
      }
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == ']') {
      command = true;
    } else if (c == '\a') {
      ++bells;
    }
  }
  return bells;
}

// Returns the pane's text as tmux shows it now, which a timeout in Request adds to its message.
std::string WineConsole::CapturePane() const {
  return Tmux("capture-pane -p -t S");
}

}  // namespace typestik::wine
