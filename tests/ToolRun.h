// Runs one of the project's command-line tools as a separate program and collects what it printed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace tool_run {

struct TRun {
  int ExitCode = -1;
  std::string Out, Err;
};

inline std::string ReadText(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string &APath, const std::string &AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

// Runs AProgram with AArgs, standard input read from AInput, in no shell. Its standard output and error go
// through files "stdin", "stdout" and "stderr" of ADir. A program killed by a signal gives 128 + the signal.
inline TRun RunTool(const std::string &AProgram, std::vector<std::string> AArgs, const std::string &ADir,
                    const std::string &AInput = "") {
  const std::string in = ADir + "/stdin", out = ADir + "/stdout", err = ADir + "/stderr";
  WriteText(in, AInput);
  AArgs.insert(AArgs.begin(), AProgram);
  std::vector<char *> argv;
  for (auto &a : AArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  TRun r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.Out = ReadText(out);
  r.Err = ReadText(err);
  return r;
}

} // namespace tool_run
