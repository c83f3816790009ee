// The container itself: name lookup, growth and bounds, index and type checks, the debug snapshot of the
// base objects, and a container's life in its pool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/ZRClasses.h"
#include "runtime/ZRSysUtils.h"
#include "tests/zrdata/ZRDataTestSupport.h"

// Users of a container whose failing calls are to be named: hidden and never inlined.
namespace zrdata_callers {

// The calls are written out here rather than passed in: a compiler may merge a small lambda into whatever
// invokes it.
__attribute__((noinline, visibility("hidden"))) std::vector<std::string> ReadPastTheEnd(IZRData *AData) {
  std::vector<std::string> messages;
  for (int call = 0; call < 4; ++call) {
    try {
      switch (call) {
      case 0: AData->GetName(5); break;
      case 1: AData->Delete(5); break;
      case 2: (void)AData->ReadInteger(5); break;
      default: AData->SetStringAt(5, "x");
      }
    } catch (const EZRDataException &E) {
      messages.push_back(E.Message());
    }
  }
  return messages;
}

__attribute__((noinline, visibility("hidden"))) int32_t ReadAsInteger(IZRData *AData) {
  const int32_t value = AData->ReadInteger("Name", 42);
  asm volatile("");
  return value;
}

} // namespace zrdata_callers

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace container_test {
using namespace zrdata_test;
using ::testing::ElementsAre;

namespace {

int32_t CapacityOf(const ZRPtr<IZRData> &AData) { return TZRData::FromInterface(AData.Get())->Capacity(); }

TEST(ZRDataContainer, NameLookupPrefersExactMatchesAndFoldsOnlyAsciiLetters) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("ABC", 1);
  d->WriteInteger("abc", 2); // found as "ABC": writes never add a second item under a name the lookup finds
  EXPECT_EQ(d->GetCount(), 1);
  EXPECT_EQ(d->ReadInteger("ABC", 0), 2);

  // A stream may hold names that differ only in case; an exact match anywhere wins over an earlier one
  // that matches only when case is ignored.
  d = Parse(Stream({Item('I', "ABC", Le32(1)), Item('I', "abc", Le32(2))}));
  EXPECT_EQ(d->IndexOf("abc"), 1);
  EXPECT_EQ(d->IndexOf("ABC"), 0);
  EXPECT_EQ(d->IndexOf("Abc"), 0) << "no exact match: the first case-insensitive one";
  EXPECT_EQ(d->IndexOf("ab"), -1);

  d->WriteInteger("\xE9", 3); // "é" in the ANSI code page
  EXPECT_EQ(d->IndexOf("\xC9"), -1) << "letters beyond ASCII are not folded";

  const std::string longName(300, 'n');
  d->WriteInteger(longName, 4);
  EXPECT_EQ(d->IndexOf(longName), 3);
  EXPECT_EQ(d->IndexOf(std::string(300, 'N')), -1) << "names beyond 256 bytes match only exactly";

  // Names compare over all their bytes, zero bytes included.
  d->WriteInteger(std::string("A\0B", 3), 5);
  d->WriteInteger(std::string("A\0C", 3), 6);
  EXPECT_EQ(d->GetCount(), 6);
  EXPECT_EQ(d->ReadInteger(std::string("A\0B", 3), 0), 5);
  EXPECT_EQ(d->ReadInteger(std::string("A\0C", 3), 0), 6);
  EXPECT_EQ(d->IndexOf("A"), -1);

  // With a single item, that item is found by its name in any case, long names included.
  ZRPtr<IZRData> single = NewZRData();
  single->WriteInteger(longName, 1);
  EXPECT_EQ(single->IndexOf(std::string(300, 'N')), 0);
  EXPECT_EQ(single->IndexOf(longName), 0);
}

TEST(ZRDataContainer, ItemsGrowByTheRuleUpToTheCountLimit) {
  ZRPtr<IZRData> d = NewZRData();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 95; ++i) {
    d->AddBoolean(true);
    if (capacities.empty() || capacities.back() != CapacityOf(d)) capacities.push_back(CapacityOf(d));
  }
  EXPECT_THAT(capacities, ElementsAre(4, 8, 12, 28, 44, 60, 76, 95));

  // A list add sets the count once: the capacity becomes exactly the new count, off the growth steps.
  const std::function<void(IZRData &, int)> lists[] = {
      [](IZRData &l, int n) { l.AddBooleans(std::vector<bool>(size_t(n), true)); },
      [](IZRData &l, int n) { l.AddIntegers(std::vector<int32_t>(size_t(n), 1)); },
      [](IZRData &l, int n) { l.AddInt64s(std::vector<int64_t>(size_t(n), 1)); },
      [](IZRData &l, int n) { l.AddDoubles(std::vector<double>(size_t(n), 1)); },
      [](IZRData &l, int n) { l.AddUTCTimes(std::vector<TUTCTime>(size_t(n), 1)); },
      [](IZRData &l, int n) { l.AddStrings(std::vector<std::string>(size_t(n), "s")); },
      [](IZRData &l, int n) { l.AddStringsFromTexts(std::vector<std::string>(size_t(n), "s")); },
      [](IZRData &l, int n) { l.AddTexts(std::vector<std::string>(size_t(n), "t")); },
      [](IZRData &l, int n) { l.AddTextsFromStrings(std::vector<std::string>(size_t(n), "t")); },
      [](IZRData &l, int n) { l.AddGUIDs(std::vector<TGUID>(size_t(n))); },
      [](IZRData &l, int n) { l.AddZRDatas(TZRDataDynArray(size_t(n))); },
  };
  for (size_t k = 0; k < std::size(lists); ++k) {
    ZRPtr<IZRData> l = NewZRData();
    lists[k](*l, 5);
    EXPECT_EQ(CapacityOf(l), 5) << k;
    lists[k](*l, 0);
    EXPECT_EQ(CapacityOf(l), 5) << k << ": an empty list adds nothing";
    lists[k](*l, 2);
    EXPECT_EQ(l->GetCount(), 7) << k;
    EXPECT_EQ(CapacityOf(l), 7) << k;
  }

  std::vector<int32_t> many(ZRDataMaxCount - d->GetCount(), 7);
  d->AddIntegers(many);
  EXPECT_EQ(CapacityOf(d), ZRDataMaxCount) << "a list reserves exactly what it adds";
  EXPECT_EQ(DataError([&] { d->AddInteger(1); }), "TZRData.SetCount: List count out of bounds (131073)");
  EXPECT_EQ(d->GetCount(), ZRDataMaxCount);
  EXPECT_EQ(DataError([&] { d->WriteInteger("new", 1); }), "TZRData.SetCount: List count out of bounds (131073)");
  d->Delete(0);
  EXPECT_EQ(DataError([&] { d->AddIntegers({1, 2}); }), "TZRData.SetCount: List count out of bounds (131073)");
  EXPECT_EQ(d->GetCount(), ZRDataMaxCount - 1) << "a list that would pass the limit adds nothing";
}

