// The stream form of a container: the parser (eager, or leaving chosen nested containers packed), the
// measuring walk, the writer, Pack, and the byte, string and memory-block forms that wrap the stream form.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"
#include "runtime/data/ZRDataReaders.h"

using namespace zrdata_detail;

namespace zrdata_detail {
void Raise(const char *AMessage) { throw EZRDataException(AMessage); }
} // namespace zrdata_detail

// ---- Writers --------------------------------------------------------------------------------------------

// A growing output buffer. Lengths are patched by offset, so the buffer may move as it grows; it is sized
// once from the measured size and grows only when the tree changed between measuring and writing (a
// packed container that another thread unpacked meanwhile writes its items, whose form may differ).
class TZRDataWriter {
public:
  virtual ~TZRDataWriter() = default;
  void Need(int64_t ACount) {
    if (FCapacity - FLength < ACount) Grow(std::max(FLength + ACount, std::min<int64_t>(FCapacity * 2, INT32_MAX)));
  }
  void Put(const void *AData, int64_t ACount) {
    Need(ACount);
    if (ACount > 0) memcpy(FData + FLength, AData, static_cast<size_t>(ACount));
    FLength += ACount;
  }
  void PutByte(uint8_t AByte) {
    Need(1);
    FData[FLength++] = AByte;
  }
  void Put32(int32_t AValue) { Put(&AValue, 4); }
  void Put32At(int64_t APosition, int32_t AValue) { memcpy(FData + APosition, &AValue, 4); }
  int64_t Length() const { return FLength; }
  uint8_t *Data() const { return FData; }
  void Advance(int64_t ACount) { FLength += ACount; }

protected:
  virtual void Grow(int64_t ACapacity) = 0;
  uint8_t *FData = nullptr;
  int64_t FLength = 0;
  int64_t FCapacity = 0;
};

