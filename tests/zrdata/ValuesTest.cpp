// Every value a caller passes, at and beside its bounds: indexes, byte counts, buffer counts, filter levels,
// times and floating-point values, enumeration ordinals, type codes, name lengths and pool capacities. Each
// row gives the result, or a clear error that leaves the container as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include "tests/zrdata/ZRDataTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace values_test {
using namespace zrdata_test;

namespace {

// Three items of each shape the index operations meet: a block, a typed array and a nested container.
ZRPtr<IZRData> ThreeItems() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteRawData("r", B({1, 2, 3}));
  d->WriteInt8Array("a", TInt8Array{-1});
  d->WriteZRData("c")->AddInteger(1);
  return d;
}

TEST(ZRDataValues, IndexesOutsideTheItemsRaiseAndChangeNothing) {
  using TIndexed = std::function<void(IZRData &, int32_t)>;
  const TZREnumTypeInfo info{"TSign", otSByte, -1, 1, {"minus", "zero", "plus"}};
  uint8_t buffer[4];
  TPlainStream sink{TBytes()};
  const struct {
    const char *Routine;
    TIndexed Call;
  } calls[] = {
      {"TZRData.GetName", [](IZRData &d, int32_t i) { d.GetName(i); }},
      {"TZRData.GetValue", [](IZRData &d, int32_t i) { d.GetValue(i); }},
      {"TZRData.GetDataType", [](IZRData &d, int32_t i) { d.GetDataType(i); }},
      {"TZRData.GetRawDataSize", [](IZRData &d, int32_t i) { d.GetRawDataSize(i); }},
      {"TZRData.GetArrayDataType", [](IZRData &d, int32_t i) { d.GetArrayDataType(i); }},
      {"TZRData.ReadBoolean", [](IZRData &d, int32_t i) { d.ReadBoolean(i); }},
      {"TZRData.ReadInt8", [](IZRData &d, int32_t i) { d.ReadInt8(i); }},
      {"TZRData.ReadInt16", [](IZRData &d, int32_t i) { d.ReadInt16(i); }},
      {"TZRData.ReadInteger", [](IZRData &d, int32_t i) { d.ReadInteger(i); }},
      {"TZRData.ReadInt64", [](IZRData &d, int32_t i) { d.ReadInt64(i); }},
      {"TZRData.ReadDouble", [](IZRData &d, int32_t i) { d.ReadDouble(i); }},
      {"TZRData.ReadDateTime", [](IZRData &d, int32_t i) { d.ReadDateTime(i); }},
      {"TZRData.ReadUTCTime", [](IZRData &d, int32_t i) { d.ReadUTCTime(i); }},
      {"TZRData.ReadInt8Array", [](IZRData &d, int32_t i) { d.ReadInt8Array(i); }},
      {"TZRData.ReadInt16Array", [](IZRData &d, int32_t i) { d.ReadInt16Array(i); }},
      {"TZRData.ReadString", [](IZRData &d, int32_t i) { d.ReadString(i); }},
      {"TZRData.ReadText", [](IZRData &d, int32_t i) { d.ReadText(i); }},
      {"TZRData.ReadGUID", [](IZRData &d, int32_t i) { d.ReadGUID(i); }},
      {"TZRData.ReadEnum", [&](IZRData &d, int32_t i) { d.ReadEnum(i, info); }},
      {"TZRData.ReadVarArray", [](IZRData &d, int32_t i) { d.ReadVarArray(i); }},
      {"TZRData.ReadRawData", [](IZRData &d, int32_t i) { d.ReadRawData(i); }},
      {"TZRData.ReadRawData", [&](IZRData &d, int32_t i) { d.ReadRawData(i, buffer, 4); }},
      {"TZRData.ReadRawData", [&](IZRData &d, int32_t i) { d.ReadRawData(i, sink); }},
      {"TZRData.ReadZRData", [](IZRData &d, int32_t i) { d.ReadZRData(i); }},
      {"TZRData.ReadZRMem", [](IZRData &d, int32_t i) { d.ReadZRMem(i); }},
      {"TZRData.SetBooleanAt", [](IZRData &d, int32_t i) { d.SetBooleanAt(i, true); }},
      {"TZRData.SetInt8At", [](IZRData &d, int32_t i) { d.SetInt8At(i, 1); }},
      {"TZRData.SetInt16At", [](IZRData &d, int32_t i) { d.SetInt16At(i, 1); }},
      {"TZRData.SetIntegerAt", [](IZRData &d, int32_t i) { d.SetIntegerAt(i, 1); }},
      {"TZRData.SetInt64At", [](IZRData &d, int32_t i) { d.SetInt64At(i, 1); }},
      {"TZRData.SetDoubleAt", [](IZRData &d, int32_t i) { d.SetDoubleAt(i, 1); }},
      {"TZRData.SetDateTimeAt", [](IZRData &d, int32_t i) { d.SetDateTimeAt(i, 1); }},
      {"TZRData.SetUTCTimeAt", [](IZRData &d, int32_t i) { d.SetUTCTimeAt(i, 1); }},
      {"TZRData.SetInt8ArrayAt", [](IZRData &d, int32_t i) { d.SetInt8ArrayAt(i, TInt8Array{1}); }},
      {"TZRData.SetInt16ArrayAt", [](IZRData &d, int32_t i) { d.SetInt16ArrayAt(i, TInt16Array{1}); }},
      {"TZRData.SetStringAt", [](IZRData &d, int32_t i) { d.SetStringAt(i, "s"); }},
      {"TZRData.SetTextAt", [](IZRData &d, int32_t i) { d.SetTextAt(i, "t"); }},
      {"TZRData.SetGUIDAt", [](IZRData &d, int32_t i) { d.SetGUIDAt(i, TGUID{}); }},
      {"TZRData.SetStringAt", [&](IZRData &d, int32_t i) { d.SetEnumAt(i, info, 0); }},
      {"TZRData.SetVarArrayAt", [](IZRData &d, int32_t i) { d.SetVarArrayAt(i, {TVarRec(1)}); }},
      {"TZRData.SetZRDataAt", [](IZRData &d, int32_t i) { d.SetZRDataAt(i, nullptr); }},
      {"TZRData.SetZRMemAt", [](IZRData &d, int32_t i) { d.SetZRMemAt(i, nullptr); }},
      {"TZRData.Rename", [](IZRData &d, int32_t i) { d.Rename(i, "x"); }},
      {"TZRData.Delete", [](IZRData &d, int32_t i) { d.Delete(i); }},
  };
  TDebugLog quiet; // the valid rows meet items of other types
  for (const auto &c : calls) {
    for (const int32_t index : {INT32_MIN, -1, 0, 2, 3, INT32_MAX}) {
      const std::string row = std::string(c.Routine) + " at " + std::to_string(index);
      ZRPtr<IZRData> d = ThreeItems();
      const TBytes before = d->SaveToBytes();
      const std::string error = DataError([&] { c.Call(*d, index); });
      if (index >= 0 && index < 3) {
        EXPECT_EQ(error, "") << row;
      } else {
        EXPECT_EQ(error, c.Routine + std::string(": List index out of bounds (") + std::to_string(index) + ")") << row;
        EXPECT_EQ(d->SaveToBytes(), before) << row;
      }
    }
  }
}

