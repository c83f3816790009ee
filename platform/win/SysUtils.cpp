/*
 * Holds the one settings record, created on first use, and names exceptions by testing their
 * dynamic type.
 */
#include "platform/win/SysUtils.h"

TFormatSettings &FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

const char *ExceptionClassName(const std::exception &E) noexcept {
  if (auto *e = dynamic_cast<const Exception *>(&E)) return e->ClassName();
  if (dynamic_cast<const std::bad_alloc *>(&E)) return "EOutOfMemory";
  return "std::exception";
}
