// typestik_console_driver.exe: the hands and eyes of the end-to-end tests in the Windows console.
//
// Started in the console that the program under test is to run in (a tmux pane under wine), it
// starts that program in the same console and then does what the test asks: it types key records
// into the console's input (WriteConsoleInputW, each record exactly as given: key code, scan code,
// character, modifiers), reads the window's cells, attributes and cursor, the console's modes, and
// the program's exit status. It never reads the input and never writes to the console unless told
// to (to put text on the screen before the program starts).
//
// Usage: typestik_console_driver.exe CHANNEL_FOLDER
//
// Requests come as files in the channel folder, numbered from 1: the test writes `request-N` (under
// another name first, then renamed, so a request is never seen half written), the driver answers
// with `reply-N` the same way. A request is lines of UTF-8: the command, then its arguments one a
// line. A reply starts with "ok" or "error", then lines of results.
//
//   screen                 window L T R B / buffer W H / cursor X Y VISIBLE SIZE (0-based, the
//                          buffer's coordinates), then for each row of the window "row " and the
//                          UTF-16 code unit of each cell as 4 hex digits, and "attr " and the
//                          attribute of each cell as 4 hex digits
//   put ROW COL / TEXT     writes TEXT (UTF-8) into the cells from ROW, COL of the window
//                          (1-based), attribute 7
//   cursor ROW COL         places the cursor in the window (1-based)
//   resize ROWS TOP HEIGHT the screen buffer made ROWS rows (its width kept), its window the
//                          HEIGHT rows from buffer row TOP (0-based), as a user's resize gives them
//   modes                  "modes INPUT OUTPUT" of the console's input and output, in hex
//   start FOLDER / COMMAND_LINE [/ stdin=FILE] [/ stdout=FILE]
//                          starts the program in FOLDER, in this console ("started PID")
//   keys / VK SCAN CHAR STATE [down|up|both] ...
//                          types key records, hex fields; "both" (the default) is a key-down
//                          record followed by its key-up record; all go in one call
//   pending                "pending N": input records the program has not taken yet
//   wait MILLISECONDS      "exited STATUS", or "running" when it is still running after that
//   break                  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) to the program
//                          ("sent" or "failed ERROR")
//   fault crash|abort      a thread of the program's own that faults at once (an access
//                          violation: a crash), or that calls the C runtime's abort(); made by
//                          CreateRemoteThread ("sent" or "failed ERROR")
//   pipe NAME / HEX        makes the named pipe \\.\pipe\NAME (byte mode, 4 KiB buffers), which
//                          gives the bytes HEX to the first program that opens it ("made")
//   pipe-write / HEX       more bytes for the pipe, after those before
//   pipe-end close|disconnect
//                          ends the pipe's writing, after its bytes: closes its end, or waits
//                          until every byte is read (FlushFileBuffers) and disconnects
//   quit                   ends the driver (and the program, if it still runs)
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Ctrl+C and Ctrl+Break meant for the program must not end the driver. A handler of its own, not
// SetConsoleCtrlHandler(nullptr, TRUE): that would be inherited by the program.
BOOL WINAPI IgnoreControlEvent(DWORD) { return TRUE; }

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Hex(unsigned long value, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*lx", digits, value);
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(part);
      part.clear();
    } else if (c != '\r') {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool ReadWholeFile(const std::wstring& name, std::string& content) {
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content.clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return true;
}

bool WriteWholeFile(const std::wstring& name, const std::string& content) {
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                            nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}

class Driver {
 public:
  explicit Driver(std::wstring channel) : channel_(std::move(channel)) {
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  bool HasConsole() const {
    return input_ != INVALID_HANDLE_VALUE && output_ != INVALID_HANDLE_VALUE;
  }

  // Serves requests until "quit".
  void Serve() {
    for (int number = 1;; ++number) {
      const std::wstring request = channel_ + L"\\request-" + std::to_wstring(number);
      std::string text;
      while (!ReadWholeFile(request, text)) Sleep(1);
      DeleteFileW(request.c_str());
      const std::vector<std::string> lines = Split(text, '\n');
      bool quit = false;
      const std::string reply = Handle(lines, quit);
      const std::wstring name = channel_ + L"\\reply-" + std::to_wstring(number);
      const std::wstring temporary = name + L".tmp";
      WriteWholeFile(temporary, reply);
      MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
      if (quit) break;
    }
    if (child_.hProcess != nullptr && WaitForSingleObject(child_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(child_.hProcess, 99);
    }
  }

 private:
  std::string Handle(const std::vector<std::string>& lines, bool& quit) {
    if (lines.empty()) return "error empty request\n";
    const std::vector<std::string> words = Split(lines[0], ' ');
    const std::string command = words.empty() ? "" : words[0];
    if (command == "screen") return Screen();
    if (command == "put" && words.size() == 3 && lines.size() >= 2) {
      return Put(std::atoi(words[1].c_str()), std::atoi(words[2].c_str()), lines[1]);
    }
    if (command == "cursor" && words.size() == 3) {
      return PlaceCursor(std::atoi(words[1].c_str()), std::atoi(words[2].c_str()));
    }
    if (command == "resize" && words.size() == 4) {
      return Resize(std::atoi(words[1].c_str()), std::atoi(words[2].c_str()),
                    std::atoi(words[3].c_str()));
    }
    if (command == "modes") {
      DWORD in = 0, out = 0;
      GetConsoleMode(input_, &in);
      GetConsoleMode(output_, &out);
      return "ok\nmodes " + Hex(in, 4) + " " + Hex(out, 4) + "\n";
    }
    if (command == "start" && lines.size() >= 3) return Start(lines);
    if (command == "keys") return Keys(lines);
    if (command == "pending") {
      DWORD count = 0;
      GetNumberOfConsoleInputEvents(input_, &count);
      return "ok\npending " + std::to_string(count) + "\n";
    }
    if (command == "wait" && words.size() == 2) return Wait(std::strtoul(words[1].c_str(), nullptr, 10));
    if (command == "break") {
      if (child_.hProcess == nullptr) return "error nothing started\n";
      if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child_.dwProcessId)) return "ok\nsent\n";
      return "ok\nfailed " + std::to_string(GetLastError()) + "\n";
    }
    if (command == "fault" && words.size() == 2) return Fault(words[1]);
    if (command == "pipe" && words.size() == 2) {
      return pipe_.Make(words[1], lines.size() >= 2 ? Unhex(lines[1]) : "");
    }
    if (command == "pipe-write" && lines.size() >= 2) return pipe_.Queue(Unhex(lines[1]), "");
    if (command == "pipe-end" && words.size() == 2) return pipe_.Queue("", words[1]);
    if (command == "quit") {
      quit = true;
      return "ok\n";
    }
    return "error unknown request " + lines[0] + "\n";
  }

  // The C runtime is a system DLL, at the same address in every process.
  std::string Fault(const std::string& kind) {
    if (child_.hProcess == nullptr) return "error nothing started\n";
    LPTHREAD_START_ROUTINE start = nullptr;
    if (kind == "abort") {
      start = reinterpret_cast<LPTHREAD_START_ROUTINE>(
          reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"msvcrt.dll"), "abort")));
      if (start == nullptr) return "ok\nfailed " + std::to_string(GetLastError()) + "\n";
    } else if (kind == "crash") {
      start = reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<std::uintptr_t>(0x10));
    } else {
      return "error unknown fault " + kind + "\n";
    }
    HANDLE thread = CreateRemoteThread(child_.hProcess, nullptr, 0, start, nullptr, 0, nullptr);
    if (thread == nullptr) return "ok\nfailed " + std::to_string(GetLastError()) + "\n";
    CloseHandle(thread);
    return "ok\nsent\n";
  }

  bool Window(CONSOLE_SCREEN_BUFFER_INFO& info) const {
    return GetConsoleScreenBufferInfo(output_, &info) != 0;
  }

  std::string Screen() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!Window(info)) return "error GetConsoleScreenBufferInfo " + std::to_string(GetLastError()) + "\n";
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(output_, &cursor);
    const SMALL_RECT w = info.srWindow;
    std::string reply = "ok\n";
    reply += "window " + std::to_string(w.Left) + " " + std::to_string(w.Top) + " " +
             std::to_string(w.Right) + " " + std::to_string(w.Bottom) + "\n";
    reply += "buffer " + std::to_string(info.dwSize.X) + " " + std::to_string(info.dwSize.Y) + "\n";
    reply += "cursor " + std::to_string(info.dwCursorPosition.X) + " " +
             std::to_string(info.dwCursorPosition.Y) + " " + (cursor.bVisible ? "1" : "0") + " " +
             std::to_string(cursor.dwSize) + "\n";
    const DWORD width = static_cast<DWORD>(w.Right - w.Left + 1);
    std::vector<wchar_t> cells(width);
    std::vector<WORD> attributes(width);
    for (SHORT y = w.Top; y <= w.Bottom; ++y) {
      DWORD got = 0;
      const COORD at{w.Left, y};
      std::fill(cells.begin(), cells.end(), L'?');
      std::fill(attributes.begin(), attributes.end(), 0);
      ReadConsoleOutputCharacterW(output_, cells.data(), width, at, &got);
      ReadConsoleOutputAttribute(output_, attributes.data(), width, at, &got);
      reply += "row ";
      for (wchar_t c : cells) reply += Hex(static_cast<unsigned long>(c), 4);
      reply += "\nattr ";
      for (WORD a : attributes) reply += Hex(a, 4);
      reply += "\n";
    }
    return reply;
  }

  std::string Put(int row, int column, const std::string& text) const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!Window(info)) return "error no screen buffer\n";
    const std::wstring wide = Widen(text);
    const COORD at{static_cast<SHORT>(info.srWindow.Left + column - 1),
                   static_cast<SHORT>(info.srWindow.Top + row - 1)};
    DWORD written = 0;
    if (!WriteConsoleOutputCharacterW(output_, wide.data(), static_cast<DWORD>(wide.size()), at,
                                      &written)) {
      return "error WriteConsoleOutputCharacterW " + std::to_string(GetLastError()) + "\n";
    }
    FillConsoleOutputAttribute(output_, 7, static_cast<DWORD>(wide.size()), at, &written);
    return "ok\n";
  }

  std::string PlaceCursor(int row, int column) const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!Window(info)) return "error no screen buffer\n";
    const COORD at{static_cast<SHORT>(info.srWindow.Left + column - 1),
                   static_cast<SHORT>(info.srWindow.Top + row - 1)};
    if (!SetConsoleCursorPosition(output_, at)) {
      return "error SetConsoleCursorPosition " + std::to_string(GetLastError()) + "\n";
    }
    return "ok\n";
  }

  // A buffer of `bufferRows` rows, its window the `windowRows` rows from `windowTop` (from 0), as a
  // user's resize of the window gives them. The window never lies outside the buffer on the way:
  // it is made no larger than both the old and the new buffer first.
  std::string Resize(int bufferRows, int windowTop, int windowRows) const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!Window(info)) return "error no screen buffer\n";
    const SHORT right = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left);
    const int shared = std::min<int>(bufferRows, info.dwSize.Y);
    const SMALL_RECT small{0, 0, right, static_cast<SHORT>(std::min(windowRows, shared) - 1)};
    if (!SetConsoleWindowInfo(output_, TRUE, &small)) {
      return "error SetConsoleWindowInfo " + std::to_string(GetLastError()) + "\n";
    }
    if (!SetConsoleScreenBufferSize(output_, COORD{info.dwSize.X, static_cast<SHORT>(bufferRows)})) {
      return "error SetConsoleScreenBufferSize " + std::to_string(GetLastError()) + "\n";
    }
    const SMALL_RECT window{0, static_cast<SHORT>(windowTop), right,
                            static_cast<SHORT>(windowTop + windowRows - 1)};
    if (!SetConsoleWindowInfo(output_, TRUE, &window)) {
      return "error SetConsoleWindowInfo " + std::to_string(GetLastError()) + "\n";
    }
    return "ok\n";
  }

  std::string Start(const std::vector<std::string>& lines) {
    if (child_.hProcess != nullptr) return "error already started\n";
    const std::wstring folder = Widen(lines[1]);
    std::wstring commandLine = Widen(lines[2]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE redirected[2] = {nullptr, nullptr};
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (std::size_t i = 3; i < lines.size(); ++i) {
      const bool in = lines[i].rfind("stdin=", 0) == 0;
      const bool out = lines[i].rfind("stdout=", 0) == 0;
      if (!in && !out) continue;
      const std::wstring file = Widen(lines[i].substr(in ? 6 : 7));
      redirected[in ? 0 : 1] =
          CreateFileW(file.c_str(), in ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                      in ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (redirected[in ? 0 : 1] == INVALID_HANDLE_VALUE) return "error cannot open " + lines[i] + "\n";
    }
    const bool redirect = redirected[0] != nullptr || redirected[1] != nullptr;
    if (redirect) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = redirected[0] != nullptr ? redirected[0] : GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = redirected[1] != nullptr ? redirected[1] : GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    const BOOL ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, redirect, 0,
                                   nullptr, folder.c_str(), &startup, &child_);
    const DWORD error = GetLastError();
    for (HANDLE h : redirected) {
      if (h != nullptr) CloseHandle(h);
    }
    if (!ok) {
      child_ = PROCESS_INFORMATION{};
      return "error CreateProcessW " + std::to_string(error) + "\n";
    }
    CloseHandle(child_.hThread);
    return "ok\nstarted " + std::to_string(child_.dwProcessId) + "\n";
  }

  std::string Keys(const std::vector<std::string>& lines) const {
    std::vector<INPUT_RECORD> records;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> fields = Split(lines[i], ' ');
      if (fields.size() < 4) return "error bad key record " + lines[i] + "\n";
      KEY_EVENT_RECORD key{};
      key.wRepeatCount = 1;
      key.wVirtualKeyCode = static_cast<WORD>(std::strtoul(fields[0].c_str(), nullptr, 16));
      key.wVirtualScanCode = static_cast<WORD>(std::strtoul(fields[1].c_str(), nullptr, 16));
      key.uChar.UnicodeChar = static_cast<WCHAR>(std::strtoul(fields[2].c_str(), nullptr, 16));
      key.dwControlKeyState = std::strtoul(fields[3].c_str(), nullptr, 16);
      const std::string how = fields.size() > 4 ? fields[4] : "both";
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      if (how == "down" || how == "both") {
        key.bKeyDown = TRUE;
        record.Event.KeyEvent = key;
        records.push_back(record);
      }
      if (how == "up" || how == "both") {
        key.bKeyDown = FALSE;
        record.Event.KeyEvent = key;
        records.push_back(record);
      }
    }
    DWORD written = 0;
    if (!records.empty() &&
        (!WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &written) ||
         written != records.size())) {
      return "error WriteConsoleInputW " + std::to_string(GetLastError()) + "\n";
    }
    return "ok\n";
  }

  std::string Wait(unsigned long milliseconds) const {
    if (child_.hProcess == nullptr) return "error nothing started\n";
    if (WaitForSingleObject(child_.hProcess, milliseconds) != WAIT_OBJECT_0) return "ok\nrunning\n";
    DWORD status = 0;
    GetExitCodeProcess(child_.hProcess, &status);
    return "ok\nexited " + std::to_string(status) + "\n";
  }

  static std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return bytes;
  }

  // The writing end of a named pipe, on a thread of its own: it waits for its reader, then writes
  // what is queued, in order, and ends as asked.
  class PipeWriter {
   public:
    ~PipeWriter() {
      if (thread_.joinable()) thread_.detach();  // the driver ends with it
    }
    std::string Make(const std::string& name, const std::string& bytes) {
      if (pipe_ != INVALID_HANDLE_VALUE) return "error a pipe is made already\n";
      const std::wstring path = L"\\\\.\\pipe\\" + Widen(name);
      pipe_ = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               4096, 4096, 0, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE) {
        return "error CreateNamedPipeW " + std::to_string(GetLastError()) + "\n";
      }
      Queue(bytes, "");
      thread_ = std::thread([this] { Serve(); });
      return "ok\nmade\n";
    }
    std::string Queue(const std::string& bytes, const std::string& end) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back({bytes, end});
      }
      wake_.notify_one();
      return "ok\n";
    }

   private:
    struct Item {
      std::string bytes;
      std::string end;  // "close" or "disconnect"; empty: bytes to write
    };
    void Serve() {
      if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      for (;;) {
        Item item;
        {
          std::unique_lock<std::mutex> hold(lock_);
          wake_.wait(hold, [this] { return !queue_.empty(); });
          item = queue_.front();
          queue_.erase(queue_.begin());
        }
        if (item.end.empty()) {
          DWORD written = 0;
          if (!item.bytes.empty()) {
            WriteFile(pipe_, item.bytes.data(), static_cast<DWORD>(item.bytes.size()), &written,
                      nullptr);
          }
          continue;
        }
        if (item.end == "disconnect") {
          FlushFileBuffers(pipe_);
          DisconnectNamedPipe(pipe_);
        }
        CloseHandle(pipe_);
        return;
      }
    }
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Item> queue_;
    std::thread thread_;
  };

  std::wstring channel_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION child_{};
  PipeWriter pipe_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: typestik_console_driver CHANNEL_FOLDER\n");
    return 2;
  }
  SetConsoleCtrlHandler(IgnoreControlEvent, TRUE);
  Driver driver(argv[1]);
  if (!driver.HasConsole()) {
    std::fprintf(stderr, "typestik_console_driver: no console (error %lu)\n", GetLastError());
    return 1;
  }
  driver.Serve();
  return 0;
}
