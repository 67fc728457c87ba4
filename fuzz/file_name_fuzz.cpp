// Fuzzes file names: PrepareFileName, HostFileName, the matching of a name to the entries of a
// directory, and OpenFile with the name, over arbitrary bytes.
//
// The names are checked against the rules, written here on their own: the first 255 bytes, "a"
// to "z" in capitals and nothing else changed; error 64 for a name then empty or holding "*" or
// "?"; a device name by its first five bytes; error 68 for a drive; "\" as "/", bytes 128 to 255
// as the UTF-8 of their code page 437 characters. A name is then matched in a scratch directory
// of a few files and folders whose names differ in case, one component at a time: the exact name
// wins, otherwise the entry that differs only in the case of ASCII letters (of several, the first
// in byte order). Opening the name for Input must open the very file the rules lead to (each file
// holds its own name), or fail with the error that the rules give: 53 missing, 76 for a missing
// directory of the path or a path through a file, 75 for a folder, 64 for a component longer than
// the system takes.
//
// Names that leave the scratch directory (absolute, or with a ".." component) are only prepared
// and converted: matching and opening them would reach into the rest of the machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/error_trap.h"
#include "core/text_value.h"
#include "fuzz_support.h"
#include "textfile/file_entry.h"
#include "textfile/file_names.h"
#include "textfile/file_table.h"
#include "textfile/line_io.h"
#include "textfile/os_files.h"

