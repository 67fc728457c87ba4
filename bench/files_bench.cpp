// files_bench: the relabelling pass on the file layer alone, without the console or the program
// flow, next to cat and a plain copy through user space, with the peak memory of the pass.
//
//   files_bench [--sizes 1M,100M,1G] [--runs N] [--work DIR] [--plain] [--copy-buffer BYTES]
//               [--read-ahead BYTES] [--gather BYTES] [--layer-only]
//   files_bench --pass-only CATALOG      (the pass alone, for a profiler)
//
// For each size a catalog is made with make_catalog (kept in WORK for later runs). Every run
// removes its output, reads the catalog once (a warm page cache), and then times, in turns:
//   cat      cat SRC > DST
//   copy     read and write of the whole file in buffers of --copy-buffer bytes (default 256 KiB),
//            the floor for any pass whose bytes go through the program
//   pass     the pass of the relabelling utility on the file layer (reading ahead, gathered
//            writes), in a child process whose peak memory (ru_maxrss) is reported
//   plain    the same pass with plain 128-byte loads and one write per call (--plain; slow)
// With --layer-only the pass makes only its file operations, writing each line back unchanged,
// which tells the file layer's cost from that of the text operations.
// Medians of the runs are printed with their ratio to cat.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_trap.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "support/file_layer_mode.h"
#include "textfile/file_entry.h"
#include "textfile/file_table.h"
#include "textfile/line_io.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace typestik;