// Without symbol information (a process that has not started the unit, a stripped module) the checks name
// the failing operation itself.
TEST(ZRDataContainer, IndexChecksNameTheFailingRoutineWithoutSymbolInformation) {
  ASSERT_FALSE(CallStackInfoAvailable());
  ZRPtr<IZRData> d = NewZRData();
  d->AddInteger(1);
  EXPECT_EQ(DataError([&] { d->GetName(-1); }), "TZRData.GetName: List index out of bounds (-1)");
  EXPECT_EQ(DataError([&] { d->GetName(1); }), "TZRData.GetName: List index out of bounds (1)");
  EXPECT_EQ(DataError([&] { d->Delete(1); }), "TZRData.Delete: List index out of bounds (1)");
  EXPECT_EQ(DataError([&] { d->ReadInteger(5); }), "TZRData.ReadInteger: List index out of bounds (5)");
  EXPECT_EQ(DataError([&] { d->SetStringAt(2, "x"); }), "TZRData.SetStringAt: List index out of bounds (2)");
  EXPECT_EQ(DataError([&] { d->GetDataTypeByName("none"); }), "TZRData.GetDataTypeByName: No value (none)");
  EXPECT_EQ(DataError([&] { d->GetArrayDataTypeByName("none"); }), "TZRData.GetArrayDataTypeByName: No value (none)");
  EXPECT_EQ(d->GetCount(), 1);
  // A name finds its item at any index, the first one too.
  ZRPtr<IZRData> arrays = NewZRData();
  arrays->WriteInt16Array("first", TInt16Array{1, 2});
  arrays->WriteInt8Array("second", TInt8Array{3});
  EXPECT_EQ(arrays->GetArrayDataTypeByName("first"), dtInt16);
  EXPECT_EQ(arrays->GetArrayDataTypeByName("second"), dtInt8);
}

