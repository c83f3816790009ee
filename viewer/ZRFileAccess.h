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

// Why a file that opens cannot be played, in the user's words, to go before the pipeline's own: "The file is
// empty." for an empty file; otherwise that it is damaged or holds no recording the viewer plays.
inline std::string UnplayableFileText(const std::string &AFileName) {
  struct stat st {};
  if (::stat(AFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return "The file is empty.";
  return "The file is damaged, or it is not a recording the viewer can play.";
}