struct Options {
  std::vector<std::string> sizes{"1M", "100M", "1G"};
  int runs = 5;
  std::string work = "/tmp/typestik-files-bench";
  bool plain = false;
  std::size_t copyBuffer = 256 * 1024;
  FastLayerSizes layer;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Run(const std::vector<std::string>& arguments, const char* output = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Warm(const std::string& name) {
  const int handle = open(name.c_str(), O_RDONLY);
  static std::vector<char> buffer(1 << 20);
  while (read(handle, buffer.data(), buffer.size()) > 0) {
  }
  close(handle);
}

double TimeCat(const std::string& source, const std::string& target) {
  const auto start = Clock::now();
  Run({"/bin/cat", source}, target.c_str());
  return Seconds(Clock::now() - start);
}

double TimeCopy(const std::string& source, const std::string& target, std::size_t bufferSize) {
  std::vector<char> buffer(bufferSize);
  const auto start = Clock::now();
  const int from = open(source.c_str(), O_RDONLY);
  const int to = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ssize_t got;
  while ((got = read(from, buffer.data(), buffer.size())) > 0) {
    if (write(to, buffer.data(), static_cast<std::size_t>(got)) != got) break;
  }
  close(from);
  close(to);
  return Seconds(Clock::now() - start);
}

bool layerOnly = false;

// The loop of the relabelling pass, as the program flow runs it. With `layerOnly`, only the file
// operations of it (each line read is written back unchanged), to tell their cost from that of
// the text operations.
int Pass(const std::string& source) {
  constexpr TrapLabel finished = 1;
  constexpr TrapLabel writeFailure = 2;
  StartProgram();
  ConnectFiles();
  TextValue letter = MakeText("S");
  TextValue inputRecord;
  TextValue outputRecord;
  const float labelPosition = 88.0f;
  try {
    SetErrorTrap(finished);
    OpenFile(1, MakeText(source), FileMode::Input, 128);
    SetErrorTrap(writeFailure);
    OpenFile(2, MakeText("NEW.ORV"), FileMode::Output, 128);
    EmptyFile(2);  // a NEW.ORV of an earlier run keeps its bytes until then
    for (;;) {
      SetErrorTrap(finished);
      currentLocation = 16;
      if (AtEndOfFile(1)) break;
      currentLocation = 17;
      ReadLine(1, inputRecord);
      SetErrorTrap(writeFailure);
      if (layerOnly) {
        currentLocation = 21;
        WriteText(2, inputRecord);
        currentLocation = 22;
        WriteLineEnd(2);
        continue;
      }
      currentLocation = 18;
      AssignText(outputRecord, inputRecord);
      OverwriteText(outputRecord, static_cast<std::int16_t>(std::lround(labelPosition)), 1, letter);
      const TextPart written = SubTextInPlace(outputRecord, 1, 100);
      currentLocation = 21;
      WriteText(2, written);
      currentLocation = 22;
      WriteLineEnd(2);
    }
    SettlePendingOutput();
  } catch (const TrapDiversion&) {
    std::fprintf(stderr, "the pass failed: error %d\n", errorTrap.lastError);
    return 1;
  }
  return CloseAllFiles() == 0 ? 0 : 1;
}

struct PassRun {
  double seconds = 0;
  long maxrssKib = 0;
  double user = 0;
  double system = 0;
};

// The pass in a child process, so that its peak memory is its own.
PassRun TimePass(const std::string& source, const std::string& directory, FileLayerMode mode,
                 const FastLayerSizes& sizes) {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(2);
    SetFileLayerMode(mode);
    SetFastLayerSizes(sizes);
    const auto start = Clock::now();
    const int status = Pass(source);
    const double seconds = Seconds(Clock::now() - start);
    if (write(report[1], &seconds, sizeof seconds) != sizeof seconds) _exit(3);
    _exit(status);
  }
  close(report[1]);
  PassRun run;
  if (read(report[0], &run.seconds, sizeof run.seconds) != sizeof run.seconds) run.seconds = NAN;
  close(report[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.seconds = NAN;
  run.maxrssKib = usage.ru_maxrss;
  run.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  run.system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  return run;
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--sizes") {
      options.sizes.clear();
      std::string list = next();
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        options.sizes.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (a == "--runs") {
      options.runs = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--work") {
      options.work = next();
    } else if (a == "--layer-only") {
      layerOnly = true;
    } else if (a == "--plain") {
      options.plain = true;
    } else if (a == "--read-ahead") {
      options.layer.readAhead = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    } else if (a == "--gather") {
      options.layer.gatheredBytes =
          static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    } else if (a == "--copy-buffer") {
      options.copyBuffer = std::max<std::size_t>(1, std::strtoul(next().c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "usage: files_bench [--sizes 1M,100M,1G] [--runs N] [--work DIR] [--plain] "
                   "[--copy-buffer BYTES] [--read-ahead BYTES] [--gather BYTES] [--layer-only]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // For profilers: only the pass, in this process, writing NEW.ORV in the current directory.
  if (argc == 3 && std::strcmp(argv[1], "--pass-only") == 0) return Pass(argv[2]);
  const Options options = Parse(argc, argv);
  mkdir(options.work.c_str(), 0755);
  std::printf("%-6s %8s %8s %8s %8s %7s %7s %10s\n", "size", "cat", "copy", "pass", "plain",
              "pass/c", "copy/c", "peak KiB");
  for (const std::string& size : options.sizes) {
    const std::string source = options.work + "/CAT" + size + ".ORV";
    struct stat st;
    if (stat(source.c_str(), &st) != 0 && Run({MAKE_CATALOG, size, source}) != 0) {
      std::fprintf(stderr, "could not make %s\n", source.c_str());
      return 1;
    }
    const std::string target = options.work + "/NEW.ORV";
    std::vector<double> cat, copy, pass, plain, user, system;
    long peak = 0;
    // Before each timing: the last output gone, written-back pages settled, the catalog in the
    // page cache, so that every tool meets the same conditions.
    const auto prepare = [&] {
      unlink(target.c_str());
      sync();
      Warm(source);
    };
    for (int run = 0; run < options.runs; ++run) {
      prepare();
      cat.push_back(TimeCat(source, target));
      prepare();
      copy.push_back(TimeCopy(source, target, options.copyBuffer));
      prepare();
      const PassRun fast = TimePass(source, options.work, FileLayerMode::Fast, options.layer);
      pass.push_back(fast.seconds);
      user.push_back(fast.user);
      system.push_back(fast.system);
      peak = std::max(peak, fast.maxrssKib);
      if (options.plain) {
        prepare();
        plain.push_back(TimePass(source, options.work, FileLayerMode::Plain, options.layer).seconds);
      }
    }
    unlink(target.c_str());
    const double c = Median(cat);
    std::printf("%-6s %8.3f %8.3f %8.3f %8s %7.2f %7.2f %10ld\n", size.c_str(), c, Median(copy),
                Median(pass),
                options.plain ? std::to_string(Median(plain)).substr(0, 6).c_str() : "-",
                Median(pass) / c, Median(copy) / c, peak);
    std::printf("       pass CPU seconds (medians): user %.3f, system %.3f\n", Median(user),
                Median(system));
  }
  return 0;
}
