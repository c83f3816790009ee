// The structured-data container IZRData: an ordered list of named, typed items (numbers, texts, times,
// GUIDs, typed arrays, argument arrays, memory blocks and nested containers). Stream samples, metadata
// records, settings, branding data and descriptors are all such trees. The unit gives the container, its
// pools and factory, the stream form with deferred parsing of chosen nested containers, and the
// checksummed file, encrypted file, byte, string and memory-block forms.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lists/ZRHeap.h"
#include "lists/ZRInterfacePool.h"
#include "lists/ZRMem.h"
#include "platform/win/Classes.h"
#include "platform/win/Guid.h"
#include "platform/win/Interface.h"
#include "platform/win/SysUtils.h"
#include "runtime/UTCTime.h"
#include "runtime/ZRSysUtilsEnv.h"

static_assert(std::endian::native == std::endian::little, "the stream form is little-endian and copied as it is");

using TBytes = std::vector<uint8_t>;

// Every structured-data failure.
ZR_DECLARE_EXCEPTION(EZRDataException, Exception);

class IZRData;
class IZRDataPool;
class TZRData;
class TZRDataPool;
class TZRDataWriter;
struct TZRCrypKey;

// ---- Value types -----------------------------------------------------------------------------------------

enum TZRDataType : uint8_t {
  dtBoolean = 0,
  dtInt8 = 1,
  dtInt16 = 2,
  dtInteger = 3,
  dtInt64 = 4,
  dtDouble = 5,
  dtDateTime = 6,
  dtUTCTime = 7,
  dtString = 8,
  dtText = 9,
  dtGUID = 10,
  dtArray = 11,
  dtVarArray = 12,
  dtRawData = 13,
  dtZRData = 14,
  dtUnknown = 15,
};

// "Boolean", "Int8", ... "Unknown"; empty for a code outside 0..15.
const char *ZRDataTypeName(uint8_t AType);
// The character that marks a type in the stream form (0 for dtUnknown and codes outside 0..14).
char ZRDataTypeChar(TZRDataType AType);
// The type a stream character stands for: the fifteen characters to their types, anything else dtUnknown.
TZRDataType ZRDataTypeOfChar(uint8_t AChar);
// The payload size of the fixed-size types (codes 0..7 and 10), else -1.
inline int32_t ZRDataFixedSize(TZRDataType AType) {
  constexpr int32_t sizes[16] = {1, 1, 2, 4, 8, 8, 8, 8, -1, -1, 16, -1, -1, -1, -1, -1};
  return AType < 16 ? sizes[AType] : -1;
}

// Items per container.
constexpr int32_t ZRDataMaxCount = 131072;
// Container levels of a tree, the top one included. A deeper stream is refused as malformed, so that no
// sample can exhaust the stack, and a deeper tree is refused by the writers, so that what is written
// always reads back.
constexpr int32_t ZRDataMaxNestingLevels = 64;
// Names up to this length are held inside the item, so that parsing allocates nothing per name.
constexpr int32_t ZRDataMaxInlineName = 47;
// The stream form holds a name's length in one byte.
constexpr int32_t ZRDataMaxStreamName = 255;

// ---- Reference-counted storage of texts, arrays and unknown payloads --------------------------------------

// A counted byte buffer. Value records hold it by plain pointer, which keeps the item array relocatable
// with its heap's realloc. A null pointer is the empty buffer.
struct TZRDataBytes {
  std::atomic<int32_t> FRefCount;
  int32_t FLength; // bytes

  uint8_t *Data() { return reinterpret_cast<uint8_t *>(this + 1); }
  const uint8_t *Data() const { return reinterpret_cast<const uint8_t *>(this + 1); }

  // A buffer of ALength bytes with one reference (copied from AData when that is given); nullptr for 0.
  static TZRDataBytes *Create(int64_t ALength, const void *AData = nullptr);
  static void AddRef(TZRDataBytes *ABytes) {
    if (ABytes) ABytes->FRefCount.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(TZRDataBytes *ABytes);
  static int32_t Length(const TZRDataBytes *ABytes) { return ABytes ? ABytes->FLength : 0; }
};
static_assert(sizeof(TZRDataBytes) == 8);

// A counted array of T sharing its elements between copies (an element changed through one handle is
// changed for all); SetLength on a shared array gives this handle an array of its own.
template <class T> class TZRDynArray {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  TZRDynArray() = default;
  TZRDynArray(std::initializer_list<T> AItems) : TZRDynArray(AItems.begin(), static_cast<int32_t>(AItems.size())) {}
  explicit TZRDynArray(const std::vector<T> &AItems) : TZRDynArray(AItems.data(), static_cast<int32_t>(AItems.size())) {}
  TZRDynArray(const T *AItems, int32_t ACount)
      : FBytes(TZRDataBytes::Create(static_cast<int64_t>(ACount) * int64_t(sizeof(T)), AItems)) {}
  TZRDynArray(const TZRDynArray &o) : FBytes(o.FBytes) { TZRDataBytes::AddRef(FBytes); }
  TZRDynArray(TZRDynArray &&o) noexcept : FBytes(std::exchange(o.FBytes, nullptr)) {}
  ~TZRDynArray() { TZRDataBytes::Release(FBytes); }
  TZRDynArray &operator=(TZRDynArray o) noexcept {
    std::swap(FBytes, o.FBytes);
    return *this;
  }

  int32_t Length() const { return TZRDataBytes::Length(FBytes) / static_cast<int32_t>(sizeof(T)); }
  size_t size() const { return static_cast<size_t>(Length()); }
  bool empty() const { return FBytes == nullptr; }
  T *Data() const { return FBytes ? reinterpret_cast<T *>(FBytes->Data()) : nullptr; }
  T *begin() const { return Data(); }
  T *end() const { return Data() + size(); }
  T &operator[](int32_t AIndex) const { return Data()[AIndex]; }
  std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }
  bool SameArray(const TZRDynArray &o) const { return FBytes == o.FBytes; }
  void SetLength(int32_t ALength) {
    if (ALength == Length()) return;
    TZRDataBytes *fresh = TZRDataBytes::Create(static_cast<int64_t>(ALength > 0 ? ALength : 0) * int64_t(sizeof(T)));
    if (fresh) {
      memset(fresh->Data(), 0, static_cast<size_t>(fresh->FLength));
      if (FBytes) memcpy(fresh->Data(), FBytes->Data(), static_cast<size_t>(std::min(fresh->FLength, FBytes->FLength)));
    }
    TZRDataBytes::Release(std::exchange(FBytes, fresh));
  }

  // The storage, for value records: Share adds a reference, Adopt takes over one.
  TZRDataBytes *Bytes() const { return FBytes; }
  static TZRDynArray Share(TZRDataBytes *ABytes) {
    TZRDataBytes::AddRef(ABytes);
    return Adopt(ABytes);
  }
  static TZRDynArray Adopt(TZRDataBytes *ABytes) {
    TZRDynArray r;
    r.FBytes = ABytes;
    return r;
  }

private:
  TZRDataBytes *FBytes = nullptr;
};
using TInt8Array = TZRDynArray<int8_t>;
using TInt16Array = TZRDynArray<int16_t>;

using TZRDataDynArray = std::vector<ZRPtr<IZRData>>;
using TZRDataLoadFromStreamPackedFilter = std::vector<std::string>;

// ---- Argument arrays -------------------------------------------------------------------------------------

// A self-contained copy of an argument list (the typed records of formatted messages), with its stream
// form. The records own their texts, so the copy needs no side buffers in memory; the value buffer and
// string table exist only in the stream form, where they are built and read. Shared between values by
// reference count, never changed once built.
//
// Building converts as the stream form needs: a zero-terminated 8-bit text becomes an 8-bit string, a
// zero-terminated UTF-16 text and a Unicode string become a UTF-16 string, and the text of a short string
// is held in the ANSI code page's bytes as read back. Reading never turns a number from the stream into a
// pointer: pointer, object, class, variant and interface entries read as null, and an entry whose kind
// does not fit its type reads as that type's empty value; unknown type codes are refused.
struct TVarRecDynArrayVariantType {
  std::atomic<int32_t> FRefCount{1};
  TVarRecDynArray FVarRecs;
  // Texts of the string table in UTF-8 (a record that was read or built in that mode).
  bool FUTF8Mode = false;

