// How the Windows file services report a Windows error code among the errno values of the
// services' interface: as the code above this base, which no errno value reaches.
#pragma once

#include <cstdint>

#include "textfile/os_files.h"

namespace typestik {

inline constexpr OsFailure windowsFailureBase = 0x10000;

constexpr OsFailure WindowsFailure(std::uint32_t code) noexcept {
  return windowsFailureBase + static_cast<OsFailure>(code & 0xFFFF);
}

}  // namespace typestik
