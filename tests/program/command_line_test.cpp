// The command line, and a start without a terminal: what main says before any dialogue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace typestik::testing {
namespace {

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

// The environment that preloads the system-call shim (support/system_call_shim.cpp) into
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
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(RunDetached({"-h"}).out, help.out);

  const Outcome version = RunDetached({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(version.out.starts_with("typestik 3.0.0 (Typestik, Version 3)\n")) << version.out;
  EXPECT_NE(version.out.find("Copyright (c) 2026 the Typestik authors"), std::string::npos);
  EXPECT_NE(version.out.find("MIT"), std::string::npos);
  EXPECT_EQ(RunDetached({"-V"}).out, version.out);
}

TEST(CommandLineTest, HelpOrVersionThatCannotBeWrittenIsAnError) {
  for (const std::string option : {"--help", "-h", "--version", "-V"}) {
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
       "typestik: UNABLE TO OPEN CATALOG mesier.ORV\n"},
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
      EXPECT_EQ(dir.Read("NEW.ORV"), stamped + stamped) << c.what;
    } else if (c.status == 5) {
      EXPECT_EQ(dir.Read("NEW.ORV"), stamped) << c.what;
    } else if (c.status == 3) {
      EXPECT_FALSE(dir.Exists("NEW.ORV")) << c.what;
    }
  }

  ScratchDirectory dir;
  dir.Write("CAT.ORV", record);
  ASSERT_EQ(mkdir(dir.File("NEW.ORV").c_str(), 0755), 0);
  const Outcome run = RunDetached({"-c", "CAT", "-l", "N"}, {.workingDirectory = dir.path(), .standardOutput = {}});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV\n");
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
    int writer = -1;
    for (int i = 0; i < 500 && writer < 0; ++i) {  // until typestik has opened the FIFO
      writer = open(dir.File("CAT.ORV").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) usleep(10'000);
    }
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    usleep(100'000);
    kill(started.pid, signal);
    usleep(100'000);
    close(writer);
    const Outcome run = FinishDetached(started);
    EXPECT_EQ(run.signal, signal) << "exit status " << run.status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "typestik: stopped\n");
    EXPECT_EQ(dir.Read("NEW.ORV"), std::string(87, 'r') + "N" + std::string(2, 'r') + "\r\n");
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
  int writer = -1;
  for (int i = 0; i < 500 && writer < 0; ++i) {  // until typestik has opened the FIFO
    writer = open(dir.File("A.ORV").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) usleep(10'000);
  }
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
    if (record.size() >= 88) record[87] = 'N';
    complete += record.substr(0, 100) + "\r\n";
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
      EXPECT_EQ(written, catalog) << c.what << ": the source changed";
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
          << c.what << ": a temporary file is left";
      continue;
    }
    EXPECT_LT(written.size(), complete.size() / 4) << c.what << ": the pass went on";
    EXPECT_EQ(complete.compare(0, written.size(), written), 0) << c.what;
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
  usleep(500'000);  // the FIFO is full long before
  int status = 0;
  ASSERT_EQ(waitpid(started.pid, &status, WNOHANG), 0) << "not waiting for the reader";
  kill(started.pid, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {  // left unreaped for FinishDetached
    siginfo_t info{};
    ended = waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == started.pid;
    if (!ended) usleep(10'000);
  }
  if (!ended) kill(started.pid, SIGKILL);
  EXPECT_TRUE(ended) << "still waiting for the reader two seconds after SIGTERM";
  const Outcome run = FinishDetached(started);
  close(reader);
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "typestik: stopped\n");
}

// A close of NEW.ORV that reports a failure is a write-back that did not arrive (NFS and FUSE
// report one only there): status 0 would vouch for a complete catalog, so it is status 4 and the
// write-failure line. A close of the source that fails loses nothing.
TEST(CommandLineTest, AFailedCloseOfTheNewCatalogIsAWriteFailure) {
  const std::string record = std::string(90, 'r') + "\r\n";
  const std::string stamped = std::string(87, 'r') + "N" + std::string(2, 'r') + "\r\n";
  const struct {
    const char* what;
    int failure;
    const char* file;  // whose close fails
    int status;
    std::string err;
  } cases[] = {
      {"I/O error", EIO, "NEW.ORV", 4, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV\n"},
      {"disk full", ENOSPC, "NEW.ORV", 4, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV\n"},
      {"quota exceeded", EDQUOT, "NEW.ORV", 4, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV\n"},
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
    EXPECT_EQ(dir.Read("NEW.ORV"), stamped + stamped) << c.what;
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
    firstStamped += record.substr(0, 87) + "N" + record.substr(88, 12) + "\r\n";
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
    bool locked = false;  // seen from here, as another typestik sees it
    for (int i = 0; i < 500 && !locked; ++i) {
      const int probe = open(dir.File("NEW.ORV").c_str(), O_RDONLY | O_CLOEXEC);
      locked = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (probe >= 0) close(probe);
      if (!locked) usleep(10'000);
    }
    EXPECT_TRUE(locked) << source << ": NEW.ORV is not locked while it is written";

    const Outcome other = RunDetached({"-c", "OTHER", "-l", "G"}, {.workingDirectory = dir.path(), .standardOutput = {}});
    EXPECT_EQ(other.status, 4) << source;
    EXPECT_EQ(other.err, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV\n") << source;

    dir.Write("go on", "");
    const Outcome run = FinishDetached(held);
    EXPECT_EQ(run.status, 0) << source;
    EXPECT_EQ(run.err, "") << source;
    EXPECT_EQ(dir.Read("NEW.ORV"), firstStamped) << source;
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
  EXPECT_EQ(dir.Read("NEW.ORV"), std::string(87, 'r') + "N" + std::string(2, 'r') + "\r\n");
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
    EXPECT_EQ(dir.Read("NEW.ORV"), source) << c.what;
    const std::vector<std::string> names = NamesBeginningWith(dir.path(), "NEW.ORV.");
    std::string err = "typestik: UNABLE TO READ CATALOG NEW.ORV\n";
    if (c.left) {
      ASSERT_EQ(names.size(), 1u) << c.what;
      err += "typestik: cannot remove the temporary file " + names[0] + "\n";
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
  EXPECT_NE(session.Output().find("typestik: "), std::string::npos);
  EXPECT_EQ(session.Output().find("Typestik, Version 3"), std::string::npos);
}

}  // namespace
}  // namespace typestik::testing
