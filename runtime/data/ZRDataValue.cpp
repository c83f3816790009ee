// Value records, item names, counted storage and argument arrays of the structured-data container.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/win/CodePage.h"
#include "runtime/data/ZRData.h"
#include "runtime/data/ZRDataReaders.h"

// ---- Type tables ---------------------------------------------------------------------------------------

namespace {
constexpr const char *kTypeNames[16] = {"Boolean", "Int8",  "Int16", "Integer",  "Int64",   "Double", "DateTime", "UTCTime",
                                        "String",  "Text",  "GUID",  "Array",    "VarArray", "RawData", "ZRData",  "Unknown"};
constexpr char kTypeChars[15] = {'B', '1', '2', 'I', 'Q', 'F', 'D', 'T', 'S', 'W', 'G', '*', 'A', 'X', '@'};

struct TCharTable {
  TZRDataType Types[256];
  constexpr TCharTable() : Types() {
    for (auto &t : Types) t = dtUnknown;
    for (int i = 0; i < 15; ++i) Types[static_cast<uint8_t>(kTypeChars[i])] = static_cast<TZRDataType>(i);
  }
};
constexpr TCharTable kCharTable;

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
} // namespace

const char *ZRDataTypeName(uint8_t AType) { return AType < 16 ? kTypeNames[AType] : ""; }
char ZRDataTypeChar(TZRDataType AType) { return AType < 15 ? kTypeChars[AType] : '\0'; }
TZRDataType ZRDataTypeOfChar(uint8_t AChar) { return kCharTable.Types[AChar]; }

std::string GUIDToAnsiString(const TGUID &AGUID) { return AGUID.ToString(); }

// ---- Counted storage -----------------------------------------------------------------------------------

namespace {

// Small counted buffers (the names, texts and short arrays of every parsed sample) are recycled through
// a few size classes instead of going back to the C library each time, so that a stream of samples of
// the same shape parses without heap calls once it is warm. A buffer's class follows from its length,
// which never changes, so a released buffer goes back to the class it came from. Shared by all threads
// (a tree parsed on one thread is often released on another); a class keeps at most kBytesCacheDepth
// idle buffers, the rest go back to the C library. Under AddressSanitizer every buffer is freed at once,
// so that a use after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define ZRDATA_BYTES_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRDATA_BYTES_CACHE 0
#endif
#endif
#ifndef ZRDATA_BYTES_CACHE
#define ZRDATA_BYTES_CACHE 1
#endif

constexpr int kBytesClasses = 4;               // 32, 64, 128 and 256 bytes with the header
constexpr int32_t kBytesCacheDepth = 4096;     // idle buffers per class
constexpr size_t kBytesClassSize[kBytesClasses] = {32, 64, 128, 256};

// The class of a buffer of ALength bytes, or -1 for one too large to recycle.
int BytesClassOf(int64_t ALength) {
  const int64_t whole = static_cast<int64_t>(sizeof(TZRDataBytes)) + ALength;
  for (int c = 0; c < kBytesClasses; ++c)
    if (whole <= static_cast<int64_t>(kBytesClassSize[c])) return c;
  return -1;
}

class TBytesCache {
public:
  void *Take(int AClass) {
    std::lock_guard<std::mutex> g(FLock);
    TClass &c = FClasses[AClass];
    return c.Count > 0 ? c.Idle[--c.Count] : nullptr;
  }
  // False when the class is full (the caller frees the buffer).
  bool Keep(int AClass, void *ABuffer) {
    std::lock_guard<std::mutex> g(FLock);
    TClass &c = FClasses[AClass];
    if (c.Count == kBytesCacheDepth) return false;
    c.Idle[c.Count++] = ABuffer;
    return true;
  }

private:
  struct TClass {
    int32_t Count = 0;
    void *Idle[kBytesCacheDepth];
  };
  std::mutex FLock;
  TClass FClasses[kBytesClasses];
};

// Never destroyed: buffers are released until the very end of the process. Kept idle buffers count as
// reachable for leak checkers, as the static holds them.
TBytesCache &BytesCache() {
  static TBytesCache *cache = new TBytesCache;
  return *cache;
}

} // namespace

