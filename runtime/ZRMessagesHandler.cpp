#include "runtime/ZRMessagesHandler.h"

#include <mutex>

#include "runtime/ZRSysUtils.h"

namespace {
std::mutex gTableLock;
ZRPtr<IZRMessageTable> gTable;

// Logs the exception being handled after the formatted text. A table may raise anything, not only the
// code base's own exceptions; whatever it raised ends here.
void LogLookupFailure(std::string_view AFormat, const TVarRecDynArray &AArgs) noexcept {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception &E) {
    LogExceptionFmt(AFormat, AArgs, E);
  } catch (...) {
    try {
      DebugWrite(FormatArgs(AFormat, AArgs) + CurrentExceptionToText());
    } catch (...) {
      // No memory for the line: it is lost, the lookup still answers.
    }
  }
}
} // namespace

void SetMessageTable(ZRPtr<IZRMessageTable> ATable) {
  std::lock_guard g(gTableLock);
  gTable = std::move(ATable);
}

ZRPtr<IZRMessageTable> GetMessageTable() {
  std::lock_guard g(gTableLock);
  return gTable;
}

bool GetMessage(TMessageCode ACode, std::string &AText) {
  AText.clear();
  ZRPtr<IZRMessageTable> table = GetMessageTable();
  if (!table) return false;
  try {
    int32_t index = table->IndexOfCode(ACode);
    if (index < 0) return false;
    AText = table->TextAt(index);
    return true;
  } catch (...) {
    AText.clear();
    LogLookupFailure("Error in GetMessage(%d): ", {ACode});
    return false;
  }
}

std::string GetMessageText(TMessageCode ACode) {
  std::string text;
  if (GetMessage(ACode, text)) return text;
  return Format("[Unknown message (%.8x)]", ACode);
}

std::string GetFormattedMessage(TMessageCode ACode, const TVarRecDynArray &AArgs) {
  std::string text = GetMessageText(ACode);
  try {
    return FormatArgs(text, AArgs);
  } catch (...) {
    LogLookupFailure("Error in GetFormattedMessage[%d](%s): ", {ACode, text});
    return text;
  }
}

bool MessageExists(TMessageCode ACode) {
  ZRPtr<IZRMessageTable> table = GetMessageTable();
  if (!table) return false;
  try {
    return table->IndexOfCode(ACode) >= 0;
  } catch (...) {
    return false;
  }
}
