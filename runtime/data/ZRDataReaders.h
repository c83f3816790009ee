// Inside the structured-data unit only: the two readers the stream parser runs on (bytes in memory, or any
// seekable stream), the measuring walk and the argument-array reader. Every length read from the input is
// checked in 64-bit arithmetic against the bytes left before anything is allocated or copied.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/Classes.h"
#include "platform/win/CodePage.h"
#include "runtime/data/ZRData.h"

namespace zrdata_detail {

inline constexpr const char *kLoadFormatError = "TZRData.LoadFromStream: Invalid stream format";
inline constexpr const char *kTestFormatError = "TZRData.TestLoadFromStreamAndGetSize: Invalid stream format";
inline constexpr const char *kVarArrayFormatError = "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format";

[[noreturn]] void Raise(const char *AMessage);

// A value made apart from the container it is meant for, released unless the container took it over (its
// Store operations leave it empty).
class TNewValue {
public:
  TNewValue() : FValue{} { memset(static_cast<void *>(&FValue), 0, sizeof(FValue)); }
  ~TNewValue() { FValue.Release(); }
  TNewValue(const TNewValue &) = delete;
  TNewValue &operator=(const TNewValue &) = delete;
  TZRDataValue *operator->() { return &FValue; }
  TZRDataValue &Get() { return FValue; }

private:
  TZRDataValue FValue;
};

// Bytes in memory; "left" is what lies between the position and the end.
class TSpanReader {
public:
  TSpanReader(const uint8_t *AData, int64_t ASize, int64_t APosition = 0)
      : FData(AData), FSize(ASize < 0 ? 0 : ASize), FPos(APosition < 0 ? 0 : APosition) {}
  int64_t Position() const { return FPos; }
  void SetPosition(int64_t APosition) { FPos = APosition; }
  int64_t Left() const { return FSize - FPos; }
  bool ReadByte(uint8_t &AByte) {
    if (FPos >= FSize) return false;
    AByte = FData[FPos++];
    return true;
  }
  bool Read(void *ADest, int64_t ACount) {
    if (ACount < 0 || ACount > Left()) return false;
    if (ACount > 0) memcpy(ADest, FData + FPos, static_cast<size_t>(ACount));
    FPos += ACount;
    return true;
  }
  template <class T> bool ReadValue(T &AValue) { return Read(&AValue, sizeof(T)); }
  // ACount bytes where they lie (the scratch buffer is not needed); nullptr when fewer are left.
  const uint8_t *Take(int64_t ACount, uint8_t *) {
    if (ACount < 0 || ACount > Left()) return nullptr;
    const uint8_t *p = FData + FPos;
    FPos += ACount;
    return p;
  }
  bool Skip(int64_t ACount) {
    if (ACount < 0 || ACount > Left()) return false;
    FPos += ACount;
    return true;
  }

private:
  const uint8_t *FData;
  int64_t FSize;
  int64_t FPos;
};

// Any seekable stream; its size is taken once. A read that delivers fewer bytes than asked fails.
class TStreamReader {
public:
  explicit TStreamReader(TStream &AStream) : FStream(AStream), FSize(AStream.GetSize()), FPos(AStream.GetPosition()) {}
  int64_t Position() const { return FPos; }
  void SetPosition(int64_t APosition) { FPos = FStream.Seek(APosition, soFromBeginning); }
  int64_t Left() const { return FSize - FPos; }
  bool ReadByte(uint8_t &AByte) { return Read(&AByte, 1); }
  bool Read(void *ADest, int64_t ACount) {
    if (ACount < 0 || ACount > Left()) return false;
    auto *p = static_cast<uint8_t *>(ADest);
    while (ACount > 0) {
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(ACount, int64_t(1) << 30));
      const int32_t n = FStream.Read(p, chunk);
      if (n <= 0) return false;
      FPos += n;
      p += n;
      ACount -= n;
    }
    return true;
  }
  template <class T> bool ReadValue(T &AValue) { return Read(&AValue, sizeof(T)); }
  // Reads into AScratch, which has room for ACount bytes (names: at most 255).
  const uint8_t *Take(int64_t ACount, uint8_t *AScratch) { return Read(AScratch, ACount) ? AScratch : nullptr; }
  bool Skip(int64_t ACount) {
    if (ACount < 0 || ACount > Left()) return false;
    if (ACount > 0) SetPosition(FPos + ACount);
    return true;
  }

private:
  TStream &FStream;
  int64_t FSize;
  int64_t FPos;
};

// The stream form starting at the reader's position: checks item headers, follows nested containers
// (ALevels container levels at most, this one included) and answers the size up to and including the
// closing zero byte. Looks inside no other payload. Raises the measuring message. AUsedLevels, when given,
// receives the container levels the stream holds (1 when nothing is nested).
template <class R> int64_t MeasureStream(R &AReader, int32_t ALevels, int32_t *AUsedLevels = nullptr) {
  const int64_t start = AReader.Position();
  int32_t nested = 0;
  for (;;) {
    uint8_t tc, n;
    if (!AReader.ReadByte(tc)) Raise(kTestFormatError);
    if (tc == 0) {
      if (AUsedLevels) *AUsedLevels = nested + 1;
      return AReader.Position() - start;
    }
    int32_t length;
    if (!AReader.ReadByte(n) || !AReader.Skip(n) || !AReader.ReadValue(length)) Raise(kTestFormatError);
    if (length < 0 || length > AReader.Left()) Raise(kTestFormatError);
    if (tc == '@') {
      if (ALevels <= 1) Raise(kTestFormatError);
      const int64_t end = AReader.Position() + length;
      int32_t childLevels = 0;
      MeasureStream(AReader, ALevels - 1, AUsedLevels ? &childLevels : nullptr);
      if (AReader.Position() != end) Raise(kTestFormatError);
      if (childLevels > nested) nested = childLevels;
    } else {
      AReader.Skip(length);
    }
  }
}

