// Nil where a caller hands the container an object or a buffer, and a block or nested container emptied
// through its value record: a nil has its documented meaning (an empty block or container, a removal,
// nothing) or is refused before anything changes, and a block or container item is never nil.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/zrdata/ZRDataTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace nil_test {
using namespace zrdata_test;

namespace {

// The item "raw" (a block of 3 bytes), the item "c" (a container holding one integer) and an integer.
ZRPtr<IZRData> Fixture() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteRawData("raw", B({1, 2, 3}));
  d->WriteZRData("c")->AddInteger(7);
  d->WriteInteger("i", 5);
  return d;
}

// The container as its stream bytes.
TBytes Saved(IZRData &AData) {
  TPlainStream s{TBytes()};
  AData.SaveToStream(s);
  return s.Bytes();
}

// A block or container item emptied through its value record holds an empty block or container, and
// every read of it answers as for an empty one.
TEST(ZRDataNil, AClearedBlockOrContainerItemIsEmptyNotNil) {
  for (const char *name : {"raw", "c"}) {
    SCOPED_TRACE(name);
    ZRPtr<IZRData> d = Fixture();
    const int32_t i = d->IndexOf(name);
    const TZRDataType type = d->GetDataType(i);
    d->GetValue(i)->Clear();
    EXPECT_EQ(d->GetDataType(i), type);
    if (type == dtRawData) {
      EXPECT_EQ(d->GetRawDataSize(i), 0);
      EXPECT_EQ(d->GetRawDataSizeByName(name), 0);
      EXPECT_TRUE(d->ReadRawData(i).empty());
      EXPECT_TRUE(d->ReadRawData(std::string_view(name)).empty());
      uint8_t buffer[4] = {9, 9, 9, 9};
      EXPECT_EQ(d->ReadRawData(i, buffer, 4), 0);
      ASSERT_TRUE(d->ReadZRMem(i));
      EXPECT_EQ(d->ReadZRMem(i)->GetSize(), 0);
    } else {
      ASSERT_TRUE(d->ReadZRData(i));
      EXPECT_EQ(d->ReadZRData(i)->GetCount(), 0);
      EXPECT_EQ(d->ReadZRData(std::string_view(name))->GetCount(), 0);
      EXPECT_FALSE(d->ContainsTextItems());
    }
    // Whole-container operations: a copy, a save and load, an append and a pack.
    ZRPtr<IZRData> copy = d->Clone();
    EXPECT_EQ(TreeDifference(*copy, *d), "");
    ZRPtr<IZRData> loaded = NewZRData();
    TPlainStream stream(Saved(*d));
    loaded->LoadFromStream(stream);
    EXPECT_EQ(loaded->GetDataTypeByName(name), type);
    EXPECT_EQ(TreeDifference(*loaded, *d), "");
    ZRPtr<IZRData> appended = NewZRData();
    appended->AppendDataFrom(d);
    EXPECT_EQ(TreeDifference(*appended, *d), "");
    d->Pack();
    EXPECT_EQ(d->GetCount(), 3);
    EXPECT_EQ(d->ReadInteger("i", 0), 5);
  }
}