  // A record with one reference, built from an argument list.
  static TVarRecDynArrayVariantType *Create(const TVarRecDynArray &AArray, bool AUTF8Mode = false);
  static void AddRef(TVarRecDynArrayVariantType *A) {
    if (A) A->FRefCount.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(TVarRecDynArrayVariantType *A);

  // The payload size: 12 + B + 4 x C + the string lengths + 8 x E.
  int64_t GetSize() const;
  // Writes the payload into ADest, which has room for GetSize() bytes.
  void SaveToBuffer(uint8_t *ADest) const;
  // Reads a payload from the stream's position; every count and length must fit in what is left of the
  // stream. Raises EZRDataException "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format".
  void LoadFromStream(TStream &AStream, bool AUTF8Mode);
  void Clear() { FVarRecs.clear(); }
};

// Whether two argument records hold the same value (as the stream form keeps it).
bool SameVarRec(const TVarRec &A, const TVarRec &B);

// ---- Value record ------------------------------------------------------------------------------------------

// One item's value. A plain record: the item array moves it with memcpy. Texts, arrays, argument arrays,
// blocks and nested containers are held by counted reference and shared by Copy.
struct TZRDataValue {
  TZRDataType FType;
  uint8_t FReserved1;
  uint16_t FReserved2;
  union {
    int64_t FInt64 = 0;
    uint8_t FBoolean; // the byte as stored: non-zero is true
    int8_t FInt8;
    int16_t FInt16;
    int32_t FInteger;
    double FDouble;
    TDateTime FDateTime;
    TUTCTime FUTCTime;
    TZRDataBytes *FString; // 8-bit text
    TZRDataBytes *FText;   // UTF-16 code units
    TGUID FGUID;
    struct {
      TZRDataBytes *FArray;
      TZRDataType FArrayType;
    };
    TVarRecDynArrayVariantType *FVarArray;
    IZRMem *FRawData;
    IZRData *FZRData;
    struct {
      TZRDataBytes *FUnknown;
      uint8_t FUnknownTypeFlag;
    };
  };

  // The stream payload size; -1 when the value is not written (an unknown value without its character,
  // an unknown type code).
  int64_t GetSize() const;
  // Releases this value and shares the source's (a nested container or block is not duplicated).
  void Copy(const TZRDataValue &ANewValue);
  // Releases what the value refers to and zeroes it; the type stays. A block or nested container is
  // replaced by a new empty one from the pool of the old, so that such a value is never nil.
  void Clear();
  // Releases what the value refers to and zeroes it, leaving it holding nothing (nil for a block or
  // container), ready for a setter or to be dropped; the type stays.
  void Release();

  // Each stores into a value that holds nothing (a new or released one) and sets the type.
  void SetBoolean(bool AValue);
  void SetInt8(int8_t AValue);
  void SetInt16(int16_t AValue);
  void SetInteger(int32_t AValue);
  void SetInt64(int64_t AValue);
  void SetDouble(double AValue);
  void SetDateTime(TDateTime AValue);
  void SetUTCTime(TUTCTime AValue);
  void SetString(std::string_view AValue);   // 8-bit bytes
  void SetText(std::string_view AValue);     // UTF-8, stored as UTF-16
  void SetText(std::u16string_view AValue);
  void SetGUID(const TGUID &AValue);
  void SetInt8Array(const TInt8Array &AValue);
  void SetInt16Array(const TInt16Array &AValue);
  void SetVarArray(const TVarRecDynArray &AValue);
  // A nil block or container stores a new empty one from APool (the default pool when nil).
  void SetRawData(const ZRPtr<IZRMem> &AValue, const ZRPtr<IZRMemPool> &APool = nullptr);
  void SetZRData(const ZRPtr<IZRData> &AValue, const ZRPtr<IZRDataPool> &APool = nullptr);
  void SetUnknown(uint8_t ATypeFlag, const void *AData, int32_t ACount);

  // Views of the stored value (no type check).
  std::string_view StringView() const {
    return FString ? std::string_view(reinterpret_cast<const char *>(FString->Data()), size_t(FString->FLength)) : std::string_view();
  }
  std::u16string_view TextView() const {
    return FText ? std::u16string_view(reinterpret_cast<const char16_t *>(FText->Data()), size_t(FText->FLength / 2))
                 : std::u16string_view();
  }
  std::string_view UnknownView() const {
    return FUnknown ? std::string_view(reinterpret_cast<const char *>(FUnknown->Data()), size_t(FUnknown->FLength))
                    : std::string_view();
  }
};
static_assert(std::is_trivially_copyable_v<TZRDataValue>);

// ---- Item name -------------------------------------------------------------------------------------------

struct TZRDataItemName {
  int32_t FLength;
  TZRDataBytes *FName;              // a name longer than the inline room
  char FStaticName[ZRDataMaxInlineName + 1]; // a name of 1..47 bytes, zero-terminated

  std::string_view View() const {
    return FName ? std::string_view(reinterpret_cast<const char *>(FName->Data()), size_t(FLength))
                 : std::string_view(FStaticName, size_t(FLength));
  }
  std::string GetName() const { return std::string(View()); }
  // Names of 1..47 bytes inline, longer ones in a counted buffer.
  void SetName(std::string_view AName);
  // The same for a name that holds nothing yet (a new item).
  void SetNewName(const char *AName, int32_t ALength) {
    if (ALength > ZRDataMaxInlineName) {
      FName = TZRDataBytes::Create(ALength, AName);
    } else if (ALength > 0) {
      memcpy(FStaticName, AName, static_cast<size_t>(ALength));
      FStaticName[ALength] = '\0';
    }
    FLength = ALength;
  }
  // Shares the source's storage.
  void CopyFrom(const TZRDataItemName &ASource);
  // The empty name.
  void Release();
  // ALength equals the name's length and every byte matches, exactly or with the ASCII letters folded.
  bool IsEqual(const char *AName, int32_t ALength, bool ACaseInsensitive) const {
    if (ALength != FLength) return false;
    if (ALength == 0) return true;
    const char *mine = FName ? reinterpret_cast<const char *>(FName->Data()) : FStaticName;
    if (ACaseInsensitive) return IsEqualFolded(mine, AName, ALength);
    return mine[0] == AName[0] && memcmp(mine, AName, static_cast<size_t>(ALength)) == 0;
  }
  static bool IsEqualFolded(const char *A, const char *B, int32_t ALength);
  // Byte by byte as unsigned values over the whole names; a name that is a leading part of the other sorts
  // first. Negative, 0 or positive.
  static int32_t Compare(const TZRDataItemName &ALeft, const TZRDataItemName &ARight);
};

struct TZRDataItem {
  TZRDataItemName FName;
  TZRDataValue FValue;
};
static_assert(std::is_trivially_copyable_v<TZRDataItem>);

// The 38-character upper-case text of a GUID, as items named by a GUID carry it.
std::string GUIDToAnsiString(const TGUID &AGUID);

// ---- Pools -----------------------------------------------------------------------------------------------

class IZRDataPool : public virtual IZRInterfacePool {
public:
  static constexpr TGUID IID = TGUID::Parse("{8ED6F6D4-42A6-48B6-A0D4-BFBB73F6212A}");
  virtual ZRPtr<IZRData> GetZRData() = 0;
  virtual ZRPtr<IZRMemPool> GetZRMemPool() = 0;
};

class IZRDataPoolFromPool : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{3D1E8DC7-4098-4AA5-B76B-069022E5F47E}");
  virtual ZRPtr<IZRDataPool> GetPool() = 0;
};

class IZRDataPoolPool : public virtual IZRInterfacePool {
public:
  static constexpr TGUID IID = TGUID::Parse("{D1D012FC-B957-4CD1-BAB2-3F4E5FC036E4}");
  virtual ZRPtr<IZRDataPoolFromPool> GetZRDataPool() = 0;
};

// ---- The container interface ---------------------------------------------------------------------------

