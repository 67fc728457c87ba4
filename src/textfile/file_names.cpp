#include "textfile/file_names.h"

#include <algorithm>
#include <cstring>

#include "core/code_page_437.h"
#include "core/error_trap.h"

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
  if (bytes.size() >= 2 && bytes[0] >= 'A' && bytes[0] <= 'Z' && bytes[1] == ':') {
    RaiseError(ErrorNumber::DeviceUnavailable);
  }
  if (bytes.find('\0') != std::string_view::npos) RaiseError(ErrorNumber::BadFileName);
  host.length = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\\') {
      host.text[host.length++] = '/';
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

}  // namespace typestik