// A block pool that notes the largest block asked of it, and a data pool whose containers take their blocks
// from it.
class TNotingMemPool : public TZRMemPool {
public:
  using TZRMemPool::TZRMemPool;
  ZRPtr<IZRMem> GetZRMem(int32_t ASize) override {
    Largest = std::max(Largest, ASize);
    return TZRMemPool::GetZRMem(ASize);
  }
  int32_t Largest = 0;
};

class TNotingDataPool : public TZRTypedPool<TZRData, IZRDataPool> {
public:
  TNotingDataPool() : TZRTypedPool(GetDefaultZRHeap(), 4), Mem(new TNotingMemPool(GetDefaultZRHeap(), 4)) {}
  ZRPtr<IZRData> GetZRData() override { return ZRPtr<IZRData>(NewObject()); }
  ZRPtr<IZRMemPool> GetZRMemPool() override { return ZRPtr<IZRMemPool>(Mem); }
  void Shutdown() override {
    TZRTypedPool::Shutdown();
    Mem->Shutdown();
  }
  TNotingMemPool *Mem;
  ZRPtr<IZRMemPool> MemRef{Mem};
};

TEST(ZRDataValues, ByteAndBufferCounts) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // Counts of bytes to store: negative ones are refused by name.
  for (const int32_t count : {INT32_MIN, -1, 0, 1, 4}) {
    const std::string row = std::to_string(count);
    const std::string refused = count < 0 ? ": Count out of bounds (" + row + ")" : "";
    ZRPtr<IZRData> d = NewZRData();
    EXPECT_EQ(DataError([&] { d->AddRawData(bytes, count); }), count < 0 ? "TZRData.AddRawData" + refused : "") << row;
    EXPECT_EQ(DataError([&] { d->WriteRawData("b", bytes, count); }), count < 0 ? "TZRData.WriteRawData" + refused : "") << row;
    TPlainStream in(TBytes(bytes, bytes + 4));
    EXPECT_EQ(DataError([&] { d->WriteRawData("s", in, count); }), count < 0 ? "TZRData.WriteRawData" + refused : "") << row;
    if (count < 0) {
      EXPECT_EQ(d->GetCount(), 0) << row;
      continue;
    }
    EXPECT_EQ(d->ReadRawData(0), TBytes(bytes, bytes + count)) << row;
    EXPECT_EQ(d->ReadRawData("b"), TBytes(bytes, bytes + count)) << row;
    EXPECT_EQ(d->ReadRawData("s"), TBytes(bytes, bytes + count)) << row;
  }
  // A stream holding fewer bytes than asked for gives what it holds, and no larger block is asked for.
  auto *noting = new TNotingDataPool;
  ZRPtr<IZRDataPool> pool(noting);
  for (const int32_t count : {3, INT32_MAX}) {
    ZRPtr<IZRData> n = pool->GetZRData();
    TPlainStream two(B({6, 7, 8}));
    two.SetPosition(1);
    n->WriteRawData("s", two, count);
    EXPECT_EQ(n->ReadRawData("s"), B({7, 8})) << count;
    EXPECT_EQ(noting->Mem->Largest, 2) << count;
  }
  pool->Shutdown();
  ZRPtr<IZRData> d = NewZRData();

  // Counts of bytes to read out of a block of 4: at most the block, never below 0.
  d->WriteRawData("b", bytes, 4);
  for (const int32_t count : {INT32_MIN, -1, 0, 1, 3, 4, 5, INT32_MAX}) {
    uint8_t out[4] = {};
    const int32_t expected = std::clamp(count, 0, 4);
    EXPECT_EQ(d->ReadRawData("b", out, count), expected) << count;
    EXPECT_EQ(TBytes(out, out + expected), TBytes(bytes, bytes + expected)) << count;
  }

  // Counts of a caller's buffer holding a stream form: only the whole form loads.
  const TBytes form = Stream({Item('I', "n", Le32(5))});
  const int32_t size = static_cast<int32_t>(form.size());
  for (const int32_t count : {INT32_MIN, -1, 0, 1, size - 1, size}) {
    ZRPtr<IZRData> e = NewZRData();
    e->WriteInteger("old", 1);
    const std::string error = DataError([&] { e->LoadFromBuffer(form.data(), count); });
    if (count == size) {
      EXPECT_EQ(error, "") << count;
      EXPECT_EQ(e->ReadInteger("n", 0), 5) << count;
    } else {
      EXPECT_EQ(error, "TZRData.LoadFromStream: Invalid stream format") << count;
      EXPECT_EQ(e->GetCount(), 0) << count;
    }
  }
}

