#include "platform/win/Shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

extern char **environ;

namespace {

bool IsOpenVerb(const std::string &AVerb) {
  if (AVerb.empty()) return true;
  if (AVerb.size() != 4) return false;
  const char *open = "open";
  for (size_t i = 0; i < 4; ++i)
    if ((AVerb[i] | 0x20) != open[i]) return false;
  return true;
}

// The full path of an executable found on PATH, or empty.
std::string FindOnPath(const std::string &AName) {
  const char *path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs(path);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + AName;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

} // namespace

intptr_t ShellExecuteW(void *AOwner, const std::string &AOperation, const std::string &AFile,
                       const std::string &AParameters, const std::string &ADirectory, INT AShowCmd) {
  if (!IsOpenVerb(AOperation)) return SE_ERR_NOASSOC;
  // The system reads a name only up to a NUL character: such a name would open another file or folder.
  if (ADirectory.find('\0') != std::string::npos) return SE_ERR_PNF;
  if (AFile.find('\0') != std::string::npos) return SE_ERR_FNF;
  struct stat st;
  if (!ADirectory.empty() && (stat(ADirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return SE_ERR_PNF;
  // The answer to a lack of memory is a result, as for every other failure; nothing raises to the caller.
  try {
    std::string file = AFile;
    if (!ADirectory.empty() && !file.empty() && file[0] != '/') file = ADirectory + "/" + file;
    if (file.empty() || stat(file.c_str(), &st) != 0) return SE_ERR_FNF;
    // A name that starts with '-' would reach the opener as one of its options.
    if (file[0] == '-') file = "./" + file;
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return SE_ERR_NOASSOC;
    std::vector<char *> argv{const_cast<char *>(opener.c_str()), const_cast<char *>(file.c_str()), nullptr};

    // The program runs on by itself; only its exit status is collected, so it leaves no zombie. The thread
    // that collects it is made before the program starts: once started, nothing may fail any more.
    std::promise<pid_t> started;
    std::thread reaper([child = started.get_future()]() mutable {
      const pid_t pid = child.get();
      if (pid <= 0) return;
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
    reaper.detach();

    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    const bool madeActions = rc == 0;
    // Without its folder the program would start in ours.
    if (rc == 0 && !ADirectory.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, ADirectory.c_str());
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, opener.c_str(), &actions, nullptr, argv.data(), environ);
    if (madeActions) posix_spawn_file_actions_destroy(&actions);
    started.set_value(rc == 0 ? pid : 0);
    if (rc != 0) return rc == ENOMEM ? SE_ERR_OOM : SE_ERR_NOASSOC;
    return 42;
  } catch (const std::bad_alloc &) {
    return SE_ERR_OOM;
  } catch (const std::system_error &) {
    return SE_ERR_OOM; // no thread to collect the program could be made
  }
}