// Names are 8-bit texts (AnsiString bytes); "Text" values and the UTF-8 overloads are the code base's
// UTF-8 strings, stored as UTF-16. The conversions between the two go through the ANSI code page.
//
// Ordinary operations take no lock: a container that one thread changes must not be used by another
// meanwhile. Reading an unpacked container from several threads is safe as long as no reader reads an
// absent nested container or block by name (ReadZRData, ReadZRMem, GetZRData, GetZRMem create one); a
// packed container may be read by several threads at once (the first one parses it under its lock).
class IZRData : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{C5453168-0AC8-4EA0-9E56-8C1DC6361BB7}");

  // 1. Properties
  virtual ZRPtr<IZRData> GetSelf() = 0;
  virtual ZRPtr<IZRDataPool> GetPool() = 0;
  virtual int32_t GetStreamSize() = 0;
  virtual int32_t GetCount() = 0;
  virtual std::string GetName(int32_t AIndex) = 0;
  virtual std::vector<std::string> GetNames() = 0;
  virtual TZRDataValue *GetValueByName(std::string_view AName) = 0;
  virtual TZRDataValue *GetValue(int32_t AIndex) = 0;
  virtual TZRDataType GetDataTypeByName(std::string_view AName) = 0;
  virtual TZRDataType GetDataType(int32_t AIndex) = 0;
  virtual int32_t GetRawDataSizeByName(std::string_view AName) = 0;
  virtual int32_t GetRawDataSize(int32_t AIndex) = 0;
  virtual TZRDataType GetArrayDataTypeByName(std::string_view AName) = 0;
  virtual TZRDataType GetArrayDataType(int32_t AIndex) = 0;

  // 2. Get<T>At: the reads at an index
  virtual bool GetBooleanAt(int32_t AIndex) = 0;
  virtual int8_t GetInt8At(int32_t AIndex) = 0;
  virtual int16_t GetInt16At(int32_t AIndex) = 0;
  virtual int32_t GetIntegerAt(int32_t AIndex) = 0;
  virtual int64_t GetInt64At(int32_t AIndex) = 0;
  virtual double GetDoubleAt(int32_t AIndex) = 0;
  virtual TDateTime GetDateTimeAt(int32_t AIndex) = 0;
  virtual TUTCTime GetUTCTimeAt(int32_t AIndex) = 0;
  virtual TInt8Array GetInt8ArrayAt(int32_t AIndex) = 0;
  virtual TInt16Array GetInt16ArrayAt(int32_t AIndex) = 0;
  virtual std::string GetStringAt(int32_t AIndex) = 0;
  virtual std::string GetTextAt(int32_t AIndex) = 0;
  virtual TGUID GetGUIDAt(int32_t AIndex) = 0;
  virtual int32_t GetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo) = 0;
  virtual TVarRecDynArray GetVarArrayAt(int32_t AIndex) = 0;
  virtual ZRPtr<IZRData> GetZRDataAt(int32_t AIndex) = 0;
  virtual ZRPtr<IZRMem> GetZRMemAt(int32_t AIndex) = 0;

  // 3. Set<T>At: replace the value at an index, keeping the name
  virtual void SetBooleanAt(int32_t AIndex, bool AValue) = 0;
  virtual void SetInt8At(int32_t AIndex, int8_t AValue) = 0;
  virtual void SetInt16At(int32_t AIndex, int16_t AValue) = 0;
  virtual void SetIntegerAt(int32_t AIndex, int32_t AValue) = 0;
  virtual void SetInt64At(int32_t AIndex, int64_t AValue) = 0;
  virtual void SetDoubleAt(int32_t AIndex, double AValue) = 0;
  virtual void SetDateTimeAt(int32_t AIndex, TDateTime AValue) = 0;
  virtual void SetUTCTimeAt(int32_t AIndex, TUTCTime AValue) = 0;
  virtual void SetInt8ArrayAt(int32_t AIndex, const TInt8Array &AValue) = 0;
  virtual void SetInt16ArrayAt(int32_t AIndex, const TInt16Array &AValue) = 0;
  virtual void SetStringAt(int32_t AIndex, std::string_view AValue) = 0;
  virtual void SetTextAt(int32_t AIndex, std::string_view AValue) = 0;
  virtual void SetGUIDAt(int32_t AIndex, const TGUID &AValue) = 0;
  virtual void SetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) = 0;
  virtual void SetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, const void *AValue) = 0;
  virtual void SetVarArrayAt(int32_t AIndex, const TVarRecDynArray &AValue) = 0;
  virtual void SetZRDataAt(int32_t AIndex, const ZRPtr<IZRData> &AValue) = 0;
  virtual void SetZRMemAt(int32_t AIndex, const ZRPtr<IZRMem> &AValue) = 0;

  // 4. Get<T>: the reads by name with the zero value as default
  virtual bool GetBoolean(std::string_view AName) = 0;
  virtual int8_t GetInt8(std::string_view AName) = 0;
  virtual int16_t GetInt16(std::string_view AName) = 0;
  virtual int32_t GetInteger(std::string_view AName) = 0;
  virtual int64_t GetInt64(std::string_view AName) = 0;
  virtual double GetDouble(std::string_view AName) = 0;
  virtual TDateTime GetDateTime(std::string_view AName) = 0;
  virtual TUTCTime GetUTCTime(std::string_view AName) = 0;
  virtual TInt8Array GetInt8Array(std::string_view AName) = 0;
  virtual TInt16Array GetInt16Array(std::string_view AName) = 0;
  virtual std::string GetString(std::string_view AName) = 0;
  virtual std::string GetText(std::string_view AName) = 0;
  virtual TGUID GetGUID(std::string_view AName) = 0;
  virtual int32_t GetEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo) = 0;
  virtual TVarRecDynArray GetVarArray(std::string_view AName) = 0;
  virtual ZRPtr<IZRData> GetZRData(std::string_view AName) = 0;
  virtual ZRPtr<IZRMem> GetZRMem(std::string_view AName) = 0;

  // 5. Appending unnamed items
  virtual void AddBoolean(bool AValue) = 0;
  virtual void AddBooleans(const std::vector<bool> &AValues) = 0;
  virtual void AddInt8(int8_t AValue) = 0;
  virtual void AddInt16(int16_t AValue) = 0;
  virtual void AddInteger(int32_t AValue) = 0;
  virtual void AddIntegers(const std::vector<int32_t> &AValues) = 0;
  virtual void AddInt64(int64_t AValue) = 0;
  virtual void AddInt64s(const std::vector<int64_t> &AValues) = 0;
  virtual void AddDouble(double AValue) = 0;
  virtual void AddDoubles(const std::vector<double> &AValues) = 0;
  virtual void AddDateTime(TDateTime AValue) = 0;
  virtual void AddUTCTime(TUTCTime AValue) = 0;
  virtual void AddUTCTimes(const std::vector<TUTCTime> &AValues) = 0;
  virtual void AddInt8Array(const TInt8Array &AValue) = 0;
  virtual void AddInt16Array(const TInt16Array &AValue) = 0;
  virtual void AddString(std::string_view AValue) = 0;
  // 8-bit texts as they are.
  virtual void AddStrings(const std::vector<std::string> &AValues) = 0;
  // UTF-8 texts, converted to 8-bit texts in the ANSI code page.
  virtual void AddStringsFromTexts(const std::vector<std::string> &AValues) = 0;
  virtual void AddText(std::string_view AValue) = 0;
  // 8-bit texts in the ANSI code page, converted to UTF-16.
  virtual void AddTextsFromStrings(const std::vector<std::string> &AValues) = 0;
  // UTF-8 texts.
  virtual void AddTexts(const std::vector<std::string> &AValues) = 0;
  virtual void AddGUID(const TGUID &AValue) = 0;
  virtual void AddGUIDs(const std::vector<TGUID> &AValues) = 0;
  virtual void AddEnum(const TZREnumTypeInfo &ATypeInfo, int32_t AValue) = 0;
  virtual void AddEnum(const TZREnumTypeInfo &ATypeInfo, const void *AValue) = 0;
  virtual void AddVarArray(const TVarRecDynArray &AValue) = 0;
  // A negative count raises "TZRData.AddRawData: Count out of bounds (%d)" (WriteRawData likewise).
  virtual void AddRawData(const void *ABuffer, int32_t ACount) = 0;
  virtual ZRPtr<IZRData> AddZRData(const ZRPtr<IZRData> &AValue) = 0;
  virtual ZRPtr<IZRData> AddZRData() = 0;
  virtual void AddZRDatas(const TZRDataDynArray &AValues) = 0;
  virtual void AddZRMem(const ZRPtr<IZRMem> &AValue) = 0;

  // 6. Reading at an index (the plural forms read every item)
  virtual bool ReadBoolean(int32_t AIndex) = 0;
  virtual std::vector<bool> ReadBooleans() = 0;
  virtual int8_t ReadInt8(int32_t AIndex) = 0;
  virtual int16_t ReadInt16(int32_t AIndex) = 0;
  virtual int32_t ReadInteger(int32_t AIndex) = 0;
  virtual std::vector<int32_t> ReadIntegers() = 0;
  virtual int64_t ReadInt64(int32_t AIndex) = 0;
  virtual std::vector<int64_t> ReadInt64s() = 0;
  virtual double ReadDouble(int32_t AIndex) = 0;
  virtual std::vector<double> ReadDoubles() = 0;
  virtual TDateTime ReadDateTime(int32_t AIndex) = 0;
  virtual TUTCTime ReadUTCTime(int32_t AIndex) = 0;
  virtual TInt8Array ReadInt8Array(int32_t AIndex) = 0;
  virtual TInt16Array ReadInt16Array(int32_t AIndex) = 0;
  virtual std::string ReadString(int32_t AIndex) = 0;
  virtual std::vector<std::string> ReadStrings() = 0;
  virtual std::string ReadText(int32_t AIndex) = 0;
  virtual std::vector<std::string> ReadTexts() = 0;
  virtual TGUID ReadGUID(int32_t AIndex) = 0;
  virtual std::vector<TGUID> ReadGUIDs() = 0;
  virtual int32_t ReadEnum(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo) = 0;
  virtual int32_t ReadEnumDef(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) = 0;
  virtual int32_t ReadEnumDef(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) = 0;
  virtual TVarRecDynArray ReadVarArray(int32_t AIndex) = 0;
  virtual int32_t ReadRawData(int32_t AIndex, TStream &AStream) = 0;
  virtual int32_t ReadRawData(int32_t AIndex, void *ABuffer, int32_t ACount) = 0;
  virtual TBytes ReadRawData(int32_t AIndex) = 0;
  virtual ZRPtr<IZRData> ReadZRData(int32_t AIndex) = 0;
  virtual TZRDataDynArray ReadZRDatas() = 0;
  virtual ZRPtr<IZRMem> ReadZRMem(int32_t AIndex) = 0;

  // 7. Reading by name: the default for an absent name; a present item of another type gives the zero
  // value (and a report), not the default
  virtual bool ReadBoolean(std::string_view AName, bool ADefault) = 0;
  virtual int8_t ReadInt8(std::string_view AName, int8_t ADefault) = 0;
  virtual int16_t ReadInt16(std::string_view AName, int16_t ADefault) = 0;
  virtual int32_t ReadInteger(std::string_view AName, int32_t ADefault) = 0;
  virtual int64_t ReadInt64(std::string_view AName, int64_t ADefault) = 0;
  virtual double ReadDouble(std::string_view AName, double ADefault) = 0;
  virtual TDateTime ReadDateTime(std::string_view AName, TDateTime ADefault) = 0;
  virtual TUTCTime ReadUTCTime(std::string_view AName, TUTCTime ADefault) = 0;
  virtual TUTCTime ReadUTCTimeOrNow(std::string_view AName) = 0;
  virtual TInt8Array ReadInt8Array(std::string_view AName, const TInt8Array &ADefault) = 0;
  virtual TInt16Array ReadInt16Array(std::string_view AName, const TInt16Array &ADefault) = 0;
  virtual std::string ReadString(std::string_view AName, std::string_view ADefault) = 0;
  virtual std::string ReadText(std::string_view AName, std::string_view ADefault) = 0;
  virtual TGUID ReadGUID(std::string_view AName) = 0;
  virtual TGUID ReadGUID(std::string_view AName, const TGUID &ADefault) = 0;
  virtual int32_t ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo) = 0;
  virtual int32_t ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) = 0;
  virtual int32_t ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) = 0;
  virtual int32_t ReadEnumDef(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) = 0;
  virtual int32_t ReadEnumDef(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) = 0;
  virtual TVarRecDynArray ReadVarArray(std::string_view AName) = 0;
  virtual int32_t ReadRawData(std::string_view AName, TStream &AStream) = 0;
  virtual int32_t ReadRawData(std::string_view AName, void *ABuffer, int32_t ACount) = 0;
  virtual TBytes ReadRawData(std::string_view AName) = 0;
  // An absent container or block is created, stored under the name and returned.
  virtual ZRPtr<IZRData> ReadZRData(std::string_view AName) = 0;
  virtual ZRPtr<IZRData> ReadZRData(const TGUID &AName) = 0;
  virtual ZRPtr<IZRMem> ReadZRMem(std::string_view AName) = 0;

  // 8. Writing by name: the first item the lookup finds keeps its name and takes the value; else a new item.
  // The value is made first: one that cannot be made (memory, a text beyond 2 GiB) leaves the item as it was.
  // The same holds for Set<T>At, and an add that raises adds nothing.
  virtual void WriteBoolean(std::string_view AName, bool AValue) = 0;
  virtual void WriteInt8(std::string_view AName, int8_t AValue) = 0;
  virtual void WriteInt16(std::string_view AName, int16_t AValue) = 0;
  virtual void WriteInteger(std::string_view AName, int32_t AValue) = 0;
  virtual void WriteInt64(std::string_view AName, int64_t AValue) = 0;
  virtual void WriteDouble(std::string_view AName, double AValue) = 0;
  virtual void WriteDateTime(std::string_view AName, TDateTime AValue) = 0;
  virtual void WriteUTCTime(std::string_view AName, TUTCTime AValue) = 0;
  virtual void WriteInt8Array(std::string_view AName, const TInt8Array &AValue) = 0;
  virtual void WriteInt16Array(std::string_view AName, const TInt16Array &AValue) = 0;
  virtual void WriteString(std::string_view AName, std::string_view AValue) = 0;
  virtual void WriteText(std::string_view AName, std::string_view AValue) = 0;
  virtual void WriteGUID(std::string_view AName, const TGUID &AValue) = 0;
  virtual void WriteEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) = 0;
  virtual void WriteEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *AValue) = 0;
  virtual void WriteVarArray(std::string_view AName, const TVarRecDynArray &AValue) = 0;
  virtual void WriteRawData(std::string_view AName, TStream &AStream) = 0;
  virtual void WriteRawData(std::string_view AName, TStream &AStream, int32_t ACount) = 0;
  virtual void WriteRawData(std::string_view AName, const void *ABuffer, int32_t ACount) = 0;
  virtual void WriteRawData(std::string_view AName, const TBytes &AValue) = 0;
  // Nil removes the item.
  virtual void WriteZRData(std::string_view AName, const ZRPtr<IZRData> &AValue) = 0;
  virtual ZRPtr<IZRData> WriteZRData(std::string_view AName) = 0;
  virtual void WriteZRData(const TGUID &AName, const ZRPtr<IZRData> &AValue) = 0;
  virtual ZRPtr<IZRData> WriteZRData(const TGUID &AName) = 0;
  virtual void WriteZRMem(std::string_view AName, const ZRPtr<IZRMem> &AValue) = 0;
  virtual ZRPtr<IZRMem> WriteZRMem(std::string_view AName) = 0;

  // 9. Set<T>: the Write<T> under other names
  virtual void SetBoolean(std::string_view AName, bool AValue) = 0;
  virtual void SetInt8(std::string_view AName, int8_t AValue) = 0;
  virtual void SetInt16(std::string_view AName, int16_t AValue) = 0;
  virtual void SetInteger(std::string_view AName, int32_t AValue) = 0;
  virtual void SetInt64(std::string_view AName, int64_t AValue) = 0;
  virtual void SetDouble(std::string_view AName, double AValue) = 0;
  virtual void SetDateTime(std::string_view AName, TDateTime AValue) = 0;
  virtual void SetUTCTime(std::string_view AName, TUTCTime AValue) = 0;
  virtual void SetInt8Array(std::string_view AName, const TInt8Array &AValue) = 0;
  virtual void SetInt16Array(std::string_view AName, const TInt16Array &AValue) = 0;
  virtual void SetString(std::string_view AName, std::string_view AValue) = 0;
  virtual void SetText(std::string_view AName, std::string_view AValue) = 0;
  virtual void SetGUID(std::string_view AName, const TGUID &AValue) = 0;
  virtual void SetEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) = 0;
  virtual void SetVarArray(std::string_view AName, const TVarRecDynArray &AValue) = 0;
  virtual void SetZRData(std::string_view AName, const ZRPtr<IZRData> &AValue) = 0;
  virtual void SetZRMem(std::string_view AName, const ZRPtr<IZRMem> &AValue) = 0;

  // 10. Search by value
  virtual int32_t IndexOfGUID(const TGUID &AValue) = 0;
  virtual int32_t IndexOfInt8(int8_t AValue) = 0;
  virtual int32_t IndexOfInt16(int16_t AValue) = 0;
  virtual int32_t IndexOfInteger(int32_t AValue) = 0;
  virtual int32_t IndexOfInt64(int64_t AValue) = 0;
  virtual int32_t IndexOfString(std::string_view AValue) = 0;
  virtual int32_t IndexOfText(std::string_view AValue) = 0;
  virtual bool GUIDExists(const TGUID &AValue) = 0;
  virtual bool Int8Exists(int8_t AValue) = 0;
  virtual bool Int16Exists(int16_t AValue) = 0;
  virtual bool IntegerExists(int32_t AValue) = 0;
  virtual bool Int64Exists(int64_t AValue) = 0;
  virtual bool StringExists(std::string_view AValue) = 0;
  virtual bool TextExists(std::string_view AValue) = 0;

  // 11. Whole-container operations
  virtual bool ContainsTextItems() = 0;
  virtual bool Exists(std::string_view AName) = 0;
  virtual bool Exists(const TGUID &AName) = 0;
  virtual int32_t IndexOf(std::string_view AName) = 0;
  virtual int32_t IndexOf(const TGUID &AName) = 0;
  virtual void Rename(int32_t AIndex, std::string_view ANewName) = 0;
  virtual bool Rename(std::string_view AOldName, std::string_view ANewName) = 0;
  // Both copy apart and take the result over whole: a copy that fails (a tree deeper than 64 levels or one
  // that holds itself, memory) leaves this container as it was.
  virtual void AppendDataFrom(const ZRPtr<IZRData> &AData) = 0;
  virtual void Assign(const ZRPtr<IZRData> &AData) = 0;
  virtual ZRPtr<IZRData> Clone() = 0;
  virtual void Pack() = 0;
  virtual void Clear() = 0;
  virtual void Sort() = 0;
  virtual ZRPtr<IZRData> ExtractData(std::string_view AName) = 0;
  virtual ZRPtr<IZRData> ExtractData(const std::vector<std::string> &ANames) = 0;
  virtual int32_t Remove(std::string_view AName) = 0;
  virtual int32_t Remove(const TGUID &AName) = 0;
  virtual void Delete(int32_t AIndex) = 0;
  virtual bool CompareGUIDList(const std::vector<TGUID> &AGUIDs) = 0;

  // 12. Serialised forms
  // The checksummed file: the stream form, and as the file's last four bytes the Adler-32 of everything
  // before them (bytes between the two are covered and ignored).
  virtual void LoadFromFile(const std::string &AFileName) = 0;
  // The encrypted file: the stream form enciphered with the keystream of a fresh session key and
  // authenticated with HMAC-SHA-1 under it; the session key travels encrypted with the public half of
  // ARSAKey, so reading takes its private half. Every failure to read the form raises EZRDataException
  // "Error loading encrypted file." (a damaged stream form leaves the container empty, any earlier failure
  // leaves it as it was); a file that cannot be read raises the file error.
  virtual void LoadFromEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey) = 0;
  virtual void LoadFromEncryptedStream(TStream &AStream, const TZRCrypKey &ARSAKey) = 0;
  virtual void LoadFromStream(TStream &AStream, bool ALeavePacked = false,
                              const TZRDataLoadFromStreamPackedFilter &APackedFilter = {}, int32_t AFilterLevel = 0) = 0;
  virtual void LoadFromString(const std::string &AStr) = 0;
  virtual void LoadFromBytes(const TBytes &ABytes) = 0;
  // No buffer for a positive count, or no block, raises EArgumentException and leaves the container as it was.
  virtual void LoadFromBuffer(const void *AData, int32_t ACount) = 0;
  virtual void LoadFromZRMem(const ZRPtr<IZRMem> &AMem) = 0;
  virtual void SaveToFile(const std::string &AFileName, bool UseWriteThroughMode = false) = 0;
  // Raises what its parts raise: ERSAException "Error with RSA" for a public key that cannot be used,
  // the stream's or file's write errors.
  virtual void SaveToEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey) = 0;
  virtual void SaveToEncryptedStream(TStream &AStream, const TZRCrypKey &ARSAKey) = 0;
  virtual void SaveToStream(TStream &AStream) = 0;
  virtual std::string SaveToString() = 0;
  virtual TBytes SaveToBytes() = 0;
  virtual ZRPtr<IZRMem> SaveToZRMem() = 0;
  virtual std::string Dump(const std::string &AFileName = "") = 0;
  virtual void Show(const std::string &ADumpFileName = "") = 0;
};