TEST(ZRDataValues, FilterLevels) {
  // A filter of one entry: level 0 follows it into the nested containers, level 1 (its length) leaves
  // the whole container packed, and a level that names no entry leaves nothing packed.
  const TBytes sample = Stream({Item('@', "a", Stream({Item('I', "n", Le32(1))})), Item('I', "m", Le32(2))});
  const ZRPtr<IZRData> eager = Parse(sample);
  for (const int32_t level : {INT32_MIN, -1, 0, 1, 2, INT32_MAX}) {
    TMemoryStream ms;
    ms.WriteBuffer(sample.data(), static_cast<int64_t>(sample.size()));
    ms.SetPosition(0);
    ZRPtr<IZRData> d = NewZRData();
    d->LoadFromStream(ms, true, {"?"}, level);
    EXPECT_EQ(ms.GetPosition(), static_cast<int64_t>(sample.size())) << level;
    auto *data = TZRData::FromInterface(d.Get());
    EXPECT_EQ(data->IsPacked(), level == 1) << level;
    if (level != 1) {
      EXPECT_EQ(TZRData::FromInterface(d->GetValue(0)->FZRData)->IsPacked(), level == 0) << level;
    }
    EXPECT_EQ(TreeDifference(*d, *eager), "") << level;
  }
}

