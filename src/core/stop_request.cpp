// The stop request and the hangup, the same on every host: whatever stands for Ctrl+Break there
// (a signal, a console control event, the stop key read from the keyboard) ends in RaiseStopRequest.
#include "core/stops.h"

namespace typestik {
namespace {

std::atomic<std::atomic<bool>*> watchedFlag{nullptr};
std::atomic<bool> stopBeforeWatch{false};
std::atomic<bool> hungUp{false};

}  // namespace

void RaiseStopRequest() noexcept {
  if (std::atomic<bool>* flag = watchedFlag.load()) {
    flag->store(true);
  } else {
    stopBeforeWatch.store(true);
  }
  WakeWaits();
}

void RaiseHangup() noexcept {
  hungUp.store(true);
  RaiseStopRequest();
}

void WatchStopRequests(std::atomic<bool>* flag) noexcept {
  watchedFlag.store(flag);
  if (flag != nullptr && stopBeforeWatch.exchange(false)) flag->store(true);
}

bool StopRequestPending() noexcept {
  std::atomic<bool>* flag = watchedFlag.load();
  return (flag != nullptr && flag->load()) || stopBeforeWatch.load();
}

void ForgetStopRequests() noexcept {
  stopBeforeWatch.store(false);
  hungUp.store(false);
}

bool HangupArrived() noexcept { return hungUp.load(); }

}  // namespace typestik