TEST(ZRDataContainer, TypeMismatchesAreLoggedOrRaisedAndYieldZero) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("Name", "x");
  d->WriteInteger("Int", 1);
  const std::string text = "TZRData.ReadInteger: Invalid data type (String, the expected type is Integer)";
  {
    TDebugLog log;
    EXPECT_EQ(d->ReadInteger("Name", 42), 0) << "a present item of another type does not give the default";
    EXPECT_TRUE(log.Contains(text));
    EXPECT_EQ(d->ReadInteger("Missing", 42), 42);
    EXPECT_EQ(d->GetArrayDataType(1), dtUnknown);
    EXPECT_TRUE(log.Contains("TZRData.GetArrayDataType: Invalid data type (Integer, the expected type is Array)"));
    EXPECT_EQ(d->ReadZRData(0)->GetCount(), 0);
    EXPECT_EQ(d->GetDataType(0), dtString) << "a mismatched read of a container creates nothing";
  }
  const TZRDebugOptions saved = *DebugOptions();
  TZRDebugOptions strict = saved;
  strict.ZRData.ExceptOnTypeDifference = true;
  SetDebugOptions(strict);
  EXPECT_EQ(DataError([&] { d->ReadInteger("Name", 42); }), text);
  SetDebugOptions(saved);
}

// With symbol information the index and type checks name the routine that called the failing operation.
TEST(ZRDataContainer, IndexAndTypeChecksNameTheCallerOfTheFailingOperation) {
  // The other tests of this program see the checks without symbol information again.
  struct TInfoForThisTest {
    TInfoForThisTest() { InitCallStackInfo(); }
    ~TInfoForThisTest() { DoneCallStackInfo(); }
  } info;
  ASSERT_TRUE(CallStackInfoAvailable());
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("Name", "x");
  const std::string index = "zrdata_callers::ReadPastTheEnd: List index out of bounds (5)";
  EXPECT_EQ(zrdata_callers::ReadPastTheEnd(d.Get()), std::vector<std::string>(4, index));

  const std::string type = "zrdata_callers::ReadAsInteger: Invalid data type (String, the expected type is Integer)";
  {
    TDebugLog log;
    EXPECT_EQ(zrdata_callers::ReadAsInteger(d.Get()), 0);
    EXPECT_EQ(log.Count(type), 1);
  }
  const TZRDebugOptions saved = *DebugOptions();
  TZRDebugOptions strict = saved;
  strict.ZRData.ExceptOnTypeDifference = true;
  SetDebugOptions(strict);
  EXPECT_EQ(DataError([&] { zrdata_callers::ReadAsInteger(d.Get()); }), type);
  SetDebugOptions(saved);
}

TEST(ZRDataContainer, StreamSizeCountsEveryWrittenItem) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("A", 1);
  EXPECT_EQ(d->GetStreamSize(), 12);
  d->GetValue(0)->Clear();
  d->GetValue(0)->SetUnknown(0, "xyz", 3); // an unknown value without its character is not written
  EXPECT_EQ(d->GetStreamSize(), 1);
  EXPECT_EQ(d->SaveToBytes(), B({0}));
}

TEST(ZRDataContainer, ReleasedContainersComeBackEmpty) {
  ZRPtr<IZRDataPool> pool = CreateZRDataPool(GetDefaultZRHeap(), 4);
  ZRPtr<IZRData> d = pool->GetZRData();
  for (int i = 0; i < 10; ++i) d->AddInteger(i);
  d->WriteZRData("child")->AddString("x");
  IZRData *raw = d.Get();
  d = nullptr;
  ZRPtr<IZRData> again = pool->GetZRData();
  EXPECT_EQ(again.Get(), raw);
  EXPECT_EQ(again->GetCount(), 0);
  EXPECT_EQ(CapacityOf(again), 0);
  again->Pack();
  again = nullptr;
  again = pool->GetZRData();
  EXPECT_FALSE(TZRData::FromInterface(again.Get())->IsPacked());
  again = nullptr;
  pool->Shutdown();
}

// In the global namespace, so that their names read as written.
} // namespace
} // namespace container_test
class TSnapshotThing : public TZRObject {};
class TSnapshotShared : public TZRInterfacedObject {};
namespace container_test {
namespace {

TEST(ZRDataContainer, BaseObjectsGiveTheirClassNameAsDebugData) {
  TSnapshotThing thing;
  ZRPtr<IZRData> a = thing.GetDebugData();
  EXPECT_EQ(a->GetDataTypeByName("ClassName"), dtText);
  EXPECT_EQ(a->ReadText("ClassName", ""), "TSnapshotThing");
  ZRPtr<IZRInterface> shared(TZRInterfacedObject::Create<TSnapshotShared>());
  ZRPtr<IZRData> b = shared->GetDebugData();
  EXPECT_EQ(b->ReadText("ClassName", ""), "TSnapshotShared");
}

} // namespace

} // namespace container_test
