// The command line, and a start without a terminal: what main says before any dialogue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected_program.h"
#include "support/posix/pty_session.h"
#include "support/same_bytes.h"

namespace typestik::testing {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  int status = -1;  // the exit status, or 128 and the signal, as a shell shows it
  int signal = 0;   // the signal that ended the process; 0 when it exited
  std::string out, err;
};

struct DetachedOptions {
  std::string workingDirectory;  // empty: the test's own
  std::string standardOutput;    // a file to write standard output to instead of the pipe
  std::vector<std::pair<std::string, std::string>> environment = {};  // added to the test's own
};

// typestik started in a new session without a controlling terminal, as from cron or a pipeline,
// its standard output and error going to pipes.
struct DetachedRun {
  // Tests send signals to this process, but must leave it unreaped, or FinishDetached has no
  // status to collect.
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// `command` (a program and its arguments) started so.
DetachedRun StartDetachedCommand(std::vector<std::string> command, const DetachedOptions& options) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!options.standardOutput.empty()) {
      const int out = open(options.standardOutput.c_str(), O_WRONLY);
      if (out < 0) _exit(126);
      dup2(out, 1);
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    // A run ended by SIGQUIT leaves no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::vector<char*> args;
    for (auto& a : command) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

DetachedRun StartDetached(const std::vector<std::string>& arguments, const DetachedOptions& options = {}) {
  std::vector<std::string> command = {TypestikBinary()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return StartDetachedCommand(std::move(command), options);
}

// Reads what the run writes until it ends, and how it ended.
Outcome FinishDetached(const DetachedRun& started) {
  Outcome run;
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  };
  drain(started.out, run.out);
  drain(started.err, run.err);
  int status = 0;
  waitpid(started.pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

Outcome RunDetached(const std::vector<std::string>& arguments, const DetachedOptions& options = {}) {
  return FinishDetached(StartDetached(arguments, options));
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// The environment that preloads the system-call shim (support/posix/system_call_shim.cpp) into
// typestik, for the files whose names begin with `file` (NEW.ORV and the temporary files beside
// it, by default), with its settings.
Environment WithShim(Environment settings, const std::string& file = "NEW.ORV") {
  settings.insert(settings.begin(), {{"LD_PRELOAD", TYPESTIK_SYSTEM_CALL_SHIM},
                                     {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                     {"TYPESTIK_SHIM_FILE", file}});
  return settings;
}

// The names in a folder that begin with `prefix`.
std::vector<std::string> NamesBeginningWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

TEST(CommandLineTest, NoTerminalIsRefusedBeforeAnythingElse) {
  const Outcome run = RunDetached({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "typestik: no terminal to run on\n");
  EXPECT_EQ(run.out, "");
}

// Follows each message in the test of bad usage. The status 2 messages for a refused letter in
// script mode come without it.
const std::string tryHelp = "Try 'typestik --help' for more information.\n";

TEST(CommandLineTest, HelpAndVersionPrintToStandardOutputInLongAndShortForms) {
  const Outcome help = RunDetached({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: typestik [OPTION]...\n")) << help.out;
  // Every option, in both forms, and every exit status.
  for (const char* text : {"-c, --catalog=NAME", "-l, --letter=L", "-h, --help", "-V, --version",
                           "Exit status:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ",
                           "\n  5 ", "\n  130 ", "typestik(1)",
                           // the terminal's stop key, within the sentence around it
                           "in the current folder. Ctrl+\\ stops it.\n\n"}) {
    EXPECT_CONTAINS(help.out, text);
  }
  EXPECT_EQ(RunDetached({"-h"}).out, help.out);
  for (const char* text : {"-o, --output=FILE", "    --progress", "with NAME -", "with\n"
                           "                      FILE -, write to standard output",
                           "stopped by SIGINT (", "143 SIGTERM, 129 SIGHUP, 131 SIGQUIT)\n"}) {
    EXPECT_CONTAINS(help.out, text);
  }
  // Every line fits an 80-column terminal.
  std::size_t lineStart = 0;
  for (std::size_t end; (end = help.out.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
    EXPECT_LE(end - lineStart, 80u) << help.out.substr(lineStart, end - lineStart);
  }

  const Outcome version = RunDetached({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(version.out.starts_with("typestik 3.0.0 (Typestik, Version 3)\n")) << version.out;
  EXPECT_CONTAINS(version.out, "Copyright (c) 2026 the Typestik authors");
  EXPECT_CONTAINS(version.out, "MIT");
  EXPECT_EQ(RunDetached({"-V"}).out, version.out);
}

TEST(CommandLineTest, HelpOrVersionThatCannotBeWrittenIsAnError) {
  for (const std::string option : {"--help", "-h", "--version", "-V"}) {
    // On Linux /dev/full can be opened, but each write to it fails with ENOSPC. The program
    // therefore meets the error only if it checks its writes.
    const Outcome run = RunDetached({option}, {.workingDirectory = {}, .standardOutput = "/dev/full"});
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.err, "typestik: write error: No space left on device\n") << option;
  }
}

TEST(CommandLineTest, BadUsageIsNamedThenPointsToHelp) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--bogus=1"}, "unrecognized option '--bogus=1'"},
      {{"--catalogue", "X"}, "unrecognized option '--catalogue'"},
      {{"--h=yes"}, "option '--help' doesn't allow an argument"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-hx"}, "invalid option -- 'x'"},
      {{"MESSIER"}, "invalid argument 'MESSIER'"},
      {{""}, "invalid argument ''"},
      {{"-"}, "invalid argument '-'"},
      {{"--help", "extra"}, "invalid argument 'extra'"},
      {{"--", "--help"}, "invalid argument '--help'"},
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"--catalog"}, "option '--catalog' requires an argument"},
      {{"-c", "CAT", "-l"}, "option requires an argument -- 'l'"},
      {{"--catalog", "CAT"}, "--catalog needs --letter"},
      {{"-lM"}, "--letter needs --catalog"},
      {{"--catalog=CAT", "--letter=M", "extra"}, "invalid argument 'extra'"},
      {{"-c", "CA\tT", "-l", "M"}, "the catalog name holds a control character"},
      {{"-c", "CAT", "-l", "\xe2\x82\xac"}, "the letter holds a character outside code page 437"},
      {{"-o", "OUT"}, "--output needs --catalog"},
      {{"--progress"}, "--progress needs --catalog"},
      {{"-c", "CAT", "-l", "M", "--progress=yes"}, "option '--progress' doesn't allow an argument"},
      {{"-c", "CAT", "-l", "M", "--out"}, "option '--output' requires an argument"},
      {{"-c", "CAT", "-l", "M", "-o", "A\x1b"}, "the output name holds a control character"},
  };
  ScratchDirectory dir;
  for (const auto& c : cases) {
    const Outcome run = RunDetached(c.arguments, {.workingDirectory = dir.path(), .standardOutput = {}});
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.err, "typestik: " + c.message + "\n" + tryHelp);
  }
  EXPECT_FALSE(dir.Exists("NEW.ORV"));
}

// The script mode as a script meets it: the status, standard error, and the files.
TEST(CommandLineTest, ScriptModeStatusesAndMessages) {
  const std::string record = std::string(87, 'x') + " " + std::string(20, 'y') + "\r\n";
  const std::string stamped = std::string(87, 'x') + "N" + std::string(12, 'y') + "\r\n";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {"complete", {"--catalog", "messier", "--letter", "N"}, 0, ""},
      {"complete, short forms", {"-cmessier", "-l", "N"}, 0, ""},
      {"complete, with =", {"--letter=N", "--catalog=MESSIER"}, 0, ""},
      {"complete, names shortened", {"--cat=messier", "--let", "N"}, 0, ""},
      {"mistyped name", {"-c", "mesier", "-l", "N"}, 3,
       "typestik: UNABLE TO OPEN CATALOG mesier.ORV: No such file or directory\n"},
      {"refused letter", {"-c", "messier", "-l", "n"}, 2,
       "typestik: --letter 'n': INVALID SELECTION!\n"},
      {"two letters", {"-c", "messier", "-l", "NN"}, 2,
       "typestik: --letter 'NN': MUST BE A SINGLE LETTER!\n"},
      {"a line too long", {"-c", "long", "-l", "N"}, 5, "typestik: UNABLE TO READ CATALOG long.ORV\n"},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    dir.Write("Messier.orv", record + record);
    dir.Write("LONG.ORV", record + std::string(33000, 'z') + "\r\n");
    const Outcome run = RunDetached(c.arguments, {.workingDirectory = dir.path(), .standardOutput = {}});
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    if (c.status == 0) {
      EXPECT_SAME_BYTES(stamped + stamped, dir.Read("NEW.ORV")) << c.what;
    } else if (c.status == 5) {
      EXPECT_SAME_BYTES(stamped, dir.Read("NEW.ORV")) << c.what;
    } else if (c.status == 3) {
      EXPECT_FALSE(dir.Exists("NEW.ORV")) << c.what;
    }
  }

  ScratchDirectory dir;
  dir.Write("CAT.ORV", record);
  ASSERT_EQ(mkdir(dir.File("NEW.ORV").c_str(), 0755), 0);
  const Outcome run = RunDetached({"-c", "CAT", "-l", "N"}, {.workingDirectory = dir.path(), .standardOutput = {}});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV: Is a directory\n");
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT stand for the stop key: the run ends at the next check
// point, the end of the program runs (files closed, nothing left behind), "Finished" is never
// reached, and then the process ends by that same signal, as a shell expects of a program that
// the signal stopped. Here the source is a FIFO whose writer holds the pass until the signal has
// arrived.
TEST(CommandLineTest, ScriptModeStoppedBySignal) {
  const std::string record = std::string(90, 'r') + "\r\n";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ScratchDirectory dir;
    ASSERT_EQ(mkfifo(dir.File("CAT.ORV").c_str(), 0644), 0);
    const DetachedRun started = StartDetached({"-c", "CAT", "-l", "N"}, {.workingDirectory = dir.path(), .standardOutput = {}});
    const int writer = OpenFifoOnceRead(dir.File("CAT.ORV"));  // once typestik has opened it
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    EXPECT_TRUE(WaitFor("the record in NEW.ORV", [&] { return dir.Read("NEW.ORV").size() == record.size(); }));
    kill(started.pid, signal);
    EXPECT_TRUE(WaitFor("the signal taken", [&] { return !SignalPending(started.pid, signal); }));
    close(writer);
    const Outcome run = FinishDetached(started);
    EXPECT_EQ(run.signal, signal) << "exit status " << run.status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "typestik: stopped\n");
    EXPECT_SAME_BYTES(expected::Stamped(std::string(90, 'r'), 'N'), dir.Read("NEW.ORV"));
  }
}

// A stop in a loop over catalogs: the shell that runs the loop learns that typestik was stopped
// by the signal, and stops the loop itself, as it does for any program that Ctrl+C stops. The
// signal goes to the whole group, as Ctrl+C at a terminal sends it.
TEST(CommandLineTest, ScriptModeStoppedInAShellLoopStopsTheLoop) {
  ScratchDirectory dir;
  ASSERT_EQ(mkfifo(dir.File("A.ORV").c_str(), 0644), 0);
  dir.Write("B.ORV", std::string(90, 'b') + "\r\n");
  const DetachedRun started = StartDetachedCommand(
      {"bash", "-c", R"(for f in A B; do "$TYPESTIK" -c $f -l N; echo "after $f"; done)"},
      {.workingDirectory = dir.path(), .standardOutput = {}, .environment = {{"TYPESTIK", TypestikBinary()}}});
  const int writer = OpenFifoOnceRead(dir.File("A.ORV"));  // once typestik has opened it
  ASSERT_GE(writer, 0);
  kill(-started.pid, SIGINT);
  const Outcome run = FinishDetached(started);
  close(writer);
  EXPECT_EQ(run.signal, SIGINT) << "exit status " << run.status;
  EXPECT_EQ(run.out, "") << "the loop went on";
  EXPECT_EQ(run.err, "typestik: stopped\n");
}

// A stop signal in the middle of a pass over a disk file ends the pass at once, not at the end of
// the catalog: NEW.ORV keeps the records written up to then, each whole, far fewer than all; a
// new catalog written beside its own source is removed and the source kept. The signal comes
// from the process itself, at its first write to the new catalog.
TEST(CommandLineTest, AStopSignalEndsAPassOverADiskFileAtOnce) {
  std::string catalog, complete;
  for (int i = 0; i < 200'000; ++i) {
    std::string record = std::to_string(i);
    record.resize(static_cast<std::size_t>(70 + i % 50), static_cast<char>('a' + i % 26));
    catalog += record + "\r\n";
    complete += expected::Stamped(record, 'N');
  }
  const struct {
    const char* what;
    const char* source;  // as named on the command line
    int signal;
  } cases[] = {
      {"another file", "CAT", SIGTERM},
      {"NEW.ORV itself", "NEW", SIGINT},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    dir.Write(std::string(c.source) + ".ORV", catalog);
    const Outcome run = RunDetached(
        {"-c", c.source, "-l", "N"},
        {.workingDirectory = dir.path(),
         .standardOutput = {},
         .environment = WithShim({{"TYPESTIK_SHIM_SIGNAL_AT_WRITE", std::to_string(c.signal)}})});
    EXPECT_EQ(run.signal, c.signal) << c.what << ": exit status " << run.status;
    EXPECT_EQ(run.err, "typestik: stopped\n") << c.what;
    const std::string written = dir.Read("NEW.ORV");
    if (c.source == std::string("NEW")) {
      EXPECT_SAME_BYTES(catalog, written) << c.what << ": the source changed";
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
          << c.what << ": a temporary file is left";
      continue;
    }
    EXPECT_LT(written.size(), complete.size() / 4) << c.what << ": the pass went on";
    EXPECT_SAME_BYTES(complete.substr(0, written.size()), written) << c.what;  // a prefix
    EXPECT_TRUE(written.empty() || written.ends_with("\r\n")) << c.what << ": a record cut short";
  }
}

// The same stop while the run waits for room in a NEW.ORV that is a FIFO whose reader has stopped
// reading.
TEST(CommandLineTest, ScriptModeStoppedWhileWritingAStalledNewCatalog) {
  ScratchDirectory dir;
  std::string catalog;
  for (int i = 0; i < 2000; ++i) catalog += std::string(90, 'r') + "\r\n";
  dir.Write("CAT.ORV", catalog);
  ASSERT_EQ(mkfifo(dir.File("NEW.ORV").c_str(), 0644), 0);
  const int reader = open(dir.File("NEW.ORV").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const DetachedRun started = StartDetached({"-c", "CAT", "-l", "N"}, {.workingDirectory = dir.path(), .standardOutput = {}});
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // The FIFO full (to within a page: the writes need not fill its last one), typestik asleep in
  // its wait to write more.
  EXPECT_TRUE(WaitFor("a full FIFO and typestik waiting", [&] {
    int held = 0;
    return ioctl(reader, FIONREAD, &held) == 0 && held >= capacity - 4096 && ProcessAsleep(started.pid);
  }));
  int status = 0;
  ASSERT_EQ(waitpid(started.pid, &status, WNOHANG), 0) << "not waiting for the reader";
  kill(started.pid, SIGTERM);
  const bool ended = WaitFor("typestik's end", [&] {  // left unreaped for FinishDetached
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == started.pid;
  }, 2s);
  if (!ended) kill(started.pid, SIGKILL);
  EXPECT_TRUE(ended) << "still waiting for the reader two seconds after SIGTERM";
  const Outcome run = FinishDetached(started);
  close(reader);
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "typestik: stopped\n");
}

// A shell script run as from cron: no terminal, typestik as "$T", standard output and error read
// through pipes.
Outcome RunShell(const std::string& script, const std::string& workingDirectory) {
  return FinishDetached(StartDetachedCommand(
      {"bash", "-c", script},
      {.workingDirectory = workingDirectory, .standardOutput = {}, .environment = {{"T", TypestikBinary()}}}));
}

const std::string plainRecord = std::string(87, 'x') + " " + std::string(20, 'y') + "\r\n";
const std::string stampedRecord =
    expected::Stamped(std::string(87, 'x') + " " + std::string(20, 'y'), 'N');

// The filter use: the catalog from standard input, the new one to standard output, through pipes
// and redirections, with no file written beside them.
TEST(CommandLineTest, ScriptModeAsAFilter) {
  const std::string catalog = plainRecord + "short\r\n" + plainRecord;
  const std::string stamped = stampedRecord + "short\r\n" + stampedRecord;
  const struct {
    const char* script;
    const char* result;  // the file that holds the new catalog afterwards
  } cases[] = {
      {"cat CAT.ORV | \"$T\" -c - -l N -o - | cat > out.txt", "out.txt"},
      {"\"$T\" -c - -l N --output=- < CAT.ORV > out.txt", "out.txt"},
      {"\"$T\" --catalog=- -l N < CAT.ORV", "NEW.ORV"},
      {"\"$T\" -c CAT -l N -o - | cat > out.txt", "out.txt"},
      {"\"$T\" -c CAT -l N -o - > out.txt", "out.txt"},
      // Appended where standard output stands, nothing cut.
      {"printf 'kept\\r\\n' > out.txt; \"$T\" -c CAT -l N -o - >> out.txt", "out.txt"},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    dir.Write("CAT.ORV", catalog);
    const Outcome run = RunShell(c.script, dir.path());
    EXPECT_EQ(run.status, 0) << c.script;
    EXPECT_EQ(run.err, "") << c.script;
    EXPECT_EQ(run.out, "") << c.script;
    const std::string before = std::string(c.script).starts_with("printf") ? "kept\r\n" : "";
    EXPECT_SAME_BYTES(before + stamped, dir.Read(c.result)) << c.script;
    EXPECT_SAME_BYTES(catalog, dir.Read("CAT.ORV")) << c.script;
    if (std::string(c.result) != "NEW.ORV") {
      EXPECT_FALSE(dir.Exists("NEW.ORV")) << c.script;
    }
  }
}

// Standard output cannot be written beside and put in place: when it is the source catalog itself
// the run fails before the pass, and the catalog is left as it was. Through a file named as the
// new catalog, the catalog read from standard input is replaced only once it is complete.
TEST(CommandLineTest, ScriptModeStandardStreamsAndTheSameFile) {
  ScratchDirectory dir;
  dir.Write("CAT.ORV", plainRecord);
  Outcome run = RunShell("\"$T\" -c CAT -l N -o - >> CAT.ORV", dir.path());
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err,
            "typestik: UNABLE TO WRITE TO CATALOG standard output: it is the source catalog\n");
  EXPECT_SAME_BYTES(plainRecord, dir.Read("CAT.ORV"));

  run = RunShell("\"$T\" -c - -l N -o cat.orv < CAT.ORV", dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_SAME_BYTES(stampedRecord, dir.Read("CAT.ORV"));
  EXPECT_FALSE(dir.Exists("cat.orv"));
  EXPECT_FALSE(dir.Exists("NEW.ORV"));

  // A read that fails mid-way keeps the source whole, and no temporary file stays.
  dir.Write("CAT.ORV", plainRecord + std::string(33000, 'z') + "\r\n");
  run = RunShell("\"$T\" -c - -l N -o CAT.ORV < CAT.ORV", dir.path());
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err, "typestik: UNABLE TO READ CATALOG standard input\n");
  EXPECT_SAME_BYTES(plainRecord + std::string(33000, 'z') + "\r\n", dir.Read("CAT.ORV"));
  EXPECT_EQ(RunShell("ls -A", dir.path()).out, "CAT.ORV\n");
}

// -o FILE has every rule of NEW.ORV: prepared as a typed name is (upper case), an existing file
// kept as it was until the letter is accepted, the source replaced only when complete.
TEST(CommandLineTest, ScriptModeOutputFileFollowsTheRulesOfNewOrv) {
  ScratchDirectory dir;
  dir.Write("CAT.ORV", plainRecord);
  dir.Write("Old.orv", "old\r\n");
  EXPECT_EQ(RunDetached({"-c", "CAT", "-l", "n", "-o", "old.ORV"}, {.workingDirectory = dir.path(), .standardOutput = {}}).status, 2);
  EXPECT_SAME_BYTES("old\r\n", dir.Read("Old.orv"));
  EXPECT_EQ(RunDetached({"-c", "CAT", "-l", "N", "-o", "old.ORV"}, {.workingDirectory = dir.path(), .standardOutput = {}}).status, 0);
  EXPECT_SAME_BYTES(stampedRecord, dir.Read("Old.orv"));
  EXPECT_EQ(RunDetached({"-c", "CAT", "-l", "N", "-o", "fresh.orv"}, {.workingDirectory = dir.path(), .standardOutput = {}}).status, 0);
  EXPECT_SAME_BYTES(stampedRecord, dir.Read("FRESH.ORV"));
  EXPECT_EQ(RunDetached({"-c", "CAT", "-l", "N", "-o", "cat.orv"}, {.workingDirectory = dir.path(), .standardOutput = {}}).status, 0);
  EXPECT_SAME_BYTES(stampedRecord, dir.Read("CAT.ORV"));
  EXPECT_FALSE(dir.Exists("NEW.ORV"));

  // Locked as NEW.ORV is: one that another typestik holds is a write failure, and kept.
  const int holder = open(dir.File("Old.orv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome locked = RunDetached({"-c", "CAT", "-l", "G", "-o", "old.orv"}, {.workingDirectory = dir.path(), .standardOutput = {}});
  close(holder);
  EXPECT_EQ(locked.status, 4);
  EXPECT_EQ(locked.err, "typestik: UNABLE TO WRITE TO CATALOG old.orv: Device or resource busy\n");
  EXPECT_SAME_BYTES(stampedRecord, dir.Read("Old.orv"));

  const Outcome full = RunDetached({"-c", "CAT", "-l", "N", "-o", "/dev/full"}, {.workingDirectory = dir.path(), .standardOutput = {}});
  EXPECT_EQ(full.status, 4);
  EXPECT_EQ(full.err, "typestik: UNABLE TO WRITE TO CATALOG /dev/full: No space left on device\n");
  const Outcome fullOut = RunDetached({"-c", "CAT", "-l", "N", "-o", "-"}, {.workingDirectory = dir.path(), .standardOutput = "/dev/full"});
  EXPECT_EQ(fullOut.status, 4);
  EXPECT_EQ(fullOut.err, "typestik: UNABLE TO WRITE TO CATALOG standard output: No space left on device\n");
}

// A write that stores only part says what the system said of the rest: a file-size limit, a
// reader gone, each after a part written, both through gathered writes.
TEST(CommandLineTest, ScriptModeShortWritesSayWhy) {
  ScratchDirectory dir;
  std::string catalog;
  for (int i = 0; i < 20'000; ++i) catalog += plainRecord;
  dir.Write("CAT.ORV", catalog);
  Outcome run = RunShell("ulimit -f 64; \"$T\" -c CAT -l N", dir.path());
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV: File too large\n");
  run = RunShell("\"$T\" -c CAT -l N -o - | head -c 1000 > /dev/null; exit ${PIPESTATUS[0]}",
                 dir.path());
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "typestik: UNABLE TO WRITE TO CATALOG standard output: Broken pipe\n");
}

// The catalog's name is not a typed answer: blanks, commas and quotes are part of it.
TEST(CommandLineTest, ScriptModeTakesTheCatalogsNameAsGiven) {
  for (const std::string name : {"a,b/M31", " lead", "\"q"}) {
    ScratchDirectory dir;
    ASSERT_EQ(mkdir(dir.File("A,B").c_str(), 0755), 0);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    dir.Write(upper + ".ORV", plainRecord);
    const Outcome run = RunDetached({"-c", name, "-l", "N"}, {.workingDirectory = dir.path(), .standardOutput = {}});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_SAME_BYTES(stampedRecord, dir.Read("NEW.ORV")) << name;
  }
}

// A FIFO as the catalog, its writer holding the pass until the test lets it go on.
struct HeldCatalog {
  explicit HeldCatalog(const ScratchDirectory& dir) : dir(dir) {
    EXPECT_EQ(mkfifo(dir.File("CAT.ORV").c_str(), 0644), 0);
  }
  ~HeldCatalog() { Close(); }
  // Once typestik has opened it.
  bool Open() {
    if (writer < 0) writer = OpenFifoOnceRead(dir.File("CAT.ORV"));
    return writer >= 0;
  }
  void Write(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(writer, bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<std::size_t>(n);
      if (n < 0) usleep(1000);
    }
  }
  void Close() {
    if (writer >= 0) close(writer);
    writer = -1;
  }
  const ScratchDirectory& dir;
  int writer = -1;
};

// Reads `fd` until `text` has come, within ten seconds.
bool ReadUntil(int fd, const std::string& text, std::string& into) {
  for (int i = 0; i < 1000 && into.find(text) == std::string::npos; ++i) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      into.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return into.find(text) != std::string::npos;
}

const std::regex progressLine(R"([0-9]+ bytes \([0-9.]+ [kMG]?B\) read, [0-9]+ s(, [0-9.]+ [kMG]?B/s)?)");

// --progress: a line a second on standard error while the pass runs, a line of its own each when
// standard error is no terminal, and a last one with the whole; the run itself is unchanged.
TEST(CommandLineTest, ScriptModeProgressIsLinesOnStandardError) {
  ScratchDirectory dir;
  HeldCatalog catalog(dir);
  const DetachedRun started = StartDetached({"-c", "CAT", "-l", "N", "--progress"}, {.workingDirectory = dir.path(), .standardOutput = {}});
  ASSERT_TRUE(catalog.Open());
  std::string records;
  for (int i = 0; i < 1000; ++i) records += plainRecord;
  catalog.Write(records);
  std::string shown;
  EXPECT_TRUE(ReadUntil(started.err, " bytes (", shown)) << "no progress while the pass waits";
  catalog.Write(records);
  catalog.Close();
  Outcome run = FinishDetached(started);
  run.err = shown + run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  std::string stamped;
  for (int i = 0; i < 2000; ++i) stamped += stampedRecord;
  EXPECT_SAME_BYTES(stamped, dir.Read("NEW.ORV"));
  ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(run.err.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 2u) << run.err;
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, progressLine)) << line;
  EXPECT_TRUE(lines.back().starts_with(std::to_string(2 * records.size()) + " bytes")) << lines.back();
}

// The size is known for a named disk file and for standard input redirected from one (what is
// left of it from where it stands): the last line says how much of it was read.
TEST(CommandLineTest, ScriptModeProgressKnowsTheSizeOfAFile) {
  ScratchDirectory dir;
  std::string catalog;
  for (int i = 0; i < 1000; ++i) catalog += plainRecord;
  dir.Write("CAT.ORV", catalog);
  const std::string whole = std::to_string(catalog.size()) + " bytes (";
  const std::string rest = std::to_string(catalog.size() - 1010) + " bytes (";
  const struct {
    const char* script;
    std::string starts;
  } cases[] = {
      {"\"$T\" -c CAT -l N --progress", whole},
      {"\"$T\" -c - -l N --progress < CAT.ORV", whole},
      {"{ head -c 1010 > /dev/null; \"$T\" -c - -l N --progress; } < CAT.ORV", rest},
  };
  for (const auto& c : cases) {
    const Outcome run = RunShell(c.script, dir.path());
    EXPECT_EQ(run.status, 0) << c.script;
    EXPECT_TRUE(run.err.starts_with(c.starts)) << c.script << ": " << run.err;
    EXPECT_CONTAINS(run.err, "), 100% of ") << c.script;
  }
}

// On a terminal the line is rewritten in place, and the last one ends it.
TEST(CommandLineTest, ScriptModeProgressIsRewrittenInPlaceOnATerminal) {
  ScratchDirectory dir;
  HeldCatalog catalog(dir);
  PtyOptions options;
  options.workingDirectory = dir.path();
  PtySession session({TypestikBinary(), "-c", "CAT", "-l", "N", "--progress"}, options);
  ASSERT_TRUE(catalog.Open());
  catalog.Write(plainRecord);
  EXPECT_TRUE(session.WaitForText("bytes (")) << session.Output();
  catalog.Write(plainRecord);
  const std::string second = std::to_string(2 * plainRecord.size()) + " ";
  EXPECT_TRUE(session.WaitUntil("a second line over the first",
                                [&] { return session.Row(1).starts_with(second); }));
  catalog.Close();
  EXPECT_EQ(session.WaitForExit(), 0);
  const std::string& output = session.Output();
  EXPECT_GE(std::count(output.begin(), output.end(), '\r'), 3) << output;
  EXPECT_TRUE(output.ends_with(" read, " + output.substr(output.rfind(" read, ") + 7)));
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;  // one line, ended once
  EXPECT_EQ(session.Row(1).substr(0, session.Row(1).find(' ')), std::to_string(2 * plainRecord.size()));
}

// A close of NEW.ORV that reports a failure is a write-back that did not arrive (NFS and FUSE
// report one only there): status 0 would vouch for a complete catalog, so it is status 4 and the
// write-failure line. A close of the source that fails loses nothing.
TEST(CommandLineTest, AFailedCloseOfTheNewCatalogIsAWriteFailure) {
  const std::string record = std::string(90, 'r') + "\r\n";
  const std::string stamped = expected::Stamped(std::string(90, 'r'), 'N');
  const struct {
    const char* what;
    int failure;
    const char* file;  // whose close fails
    int status;
    std::string err;
  } cases[] = {
      {"I/O error", EIO, "NEW.ORV", 4,
       "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV: Input/output error\n"},
      {"disk full", ENOSPC, "NEW.ORV", 4,
       "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV: No space left on device\n"},
      {"quota exceeded", EDQUOT, "NEW.ORV", 4,
       "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV: Disk quota exceeded\n"},
      {"the source's close", EIO, "CAT.ORV", 0, ""},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    dir.Write("CAT.ORV", record + record);
    const Outcome run = RunDetached(
        {"-c", "CAT", "-l", "N"},
        {.workingDirectory = dir.path(),
         .standardOutput = {},
         .environment = WithShim({{"TYPESTIK_SHIM_CLOSE_FAILS", std::to_string(c.failure)}}, c.file)});
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_SAME_BYTES(stamped + stamped, dir.Read("NEW.ORV")) << c.what;
  }
}

// NEW.ORV is locked from its open to the end of the run: a second typestik that would write it
// meanwhile fails that open, as a new catalog that cannot be written, and changes nothing, so
// the first one's catalog comes out whole: beside a plain run, and beside a pass whose source is
// NEW.ORV itself. The first run is held at its first write to the new catalog meanwhile.
TEST(CommandLineTest, ASecondTypestikCannotWriteANewCatalogInUse) {
  std::string first, firstStamped;
  for (int i = 0; i < 3000; ++i) {
    std::string record = std::to_string(i) + std::string(95, 'f');
    firstStamped += expected::Stamped(record, 'N');
    first += record + "\r\n";
  }
  const std::string second = std::string(90, 's') + "\r\n";
  for (const std::string source : {"CAT", "NEW"}) {
    ScratchDirectory dir;
    dir.Write(source + ".ORV", first);
    dir.Write("OTHER.ORV", second);
    const DetachedRun held = StartDetached(
        {"-c", source, "-l", "N"},
        {.workingDirectory = dir.path(),
         .standardOutput = {},
         .environment = WithShim({{"TYPESTIK_SHIM_HOLD_AT_WRITE", dir.File("go on")}})});
    const bool locked = WaitFor("NEW.ORV locked", [&] {  // seen from here, as another typestik sees it
      const int probe = open(dir.File("NEW.ORV").c_str(), O_RDONLY | O_CLOEXEC);
      const bool taken = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (probe >= 0) close(probe);
      return taken;
    }, 5s);
    EXPECT_TRUE(locked) << source << ": NEW.ORV is not locked while it is written";

    const Outcome other = RunDetached({"-c", "OTHER", "-l", "G"}, {.workingDirectory = dir.path(), .standardOutput = {}});
    EXPECT_EQ(other.status, 4) << source;
    // The file in use, in the system's words.
    EXPECT_EQ(other.err, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV: Device or resource busy\n")
        << source;

    dir.Write("go on", "");
    const Outcome run = FinishDetached(held);
    EXPECT_EQ(run.status, 0) << source;
    EXPECT_EQ(run.err, "") << source;
    EXPECT_SAME_BYTES(firstStamped, dir.Read("NEW.ORV")) << source;
    EXPECT_EQ(NamesBeginningWith(dir.path(), "NEW.ORV"), std::vector<std::string>{"NEW.ORV"}) << source;
  }
}

// The new catalog written beside its own source reaches the medium before it takes the source's
// name, and the folder after that, so that the move itself survives a power cut.
TEST(CommandLineTest, AReplacementIsSyncedAndThenItsFolder) {
  ScratchDirectory dir;
  dir.Write("NEW.ORV", std::string(90, 'r') + "\r\n");
  const std::string log = dir.File("calls.log");
  const Outcome run = RunDetached({"-c", "NEW", "-l", "N"},
                                  {.workingDirectory = dir.path(),
                                   .standardOutput = {},
                                   .environment = WithShim({{"TYPESTIK_SHIM_LOG", log}})});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_SAME_BYTES(expected::Stamped(std::string(90, 'r'), 'N'), dir.Read("NEW.ORV"));
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  std::vector<std::string> calls;
  std::istringstream lines(dir.Read("calls.log"));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(calls[0].starts_with("fsync " + folder + "/NEW.ORV.")) << calls[0];
  const std::string temporary = calls[0].substr(("fsync " + folder + "/").size());
  EXPECT_EQ(calls[1], "rename " + temporary + " NEW.ORV");
  EXPECT_EQ(calls[2], "fsync " + folder);
}

// A temporary file beside the source that the file system will not remove is named, for the user
// to remove; a removal that a signal interrupts is made again. Here the pass ends at a line too
// long to read, so the new catalog does not take the source's place.
TEST(CommandLineTest, ATemporaryFileThatCannotBeRemovedIsNamed) {
  const std::string source = std::string(90, 'r') + "\r\n" + std::string(40000, 'z') + "\r\n";
  const struct {
    const char* what;
    std::string failures;  // errno, and how many times
    bool left;
  } cases[] = {
      {"an I/O error", std::to_string(EIO), true},
      {"interrupted twice", std::to_string(EINTR) + ":2", false},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    dir.Write("NEW.ORV", source);
    const Outcome run = RunDetached(
        {"-c", "NEW", "-l", "N"},
        {.workingDirectory = dir.path(),
         .standardOutput = {},
         .environment = WithShim({{"TYPESTIK_SHIM_UNLINK_FAILS", c.failures}})});
    EXPECT_EQ(run.status, 5) << c.what;
    EXPECT_SAME_BYTES(source, dir.Read("NEW.ORV")) << c.what;
    const std::vector<std::string> names = NamesBeginningWith(dir.path(), "NEW.ORV.");
    std::string err = "typestik: UNABLE TO READ CATALOG NEW.ORV\n";
    if (c.left) {
      ASSERT_EQ(names.size(), 1u) << c.what;
      err += "typestik: cannot remove the temporary file " + names[0] + ": Input/output error\n";
    } else {
      EXPECT_TRUE(names.empty()) << c.what << ": " << ::testing::PrintToString(names);
    }
    EXPECT_EQ(run.err, err) << c.what;
  }
}

TEST(CommandLineTest, ANarrowTerminalIsRefused) {
  ScratchDirectory dir;
  PtyOptions options;
  options.columns = 39;
  options.workingDirectory = dir.path();
  PtySession session({TypestikBinary()}, options);
  EXPECT_EQ(session.WaitForExit(), 1);
  EXPECT_CONTAINS(session.Output(), "typestik: ");
  EXPECT_LACKS(session.Output(), "Typestik, Version 3");
}

}  // namespace
}  // namespace typestik::testing
