// For the file tests that need POSIX processes and descriptors: a forked child, a child that is
// not root.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace typestik::testing {

// Runs `child` in a forked process and gives its exit status (or 128 + the signal that killed
// it). The child's work must end in _exit.
template <class Child>
int RunInChild(Child&& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the tests run as root, who alone may set up some cases (the superuser's own rules,
// files of other owners). A test that needs it and runs as a user skips with `needsRoot`.
inline bool RunningAsRoot() { return geteuid() == 0; }
inline constexpr const char* needsRoot = "needs root";

// In a forked child: makes it an unprivileged user, so that permission checks apply. Root
// becomes "nobody"; the tests of an ordinary user already run as one.
inline bool DropPrivileges() {
  if (!RunningAsRoot()) return true;
  constexpr uid_t nobody = 65534;
  return setgid(nobody) == 0 && setuid(nobody) == 0;
}

}  // namespace typestik::testing