// ---- The container -----------------------------------------------------------------------------------------

class TZRData : public TZRInterfacedPoolObject, public virtual IZRData {
public:
  // A container of APool (the default data pool when nil). Containers come from their pools; use NewZRData.
  // A pool that makes its own containers gives itself as AOwnPool too (APool, as its class).
  explicit TZRData(const ZRPtr<IZRDataPool> &APool, TZRDataPool *AOwnPool = nullptr);
  ZR_INTERFACE_TABLE(TZRInterfacedPoolObject, IZRData)

  // Measures the stream form at the stream's position, closing zero byte included, checking its structure
  // and building nothing; leaves the position after the zero byte. Raises EZRDataException
  // "TZRData.TestLoadFromStreamAndGetSize: Invalid stream format".
  static int32_t TestLoadFromStreamAndGetSize(TStream &AStream);

  // The container behind an interface of this implementation (nil for nil).
  static TZRData *FromInterface(IZRData *AData);
  // The same for a non-nil interface, nil when it is not one of these containers.
  static TZRData *AsContainer(IZRData *AData);

  // Loads a file image held in memory (the checked part of LoadFromFile).
  void LoadFromFileImage(const void *AData, int64_t ASize);

  // Appends an item under AName whatever items already exist (a name may repeat, as in the stream form)
  // and answers its value record, which holds nothing: the caller stores the value with a setter.
  TZRDataValue &AppendItem(std::string_view AName = {});

