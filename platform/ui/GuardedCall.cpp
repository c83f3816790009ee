/*
 * Logs the exception in flight, falling back to the bare label when the full line cannot be built.
 */
#include "platform/ui/GuardedCall.h"

#include <exception>
#include <string>

#include "platform/win/DebugOutput.h"

void LogGuardedFailure(const char *AWhat) noexcept {
  try {
    std::string line(AWhat);
    line += " failed";
    try {
      // Rethrows the caller's exception to reach its text; with none active this would terminate
      // the process.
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
  try {
    OutputDebugText(AWhat);
  } catch (...) {
  }
}