namespace {

[[noreturn]] void RaiseSave(const char *ARoutine, const std::string &AText) {
  throw EZRDataException(std::string(ARoutine) + ": " + AText);
}

void CheckStreamSize(int64_t ASize, const char *ARoutine) {
  if (ASize > INT32_MAX) RaiseSave(ARoutine, "Stream form larger than 2 GiB");
}

template <class C> class TContainerWriter : public TZRDataWriter {
public:
  explicit TContainerWriter(C &AContainer) : FContainer(AContainer) {}
  void Finish() { FContainer.resize(static_cast<size_t>(FLength)); }

protected:
  void Grow(int64_t ACapacity) override {
    CheckStreamSize(ACapacity, "TZRData.SaveToStream");
    FContainer.resize(static_cast<size_t>(ACapacity));
    FData = reinterpret_cast<uint8_t *>(FContainer.data());
    FCapacity = ACapacity;
  }

private:
  C &FContainer;
};

class THeapMemWriter : public TZRDataWriter {
public:
  explicit THeapMemWriter(const ZRPtr<IZRHeap> &AHeap) : FMem(AHeap) {}
  TZRHeapMem Finish() {
    FMem.Realloc(static_cast<int32_t>(FLength));
    return std::move(FMem);
  }

protected:
  void Grow(int64_t ACapacity) override {
    CheckStreamSize(ACapacity, "TZRData.SaveToStream");
    FMem.Realloc(static_cast<int32_t>(ACapacity));
    FData = static_cast<uint8_t *>(FMem.FPtr);
    FCapacity = ACapacity;
  }

private:
  TZRHeapMem FMem;
};

class TZRMemWriter : public TZRDataWriter {
public:
  explicit TZRMemWriter(ZRPtr<IZRMem> AMem) : FMem(std::move(AMem)) {}
  ZRPtr<IZRMem> Finish() {
    FMem->SetSize(static_cast<int32_t>(FLength));
    return FMem;
  }

protected:
  void Grow(int64_t ACapacity) override {
    CheckStreamSize(ACapacity, "TZRData.SaveToZRMem");
    FMem->SetSize(static_cast<int32_t>(ACapacity));
    FData = static_cast<uint8_t *>(FMem->GetMemory());
    FCapacity = ACapacity;
  }

private:
  ZRPtr<IZRMem> FMem;
};

class TLockGuard {
public:
  explicit TLockGuard(TZRData &AData) : FData(AData) { FData.Lock(); }
  ~TLockGuard() { FData.Unlock(); }

private:
  TZRData &FData;
};

// Where a memory stream keeps its bytes, so the parser can read them in place.
struct TMemoryView {
  const uint8_t *Data = nullptr;
  int64_t Size = 0;
  bool Valid = false;
};

TMemoryView MemoryOf(TStream &AStream) {
  if (auto *s = dynamic_cast<TZRStaticBufferStream *>(&AStream))
    return {static_cast<const uint8_t *>(s->Memory()), s->Size(), true};
  if (auto *s = dynamic_cast<TMemoryStream *>(&AStream))
    return {static_cast<const uint8_t *>(s->Memory()), s->GetSize(), true};
  if (auto *s = dynamic_cast<TZRByteStream *>(&AStream)) return {s->Bytes().Data(), s->Bytes().Length(), true};
  if (auto *s = dynamic_cast<TZRStringStream *>(&AStream))
    return {reinterpret_cast<const uint8_t *>(s->DataString().data()), static_cast<int64_t>(s->DataString().size()), true};
  if (auto *s = dynamic_cast<TZRHeapMemoryStream *>(&AStream))
    return {static_cast<const uint8_t *>(s->HeapMem().FPtr), s->HeapMem().FSize, true};
  return {};
}

// Whether the filter entry selects a nested item of this name: "?" selects any, and otherwise the name
// must be a leading part of the entry (an empty name is a leading part of every entry). Entry and name are
// compared as zero-terminated texts over at most the name's length: the comparison ends equal at a zero
// byte that both hold, and the end of the entry reads as a zero byte.
bool FilterSelects(const std::string &AEntry, const uint8_t *AName, size_t ALength) {
  if (AEntry == "?") return true;
  for (size_t i = 0; i < ALength; ++i) {
    const uint8_t e = i < AEntry.size() ? static_cast<uint8_t>(AEntry[i]) : 0;
    if (e != AName[i]) return false;
    if (e == 0) return true;
  }
  return true;
}

const TZRDataLoadFromStreamPackedFilter kNoFilter;

// The items that the stream form at the reader's position holds on its own level (each header read, each
// payload skipped), without moving the reader; -1 when the headers do not lead to the closing zero byte or
// name more items than a container takes. The parser then checks everything as it reads.
int32_t CountItemsAhead(TSpanReader AReader) {
  int32_t count = 0;
  for (;;) {
    uint8_t tc, n;
    int32_t length;
    if (!AReader.ReadByte(tc)) return -1;
    if (tc == 0) return count;
    if (!AReader.ReadByte(n) || !AReader.Skip(n) || !AReader.ReadValue(length) || !AReader.Skip(length)) return -1;
    if (++count > ZRDataMaxCount) return -1;
  }
}

} // namespace

// ---- Reading --------------------------------------------------------------------------------------------

template <class R>
void TZRData::LoadFromReader(R &AReader, bool ALeavePacked, const TZRDataLoadFromStreamPackedFilter &AFilter,
                             int32_t AFilterLevel, int32_t ALevel) {
  ClearKeepingItemArray();
  try {
    if (ALeavePacked && static_cast<int64_t>(AFilter.size()) == AFilterLevel) {
      ReadPacked(AReader, ALevel);
      return;
    }
    ParseItems(AReader, ALeavePacked, AFilter, AFilterLevel, ALevel);
  } catch (...) {
    // Never partly filled: a failed load leaves the container empty.
    Clear();
    throw;
  }
}

template <class R> void TZRData::ReadPacked(R &AReader, int32_t ALevel) {
  const int64_t start = AReader.Position();
  // The nesting limit counts the levels above this container too, so that a tree that reads packed also
  // reads when it is unpacked or parsed at once.
  int32_t levels = 0;
  const int64_t size = MeasureStream(AReader, ZRDataMaxNestingLevels - ALevel + 1, &levels);
  if (size > INT32_MAX) Raise(kTestFormatError);
  AReader.SetPosition(start);
  TLockGuard guard(*this);
  FByteStream.Alloc(static_cast<int32_t>(size));
  if (!AReader.Read(FByteStream.FPtr, size)) {
    FByteStream.FreeMem();
    Raise(kTestFormatError);
  }
  FPackedLevels = levels;
  FPacked.store(true, std::memory_order_release);
}

