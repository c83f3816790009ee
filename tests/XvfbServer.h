// A private X server for a test: Xvfb with one screen of the given size, started on a display number that
// Xvfb picks itself (-displayfd), so that suites running side by side never meet, and stopped again when
// the object goes. Started() is false where Xvfb is missing or does not come up; the test then skips.
// The server does not reset when its last client leaves (-noreset): a desktop's server has its session
// holding it, and a reset would refuse the next connection while it runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace xvfb {

class TXvfbServer {
public:
  // AExtra: further arguments for the server (e.g. "-auth", FILE for a server that admits only its cookie).
  TXvfbServer(int AWidth, int AHeight, const std::vector<std::string> &AExtra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb",   "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     std::to_string(AWidth) + "x" + std::to_string(AHeight) + "x24",
                                     "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&FPid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients; end of file means it gave up.
    std::string number;
    char c;
    while (FPid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (FPid > 0 && !number.empty()) FDisplay = ":" + number;
  }
  ~TXvfbServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status;
    waitpid(FPid, &status, 0);
  }
  TXvfbServer(const TXvfbServer &) = delete;
  TXvfbServer &operator=(const TXvfbServer &) = delete;

  bool Started() const { return !FDisplay.empty(); }
  const std::string &Display() const { return FDisplay; }
  // The server's process (for a benchmark reading its CPU time); -1 when it did not start.
  pid_t Pid() const { return FPid; }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

// Sets $DISPLAY (or unsets it, for an empty name) for the length of a scope, and puts back what was there.
class TDisplayVariable {
public:
  explicit TDisplayVariable(const std::string &AName) {
    if (const char *old = std::getenv("DISPLAY")) FOld = old, FHadOld = true;
    if (AName.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", AName.c_str(), 1);
  }
  ~TDisplayVariable() {
    if (FHadOld)
      setenv("DISPLAY", FOld.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  TDisplayVariable(const TDisplayVariable &) = delete;
  TDisplayVariable &operator=(const TDisplayVariable &) = delete;

private:
  std::string FOld;
  bool FHadOld = false;
};

} // namespace xvfb
