// The place a call was written: std::source_location where the library has it, else the compiler
// built-ins (clang 14 with libstdc++ 12, used for the fuzz builds, lacks the library type).
#pragma once
#include <cstdint>
#if __has_include(<source_location>)
#include <source_location>
#endif

#if defined(__cpp_lib_source_location)
using TZRSourceLocation = std::source_location;
#else
struct TZRSourceLocation {
  static constexpr TZRSourceLocation current(const char *AFunction = __builtin_FUNCTION(),
                                             uint_least32_t ALine = __builtin_LINE(),
                                             const char *AFile = __builtin_FILE()) noexcept {
    TZRSourceLocation l;
    l.FFunction = AFunction;
    l.FLine = ALine;
    l.FFile = AFile;
    return l;
  }
  constexpr const char *function_name() const noexcept { return FFunction; }
  constexpr uint_least32_t line() const noexcept { return FLine; }
  constexpr const char *file_name() const noexcept { return FFile; }

private:
  const char *FFunction = "";
  uint_least32_t FLine = 0;
  const char *FFile = "";
};
#endif
