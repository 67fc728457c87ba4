// File names: the PC's rules for preparing a name, the form this host's file system takes, and
// how a name is matched to the entries of the directories it runs through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text_value.h"
#include "textfile/os_files.h"

namespace typestik {

inline constexpr std::size_t maxFileNameLength = 255;

struct PreparedName {
  std::array<std::uint8_t, maxFileNameLength> bytes{};
  std::size_t length = 0;
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), length};
  }
};

// The name as the device names and the system see it: its first 255 bytes, with "a" to "z" in
// capitals and every other byte (blanks at either end included) unchanged. Error 64 for a name
// that is then empty or holds "*" or "?".
PreparedName PrepareFileName(const TextValue& name);

// The prepared name in the form of this host: "\" and "/" both separate directories, and become
// the separator the host's system takes ("/" on POSIX, "\" on Windows), and bytes
// 128 to 255 become their code page 437 characters in UTF-8. A name that starts with a drive
// ("A:") is error 68 on a host without drives (Linux); a name holding a NUL byte, which no name
// can hold, is error 64.
void HostFileName(const PreparedName& name, HostPath& host);

// The name with each component matched to the directory's entries: where no entry has the exact
// name, an entry whose name differs only in the case of ASCII letters is taken instead (of
// several such, the first in byte order). Components that match nothing stay as they are.
void MatchFileName(const HostPath& name, HostPath& matched);

}  // namespace typestik