// How many times its own size the texts an argument-array record's entries name may take together.
constexpr int64_t kVarArrayTextFactor = 16;

// The texts of the argument-array form, as the stream holds them.
std::string AnsiTextOfShortString(const uint8_t *ABytes, size_t ALength);
std::u16string Utf16OfRawBytes(const std::string &ARaw);

// Reads an argument-array payload. The counts of the string table and the entries are bounded by what
// their smallest encoding can hold in the bytes left, so no count can make the reader allocate more than
// a small multiple of the input.
template <class R> TVarRecDynArray LoadVarArray(R &AReader, bool AUTF8Mode) {
  auto fail = [] { Raise(kVarArrayFormatError); };
  const int64_t start = AReader.Position();
  int32_t b;
  if (!AReader.ReadValue(b) || b < 0 || b > AReader.Left()) fail();
  std::vector<uint8_t> buffer(static_cast<size_t>(b));
  if (!AReader.Read(buffer.data(), b)) fail();

  int32_t c;
  if (!AReader.ReadValue(c) || c < 0 || c > AReader.Left() / 4) fail();
  std::vector<std::string> strings(static_cast<size_t>(c));
  for (auto &s : strings) {
    int32_t length;
    if (!AReader.ReadValue(length) || length < 0 || length > AReader.Left()) fail();
    s.resize(static_cast<size_t>(length));
    if (!AReader.Read(s.data(), length)) fail();
  }

  int32_t e;
  if (!AReader.ReadValue(e) || e < 0 || e > AReader.Left() / 8) fail();
  TVarRecDynArray recs(static_cast<size_t>(e));
  // Each entry holds its own copy of the text it names, and entries may name one text many times (a writer
  // finds a text's index by identity); the copies together may take a few times the record's own bytes,
  // so that a small record cannot name one long text thousands of times.
  int64_t textBudget = kVarArrayTextFactor * (AReader.Position() - start + 8 * int64_t(e));
  auto take = [&](int64_t ALength) {
    textBudget -= ALength;
    if (textBudget < 0) fail();
  };
  for (auto &rec : recs) {
    uint16_t code, kind;
    int32_t value;
    if (!AReader.ReadValue(code) || !AReader.ReadValue(kind) || !AReader.ReadValue(value)) fail();
    const uint8_t type = static_cast<uint8_t>(code & 0xFF);
    if (type > vtUnicodeString) fail();
    // Where the value lies for the kinds that point elsewhere; checked whatever the type says.
    const uint8_t *slot = nullptr;
    const std::string *text = nullptr;
    if (kind == 1) {
      if (value < 0 || value >= b) fail();
      const int64_t room = type == vtString ? 1 + int64_t(buffer[static_cast<size_t>(value)]) : 8;
      if (int64_t(value) + room > b) fail();
      slot = buffer.data() + value;
      if (type == vtString) take(slot[0]);
    } else if (kind == 2) {
      if (value < 0 || value >= c) fail();
      text = &strings[static_cast<size_t>(value)];
      take(static_cast<int64_t>(text->size()));
    }
    const bool direct = kind == 0;
    switch (type) {
    case vtInteger: rec.VType = vtInteger; rec.VInteger = direct ? value : 0; break;
    case vtBoolean: rec.VType = vtBoolean; rec.VBoolean = direct && (value & 0xFF) != 0; break;
    case vtChar: rec.VType = vtChar; rec.VChar = direct ? static_cast<char>(value & 0xFF) : '\0'; break;
    case vtWideChar: rec.VType = vtWideChar; rec.VWideChar = direct ? static_cast<char16_t>(value & 0xFFFF) : u'\0'; break;
    case vtExtended:
      rec.VType = vtExtended;
      rec.VExtended = 0;
      if (slot) memcpy(&rec.VExtended, slot, 8);
      break;
    case vtCurrency:
    case vtInt64:
      rec.VType = static_cast<TVarType>(type);
      rec.VInt64 = 0;
      if (slot) memcpy(&rec.VInt64, slot, 8);
      break;
    case vtString:
      rec.VType = vtString;
      if (slot) rec.VStr = AnsiTextOfShortString(slot + 1, slot[0]);
      break;
    case vtPChar:
    case vtAnsiString:
      rec.VType = vtAnsiString;
      // A table written in UTF-8 mode holds the 8-bit texts in UTF-8; the record keeps them in the ANSI
      // code page, as it was built from.
      if (text) rec.VStr = AUTF8Mode ? Utf8ToAnsi(*text) : *text;
      break;
    case vtPWideChar:
    case vtWideString:
    case vtUnicodeString:
      rec.VType = vtWideString;
      if (text) rec.VWStr = AUTF8Mode ? Utf8ToUtf16(*text) : Utf16OfRawBytes(*text);
      break;
    default:
      // Pointers, objects, classes, variants and interfaces have no meaning outside the process that
      // wrote them: they read as null.
      rec.VType = static_cast<TVarType>(type);
      rec.VPointer = nullptr;
      break;
    }
  }
  return recs;
}

} // namespace zrdata_detail