TEST(ZRDataValues, TimesAndFloatingPointValuesKeepEveryBit) {
  for (const TUTCTime t : {std::numeric_limits<int64_t>::min(), int64_t(-1), int64_t(0), int64_t(1),
                           std::numeric_limits<int64_t>::max()}) {
    ZRPtr<IZRData> d = NewZRData();
    d->WriteUTCTime("t", t);
    d->AddUTCTimes({t});
    ZRPtr<IZRData> back = Parse(d->SaveToBytes());
    EXPECT_EQ(back->ReadUTCTime("t", 5), t);
    EXPECT_EQ(back->ReadUTCTimeOrNow("t"), t);
    EXPECT_EQ(back->ReadUTCTime(1), t);
  }
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -0.0,
                           DBL_MAX, DBL_TRUE_MIN, -DBL_MIN};
  for (const double v : values) {
    ZRPtr<IZRData> d = NewZRData();
    d->WriteDouble("f", v);
    d->WriteDateTime("d", v);
    d->AddDoubles({v});
    ZRPtr<IZRData> back = Parse(d->SaveToBytes());
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    EXPECT_EQ(bits(back->ReadDouble("f", 1)), bits(v)) << v;
    EXPECT_EQ(bits(back->ReadDateTime("d", 1)), bits(v)) << v;
    EXPECT_EQ(bits(back->ReadDoubles()[2]), bits(v)) << v;
  }
}

TEST(ZRDataValues, EnumerationOrdinalsAreCutToTheirSizeAndMappedByRange) {
  // A one-byte signed enumeration from -1 to 1.
  const TZREnumTypeInfo info{"TSign", otSByte, -1, 1, {"minus", "zero", "plus"}};
  const struct {
    int32_t Ordinal;
    const char *Stored;
    int32_t Read;
  } rows[] = {
      {INT32_MIN, "zero", 0}, // the low byte is 0
      {-2, "", -1},           // below the range
      {-1, "minus", -1},      // the first value reads as -1 too, as the "no value" reading does
      {0, "zero", 0},
      {1, "plus", 1},
      {2, "", -1}, // one past the last
      {127, "", -1},
      {255, "minus", -1}, // the byte 0xFF is -1
      {256, "zero", 0},
      {257, "plus", 1},
      {INT32_MAX, "minus", -1},
  };
  for (const auto &r : rows) {
    ZRPtr<IZRData> d = NewZRData();
    d->WriteEnum("e", info, r.Ordinal);
    d->AddEnum(info, r.Ordinal);
    EXPECT_EQ(d->ReadString("e", "x"), r.Stored) << r.Ordinal;
    EXPECT_EQ(d->ReadString(1), r.Stored) << r.Ordinal;
    EXPECT_EQ(d->ReadEnum("e", info), r.Read) << r.Ordinal;
    EXPECT_EQ(d->ReadEnumDef("e", info, 1), r.Read < 0 ? 1 : r.Read) << r.Ordinal;
    const int8_t asByte = static_cast<int8_t>(r.Ordinal);
    d->SetEnumAt(1, info, &asByte);
    EXPECT_EQ(d->ReadString(1), r.Stored) << r.Ordinal << " (untyped)";
  }
}