TZRDataBytes *TZRDataBytes::Create(int64_t ALength, const void *AData) {
  if (ALength <= 0) return nullptr;
  if (ALength > INT32_MAX) throw EOutOfMemory("Out of memory");
  void *p = nullptr;
  const int cls = ZRDATA_BYTES_CACHE ? BytesClassOf(ALength) : -1;
  if (cls >= 0) {
    p = BytesCache().Take(cls);
    if (!p) p = std::malloc(kBytesClassSize[cls]);
  } else {
    p = std::malloc(sizeof(TZRDataBytes) + static_cast<size_t>(ALength));
  }
  if (!p) throw EOutOfMemory("Out of memory");
  auto *b = new (p) TZRDataBytes;
  b->FRefCount.store(1, std::memory_order_relaxed);
  b->FLength = static_cast<int32_t>(ALength);
  if (AData) memcpy(b->Data(), AData, static_cast<size_t>(ALength));
  return b;
}

void TZRDataBytes::Release(TZRDataBytes *ABytes) {
  if (ABytes && ABytes->FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const int cls = ZRDATA_BYTES_CACHE ? BytesClassOf(ABytes->FLength) : -1;
    ABytes->~TZRDataBytes();
    if (cls < 0 || !BytesCache().Keep(cls, ABytes)) std::free(ABytes);
  }
}

// ---- Argument arrays ---------------------------------------------------------------------------------------

namespace zrdata_detail {

std::string AnsiTextOfShortString(const uint8_t *ABytes, size_t ALength) {
  std::string_view raw(reinterpret_cast<const char *>(ABytes), ALength);
  return IsAscii(raw) ? std::string(raw) : AnsiToUtf8(raw);
}

std::u16string Utf16OfRawBytes(const std::string &ARaw) {
  std::u16string w(ARaw.size() / 2, u'\0');
  if (!w.empty()) memcpy(w.data(), ARaw.data(), w.size() * 2);
  return w;
}

} // namespace zrdata_detail

namespace {

// One entry as the stream form writes it.
struct TEntry {
  uint16_t Code;
  uint16_t Kind;
  int32_t Value;
};

// The stream form's layout of a record: value buffer, string table and entries.
struct TVarArrayLayout {
  std::vector<uint8_t> Buffer;
  std::vector<std::string> Strings;
  std::vector<TEntry> Entries;
};

// The short string of a record: its text in the ANSI code page, at most 255 bytes.
std::string ShortStringBytes(const TVarRec &ARec) {
  std::string bytes = IsAscii(ARec.VStr) ? ARec.VStr : Utf8ToAnsi(ARec.VStr);
  if (bytes.size() > 255) bytes.resize(255);
  return bytes;
}

TVarArrayLayout LayOut(const TVarRecDynArray &ARecs, bool AUTF8Mode) {
  TVarArrayLayout l;
  l.Entries.reserve(ARecs.size());
  auto put8 = [&](const void *AValue) {
    const int32_t offset = static_cast<int32_t>(l.Buffer.size());
    const auto *p = static_cast<const uint8_t *>(AValue);
    l.Buffer.insert(l.Buffer.end(), p, p + 8);
    return offset;
  };
  for (const TVarRec &r : ARecs) {
    TEntry e{static_cast<uint16_t>(r.VType), 0, 0};
    switch (r.VType) {
    case vtInteger: e.Value = r.VInteger; break;
    case vtBoolean: e.Value = r.VBoolean ? 1 : 0; break;
    case vtChar: e.Value = static_cast<uint8_t>(r.VChar); break;
    case vtWideChar: e.Value = static_cast<uint16_t>(r.VWideChar); break;
    case vtExtended: e.Kind = 1; e.Value = put8(&r.VExtended); break;
    case vtCurrency:
    case vtInt64: e.Kind = 1; e.Value = put8(&r.VInt64); break;
    case vtString: {
      e.Kind = 1;
      e.Value = static_cast<int32_t>(l.Buffer.size());
      const std::string bytes = ShortStringBytes(r);
      uint8_t slot[256] = {};
      slot[0] = static_cast<uint8_t>(bytes.size());
      memcpy(slot + 1, bytes.data(), bytes.size());
      l.Buffer.insert(l.Buffer.end(), slot, slot + 256);
      break;
    }
    case vtPChar:
    case vtAnsiString:
      e.Code = vtAnsiString;
      if (!r.VStr.empty()) {
        e.Kind = 2;
        e.Value = static_cast<int32_t>(l.Strings.size());
        l.Strings.push_back(AUTF8Mode ? AnsiToUtf8(r.VStr) : r.VStr);
      }
      break;
    case vtPWideChar:
    case vtWideString:
    case vtUnicodeString: {
      e.Code = vtWideString;
      std::u16string w = r.VType == vtUnicodeString ? Utf8ToUtf16(r.VStr) : r.VWStr;
      if (!w.empty()) {
        e.Kind = 2;
        e.Value = static_cast<int32_t>(l.Strings.size());
        if (AUTF8Mode) l.Strings.push_back(Utf16ToUtf8(w));
        else l.Strings.emplace_back(reinterpret_cast<const char *>(w.data()), w.size() * 2);
      }
      break;
    }
    case vtPointer:
    case vtObject:
    case vtClass:
      e.Value = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.VPointer)));
      break;
    default: // variant and interface references: the value 0
      break;
    }
    l.Entries.push_back(e);
  }
  return l;
}

