// The in-house exception base: a message text, and optionally a message code with its own copy of the
// format arguments.
#pragma once
#include <string>

#include "platform/win/SysUtils.h"
#include "runtime/ZRMessagesHandler.h"

class ZRException : public Exception {
public:
  // The message as given (code 0).
  explicit ZRException(std::string AMsg);
  // The code's text.
  explicit ZRException(TMessageCode AMsgCode);
  // The code's text formatted with the arguments.
  ZRException(TMessageCode AMsgCode, TVarRecDynArray AMsgArgs);
  // The table's text when the code exists there, else AMsg.
  ZRException(std::string AMsg, TMessageCode AMsgCode);
  // As above, formatted with the arguments; AMsg unformatted when it does not fit them.
  ZRException(std::string AMsg, TMessageCode AMsgCode, TVarRecDynArray AMsgArgs);

  const char *ClassName() const noexcept override { return "ZRException"; }
  TMessageCode MessageCode() const noexcept { return FMessageCode; }
  const TVarRecDynArray &MessageArgs() const noexcept { return FMessageArgs; }
  virtual std::string GetMessageCodeText() const;

private:
  TMessageCode FMessageCode = 0;
  TVarRecDynArray FMessageArgs;
};