namespace typestik::fuzz {
namespace {

constexpr int badFileName = 64;
constexpr int deviceUnavailable = 68;
constexpr int wrongFileMode = 54;
constexpr int fileNotFound = 53;
constexpr int pathNotFound = 76;
constexpr int accessError = 75;

constexpr std::size_t longestComponent = 255;  // NAME_MAX of the file systems here

// --- The scratch directory

struct Node {
  bool folder = false;
  std::string path;  // on disk, from the scratch directory
  std::map<std::string, Node> entries;  // in byte order, as the matching prefers them
};

// Folders end in "/". Every file holds its own path and a line end.
constexpr std::string_view scratchEntries[] = {
    "CAT.ORV",     "cat.orv",          "Messier.orv",       "messier.ORV", "Sub/",
    "Sub/deep.orv", "Sub/Inner/",      "Sub/Inner/X.ORV",   "SUB.ORV/",    " SPACE.ORV",
    "lower",       "\xC3\x87" "A.ORV", "\xC3\xA7" "a.orv",  "Mixed/",      "MIXED/",
    "MIXED/One.orv", "Mixed/TWO.ORV",
};

Node& Tree() {
  static Node root = [] {
    Node made;
    made.folder = true;
    for (const std::string_view entry : scratchEntries) {
      Node* node = &made;
      std::string path(entry);
      const bool folder = path.back() == '/';
      if (folder) path.pop_back();
      std::size_t from = 0;
      while (true) {
        const std::size_t slash = path.find('/', from);
        const std::string part = path.substr(from, slash == std::string::npos ? slash : slash - from);
        const std::string parent = node->path;
        node = &node->entries[part];
        node->path = parent.empty() ? part : parent + "/" + part;
        if (slash == std::string::npos) break;
        node->folder = true;
        from = slash + 1;
      }
      node->folder = folder;
      if (folder) {
        Expect(mkdir(path.c_str(), 0755) == 0, "the scratch folders are made");
      } else {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string content = path + "\r\n";
        Expect(fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
               "the scratch files are written");
        close(fd);
      }
    }
    return made;
  }();
  return root;
}

// --- The rules

struct Device {
  std::string_view name;
  int inputError;  // 0: opens
};

constexpr std::array<Device, 11> devices = {{
    {"NULL:", wrongFileMode}, {"KYBD:", 0}, {"SCRN:", wrongFileMode}, {"CONS:", wrongFileMode},
    {"LPT1:", wrongFileMode}, {"LPT2:", wrongFileMode}, {"LPT3:", wrongFileMode},
    {"COM1:", deviceUnavailable}, {"COM2:", deviceUnavailable}, {"COM3:", deviceUnavailable},
    {"COM4:", deviceUnavailable},
}};

struct Expected {
  int prepareError = 0;
  std::string prepared;
  const Device* device = nullptr;
  int hostError = 0;
  std::string host;
};

Expected Rules(std::string_view name) {
  Expected e;
  e.prepared.assign(name.substr(0, 255));
  for (char& c : e.prepared) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (e.prepared.empty() || e.prepared.find_first_of("*?") != std::string::npos) {
    e.prepareError = badFileName;
    return e;
  }
  for (const Device& device : devices) {
    if (e.prepared.substr(0, 5) == device.name) e.device = &device;
  }
  if (e.prepared.size() >= 2 && e.prepared[0] >= 'A' && e.prepared[0] <= 'Z' && e.prepared[1] == ':') {
    e.hostError = deviceUnavailable;
  } else if (e.prepared.find('\0') != std::string::npos) {
    e.hostError = badFileName;
  }
  for (const char c : e.prepared) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\\') {
      e.host += '/';
    } else if (byte < 0x80) {
      e.host += c;
    } else {
      e.host += Utf8Of(Cp437Reference(byte));
    }
  }
  return e;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool LeavesScratch(std::string_view host) {
  if (host.empty() || host[0] == '/') return true;
  std::size_t from = 0;
  while (from <= host.size()) {
    const std::size_t slash = std::min(host.find('/', from), host.size());
    if (host.substr(from, slash - from) == "..") return true;
    from = slash + 1;
  }
  return false;
}

// The name as the matching should leave it, and where opening it should lead: the file it names
// (its path on disk), or the error.
struct Resolution {
  std::string matched;
  int openError = 0;
  std::string file;
};

Resolution Resolve(std::string_view host) {
  Resolution r;
  const Node* node = &Tree();  // null once the path has left what exists
  bool exists = true;
  int failure = 0;
  std::size_t i = 0;
  while (i < host.size()) {
    if (host[i] == '/') {
      r.matched += '/';
      ++i;
      continue;
    }
    const std::size_t end = std::min(host.find('/', i), host.size());
    std::string component(host.substr(i, end - i));
    const bool last = end == host.size();
    i = end;
    if (failure == 0 && !node->folder) failure = pathNotFound;  // through a file
    if (component == ".") {
      r.matched += component;
      continue;
    }
    if (failure == 0 && component.size() > longestComponent) failure = badFileName;
    if (failure == 0) {
      auto found = node->entries.find(component);
      if (found == node->entries.end()) {
        for (auto it = node->entries.begin(); it != node->entries.end(); ++it) {
          if (SameIgnoringAsciiCase(it->first, component)) {
            found = it;
            break;
          }
        }
      }
      if (found == node->entries.end()) {
        failure = last ? fileNotFound : pathNotFound;
        exists = false;
      } else {
        component = found->first;
        node = &found->second;
      }
    }
    r.matched += component;
  }
  if (failure == 0 && exists) {
    if (node->folder) {
      failure = accessError;  // a folder opens, but reading it fails
    } else if (host.back() == '/') {
      failure = pathNotFound;  // a file named as a folder
    }
  }
  r.openError = failure;
  if (failure == 0) r.file = node->path;
  return r;
}

void Check(std::string_view name) {
  const Expected e = Rules(name);
  const TextValue text = MakeText(name.substr(0, static_cast<std::size_t>(maxTextLength)));
  PreparedName prepared;
  const int prepareError = ErrorOf([&] { prepared = PrepareFileName(text); });
  ExpectEqual(e.prepareError, prepareError, "PrepareFileName's error");
  if (e.prepareError != 0) {
    ExpectEqual(badFileName, ErrorOf([&] { OpenFile(1, text, FileMode::Input, 128); }),
                "OpenFile of a name that cannot be prepared");
    return;
  }
  ExpectSameBytes(e.prepared, prepared.view(), "the prepared name");

  HostPath host;
  const int hostError = ErrorOf([&] { HostFileName(prepared, host); });
  ExpectEqual(e.hostError, hostError, "HostFileName's error");
  if (hostError == 0) {
    ExpectSameBytes(e.host, host.view(), "the host name");
    Expect(host.text[host.length] == '\0', "the host name ends in a NUL");
  }

  if (e.device != nullptr) {
    const int openError = ErrorOf([&] { OpenFile(1, text, FileMode::Input, 128); });
    ExpectEqual(e.device->inputError, openError, "OpenFile of a device name");
    if (openError == 0) ExpectEqual(0, ErrorOf([] { CloseFile(1); }), "closing the device");
    return;
  }
  if (hostError != 0) {
    ExpectEqual(hostError, ErrorOf([&] { OpenFile(1, text, FileMode::Input, 128); }),
                "OpenFile of a name the host cannot take");
    return;
  }
  if (LeavesScratch(e.host)) return;

  const Resolution r = Resolve(e.host);
  HostPath matched;
  MatchFileName(host, matched);
  ExpectSameBytes(r.matched, matched.view(), "the name matched in its folders");

  const int openError = ErrorOf([&] { OpenFile(1, text, FileMode::Input, 128); });
  ExpectEqual(r.openError, openError, "OpenFile's error for [" + Printable(r.matched) + "]");
  if (openError != 0) {
    Expect(FindFileEntry(1) == nullptr, "a failed open leaves no entry");
    return;
  }
  std::string line;
  const int readError = ErrorOf([&] { line.assign(ReadLine(1).view()); });
  ExpectEqual(0, readError, "reading the file opened");
  ExpectSameBytes(r.file, line, "the file that the name opened");
  ExpectEqual(0, ErrorOf([] { CloseFile(1); }), "closing the file");
}

}  // namespace
}  // namespace typestik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace typestik;
  using namespace typestik::fuzz;
  static const bool ready = [] {
    (void)ScratchDirectory();
    (void)Tree();
    return true;
  }();
  (void)ready;
  const int freeDescriptor = LowestFreeDescriptor();
  const int textsBefore = LiveTextCount();
  Check(std::string_view(reinterpret_cast<const char*>(data), size));
  ExpectEqual(textsBefore, LiveTextCount(), "live texts after the name is checked");
  Expect(FindFileEntry(1) == nullptr, "no entry left in the file table");
  ExpectEqual(freeDescriptor, LowestFreeDescriptor(), "lowest free descriptor (a handle leaked)");
  return 0;
}