// A record as the container keeps it: the zero-terminated and Unicode texts as the string types they are
// written as, so that what is read back equals what was stored.
TVarRec Normalised(const TVarRec &ARec) {
  TVarRec r = ARec;
  switch (ARec.VType) {
  case vtPChar:
    r.VType = vtAnsiString;
    r.VStr = IsAscii(ARec.VStr) ? ARec.VStr : Utf8ToAnsi(ARec.VStr);
    break;
  case vtPWideChar: r.VType = vtWideString; break;
  case vtUnicodeString:
    r.VType = vtWideString;
    r.VWStr = Utf8ToUtf16(ARec.VStr);
    r.VStr.clear();
    break;
  default: break;
  }
  return r;
}

} // namespace

TVarRecDynArrayVariantType *TVarRecDynArrayVariantType::Create(const TVarRecDynArray &AArray, bool AUTF8Mode) {
  // Held until it is complete: a record that cannot be built is freed.
  std::unique_ptr<TVarRecDynArrayVariantType> record(new TVarRecDynArrayVariantType);
  record->FUTF8Mode = AUTF8Mode;
  record->FVarRecs.reserve(AArray.size());
  for (const TVarRec &r : AArray) record->FVarRecs.push_back(Normalised(r));
  return record.release();
}

void TVarRecDynArrayVariantType::Release(TVarRecDynArrayVariantType *A) {
  if (A && A->FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete A;
}

int64_t TVarRecDynArrayVariantType::GetSize() const {
  const TVarArrayLayout l = LayOut(FVarRecs, FUTF8Mode);
  int64_t size = 12 + int64_t(l.Buffer.size()) + 4 * int64_t(l.Strings.size()) + 8 * int64_t(l.Entries.size());
  for (const auto &s : l.Strings) size += int64_t(s.size());
  return size;
}

void TVarRecDynArrayVariantType::SaveToBuffer(uint8_t *ADest) const {
  const TVarArrayLayout l = LayOut(FVarRecs, FUTF8Mode);
  auto put = [&](const void *p, size_t n) {
    if (n) memcpy(ADest, p, n);
    ADest += n;
  };
  auto put32 = [&](int32_t v) { put(&v, 4); };
  put32(static_cast<int32_t>(l.Buffer.size()));
  put(l.Buffer.data(), l.Buffer.size());
  put32(static_cast<int32_t>(l.Strings.size()));
  for (const auto &s : l.Strings) {
    put32(static_cast<int32_t>(s.size()));
    put(s.data(), s.size());
  }
  put32(static_cast<int32_t>(l.Entries.size()));
  for (const TEntry &e : l.Entries) {
    put(&e.Code, 2);
    put(&e.Kind, 2);
    put32(e.Value);
  }
}

void TVarRecDynArrayVariantType::LoadFromStream(TStream &AStream, bool AUTF8Mode) {
  zrdata_detail::TStreamReader reader(AStream);
  FVarRecs = zrdata_detail::LoadVarArray(reader, AUTF8Mode);
  FUTF8Mode = AUTF8Mode;
}

bool SameVarRec(const TVarRec &A, const TVarRec &B) {
  if (A.VType != B.VType) return false;
  switch (A.VType) {
  case vtInteger: return A.VInteger == B.VInteger;
  case vtBoolean: return A.VBoolean == B.VBoolean;
  case vtChar: return A.VChar == B.VChar;
  case vtWideChar: return A.VWideChar == B.VWideChar;
  case vtExtended: return memcmp(&A.VExtended, &B.VExtended, 8) == 0;
  case vtCurrency:
  case vtInt64: return A.VInt64 == B.VInt64;
  case vtString:
  case vtPChar:
  case vtAnsiString:
  case vtUnicodeString: return A.VStr == B.VStr;
  case vtPWideChar:
  case vtWideString: return A.VWStr == B.VWStr;
  case vtInterface: return A.VInterface.Get() == B.VInterface.Get();
  default: return A.VPointer == B.VPointer;
  }
}

// ---- Value record ------------------------------------------------------------------------------------------

int64_t TZRDataValue::GetSize() const {
  switch (FType) {
  case dtBoolean:
  case dtInt8: return 1;
  case dtInt16: return 2;
  case dtInteger: return 4;
  case dtInt64:
  case dtDouble:
  case dtDateTime:
  case dtUTCTime: return 8;
  case dtGUID: return 16;
  case dtString: return TZRDataBytes::Length(FString);
  case dtText: return TZRDataBytes::Length(FText);
  case dtArray: return 1 + int64_t(TZRDataBytes::Length(FArray));
  case dtVarArray: return FVarArray ? FVarArray->GetSize() : 12;
  case dtRawData: return FRawData ? int64_t(FRawData->GetSize()) + 1 : 1;
  case dtZRData: return FZRData ? FZRData->GetStreamSize() : 1;
  case dtUnknown: return FUnknownTypeFlag ? TZRDataBytes::Length(FUnknown) : -1;
  default: return -1;
  }
}

void TZRDataValue::Clear() {
  // The empty replacement is made first: when that raises, the value keeps what it held.
  if (FType == dtRawData) {
    ZRPtr<IZRMem> empty = NewZRMemFromPool(FRawData ? FRawData->GetPool() : nullptr);
    Release();
    FRawData = empty.Detach();
  } else if (FType == dtZRData) {
    ZRPtr<IZRData> empty = NewZRDataFromPool(FZRData ? FZRData->GetPool() : nullptr);
    Release();
    FZRData = empty.Detach();
  } else if (FType == dtArray) {
    // Still an array of its element type, empty: the element type shares its storage with the other values.
    const TZRDataType element = FArrayType;
    Release();
    FArrayType = element;
  } else {
    Release();
  }
}

void TZRDataValue::Release() {
  switch (FType) {
  case dtString: TZRDataBytes::Release(FString); break;
  case dtText: TZRDataBytes::Release(FText); break;
  case dtArray: TZRDataBytes::Release(FArray); break;
  case dtVarArray: TVarRecDynArrayVariantType::Release(FVarArray); break;
  case dtRawData:
    if (FRawData) FRawData->Release();
    break;
  case dtZRData:
    if (FZRData) TZRData::ReleaseNested(FZRData);
    break;
  case dtUnknown: TZRDataBytes::Release(FUnknown); break;
  default: break;
  }
  memset(static_cast<void *>(&FGUID), 0, 16);
}

void TZRDataValue::Copy(const TZRDataValue &ANewValue) {
  if (&ANewValue == this) return;
  Release();
  FType = ANewValue.FType;
  memcpy(static_cast<void *>(&FGUID), &ANewValue.FGUID, 16);
  switch (FType) {
  case dtString: TZRDataBytes::AddRef(FString); break;
  case dtText: TZRDataBytes::AddRef(FText); break;
  case dtArray: TZRDataBytes::AddRef(FArray); break;
  case dtVarArray: TVarRecDynArrayVariantType::AddRef(FVarArray); break;
  case dtRawData:
    if (FRawData) FRawData->AddRef();
    break;
  case dtZRData:
    if (FZRData) FZRData->AddRef();
    break;
  case dtUnknown: TZRDataBytes::AddRef(FUnknown); break;
  default: break;
  }
}

void TZRDataValue::SetBoolean(bool AValue) {
  FType = dtBoolean;
  FInt64 = 0;
  FBoolean = AValue ? 0xFF : 0;
}
void TZRDataValue::SetInt8(int8_t AValue) {
  FType = dtInt8;
  FInt64 = 0;
  FInt8 = AValue;
}
void TZRDataValue::SetInt16(int16_t AValue) {
  FType = dtInt16;
  FInt64 = 0;
  FInt16 = AValue;
}
void TZRDataValue::SetInteger(int32_t AValue) {
  FType = dtInteger;
  FInt64 = 0;
  FInteger = AValue;
}
void TZRDataValue::SetInt64(int64_t AValue) {
  FType = dtInt64;
  FInt64 = AValue;
}
void TZRDataValue::SetDouble(double AValue) {
  FType = dtDouble;
  FDouble = AValue;
}
void TZRDataValue::SetDateTime(TDateTime AValue) {
  FType = dtDateTime;
  FDateTime = AValue;
}
void TZRDataValue::SetUTCTime(TUTCTime AValue) {
  FType = dtUTCTime;
  FUTCTime = AValue;
}
void TZRDataValue::SetString(std::string_view AValue) {
  FString = TZRDataBytes::Create(static_cast<int64_t>(AValue.size()), AValue.data());
  FType = dtString;
}
void TZRDataValue::SetText(std::string_view AValue) { SetText(std::u16string_view(Utf8ToUtf16(AValue))); }
void TZRDataValue::SetText(std::u16string_view AValue) {
  FText = TZRDataBytes::Create(static_cast<int64_t>(AValue.size()) * 2, AValue.data());
  FType = dtText;
}
void TZRDataValue::SetGUID(const TGUID &AValue) {
  FType = dtGUID;
  FGUID = AValue;
}
void TZRDataValue::SetInt8Array(const TInt8Array &AValue) {
  FArray = AValue.Bytes();
  TZRDataBytes::AddRef(FArray);
  FArrayType = dtInt8;
  FType = dtArray;
}
void TZRDataValue::SetInt16Array(const TInt16Array &AValue) {
  FArray = AValue.Bytes();
  TZRDataBytes::AddRef(FArray);
  FArrayType = dtInt16;
  FType = dtArray;
}
void TZRDataValue::SetVarArray(const TVarRecDynArray &AValue) {
  FVarArray = TVarRecDynArrayVariantType::Create(AValue);
  FType = dtVarArray;
}
void TZRDataValue::SetRawData(const ZRPtr<IZRMem> &AValue, const ZRPtr<IZRMemPool> &APool) {
  ZRPtr<IZRMem> mem = AValue ? AValue : NewZRMemFromPool(APool);
  FRawData = mem.Detach();
  FType = dtRawData;
}
void TZRDataValue::SetZRData(const ZRPtr<IZRData> &AValue, const ZRPtr<IZRDataPool> &APool) {
  ZRPtr<IZRData> data = AValue ? AValue : NewZRDataFromPool(APool);
  FZRData = data.Detach();
  FType = dtZRData;
}
void TZRDataValue::SetUnknown(uint8_t ATypeFlag, const void *AData, int32_t ACount) {
  FUnknown = TZRDataBytes::Create(ACount, AData);
  FUnknownTypeFlag = ATypeFlag;
  FType = dtUnknown;
}

// ---- Item name ---------------------------------------------------------------------------------------------

namespace {
inline uint8_t FoldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
} // namespace

void TZRDataItemName::SetName(std::string_view AName) {
  // The new storage is made before the old one goes, so a name may be set from a view of itself.
  const int32_t length = static_cast<int32_t>(AName.size());
  if (length > ZRDataMaxInlineName) {
    TZRDataBytes *bytes = TZRDataBytes::Create(length, AName.data());
    Release();
    FName = bytes;
    FLength = length;
    return;
  }
  char inline_name[ZRDataMaxInlineName + 1];
  if (length > 0) memcpy(inline_name, AName.data(), static_cast<size_t>(length));
  Release();
  if (length > 0) memcpy(FStaticName, inline_name, static_cast<size_t>(length));
  FStaticName[length] = '\0';
  FLength = length;
}

void TZRDataItemName::CopyFrom(const TZRDataItemName &ASource) {
  if (&ASource == this) return;
  TZRDataBytes::AddRef(ASource.FName);
  Release();
  FLength = ASource.FLength;
  FName = ASource.FName;
  if (!FName) memcpy(FStaticName, ASource.FStaticName, static_cast<size_t>(FLength) + 1);
}

void TZRDataItemName::Release() {
  TZRDataBytes::Release(FName);
  FName = nullptr;
  FLength = 0;
  FStaticName[0] = '\0';
}

bool TZRDataItemName::IsEqualFolded(const char *A, const char *B, int32_t ALength) {
  const auto *a = reinterpret_cast<const uint8_t *>(A);
  const auto *b = reinterpret_cast<const uint8_t *>(B);
  for (int32_t i = 0; i < ALength; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

int32_t TZRDataItemName::Compare(const TZRDataItemName &ALeft, const TZRDataItemName &ARight) {
  const std::string_view l = ALeft.View(), r = ARight.View();
  const size_t n = std::min(l.size(), r.size());
  if (n > 0) {
    const int c = memcmp(l.data(), r.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return l.size() == r.size() ? 0 : (l.size() < r.size() ? -1 : 1);
}
