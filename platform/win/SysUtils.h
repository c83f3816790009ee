// The run-time library's base exception classes and typed argument records (the array-of-const form
// that formatted messages take).
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/win/Interface.h"

// The base of every exception the code base raises. Message is UTF-8.
class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string &Message() const noexcept { return FMessage; }
  void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }
  virtual const char *ClassName() const noexcept { return "Exception"; }
  const char *what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// Declares an exception class that inherits its base's constructors and answers its own class name.
#define ZR_DECLARE_EXCEPTION(Name, Base)                                                                   \
  class Name : public Base {                                                                               \
  public:                                                                                                  \
    using Base::Base;                                                                                      \
    const char *ClassName() const noexcept override { return #Name; }                                      \
  }

ZR_DECLARE_EXCEPTION(EConvertError, Exception);
ZR_DECLARE_EXCEPTION(EOutOfMemory, Exception);
ZR_DECLARE_EXCEPTION(EArgumentException, Exception);
ZR_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
ZR_DECLARE_EXCEPTION(EListError, Exception);
ZR_DECLARE_EXCEPTION(EStreamError, Exception);
ZR_DECLARE_EXCEPTION(EReadError, EStreamError);
ZR_DECLARE_EXCEPTION(EWriteError, EStreamError);
ZR_DECLARE_EXCEPTION(EFOpenError, EStreamError);
ZR_DECLARE_EXCEPTION(EFCreateError, EStreamError);
ZR_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
ZR_DECLARE_EXCEPTION(EInvalidOperation, Exception);
ZR_DECLARE_EXCEPTION(EInvalidPointer, Exception);
ZR_DECLARE_EXCEPTION(EInvalidCast, Exception);
// "Interface not supported": an object asked for an interface it does not implement where it must.
ZR_DECLARE_EXCEPTION(EIntfCastError, Exception);
ZR_DECLARE_EXCEPTION(ERangeError, Exception);
ZR_DECLARE_EXCEPTION(EAccessViolation, Exception);
ZR_DECLARE_EXCEPTION(EOSError, Exception);
ZR_DECLARE_EXCEPTION(EThread, Exception);
ZR_DECLARE_EXCEPTION(EAbort, Exception);
ZR_DECLARE_EXCEPTION(ESyncObjectException, Exception);

// Class name and message of any exception, for the log.
const char *ExceptionClassName(const std::exception &E) noexcept;

// Type tags of a typed argument record, with the run time's values (stored files use them).
enum TVarType : uint8_t {
  vtInteger = 0,
  vtBoolean = 1,
  vtChar = 2,
  vtExtended = 3,
  vtString = 4,
  vtPointer = 5,
  vtPChar = 6,
  vtObject = 7,
  vtClass = 8,
  vtWideChar = 9,
  vtPWideChar = 10,
  vtAnsiString = 11,
  vtCurrency = 12,
  vtVariant = 13,
  vtInterface = 14,
  vtWideString = 15,
  vtInt64 = 16,
  vtUnicodeString = 17,
};

// One typed argument. Unlike the run time's record it owns copies of its texts and a reference on its
// interface, so a copy of an argument list stays valid after the caller's values are gone.
//   vtString, vtAnsiString, vtUnicodeString, vtPChar: VStr (vtAnsiString holds ANSI bytes, the others UTF-8)
//   vtWideString, vtPWideChar: VWStr (UTF-16)
//   vtCurrency: VInt64 holds the value times 10,000
struct TVarRec {
  TVarType VType = vtInteger;
  union {
    int32_t VInteger;
    bool VBoolean;
    char VChar;
    char16_t VWideChar;
    double VExtended;
    int64_t VInt64;
    const void *VPointer;
  };
  std::string VStr;
  std::u16string VWStr;
  ZRPtr<IInterface> VInterface;

  TVarRec() : VInt64(0) {}
  TVarRec(bool v) : VType(vtBoolean), VInt64(0) { VBoolean = v; }
  TVarRec(char v) : VType(vtChar), VInt64(0) { VChar = v; }
  TVarRec(char16_t v) : VType(vtWideChar), VInt64(0) { VWideChar = v; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>,
                                      int> = 0>
  TVarRec(T v) : VInt64(0) {
    // Signed values of up to 32 bits are Integers; everything wider or unsigned 32-bit is an Int64, so that
    // a Cardinal above MaxInt prints as itself.
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      VType = vtInteger;
      VInteger = static_cast<int32_t>(v);
    } else if constexpr (!std::is_signed_v<T> && sizeof(T) < 4) {
      VType = vtInteger;
      VInteger = static_cast<int32_t>(v);
    } else {
      VType = vtInt64;
      VInt64 = static_cast<int64_t>(v);
    }
  }
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TVarRec(T v) : TVarRec(static_cast<std::underlying_type_t<T>>(v)) {}
  TVarRec(double v) : VType(vtExtended), VExtended(v) {}
  TVarRec(float v) : VType(vtExtended), VExtended(v) {}
  TVarRec(const void *p) : VType(vtPointer), VPointer(p) {}
  TVarRec(std::nullptr_t) : VType(vtPointer), VPointer(nullptr) {}
  TVarRec(const char *s) : VType(vtUnicodeString), VInt64(0), VStr(s ? s : "") {}
  TVarRec(std::string s) : VType(vtUnicodeString), VInt64(0), VStr(std::move(s)) {}
  TVarRec(std::string_view s) : VType(vtUnicodeString), VInt64(0), VStr(s) {}
  TVarRec(std::u16string s) : VType(vtWideString), VInt64(0), VWStr(std::move(s)) {}
  TVarRec(const char16_t *s) : VType(vtWideString), VInt64(0), VWStr(s ? s : u"") {}
  template <class I> TVarRec(const ZRPtr<I> &i) : VType(vtInterface), VPointer(nullptr) {
    VInterface = ZRPtr<IInterface>(static_cast<IInterface *>(i.Get()));
    VPointer = i.Get();
  }

  // ANSI byte text (the run time's AnsiString).
  static TVarRec Ansi(std::string s) {
    TVarRec r(std::move(s));
    r.VType = vtAnsiString;
    return r;
  }
  static TVarRec Currency(int64_t AScaled) {
    TVarRec r;
    r.VType = vtCurrency;
    r.VInt64 = AScaled;
    return r;
  }
};
using TVarRecDynArray = std::vector<TVarRec>;

// The decimal and currency conventions that formatting uses; one process-wide record.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char TimeSeparator = ':';
  char DateSeparator = '/';
  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;    // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;     // 0 "($1)", 1 "-$1", ... as the run time defines them
  uint8_t CurrencyDecimals = 2;
};
TFormatSettings &FormatSettings();