  // Whether the container holds its stream bytes instead of items.
  bool IsPacked() const { return FPacked.load(std::memory_order_acquire); }
  // The capacity of the item array (for tests and diagnostics).
  int32_t Capacity();

  // --- IZRData ---
  ZRPtr<IZRData> GetSelf() override;
  ZRPtr<IZRDataPool> GetPool() override;
  int32_t GetStreamSize() override;
  int32_t GetCount() override;
  std::string GetName(int32_t AIndex) override;
  std::vector<std::string> GetNames() override;
  TZRDataValue *GetValueByName(std::string_view AName) override;
  TZRDataValue *GetValue(int32_t AIndex) override;
  TZRDataType GetDataTypeByName(std::string_view AName) override;
  TZRDataType GetDataType(int32_t AIndex) override;
  int32_t GetRawDataSizeByName(std::string_view AName) override;
  int32_t GetRawDataSize(int32_t AIndex) override;
  TZRDataType GetArrayDataTypeByName(std::string_view AName) override;
  TZRDataType GetArrayDataType(int32_t AIndex) override;

  bool GetBooleanAt(int32_t AIndex) override { return ReadBoolean(AIndex); }
  int8_t GetInt8At(int32_t AIndex) override { return ReadInt8(AIndex); }
  int16_t GetInt16At(int32_t AIndex) override { return ReadInt16(AIndex); }
  int32_t GetIntegerAt(int32_t AIndex) override { return ReadInteger(AIndex); }
  int64_t GetInt64At(int32_t AIndex) override { return ReadInt64(AIndex); }
  double GetDoubleAt(int32_t AIndex) override { return ReadDouble(AIndex); }
  TDateTime GetDateTimeAt(int32_t AIndex) override { return ReadDateTime(AIndex); }
  TUTCTime GetUTCTimeAt(int32_t AIndex) override { return ReadUTCTime(AIndex); }
  TInt8Array GetInt8ArrayAt(int32_t AIndex) override { return ReadInt8Array(AIndex); }
  TInt16Array GetInt16ArrayAt(int32_t AIndex) override { return ReadInt16Array(AIndex); }
  std::string GetStringAt(int32_t AIndex) override { return ReadString(AIndex); }
  std::string GetTextAt(int32_t AIndex) override { return ReadText(AIndex); }
  TGUID GetGUIDAt(int32_t AIndex) override { return ReadGUID(AIndex); }
  int32_t GetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo) override { return ReadEnum(AIndex, ATypeInfo); }
  TVarRecDynArray GetVarArrayAt(int32_t AIndex) override { return ReadVarArray(AIndex); }
  ZRPtr<IZRData> GetZRDataAt(int32_t AIndex) override { return ReadZRData(AIndex); }
  ZRPtr<IZRMem> GetZRMemAt(int32_t AIndex) override { return ReadZRMem(AIndex); }

  void SetBooleanAt(int32_t AIndex, bool AValue) override;
  void SetInt8At(int32_t AIndex, int8_t AValue) override;
  void SetInt16At(int32_t AIndex, int16_t AValue) override;
  void SetIntegerAt(int32_t AIndex, int32_t AValue) override;
  void SetInt64At(int32_t AIndex, int64_t AValue) override;
  void SetDoubleAt(int32_t AIndex, double AValue) override;
  void SetDateTimeAt(int32_t AIndex, TDateTime AValue) override;
  void SetUTCTimeAt(int32_t AIndex, TUTCTime AValue) override;
  void SetInt8ArrayAt(int32_t AIndex, const TInt8Array &AValue) override;
  void SetInt16ArrayAt(int32_t AIndex, const TInt16Array &AValue) override;
  void SetStringAt(int32_t AIndex, std::string_view AValue) override;
  void SetTextAt(int32_t AIndex, std::string_view AValue) override;
  void SetGUIDAt(int32_t AIndex, const TGUID &AValue) override;
  void SetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) override;
  void SetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, const void *AValue) override;
  void SetVarArrayAt(int32_t AIndex, const TVarRecDynArray &AValue) override;
  void SetZRDataAt(int32_t AIndex, const ZRPtr<IZRData> &AValue) override;
  void SetZRMemAt(int32_t AIndex, const ZRPtr<IZRMem> &AValue) override;

  bool GetBoolean(std::string_view AName) override { return ReadBoolean(AName, false); }
  int8_t GetInt8(std::string_view AName) override { return ReadInt8(AName, 0); }
  int16_t GetInt16(std::string_view AName) override { return ReadInt16(AName, 0); }
  int32_t GetInteger(std::string_view AName) override { return ReadInteger(AName, 0); }
  int64_t GetInt64(std::string_view AName) override { return ReadInt64(AName, 0); }
  double GetDouble(std::string_view AName) override { return ReadDouble(AName, 0); }
  TDateTime GetDateTime(std::string_view AName) override { return ReadDateTime(AName, 0); }
  TUTCTime GetUTCTime(std::string_view AName) override { return ReadUTCTime(AName, 0); }
  TInt8Array GetInt8Array(std::string_view AName) override { return ReadInt8Array(AName, {}); }
  TInt16Array GetInt16Array(std::string_view AName) override { return ReadInt16Array(AName, {}); }
  std::string GetString(std::string_view AName) override { return ReadString(AName, {}); }
  std::string GetText(std::string_view AName) override { return ReadText(AName, {}); }
  TGUID GetGUID(std::string_view AName) override { return ReadGUID(AName); }
  int32_t GetEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo) override;
  TVarRecDynArray GetVarArray(std::string_view AName) override { return ReadVarArray(AName); }
  ZRPtr<IZRData> GetZRData(std::string_view AName) override { return ReadZRData(AName); }
  ZRPtr<IZRMem> GetZRMem(std::string_view AName) override { return ReadZRMem(AName); }

  void AddBoolean(bool AValue) override;
  void AddBooleans(const std::vector<bool> &AValues) override;
  void AddInt8(int8_t AValue) override;
  void AddInt16(int16_t AValue) override;
  void AddInteger(int32_t AValue) override;
  void AddIntegers(const std::vector<int32_t> &AValues) override;
  void AddInt64(int64_t AValue) override;
  void AddInt64s(const std::vector<int64_t> &AValues) override;
  void AddDouble(double AValue) override;
  void AddDoubles(const std::vector<double> &AValues) override;
  void AddDateTime(TDateTime AValue) override;
  void AddUTCTime(TUTCTime AValue) override;
  void AddUTCTimes(const std::vector<TUTCTime> &AValues) override;
  void AddInt8Array(const TInt8Array &AValue) override;
  void AddInt16Array(const TInt16Array &AValue) override;
  void AddString(std::string_view AValue) override;
  void AddStrings(const std::vector<std::string> &AValues) override;
  void AddStringsFromTexts(const std::vector<std::string> &AValues) override;
  void AddText(std::string_view AValue) override;
  void AddTextsFromStrings(const std::vector<std::string> &AValues) override;
  void AddTexts(const std::vector<std::string> &AValues) override;
  void AddGUID(const TGUID &AValue) override;
  void AddGUIDs(const std::vector<TGUID> &AValues) override;
  void AddEnum(const TZREnumTypeInfo &ATypeInfo, int32_t AValue) override;
  void AddEnum(const TZREnumTypeInfo &ATypeInfo, const void *AValue) override;
  void AddVarArray(const TVarRecDynArray &AValue) override;
  void AddRawData(const void *ABuffer, int32_t ACount) override;
  ZRPtr<IZRData> AddZRData(const ZRPtr<IZRData> &AValue) override;
  ZRPtr<IZRData> AddZRData() override;
  void AddZRDatas(const TZRDataDynArray &AValues) override;
  void AddZRMem(const ZRPtr<IZRMem> &AValue) override;

  bool ReadBoolean(int32_t AIndex) override;
  std::vector<bool> ReadBooleans() override;
  int8_t ReadInt8(int32_t AIndex) override;
  int16_t ReadInt16(int32_t AIndex) override;
  int32_t ReadInteger(int32_t AIndex) override;
  std::vector<int32_t> ReadIntegers() override;
  int64_t ReadInt64(int32_t AIndex) override;
  std::vector<int64_t> ReadInt64s() override;
  double ReadDouble(int32_t AIndex) override;
  std::vector<double> ReadDoubles() override;
  TDateTime ReadDateTime(int32_t AIndex) override;
  TUTCTime ReadUTCTime(int32_t AIndex) override;
  TInt8Array ReadInt8Array(int32_t AIndex) override;
  TInt16Array ReadInt16Array(int32_t AIndex) override;
  std::string ReadString(int32_t AIndex) override;
  std::vector<std::string> ReadStrings() override;
  std::string ReadText(int32_t AIndex) override;
  std::vector<std::string> ReadTexts() override;
  TGUID ReadGUID(int32_t AIndex) override;
  std::vector<TGUID> ReadGUIDs() override;
  int32_t ReadEnum(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo) override;
  int32_t ReadEnumDef(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) override;
  int32_t ReadEnumDef(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) override;
  TVarRecDynArray ReadVarArray(int32_t AIndex) override;
  int32_t ReadRawData(int32_t AIndex, TStream &AStream) override;
  int32_t ReadRawData(int32_t AIndex, void *ABuffer, int32_t ACount) override;
  TBytes ReadRawData(int32_t AIndex) override;
  ZRPtr<IZRData> ReadZRData(int32_t AIndex) override;
  TZRDataDynArray ReadZRDatas() override;
  ZRPtr<IZRMem> ReadZRMem(int32_t AIndex) override;

  bool ReadBoolean(std::string_view AName, bool ADefault) override;
  int8_t ReadInt8(std::string_view AName, int8_t ADefault) override;
  int16_t ReadInt16(std::string_view AName, int16_t ADefault) override;
  int32_t ReadInteger(std::string_view AName, int32_t ADefault) override;
  int64_t ReadInt64(std::string_view AName, int64_t ADefault) override;
  double ReadDouble(std::string_view AName, double ADefault) override;
  TDateTime ReadDateTime(std::string_view AName, TDateTime ADefault) override;
  TUTCTime ReadUTCTime(std::string_view AName, TUTCTime ADefault) override;
  TUTCTime ReadUTCTimeOrNow(std::string_view AName) override;
  TInt8Array ReadInt8Array(std::string_view AName, const TInt8Array &ADefault) override;
  TInt16Array ReadInt16Array(std::string_view AName, const TInt16Array &ADefault) override;
  std::string ReadString(std::string_view AName, std::string_view ADefault) override;
  std::string ReadText(std::string_view AName, std::string_view ADefault) override;
  TGUID ReadGUID(std::string_view AName) override;
  TGUID ReadGUID(std::string_view AName, const TGUID &ADefault) override;
  int32_t ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo) override;
  int32_t ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) override;
  int32_t ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) override;
  int32_t ReadEnumDef(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) override;
  int32_t ReadEnumDef(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) override;
  TVarRecDynArray ReadVarArray(std::string_view AName) override;
  int32_t ReadRawData(std::string_view AName, TStream &AStream) override;
  int32_t ReadRawData(std::string_view AName, void *ABuffer, int32_t ACount) override;
  TBytes ReadRawData(std::string_view AName) override;
  ZRPtr<IZRData> ReadZRData(std::string_view AName) override;
  ZRPtr<IZRData> ReadZRData(const TGUID &AName) override;
  ZRPtr<IZRMem> ReadZRMem(std::string_view AName) override;

  void WriteBoolean(std::string_view AName, bool AValue) override;
  void WriteInt8(std::string_view AName, int8_t AValue) override;
  void WriteInt16(std::string_view AName, int16_t AValue) override;
  void WriteInteger(std::string_view AName, int32_t AValue) override;
  void WriteInt64(std::string_view AName, int64_t AValue) override;
  void WriteDouble(std::string_view AName, double AValue) override;
  void WriteDateTime(std::string_view AName, TDateTime AValue) override;
  void WriteUTCTime(std::string_view AName, TUTCTime AValue) override;
  void WriteInt8Array(std::string_view AName, const TInt8Array &AValue) override;
  void WriteInt16Array(std::string_view AName, const TInt16Array &AValue) override;
  void WriteString(std::string_view AName, std::string_view AValue) override;
  void WriteText(std::string_view AName, std::string_view AValue) override;
  void WriteGUID(std::string_view AName, const TGUID &AValue) override;
  void WriteEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) override;
  void WriteEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *AValue) override;
  void WriteVarArray(std::string_view AName, const TVarRecDynArray &AValue) override;
  void WriteRawData(std::string_view AName, TStream &AStream) override;
  void WriteRawData(std::string_view AName, TStream &AStream, int32_t ACount) override;
  void WriteRawData(std::string_view AName, const void *ABuffer, int32_t ACount) override;
  void WriteRawData(std::string_view AName, const TBytes &AValue) override;
  void WriteZRData(std::string_view AName, const ZRPtr<IZRData> &AValue) override;
  ZRPtr<IZRData> WriteZRData(std::string_view AName) override;
  void WriteZRData(const TGUID &AName, const ZRPtr<IZRData> &AValue) override;
  ZRPtr<IZRData> WriteZRData(const TGUID &AName) override;
  void WriteZRMem(std::string_view AName, const ZRPtr<IZRMem> &AValue) override;
  ZRPtr<IZRMem> WriteZRMem(std::string_view AName) override;

  void SetBoolean(std::string_view AName, bool AValue) override { WriteBoolean(AName, AValue); }
  void SetInt8(std::string_view AName, int8_t AValue) override { WriteInt8(AName, AValue); }
  void SetInt16(std::string_view AName, int16_t AValue) override { WriteInt16(AName, AValue); }
  void SetInteger(std::string_view AName, int32_t AValue) override { WriteInteger(AName, AValue); }
  void SetInt64(std::string_view AName, int64_t AValue) override { WriteInt64(AName, AValue); }
  void SetDouble(std::string_view AName, double AValue) override { WriteDouble(AName, AValue); }
  void SetDateTime(std::string_view AName, TDateTime AValue) override { WriteDateTime(AName, AValue); }
  void SetUTCTime(std::string_view AName, TUTCTime AValue) override { WriteUTCTime(AName, AValue); }
  void SetInt8Array(std::string_view AName, const TInt8Array &AValue) override { WriteInt8Array(AName, AValue); }
  void SetInt16Array(std::string_view AName, const TInt16Array &AValue) override { WriteInt16Array(AName, AValue); }
  void SetString(std::string_view AName, std::string_view AValue) override { WriteString(AName, AValue); }
  void SetText(std::string_view AName, std::string_view AValue) override { WriteText(AName, AValue); }
  void SetGUID(std::string_view AName, const TGUID &AValue) override { WriteGUID(AName, AValue); }
  void SetEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) override {
    WriteEnum(AName, ATypeInfo, AValue);
  }
  void SetVarArray(std::string_view AName, const TVarRecDynArray &AValue) override { WriteVarArray(AName, AValue); }
  void SetZRData(std::string_view AName, const ZRPtr<IZRData> &AValue) override { WriteZRData(AName, AValue); }
  void SetZRMem(std::string_view AName, const ZRPtr<IZRMem> &AValue) override { WriteZRMem(AName, AValue); }

  int32_t IndexOfGUID(const TGUID &AValue) override;
  int32_t IndexOfInt8(int8_t AValue) override;
  int32_t IndexOfInt16(int16_t AValue) override;
  int32_t IndexOfInteger(int32_t AValue) override;
  int32_t IndexOfInt64(int64_t AValue) override;
  int32_t IndexOfString(std::string_view AValue) override;
  int32_t IndexOfText(std::string_view AValue) override;
  bool GUIDExists(const TGUID &AValue) override { return IndexOfGUID(AValue) >= 0; }
  bool Int8Exists(int8_t AValue) override { return IndexOfInt8(AValue) >= 0; }
  bool Int16Exists(int16_t AValue) override { return IndexOfInt16(AValue) >= 0; }
  bool IntegerExists(int32_t AValue) override { return IndexOfInteger(AValue) >= 0; }
  bool Int64Exists(int64_t AValue) override { return IndexOfInt64(AValue) >= 0; }
  bool StringExists(std::string_view AValue) override { return IndexOfString(AValue) >= 0; }
  bool TextExists(std::string_view AValue) override { return IndexOfText(AValue) >= 0; }

  bool ContainsTextItems() override;
  bool Exists(std::string_view AName) override { return IndexOf(AName) >= 0; }
  bool Exists(const TGUID &AName) override { return IndexOf(AName) >= 0; }
  int32_t IndexOf(std::string_view AName) override;
  int32_t IndexOf(const TGUID &AName) override;
  void Rename(int32_t AIndex, std::string_view ANewName) override;
  bool Rename(std::string_view AOldName, std::string_view ANewName) override;
  void AppendDataFrom(const ZRPtr<IZRData> &AData) override;
  void Assign(const ZRPtr<IZRData> &AData) override;
  ZRPtr<IZRData> Clone() override;
  void Pack() override;
  void Clear() override;
  void Sort() override;
  ZRPtr<IZRData> ExtractData(std::string_view AName) override;
  ZRPtr<IZRData> ExtractData(const std::vector<std::string> &ANames) override;
  int32_t Remove(std::string_view AName) override;
  int32_t Remove(const TGUID &AName) override;
  void Delete(int32_t AIndex) override;
  bool CompareGUIDList(const std::vector<TGUID> &AGUIDs) override;

  void LoadFromFile(const std::string &AFileName) override;
  void LoadFromEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey) override;
  void LoadFromEncryptedStream(TStream &AStream, const TZRCrypKey &ARSAKey) override;
  void LoadFromStream(TStream &AStream, bool ALeavePacked = false, const TZRDataLoadFromStreamPackedFilter &APackedFilter = {},
                      int32_t AFilterLevel = 0) override;
  void LoadFromString(const std::string &AStr) override;
  void LoadFromBytes(const TBytes &ABytes) override;
  void LoadFromBuffer(const void *AData, int32_t ACount) override;
  void LoadFromZRMem(const ZRPtr<IZRMem> &AMem) override;
  void SaveToFile(const std::string &AFileName, bool UseWriteThroughMode = false) override;
  void SaveToEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey) override;
  void SaveToEncryptedStream(TStream &AStream, const TZRCrypKey &ARSAKey) override;
  void SaveToStream(TStream &AStream) override;
  std::string SaveToString() override;
  TBytes SaveToBytes() override;
  ZRPtr<IZRMem> SaveToZRMem() override;
  std::string Dump(const std::string &AFileName = "") override;
  void Show(const std::string &ADumpFileName = "") override;

  // The release hook: the container goes back to its pool empty, without items or packed bytes.
  void ClearPoolObject() override;

  // The recursive lock that guards the packed bytes.
  void Lock();
  void Unlock();