template <class R>
void TZRData::ParseItems(R &AReader, bool ALeavePacked, const TZRDataLoadFromStreamPackedFilter &AFilter,
                         int32_t AFilterLevel, int32_t ALevel) {
  uint8_t scratch[256];
  // A stream in memory gives its item count ahead, and the item array takes it at once, as a list add
  // does: a long list is not moved from array to growing array, nor a short one given room it never uses.
  if constexpr (std::is_same_v<R, TSpanReader>) {
    const int32_t count = CountItemsAhead(AReader);
    if (count > FCapacity) SetCapacityRaw(count);
  }
  for (;;) {
    uint8_t tc, n;
    if (!AReader.ReadByte(tc)) Raise(kLoadFormatError);
    if (tc == 0) return;
    if (!AReader.ReadByte(n)) Raise(kLoadFormatError);
    const uint8_t *name = AReader.Take(n, scratch);
    int32_t length;
    if (!name || !AReader.ReadValue(length) || length < 0 || length > AReader.Left()) Raise(kLoadFormatError);

    const TZRDataType type = ZRDataTypeOfChar(tc);
    const int64_t payloadEnd = AReader.Position() + length;
    // The value is read apart and the item added once it is complete: a stream or pool of the caller's,
    // called on the way, may change this container (and move its item array) meanwhile.
    TNewValue made;
    TZRDataValue &v = made.Get();
    const int32_t fixed = ZRDataFixedSize(type);
    if (fixed > 0) {
      if (length != fixed || !AReader.Read(&v.FInt64, fixed)) Raise(kLoadFormatError);
      v.FType = type;
    } else {
      switch (type) {
      case dtString:
        v.FString = TZRDataBytes::Create(length);
        v.FType = dtString;
        if (!AReader.Read(v.FString ? v.FString->Data() : nullptr, length)) Raise(kLoadFormatError);
        break;
      case dtText:
        if (length % 2 != 0) Raise(kLoadFormatError);
        v.FText = TZRDataBytes::Create(length);
        v.FType = dtText;
        if (!AReader.Read(v.FText ? v.FText->Data() : nullptr, length)) Raise(kLoadFormatError);
        break;
      case dtArray: {
        uint8_t element;
        if (length < 1 || !AReader.ReadByte(element)) Raise(kLoadFormatError);
        if (element == '1' || element == '2') {
          if (element == '2' && (length - 1) % 2 != 0) Raise(kLoadFormatError);
          v.FArray = TZRDataBytes::Create(length - 1);
          v.FArrayType = element == '1' ? dtInt8 : dtInt16;
          v.FType = dtArray;
          if (!AReader.Read(v.FArray ? v.FArray->Data() : nullptr, length - 1)) Raise(kLoadFormatError);
        } else {
          // An array of a type this program does not know is kept whole, to be written back unchanged.
          v.FUnknown = TZRDataBytes::Create(length);
          v.FUnknownTypeFlag = '*';
          v.FType = dtUnknown;
          v.FUnknown->Data()[0] = element;
          if (!AReader.Read(v.FUnknown->Data() + 1, length - 1)) Raise(kLoadFormatError);
        }
        break;
      }
      case dtVarArray: {
        auto *record = new TVarRecDynArrayVariantType;
        v.FVarArray = record;
        v.FType = dtVarArray;
        record->FVarRecs = LoadVarArray(AReader, false);
        break;
      }
      case dtRawData: {
        // The payload starts with a stream form that the writer always leaves empty; it is checked and
        // skipped, and only the bytes after it are kept.
        const int64_t lead = MeasureStream(AReader, ZRDataMaxNestingLevels);
        if (lead > length) Raise(kLoadFormatError);
        const int32_t rest = static_cast<int32_t>(length - lead);
        v.SetRawData(NewSiblingMem(rest));
        if (!AReader.Read(v.FRawData->GetMemory(), rest)) Raise(kLoadFormatError);
        break;
      }
      case dtZRData: {
        if (ALevel >= ZRDataMaxNestingLevels) Raise(kLoadFormatError);
        ZRPtr<IZRData> keep;
        TZRData *child = NewSiblingObject(keep);
        // The value takes the reference over (a failure below releases it with the value).
        v.FZRData = keep.Detach();
        v.FType = dtZRData;
        // A level that names no entry of the filter (a caller's negative one too) selects nothing.
        const bool selected = ALeavePacked && AFilterLevel >= 0 &&
                              AFilterLevel < static_cast<int64_t>(AFilter.size()) &&
                              FilterSelects(AFilter[static_cast<size_t>(AFilterLevel)], name, n);
        if (selected) child->LoadFromReader(AReader, true, AFilter, AFilterLevel + 1, ALevel + 1);
        else child->LoadFromReader(AReader, false, kNoFilter, 0, ALevel + 1);
        break;
      }
      default:
        v.FUnknown = TZRDataBytes::Create(length);
        v.FUnknownTypeFlag = tc;
        v.FType = dtUnknown;
        if (!AReader.Read(v.FUnknown ? v.FUnknown->Data() : nullptr, length)) Raise(kLoadFormatError);
        break;
      }
      if (AReader.Position() != payloadEnd) Raise(kLoadFormatError);
    }
    StoreNew(v, std::string_view(reinterpret_cast<const char *>(name), n));
  }
}

