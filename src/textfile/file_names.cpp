#include "textfile/file_names.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/code_page_437.h"
#include "core/error_trap.h"
#include "textfile/os_files.h"

namespace typestik {

PreparedName PrepareFileName(const TextValue& name) {
  PreparedName prepared;
  prepared.length = std::min<std::size_t>(static_cast<std::size_t>(name.length()), maxFileNameLength);
  for (std::size_t i = 0; i < prepared.length; ++i) {
    std::uint8_t byte = name.bytes()[i];
    if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
    prepared.bytes[i] = byte;
  }
  const std::string_view view = prepared.view();
  if (view.empty() || view.find_first_of("*?") != std::string_view::npos) {
    RaiseError(ErrorNumber::BadFileName);
  }
  return prepared;
}

void HostFileName(const PreparedName& name, HostPath& host) {
  const std::string_view bytes = name.view();
  if (!NamesTakeDrives() && bytes.size() >= 2 && bytes[0] >= 'A' && bytes[0] <= 'Z' &&
      bytes[1] == ':') {
    RaiseError(ErrorNumber::DeviceUnavailable);
  }
  if (bytes.find('\0') != std::string_view::npos) RaiseError(ErrorNumber::BadFileName);
  host.length = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\\' || byte == '/') {
      host.text[host.length++] = directorySeparator;
    } else if (byte < 0x80) {
      host.text[host.length++] = c;
    } else {
      const std::string_view character = Cp437CharacterUtf8(byte);
      character.copy(host.text + host.length, character.size());
      host.length += character.size();
    }
  }
  host.text[host.length] = '\0';
}

namespace {

bool SameIgnoringAsciiCase(std::string_view a, const char* b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (y == '\0') return false;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return b[a.size()] == '\0';
}

// The entry of a directory that matches a component without regard to ASCII case. Of several
// candidates ("new.orv" and "New.Orv") the first in byte order is taken, so that the choice does
// not depend on the order in which the directory lists them.
struct CaseMatch {
  std::string_view component;
  bool found = false;
  char best[256] = {};
};

void ConsiderEntry(void* context, const char* entryName) {
  CaseMatch& match = *static_cast<CaseMatch*>(context);
  if (!SameIgnoringAsciiCase(match.component, entryName)) return;
  if (!match.found || std::strcmp(entryName, match.best) < 0) {
    std::memcpy(match.best, entryName, match.component.size() + 1);
    match.found = true;
  }
}

// Replaces the last `component.size()` bytes of `matched` by the name of the entry of its
// directory that matches the component without regard to ASCII case, when there is one.
void MatchComponentIgnoringCase(HostPath& matched, std::string_view component) {
  const std::size_t directoryLength = matched.length - component.size();
  const char kept = matched.text[directoryLength];
  matched.text[directoryLength] = '\0';
  CaseMatch match;
  match.component = component;
  const char* directory = directoryLength == 0 ? "." : matched.text;
  const bool listed = ListDirectory(directory, ConsiderEntry, &match);
  matched.text[directoryLength] = kept;
  if (listed && match.found) {
    std::memcpy(matched.text + directoryLength, match.best, component.size());
  }
}

}  // namespace

void MatchFileName(const HostPath& name, HostPath& matched) {
  matched.length = 0;
  matched.text[0] = '\0';
  std::size_t i = 0;
  while (i < name.length) {
    if (name.text[i] == directorySeparator) {
      AppendToPath(matched, std::string_view(&directorySeparator, 1));
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.length && name.text[end] != directorySeparator) ++end;
    const std::string_view component(name.text + i, end - i);
    AppendToPath(matched, component);
    i = end;
    if (component == "." || component == "..") continue;
    if (!NameIsMissing(matched)) continue;  // the exact name wins
    MatchComponentIgnoringCase(matched, component);
  }
}

}  // namespace typestik