protected:
  ~TZRData() override;

private:
  friend class TZRDataPool;

  // Parses the packed bytes into items when the container is packed (the fast path is one acquire load).
  void EnsureUnpacked() {
    if (FPacked.load(std::memory_order_acquire)) Unpack();
  }
  void Unpack();
  void DropPackedBytes();
  // Empties the container; the item array stays when the pool keeps arrays of its size.
  void ClearKeepingItemArray();

  // Item array, without unpacking (callers unpack first).
  void SetCapacityRaw(int32_t ACapacity);
  void SetCountRaw(int32_t ACount);
  void GrowRaw();
  TZRDataValue &AppendItemRaw();
  TZRDataValue &AppendItemRaw(std::string_view AName);
  void DeleteRaw(int32_t AIndex);
  int32_t IndexOfNameRaw(const char *AName, int32_t ALength) const;

  void CheckIndex(int32_t AIndex, const char *ARoutine);
  // True when the types match; otherwise reports the mismatch (logged, or raised while the debug option
  // ExceptOnTypeDifference is on) and answers false.
  static bool CheckDataType(uint8_t AType, TZRDataType AExpected, const char *ARoutine);
  TZRDataValue &ValueAt(int32_t AIndex, const char *ARoutine);
  // Store a value made apart: the first item the name lookup finds (or a new item under AName), the item at
  // AIndex, or a new unnamed item takes over AValue's references (AValue is left empty) and only then lets
  // its old value go, so that a value that cannot be made or an item that cannot be added leaves the
  // container as it was.
  void StoreByName(std::string_view AName, TZRDataValue &AValue);
  void StoreAt(int32_t AIndex, const char *ARoutine, TZRDataValue &AValue);
  void StoreNew(TZRDataValue &AValue, std::string_view AName = {});
  // Appends the values that AMake makes for each of AValues with one count change, once all of them exist.
  template <class TValues, class TMake> void AddList(const TValues &AValues, TMake &&AMake);
  // Takes over AWork's items whole; AWork keeps this container's former ones, to be released with it.
  void TakeItemsOf(TZRData &AWork);

  ZRPtr<IZRData> NewSiblingData();
  ZRPtr<IZRMem> NewSiblingMem(int32_t ASize = 0);
  ZRPtr<IZRMemPool> SiblingMemPool();
  // A new container of this container's pool, held by AKeep.
  TZRData *NewSiblingObject(ZRPtr<IZRData> &AKeep);

  std::string ReadStringValue(const TZRDataValue &AValue, const char *ARoutine);
  std::string ReadTextValue(const TZRDataValue &AValue, const char *ARoutine);
  TBytes RawBytesOf(const TZRDataValue &AValue);
  // Copies ASource's items, duplicating nested containers; ALevel is ASource's depth in the tree being
  // copied.
  void AssignFrom(TZRData &ASource, int32_t ALevel, const char *ARoutine);
  // Raises for a walk that goes deeper than the stream form can hold.
  static void CheckCopyLevel(int32_t ALevel, const char *ARoutine);
  bool ContainsTextItemsAt(int32_t ALevel);
  void QuickSort(int32_t L, int32_t R);

  // Stream form (ZRDataStream.cpp).
  template <class R> void LoadFromReader(R &AReader, bool ALeavePacked, const TZRDataLoadFromStreamPackedFilter &AFilter,
                                         int32_t AFilterLevel, int32_t ALevel);
  template <class R> void ParseItems(R &AReader, bool ALeavePacked, const TZRDataLoadFromStreamPackedFilter &AFilter,
                                     int32_t AFilterLevel, int32_t ALevel);
  template <class R> void ReadPacked(R &AReader, int32_t ALevel);
  void LoadFromMemory(const uint8_t *AData, int64_t ASize);
  // The size of the stream form in 64 bits; with ACheckNames a name that the stream form cannot hold
  // raises. Raises for trees deeper than the nesting limit and for sizes beyond 2 GiB.
  int64_t MeasureForSave(int32_t ALevel, bool ACheckNames, const char *ARoutine);
  // Appends the stream form (the packed bytes as they are, for a packed container).
  void WriteStreamForm(TZRDataWriter &AWriter, int32_t ALevel);
  // Sizes the writer from the measured size (and AExtra bytes more) and writes the whole stream form into it.
  void SaveToWriter(TZRDataWriter &AWriter, int64_t AExtra, const char *ARoutine);
  // The stream form in an array with room for AExtra more bytes.
  TBytes SaveToBytesWithRoom(int64_t AExtra, const char *ARoutine);
  // The whole encrypted form (ZRDataEncrypted.cpp).
  TBytes SaveToEncryptedBytes(const TZRCrypKey &ARSAKey);

  std::mutex FLock;
  std::atomic<DWORD> FLockThreadID{0};
  int32_t FLockCounter = 0;
  // The heap of the container's storage and, while packed, the block of its stream form.
  TZRHeapMem FByteStream;
  // Published with release after the items are complete, read with acquire on the fast path.
  std::atomic<bool> FPacked{false};
  // The container levels the packed bytes hold (1 when nothing is nested in them).
  int32_t FPackedLevels = 0;
  bool FPacking = false;
  TZRDataItem *FList = nullptr;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
  // The pool as its interface and as its class (the reference is held by the pooled-object base).
  IZRDataPool *FDataPool = nullptr;
  TZRDataPool *FOwnPool = nullptr;
  // The next container whose release waits on this thread (see ReleaseNested).
  TZRData *FNextDeferredRelease = nullptr;

  // Lets go of a nested container's reference. Releasing the last reference of a container releases its
  // items, so a long chain of containers would release recursively; past a few levels the release waits in a
  // list of this thread and the outermost release runs it, so the stack stays flat.
  static void ReleaseNested(IZRData *AData);
  friend struct TZRDataValue;
};