void TZRData::LoadFromMemory(const uint8_t *AData, int64_t ASize) {
  TSpanReader reader(AData, ASize);
  LoadFromReader(reader, false, kNoFilter, 0, 1);
}

void TZRData::LoadFromStream(TStream &AStream, bool ALeavePacked, const TZRDataLoadFromStreamPackedFilter &APackedFilter,
                             int32_t AFilterLevel) {
  const TMemoryView view = MemoryOf(AStream);
  if (!view.Valid) {
    TStreamReader reader(AStream);
    LoadFromReader(reader, ALeavePacked, APackedFilter, AFilterLevel, 1);
    return;
  }
  TSpanReader reader(view.Data, view.Size, AStream.GetPosition());
  try {
    LoadFromReader(reader, ALeavePacked, APackedFilter, AFilterLevel, 1);
  } catch (...) {
    AStream.Seek(std::min(reader.Position(), view.Size), soFromBeginning);
    throw;
  }
  AStream.Seek(reader.Position(), soFromBeginning);
}

int32_t TZRData::TestLoadFromStreamAndGetSize(TStream &AStream) {
  const TMemoryView view = MemoryOf(AStream);
  int64_t size;
  if (view.Valid) {
    TSpanReader reader(view.Data, view.Size, AStream.GetPosition());
    size = MeasureStream(reader, ZRDataMaxNestingLevels);
    AStream.Seek(reader.Position(), soFromBeginning);
  } else {
    TStreamReader reader(AStream);
    size = MeasureStream(reader, ZRDataMaxNestingLevels);
  }
  if (size > INT32_MAX) Raise(kTestFormatError);
  return static_cast<int32_t>(size);
}

// ---- Writing --------------------------------------------------------------------------------------------

int64_t TZRData::MeasureForSave(int32_t ALevel, bool ACheckNames, const char *ARoutine) {
  if (ALevel > ZRDataMaxNestingLevels) RaiseSave(ARoutine, "Nesting deeper than 64 levels");
  if (FPacked.load(std::memory_order_acquire)) {
    TLockGuard guard(*this);
    if (FPacked.load(std::memory_order_relaxed)) {
      // Packed bytes keep the levels they hold: stored deeper than they were read, they could pass the limit.
      if (ALevel - 1 + FPackedLevels > ZRDataMaxNestingLevels) RaiseSave(ARoutine, "Nesting deeper than 64 levels");
      return FByteStream.FSize;
    }
  }
  int64_t total = 1;
  for (int32_t i = 0; i < FCount; ++i) {
    const TZRDataItem &item = FList[i];
    const int64_t size = item.FValue.FType == dtZRData
                             ? FromInterface(item.FValue.FZRData)->MeasureForSave(ALevel + 1, ACheckNames, ARoutine)
                             : item.FValue.GetSize();
    if (size < 0) continue;
    if (ACheckNames && item.FName.FLength > ZRDataMaxStreamName)
      RaiseSave(ARoutine, "Item name longer than 255 bytes (" + std::to_string(item.FName.FLength) + ")");
    total += 6 + int64_t(item.FName.FLength) + size;
    CheckStreamSize(total, ARoutine);
  }
  return total;
}

