// Message codes to texts through a process-wide message table (none is registered in this system, so
// every code reads as its "[Unknown message (%.8x)]" text).
#pragma once
#include <cstdint>
#include <string>

#include "platform/win/Interface.h"
#include "platform/win/SysUtils.h"

using TMessageCode = int32_t;

class IZRMessageTable : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{5C0B1E2A-8D4F-4B7A-9E61-3F2A7C9D0B14}");
  // Negative when the code is absent.
  virtual int32_t IndexOfCode(TMessageCode ACode) = 0;
  virtual std::string TextAt(int32_t AIndex) = 0;
};

void SetMessageTable(ZRPtr<IZRMessageTable> ATable);
ZRPtr<IZRMessageTable> GetMessageTable();

bool GetMessage(TMessageCode ACode, std::string &AText);
std::string GetMessageText(TMessageCode ACode);
std::string GetFormattedMessage(TMessageCode ACode, const TVarRecDynArray &AArgs);
bool MessageExists(TMessageCode ACode);