// ---- Pool classes ------------------------------------------------------------------------------------------

class TZRDataPool : public TZRTypedPool<TZRData, IZRDataPool> {
public:
  // The containers' memory blocks come from a block pool of their own on the same heap.
  TZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity);
  // A pool whose containers keep their item arrays of up to AKeptItems items when they come back empty,
  // for a caller that parses a stream of trees of one shape (the codec's samples): once warm, parsing
  // such a tree takes no heap calls for the arrays. The default pools keep nothing.
  TZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity, int32_t AKeptItems);

  // The most recently released container, or a new one of this pool.
  ZRPtr<IZRData> GetZRData() override;
  ZRPtr<IZRMemPool> GetZRMemPool() override { return FZRMemPool; }

  // The process-wide pool on the default heap (4,096 idle containers), made on first use.
  static ZRPtr<IZRDataPool> GetDefaultPool();

protected:
  ~TZRDataPool() override;

private:
  // A container makes its new containers through NewObject.
  friend class TZRData;

  ZRPtr<IZRMemPool> FZRMemPool;
  const int32_t FKeptItems = 0;
};

// A pooled holder of one data pool, by default on a private heap of its own.
class TZRDataPoolFromPool : public TZRInterfacedPoolObject, public virtual IZRDataPoolFromPool {
public:
  TZRDataPoolFromPool(const ZRPtr<IZRInterfacePool> &APool, const ZRPtr<IZRDataPool> &AZRDataPool);
  ZR_INTERFACE_TABLE(TZRInterfacedPoolObject, IZRDataPoolFromPool)
  ZRPtr<IZRDataPool> GetPool() override { return FZRDataPool; }

protected:
  ~TZRDataPoolFromPool() override;

private:
  ZRPtr<IZRDataPool> FZRDataPool;
};

