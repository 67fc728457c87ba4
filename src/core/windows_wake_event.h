// The wake-up of waits on Windows: an event (a HANDLE) that WakeWaits sets, for a wait to wait on
// beside what it waits for. Made on first use; never closed.
#pragma once

namespace typestik {

void* WakeEvent() noexcept;

}  // namespace typestik