TEST(ZRDataValues, TypeCodesBesideTheSixteen) {
  for (int code = 0; code < 256; ++code) {
    const auto type = static_cast<TZRDataType>(code);
    EXPECT_EQ(std::string(ZRDataTypeName(static_cast<uint8_t>(code))).empty(), code > 15) << code;
    EXPECT_EQ(ZRDataTypeChar(type) == 0, code > 14) << code;
    const int32_t fixed = ZRDataFixedSize(type);
    EXPECT_EQ(fixed > 0, code <= 7 || code == 10) << code;
    // Every stream character maps to a type, and the fifteen map back to theirs.
    const TZRDataType ofChar = ZRDataTypeOfChar(static_cast<uint8_t>(code));
    if (ofChar != dtUnknown) {
      EXPECT_EQ(ZRDataTypeChar(ofChar), static_cast<char>(code)) << code;
    }
  }
  // A value record holding a code beside the sixteen is not written and releases nothing.
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("kept", 1);
  for (const uint8_t code : {16, 17, 128, 255}) {
    TZRDataValue &v = TZRData::FromInterface(d.Get())->AppendItem("odd");
    v.FType = static_cast<TZRDataType>(code);
    EXPECT_EQ(v.GetSize(), -1) << int(code);
  }
  EXPECT_EQ(d->SaveToBytes(), Stream({Item('I', "kept", Le32(1))}));
  EXPECT_EQ(d->GetStreamSize(), 15);
  EXPECT_EQ(TreeDifference(*d->Clone(), *d), "");
  d->Clear();
}

TEST(ZRDataValues, NameLengths) {
  // Inline names end at 47 bytes, written ones at 255.
  for (const size_t length : {size_t(0), size_t(1), size_t(47), size_t(48), size_t(255), size_t(256)}) {
    const std::string name(length, 'n');
    ZRPtr<IZRData> d = NewZRData();
    d->WriteInteger(name, 1);
    d->Rename(0, name);
    TZRData::FromInterface(d.Get())->AppendItem(name).SetInteger(2);
    EXPECT_EQ(d->GetName(1), name) << length;
    EXPECT_EQ(d->IndexOf(name), 0) << length;
    const std::string error = DataError([&] { d->SaveToBytes(); });
    if (length <= 255) {
      EXPECT_EQ(error, "") << length;
      EXPECT_EQ(Parse(d->SaveToBytes())->GetNames(), (std::vector<std::string>{name, name})) << length;
    } else {
      EXPECT_EQ(error, "TZRData.SaveToBytes: Item name longer than 255 bytes (256)") << length;
    }
  }
}

TEST(ZRDataValues, PoolCapacities) {
  for (const int32_t capacity : {INT32_MIN, -1, 0, 1, 3, INT32_MAX}) {
    ZRPtr<IZRDataPool> pool = CreateZRDataPool(GetDefaultZRHeap(), capacity);
    {
      ZRPtr<IZRData> a = pool->GetZRData(), b = pool->GetZRData(), c = pool->GetZRData();
    }
    EXPECT_EQ(dynamic_cast<TZRInterfacePool *>(pool.Get())->IdleCount(), std::clamp(capacity, 0, 3)) << capacity;
    pool->Shutdown();
  }
  // Item arrays kept by idle containers: up to the count given, none for a count of 0 or below.
  for (const int32_t kept : {INT32_MIN, -1, 0, 1, 4, INT32_MAX}) {
    ZRPtr<IZRDataPool> pool = CreateZRDataPoolKeepingItems(GetDefaultZRHeap(), 2, kept);
    ZRPtr<IZRData> d = pool->GetZRData();
    for (int i = 0; i < 4; ++i) d->AddInteger(i); // an array of 4 items
    d = nullptr;
    d = pool->GetZRData();
    EXPECT_EQ(TZRData::FromInterface(d.Get())->Capacity(), kept >= 4 ? 4 : 0) << kept;
    EXPECT_EQ(d->GetCount(), 0) << kept;
    d = nullptr;
    pool->Shutdown();
  }
}

} // namespace

} // namespace values_test
