/*
 * Fixes an exception's text at construction, from the message table or from the caller's own text,
 * and keeps the code and arguments so that the table text can be built again later.
 */
#include "runtime/ZRExceptions.h"

#include "runtime/ZRFormat.h"

ZRException::ZRException(std::string AMsg) : Exception(std::move(AMsg)) {}

// A virtual call inside a constructor reaches this class's GetMessageCodeText, not an override in
// a derived exception.
ZRException::ZRException(TMessageCode AMsgCode) : FMessageCode(AMsgCode) { SetMessage(GetMessageCodeText()); }

ZRException::ZRException(TMessageCode AMsgCode, TVarRecDynArray AMsgArgs)
    : FMessageCode(AMsgCode), FMessageArgs(std::move(AMsgArgs)) {
  SetMessage(GetMessageCodeText());
}

ZRException::ZRException(std::string AMsg, TMessageCode AMsgCode) : FMessageCode(AMsgCode) {
  SetMessage(MessageExists(AMsgCode) ? GetMessageText(AMsgCode) : std::move(AMsg));
}

ZRException::ZRException(std::string AMsg, TMessageCode AMsgCode, TVarRecDynArray AMsgArgs)
    : FMessageCode(AMsgCode), FMessageArgs(std::move(AMsgArgs)) {
  if (MessageExists(AMsgCode)) {
    SetMessage(GetFormattedMessage(AMsgCode, FMessageArgs));
    return;
  }
  try {
    SetMessage(FormatArgs(AMsg, FMessageArgs));
  } catch (...) {
    // FormatArgs only viewed AMsg, so the text is still whole here.
    SetMessage(std::move(AMsg));
  }
}

std::string ZRException::GetMessageCodeText() const { return GetFormattedMessage(FMessageCode, FMessageArgs); }
