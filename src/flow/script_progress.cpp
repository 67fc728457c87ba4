/*
 * Formats the figures of a running pass into one line and writes it to standard error about once a
 * second from a background thread. The constructor turns input watching on before the thread
 * starts; the destructor stops and joins the thread before it writes the last line and turns
 * watching off. So Show never runs on two threads at once, and shownLength_ needs no lock of its
 * own.
 */
#include "flow/script_progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "textfile/file_table.h"

namespace typestik {
namespace {

constexpr auto interval = std::chrono::seconds(1);

// 1000-based, as dd and disk makers count: "512 B", "4.2 MB", "1.07 GB".
std::string Amount(double bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  // The limits lie where rounding would add a digit: 999600 bytes become 999.6 kB, which would
  // print as 1000, so they are divided once more and print as "1.00 MB".
  while (bytes >= 999.5 && unit < 5) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0 || bytes >= 99.95) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.*f %s", bytes >= 9.995 ? 1 : 2, bytes, units[unit]);
  }
  return text;
}

// "42 s", "3:07", "1:02:03".
std::string Duration(std::int64_t seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%" PRId64 " s", seconds);
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(const ProgressFigures& figures) {
  const double seconds = std::chrono::duration<double>(figures.elapsed).count();
  const auto bytes = static_cast<double>(figures.bytes);
  std::string line = std::to_string(figures.bytes) + " bytes (" + Amount(bytes) + ")";
  if (figures.size >= 0) {
    const auto size = static_cast<double>(figures.size);
    // An empty source counts as wholly read, which also avoids dividing by zero.
    const int percent = figures.size == 0 ? 100 : static_cast<int>(bytes * 100 / size);
    line += ", " + std::to_string(percent) + "% of " + Amount(size);
  }
  line += " read, " + Duration(static_cast<std::int64_t>(seconds));
  if (seconds > 0) line += ", " + Amount(bytes / seconds) + "/s";
  if (!figures.last && figures.size >= 0 && figures.bytes > 0 && seconds > 0) {
    // The rest at the average rate so far: 250 of 1000 bytes in 2 s make 125 B/s, so 750 / 125
    // gives 6 s.
    const double left = (static_cast<double>(figures.size) - bytes) / (bytes / seconds);
    line += ", " + Duration(static_cast<std::int64_t>(left + 0.5)) + " left";
  }
  return line;
}

ProgressDisplay::ProgressDisplay() : inPlace_(isatty(fileno(stderr)) == 1) {
  WatchInput(true);
  thread_ = std::thread([this] { Run(); });
}

ProgressDisplay::~ProgressDisplay() {
  {
    // Set under the mutex, so that the thread cannot miss it between testing ending_ and going to
    // sleep.
    const std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  ended_.notify_one();
  thread_.join();
  Show(true);
  WatchInput(false);
}

void ProgressDisplay::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!ended_.wait_for(hold, interval, [this] { return ending_; })) Show(false);
}

void ProgressDisplay::Show(bool last) {
  if (!inputProgress.opened.load(std::memory_order_acquire)) return;  // no source: nothing read
  const ProgressFigures figures{inputProgress.bytesRead.load(std::memory_order_relaxed),
                                inputProgress.size.load(std::memory_order_relaxed),
                                std::chrono::steady_clock::now() - start_, last};
  std::string line = ProgressLine(figures);
  if (inPlace_) {
    // Over the line shown before, blanks where it was longer; the last one ends the line.
    const std::size_t length = line.size();
    // After a line of 60 characters, one of 55 gets 5 blanks; the length kept is 55, without them.
    if (length < shownLength_) line.append(shownLength_ - length, ' ');
    shownLength_ = length;
    line.insert(line.begin(), '\r');
    if (last) line += '\n';
  } else {
    line += '\n';
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace typestik
