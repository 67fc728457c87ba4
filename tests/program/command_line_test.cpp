// The command line, and a start without a terminal: what main says before any dialogue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pty_session.h"

namespace typestik::testing {
namespace {

// Runs the typestik binary with no controlling terminal and judges it by its exit status and the
// exact text on its two output streams. StartDetached forks and executes it with pipes on both
// streams, FinishDetached drains the pipes and reaps the child, and RunDetached does both in one
// go. Tests that must act on a live run, with a signal or a FIFO, call the two halves themselves.
// Each started run is finished once, because finishing closes its descriptors and collects the
// process. The last test uses a pseudo-terminal instead, since it needs a terminal that is too
// narrow.
struct Outcome {
  int status = -1;
  std::string out, err;
};

struct DetachedOptions {
  std::string workingDirectory;  // empty: the test's own
  std::string standardOutput;    // a file to write standard output to instead of the pipe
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

// Status 126 means the redirection or the change of directory failed, 127 that execv failed.
// Neither is a status these tests expect, so a broken setup can't pass for a result.
DetachedRun StartDetached(const std::vector<std::string>& arguments, const DetachedOptions& options = {}) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal. Replacing descriptors 0 to 2 alone would still
    // let the program reach the test's terminal through /dev/tty.
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!options.standardOutput.empty()) {
      // Opened without O_CREAT, so the file must exist already. This comes after the pipes are in
      // place and takes descriptor 1 over from its pipe.
      const int out = open(options.standardOutput.c_str(), O_WRONLY);
      if (out < 0) _exit(126);
      dup2(out, 1);
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<std::string> argv = {TypestikBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // Taken by reference, so the pointers lead into the strings of argv, which must stay unchanged
    // until execv.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // A pipe reports its end only when every write end is closed. If the parent kept these, the
  // reads in FinishDetached would never finish.
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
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
  // Standard output is read to its end first, so what the run writes to standard error meanwhile
  // has to fit in the pipe's buffer.
  drain(started.out, run.out);
  drain(started.err, run.err);
  int status = 0;
  waitpid(started.pid, &status, 0);
  // As a shell counts: death by SIGTERM (15) gives 143. Death by SIGINT (2) gives 130, the same as
  // the program's own stop status, so the tests of stopping check the message too.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Outcome RunDetached(const std::vector<std::string>& arguments, const DetachedOptions& options = {}) {
  return FinishDetached(StartDetached(arguments, options));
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
    // On Linux /dev/full can be opened, but each write to it fails with ENOSPC. The program
    // therefore meets the error only if it checks its writes.
    const Outcome run = RunDetached({option}, {.workingDirectory = {}, .standardOutput = "/dev/full"});
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.err, "typestik: write error: No space left on device\n") << option;
  }
}

TEST(CommandLineTest, BadUsageIsNamedThenPointsToHelp) {
  // Some cases fix a choice: '--cat' is not taken as short for '--catalog', a bad letter after -h
  // wins over the help, and after '--' even '--help' is a plain argument.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--bogus=1"}, "unrecognized option '--bogus=1'"},
      {{"--cat", "X"}, "unrecognized option '--cat'"},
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
  // One directory serves all cases, since none may create a file. It holds no CAT.ORV either, so
  // status 2 instead of 3 shows that the arguments are judged before a catalog is opened.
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
  // 87 + 1 + 20 = 108 characters. The letter replaces the blank in column 88 and the record is cut
  // to 100, which leaves 12 of the 20 y's.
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
      {"mistyped name", {"-c", "mesier", "-l", "N"}, 3,
       "typestik: UNABLE TO OPEN CATALOG mesier.ORV\n"},
      {"refused letter", {"-c", "messier", "-l", "n"}, 2,
       "typestik: --letter 'n': INVALID SELECTION!\n"},
      {"two letters", {"-c", "messier", "-l", "NN"}, 2,
       "typestik: --letter 'NN': MUST BE A SINGLE LETTER!\n"},
      {"a line too long", {"-c", "long", "-l", "N"}, 5, "typestik: UNABLE TO READ CATALOG long.ORV\n"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so that a NEW.ORV from an earlier one can't satisfy the
    // checks.
    ScratchDirectory dir;
    // The case of the file names differs from the arguments: 'messier' and 'MESSIER' must both
    // find this file.
    dir.Write("Messier.orv", record + record);
    // The good record before the overlong line must still reach NEW.ORV, although the run ends
    // with status 5.
    dir.Write("LONG.ORV", record + std::string(33000, 'z') + "\r\n");
    const Outcome run = RunDetached(c.arguments, {.workingDirectory = dir.path(), .standardOutput = {}});
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    // The status 2 cases match no branch, so nothing is claimed about NEW.ORV for them.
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
  // A directory under this name makes opening it for writing fail, even for the superuser.
  ASSERT_EQ(mkdir(dir.File("NEW.ORV").c_str(), 0755), 0);
  const Outcome run = RunDetached({"-c", "CAT", "-l", "N"}, {.workingDirectory = dir.path(), .standardOutput = {}});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, "typestik: UNABLE TO WRITE TO CATALOG NEW.ORV\n");
}

// SIGINT and SIGTERM stand for the stop key: the run ends at the next check point, the end of the
// program runs (files closed, nothing left behind) and "Finished" is never reached. Here the
// source is a FIFO whose writer holds the pass until the signal has arrived.
TEST(CommandLineTest, ScriptModeStoppedBySignal) {
  const std::string record = std::string(90, 'r') + "\r\n";
  for (const int signal : {SIGINT, SIGTERM}) {
    ScratchDirectory dir;
    ASSERT_EQ(mkfifo(dir.File("CAT.ORV").c_str(), 0644), 0);
    const DetachedRun started = StartDetached({"-c", "CAT", "-l", "N"}, {.workingDirectory = dir.path(), .standardOutput = {}});
    int writer = -1;
    for (int i = 0; i < 500 && writer < 0; ++i) {  // until typestik has opened the FIFO
      // Opening a FIFO this way fails until it has a reader, so success shows that the program has
      // reached its source. The loop gives it about five seconds.
      writer = open(dir.File("CAT.ORV").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) usleep(10'000);
    }
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    usleep(100'000);
    kill(started.pid, signal);
    // The writer stays open past the signal. Closed earlier, it would give the program an ordinary
    // end of data and the run could finish with status 0.
    usleep(100'000);
    close(writer);
    const Outcome run = FinishDetached(started);
    EXPECT_EQ(run.status, 130) << signal;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "typestik: stopped\n");
  }
}

// The same stop while the run waits for room in a NEW.ORV that is a FIFO whose reader has stopped
// reading.
TEST(CommandLineTest, ScriptModeStoppedWhileWritingAStalledNewCatalog) {
  ScratchDirectory dir;
  std::string catalog;
  // 2000 records of 92 bytes make 184,000 bytes, well above the 65,536 a Linux pipe holds by
  // default.
  for (int i = 0; i < 2000; ++i) catalog += std::string(90, 'r') + "\r\n";
  dir.Write("CAT.ORV", catalog);
  ASSERT_EQ(mkfifo(dir.File("NEW.ORV").c_str(), 0644), 0);
  // Opened before the program starts and never read. It must stay open until the run is over, or
  // writes would fail for want of a reader instead of waiting.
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
    // WNOWAIT leaves the status for FinishDetached. With WNOHANG, waitid also returns 0 when
    // nothing has ended, so the pid, zeroed on each turn, tells the two apart.
    ended = waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == started.pid;
    if (!ended) usleep(10'000);
  }
  // Without this a run that ignored SIGTERM would keep its pipes open and FinishDetached would
  // hang.
  if (!ended) kill(started.pid, SIGKILL);
  EXPECT_TRUE(ended) << "still waiting for the reader two seconds after SIGTERM";
  const Outcome run = FinishDetached(started);
  close(reader);
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "typestik: stopped\n");
}

TEST(CommandLineTest, ANarrowTerminalIsRefused) {
  ScratchDirectory dir;
  PtyOptions options;
  options.columns = 39;
  options.workingDirectory = dir.path();
  PtySession session({TypestikBinary()}, options);
  EXPECT_EQ(session.WaitForExit(), 1);
  // Only the prefix is checked, not the wording. The missing title below shows that the refusal
  // came before the dialogue.
  EXPECT_NE(session.Output().find("typestik: "), std::string::npos);
  EXPECT_EQ(session.Output().find("Typestik, Version 3"), std::string::npos);
}

}  // namespace
}  // namespace typestik::testing