TEST(ZRDataNil, EachEntryGivesItsMeaningOrRefusesBeforeAnythingChanges) {
  const ZRPtr<IZRData> noData;
  const ZRPtr<IZRMem> noMem;
  const TZREnumTypeInfo info{"TSign", otSByte, -1, 1, {"minus", "zero", "plus"}};
  enum TOutcome { Refused, EmptyStored, Removed, Unchanged, Emptied };
  const struct {
    const char *Entry;
    std::function<void(IZRData &)> Call;
    TOutcome Outcome;
    const char *Item; // the item the outcome is about
  } rows[] = {
      {"WriteZRData(name, nil)", [&](IZRData &d) { d.WriteZRData("c", noData); }, Removed, "c"},
      {"WriteZRMem(name, nil)", [&](IZRData &d) { d.WriteZRMem("raw", noMem); }, Removed, "raw"},
      {"WriteZRData(GUID, nil)", [&](IZRData &d) { d.WriteZRData(TGUID{}, noData); }, Unchanged, ""},
      {"SetZRData(name, nil)", [&](IZRData &d) { d.SetZRData("c", noData); }, Removed, "c"},
      {"SetZRMem(name, nil)", [&](IZRData &d) { d.SetZRMem("raw", noMem); }, Removed, "raw"},
      {"SetZRDataAt(i, nil)", [&](IZRData &d) { d.SetZRDataAt(1, noData); }, EmptyStored, "c"},
      {"SetZRMemAt(i, nil)", [&](IZRData &d) { d.SetZRMemAt(0, noMem); }, EmptyStored, "raw"},
      {"AddZRData(nil)", [&](IZRData &d) { d.AddZRData(noData); }, EmptyStored, ""},
      {"AddZRMem(nil)", [&](IZRData &d) { d.AddZRMem(noMem); }, EmptyStored, ""},
      {"AppendDataFrom(nil)", [&](IZRData &d) { d.AppendDataFrom(noData); }, Unchanged, ""},
      {"Assign(nil)", [&](IZRData &d) { d.Assign(noData); }, Emptied, ""},
      {"LoadFromZRMem(nil)", [&](IZRData &d) { d.LoadFromZRMem(noMem); }, Refused, ""},
      {"LoadFromBuffer(nil, 3)", [&](IZRData &d) { d.LoadFromBuffer(nullptr, 3); }, Refused, ""},
      {"AddRawData(nil, 3)", [&](IZRData &d) { d.AddRawData(nullptr, 3); }, Refused, ""},
      {"WriteRawData(name, nil, 3)", [&](IZRData &d) { d.WriteRawData("raw", nullptr, 3); }, Refused, ""},
      {"ReadRawData(i, nil, 3)", [&](IZRData &d) { d.ReadRawData(0, nullptr, 3); }, Refused, ""},
      {"ReadRawData(name, nil, 3)", [&](IZRData &d) { d.ReadRawData("raw", nullptr, 3); }, Refused, ""},
      {"AddEnum(info, nil)", [&](IZRData &d) { d.AddEnum(info, nullptr); }, Refused, ""},
      {"WriteEnum(name, info, nil)", [&](IZRData &d) { d.WriteEnum("i", info, nullptr); }, Refused, ""},
      {"SetEnumAt(i, info, nil)", [&](IZRData &d) { d.SetEnumAt(2, info, nullptr); }, Refused, ""},
      {"ReadEnum(name, info, nil)", [&](IZRData &d) { d.ReadEnum("none", info, nullptr); }, Refused, ""},
      {"ReadEnumDef(i, info, nil)", [&](IZRData &d) { d.ReadEnumDef(2, info, nullptr); }, Refused, ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.Entry);
    ZRPtr<IZRData> d = Fixture();
    const TBytes before = Saved(*d);
    switch (row.Outcome) {
    case Refused:
      EXPECT_THROW(row.Call(*d), Exception);
      EXPECT_EQ(Saved(*d), before);
      break;
    case Unchanged:
      row.Call(*d);
      EXPECT_EQ(Saved(*d), before);
      break;
    case Emptied:
      row.Call(*d);
      EXPECT_EQ(d->GetCount(), 0);
      break;
    case Removed:
      row.Call(*d);
      EXPECT_EQ(d->IndexOf(row.Item), -1);
      EXPECT_EQ(d->GetCount(), 2);
      break;
    case EmptyStored: {
      row.Call(*d);
      const int32_t i = *row.Item ? d->IndexOf(row.Item) : d->GetCount() - 1;
      ASSERT_GE(i, 0);
      if (d->GetDataType(i) == dtRawData) {
        ASSERT_TRUE(d->ReadZRMem(i));
        EXPECT_EQ(d->GetRawDataSize(i), 0);
      } else {
        ASSERT_EQ(d->GetDataType(i), dtZRData);
        ASSERT_TRUE(d->ReadZRData(i));
        EXPECT_EQ(d->ReadZRData(i)->GetCount(), 0);
      }
      break;
    }
    }
  }
}

} // namespace
} // namespace nil_test
