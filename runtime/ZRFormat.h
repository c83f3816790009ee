// Delphi-style formatting: "%" [index ":"] ["-"] [width] ["." precision] type, with the types
// d u e f g n m p s x, "*" for a width or precision taken from the arguments, and "%%".
// A specifier that does not fit its argument raises EConvertError
// "Format '%s' invalid or incompatible with argument"; a missing argument raises
// "No argument for format '%s'".
#pragma once
#include <string>
#include <string_view>

#include "platform/win/SysUtils.h"

std::string FormatArgs(std::string_view AFormat, const TVarRec *AArgs, size_t ACount);
inline std::string FormatArgs(std::string_view AFormat, const TVarRecDynArray &AArgs) {
  return FormatArgs(AFormat, AArgs.data(), AArgs.size());
}

template <class... Args> std::string Format(std::string_view AFormat, Args &&...AArgs) {
  const TVarRec recs[] = {TVarRec(std::forward<Args>(AArgs))..., TVarRec()};
  return FormatArgs(AFormat, recs, sizeof...(Args));
}

// Number to text with the process's format settings, as the format types 'f', 'n' and 'e' print them.
std::string FloatToStrF(double AValue, char AType, int APrecision);
// Shortest text that reads back as AValue's 15 significant digits (the run time's FloatToStr).
std::string FloatToStr(double AValue);
