#include "platform/win/Interface.h"

#include <exception>
#include <string>

#include "platform/win/DebugOutput.h"

void LogReleaseFailure() noexcept {
  try {
    std::string line("A release raised where it cannot go on; the reference is dropped");
    try {
      throw;
    } catch (const std::exception &e) {
      line += ": ";
      line += e.what();
    } catch (...) {
    }
    OutputDebugText(line);
    return;
  } catch (...) {
  }
  // Out of memory for the line: the fixed text needs none of its own.
  OutputDebugText("A release raised where it cannot go on; the reference is dropped");
}