void TZRData::WriteStreamForm(TZRDataWriter &W, int32_t ALevel) {
  const char *routine = "TZRData.SaveToStream";
  if (ALevel > ZRDataMaxNestingLevels) RaiseSave(routine, "Nesting deeper than 64 levels");
  if (FPacked.load(std::memory_order_acquire)) {
    TLockGuard guard(*this);
    if (FPacked.load(std::memory_order_relaxed)) {
      if (ALevel - 1 + FPackedLevels > ZRDataMaxNestingLevels) RaiseSave(routine, "Nesting deeper than 64 levels");
      W.Put(FByteStream.FPtr, FByteStream.FSize);
      return;
    }
  }
  for (int32_t i = 0; i < FCount; ++i) {
    const TZRDataItem &item = FList[i];
    const TZRDataValue &v = item.FValue;
    uint8_t tc;
    if (v.FType == dtUnknown) tc = v.FUnknownTypeFlag;
    else tc = static_cast<uint8_t>(ZRDataTypeChar(v.FType));
    if (tc == 0) continue; // not written: an unknown value without its character, an unknown type code
    const std::string_view name = item.FName.View();
    if (name.size() > static_cast<size_t>(ZRDataMaxStreamName))
      RaiseSave(routine, "Item name longer than 255 bytes (" + std::to_string(name.size()) + ")");
    W.Need(6 + static_cast<int64_t>(name.size()));
    W.PutByte(tc);
    W.PutByte(static_cast<uint8_t>(name.size()));
    W.Put(name.data(), static_cast<int64_t>(name.size()));

    const int32_t fixed = ZRDataFixedSize(v.FType);
    if (fixed > 0) {
      W.Put32(fixed);
      W.Put(&v.FInt64, fixed);
      continue;
    }
    const int64_t lengthAt = W.Length();
    W.Put32(0);
    switch (v.FType) {
    case dtString: W.Put(v.StringView().data(), TZRDataBytes::Length(v.FString)); break;
    case dtText: W.Put(v.FText ? v.FText->Data() : nullptr, TZRDataBytes::Length(v.FText)); break;
    case dtArray:
      W.PutByte(v.FArrayType == dtInt16 ? '2' : v.FArrayType == dtInt8 ? '1' : static_cast<uint8_t>(ZRDataTypeChar(v.FArrayType)));
      W.Put(v.FArray ? v.FArray->Data() : nullptr, TZRDataBytes::Length(v.FArray));
      break;
    case dtVarArray: {
      if (!v.FVarArray) {
        const uint8_t empty[12] = {};
        W.Put(empty, 12);
        break;
      }
      const int64_t size = v.FVarArray->GetSize();
      CheckStreamSize(size, routine);
      W.Need(size);
      v.FVarArray->SaveToBuffer(W.Data() + W.Length());
      W.Advance(size);
      break;
    }
    case dtRawData:
      W.PutByte(0);
      W.Put(v.FRawData->GetMemory(), v.FRawData->GetSize());
      break;
    case dtZRData: FromInterface(v.FZRData)->WriteStreamForm(W, ALevel + 1); break;
    default: W.Put(v.FUnknown ? v.FUnknown->Data() : nullptr, TZRDataBytes::Length(v.FUnknown)); break;
    }
    const int64_t length = W.Length() - (lengthAt + 4);
    CheckStreamSize(length, routine);
    W.Put32At(lengthAt, static_cast<int32_t>(length));
  }
  W.PutByte(0);
  CheckStreamSize(W.Length(), routine);
}

void TZRData::SaveToWriter(TZRDataWriter &AWriter, int64_t AExtra, const char *ARoutine) {
  AWriter.Need(MeasureForSave(1, true, ARoutine) + AExtra);
  WriteStreamForm(AWriter, 1);
}

int32_t TZRData::GetStreamSize() { return static_cast<int32_t>(MeasureForSave(1, false, "TZRData.GetStreamSize")); }

