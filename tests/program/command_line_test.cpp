// The command line, and a start without a terminal: what main says before any dialogue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pty_session.h"

namespace typestik::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs typestik in a new session without a controlling terminal, as from cron or a pipeline.
Outcome RunDetached(const std::vector<std::string>& arguments) {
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
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<std::string> argv = {TypestikBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Outcome run;
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  };
  drain(outPipe[0], run.out);
  drain(errPipe[0], run.err);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(CommandLineTest, NoTerminalIsRefusedBeforeAnythingElse) {
  const Outcome run = RunDetached({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "typestik: no terminal to run on\n");
  EXPECT_EQ(run.out, "");
}

TEST(CommandLineTest, HelpAndVersionPrintToStandardOutput) {
  for (const std::string option : {"--help", "--version"}) {
    const Outcome run = RunDetached({option});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_NE(run.out.find("typestik"), std::string::npos) << option;
    EXPECT_EQ(run.err, "") << option;
  }
}

TEST(CommandLineTest, AnyOtherArgumentIsRefusedWithUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"MESSIER"}, {"-x"}, {"--help", "extra"}, {""}}) {
    const Outcome run = RunDetached(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("usage: typestik")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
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
