// Why a file the user named cannot be read, in the user's words, for the boxes of the viewer and its players:
// the reader's own error (an errno text, a stream format) says what failed, this says what to do about it.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// "" when AFileName opens for reading as a file; otherwise one sentence: it does not exist, it is a folder,
// the user may not read it, or the system's own words.
inline std::string FileReadProblem(const std::string &AFileName) {
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return "The file does not exist.";
    if (error == EACCES || error == EPERM) return "You have no permission to read the file.";
    return std::string("The file cannot be opened: ") + std::strerror(error) + ".";
  }
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return folder ? "This is a folder, not a file." : "";
}