class TZRDataPoolPool : public TZRTypedPool<TZRDataPoolFromPool, IZRDataPoolPool> {
public:
  using TZRTypedPool::TZRTypedPool;

  ZRPtr<IZRDataPoolFromPool> GetZRDataPool() override;
  // The process-wide holder pool on the default heap (1,024 idle holders), made on first use.
  static ZRPtr<IZRDataPoolPool> GetDefaultPool();

protected:
  ~TZRDataPoolPool() override = default;
};

constexpr int32_t ZRDataDefaultPoolCapacity = 4096;
constexpr int32_t ZRDataPrivateHeapSize = 16777216;
constexpr int32_t ZRDataPrivatePoolCapacity = 2048;
constexpr int32_t ZRDataDefaultPoolPoolCapacity = 1024;

// ---- Factories ---------------------------------------------------------------------------------------------

ZRPtr<IZRDataPool> CreateZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity);
// A pool whose idle containers keep item arrays of up to AKeptItems items (see TZRDataPool).
ZRPtr<IZRDataPool> CreateZRDataPoolKeepingItems(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity, int32_t AKeptItems);
ZRPtr<IZRData> NewZRData();
// The names readers ask containers for, for the tool that writes the fuzzing dictionaries: while a watch is
// set, every look-up of an item by name (every read, Exists and IndexOf by name, on any container and thread)
// calls it with the name first. Nil: no watch. The watch must not raise, and must not use containers.
using TZRDataNameWatch = void (*)(std::string_view AName);
void SetZRDataNameWatch(TZRDataNameWatch AWatch);
// From APool, or from the default data pool when nil.
ZRPtr<IZRData> NewZRDataFromPool(const ZRPtr<IZRDataPool> &APool);
// A new container from APool (the default pool when nil) loaded from the stream's position.
ZRPtr<IZRData> CreateZRDataFromStream(TStream &AStream, const ZRPtr<IZRDataPool> &APool = nullptr,
                                      bool ALeavePacked = false, const TZRDataLoadFromStreamPackedFilter &APackedFilter = {});
// A new container loaded from a checksummed file; a failure goes to the caller.
ZRPtr<IZRData> NewZRDataFromFile(const std::string &AFileName);
// A new container loaded from an encrypted file with the private half of ARSAKey; a failure goes to the
// caller.
ZRPtr<IZRData> NewZRDataFromEncryptedFile(const std::string &AFileName, const TZRCrypKey &ARSAKey);