void TZRData::SaveToStream(TStream &AStream) {
  if (FPacked.load(std::memory_order_acquire)) {
    TLockGuard guard(*this);
    if (FPacked.load(std::memory_order_relaxed)) {
      AStream.WriteBuffer(FByteStream.FPtr, FByteStream.FSize);
      return;
    }
  }
  // The whole form is built first, so a tree that cannot be written leaves the stream untouched.
  THeapMemWriter writer(FByteStream.FHeap);
  SaveToWriter(writer, 0, "TZRData.SaveToStream");
  TZRHeapMem bytes = writer.Finish();
  AStream.WriteBuffer(bytes.FPtr, bytes.FSize);
}

TBytes TZRData::SaveToBytesWithRoom(int64_t AExtra, const char *ARoutine) {
  TBytes bytes;
  TContainerWriter<TBytes> writer(bytes);
  SaveToWriter(writer, AExtra, ARoutine);
  writer.Finish();
  return bytes;
}

TBytes TZRData::SaveToBytes() { return SaveToBytesWithRoom(0, "TZRData.SaveToBytes"); }

std::string TZRData::SaveToString() {
  std::string text;
  TContainerWriter<std::string> writer(text);
  SaveToWriter(writer, 0, "TZRData.SaveToString");
  writer.Finish();
  return text;
}

ZRPtr<IZRMem> TZRData::SaveToZRMem() {
  TZRMemWriter writer(NewSiblingMem());
  SaveToWriter(writer, 0, "TZRData.SaveToZRMem");
  return writer.Finish();
}

void TZRData::Pack() {
  if (FPacked.load(std::memory_order_acquire)) return;
  TLockGuard guard(*this);
  if (FPacked.load(std::memory_order_relaxed)) return;
  THeapMemWriter writer(FByteStream.FHeap);
  SaveToWriter(writer, 0, "TZRData.Pack");
  TZRHeapMem bytes = writer.Finish();
  // The levels the bytes hold, so that a tree this container is stored in later is still checked whole.
  int32_t levels = 0;
  TSpanReader measure(static_cast<const uint8_t *>(bytes.FPtr), bytes.FSize);
  MeasureStream(measure, ZRDataMaxNestingLevels, &levels);
  FPacking = true;
  struct TPackingReset {
    bool &Flag;
    ~TPackingReset() { Flag = false; }
  } reset{FPacking};
  SetCountRaw(0);
  SetCapacityRaw(0);
  FByteStream = std::move(bytes);
  FPackedLevels = levels;
  FPacked.store(true, std::memory_order_release);
}

// ---- Byte, string, memory-block and buffer forms ----------------------------------------------------------

void TZRData::LoadFromBytes(const TBytes &ABytes) { LoadFromMemory(ABytes.data(), static_cast<int64_t>(ABytes.size())); }

void TZRData::LoadFromString(const std::string &AStr) {
  LoadFromMemory(reinterpret_cast<const uint8_t *>(AStr.data()), static_cast<int64_t>(AStr.size()));
}

void TZRData::LoadFromBuffer(const void *AData, int32_t ACount) {
  if (!AData && ACount > 0) throw EArgumentException("TZRData.LoadFromBuffer: no buffer given");
  LoadFromMemory(static_cast<const uint8_t *>(AData), ACount > 0 ? ACount : 0);
}

void TZRData::LoadFromZRMem(const ZRPtr<IZRMem> &AMem) {
  if (!AMem) throw EArgumentException("TZRData.LoadFromZRMem: no block given");
  // The block stays referenced while it is parsed (it may be an item of this very container).
  ZRPtr<IZRMem> mem = AMem;
  LoadFromMemory(static_cast<const uint8_t *>(mem->GetMemory()), mem->GetSize());
}

ZRPtr<IZRData> CreateZRDataFromStream(TStream &AStream, const ZRPtr<IZRDataPool> &APool, bool ALeavePacked,
                                      const TZRDataLoadFromStreamPackedFilter &APackedFilter) {
  ZRPtr<IZRData> data = NewZRDataFromPool(APool);
  data->LoadFromStream(AStream, ALeavePacked, APackedFilter, 0);
  return data;
}
