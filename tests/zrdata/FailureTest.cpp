// Every operation that changes a container, walked through each of its allocations with that allocation
// failing: an operation that raises leaves the tree as it was (a load: empty, as a failed load does), the
// pools lose no container, and nothing leaks (the sanitizer build checks that at exit).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/ZRSysUtils.h"
#include "tests/AllocFailure.h"
#include "tests/zrdata/ZRDataTestSupport.h"

// The enumeration's type information specialises a template of the global namespace, so both stay there.
enum class TFailureShade : uint8_t { fsLight, fsDark };
ZR_ENUM_TYPE_INFO(TFailureShade, fsLight, fsDark);

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace failure_test {
using namespace zrdata_test;
using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

// Texts longer than the recycled buffers take an allocation of their own.
const std::string kLong(300, 'L');
const TGUID kGuid = TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}");

// A small tree of every kind of value, with a full item array (the next item grows it).
ZRPtr<IZRData> Fixture() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("s", kLong);
  d->WriteText("t", "text");
  d->WriteZRData("c")->WriteString("inner", kLong);
  d->WriteRawData("r", B({1, 2, 3}));
  d->WriteVarArray("v", {TVarRec(1), TVarRec::Ansi(kLong)});
  d->WriteInt16Array("a", TInt16Array{1, 2});
  d->WriteGUID("g", kGuid);
  d->AddInteger(7);
  return d;
}

// A new folder of this test's own.
std::string NewFolder() {
  char pattern[] = "/tmp/zrdfailXXXXXX";
  return mkdtemp(pattern) ? pattern : "";
}

using TOperation = std::function<void(IZRData &)>;
struct TCase {
  const char *Name;
  TOperation Run;
};

TEST(ZRDataAllocationFailures, AFailedChangeLeavesTheTreeAsItWas) {
  ZRPtr<IZRData> other = Fixture();
  other->WriteInteger("t", 5); // an append updates "t" and adds the rest
  other->WriteString(std::string(60, 'n'), kLong);
  const TZREnumTypeInfo &bools = EnumTypeInfo<TFailureShade>();
  const TCase cases[] = {
      {"WriteBoolean (new)", [](IZRData &d) { d.WriteBoolean("new", true); }},
      {"WriteInteger (existing)", [](IZRData &d) { d.WriteInteger("s", 1); }},
      {"WriteInt8", [](IZRData &d) { d.WriteInt8("n", 1); }},
      {"WriteInt16", [](IZRData &d) { d.WriteInt16("n", 1); }},
      {"WriteInt64", [](IZRData &d) { d.WriteInt64("n", 1); }},
      {"WriteDouble", [](IZRData &d) { d.WriteDouble("n", 1); }},
      {"WriteDateTime", [](IZRData &d) { d.WriteDateTime("n", 1); }},
      {"WriteUTCTime", [](IZRData &d) { d.WriteUTCTime("n", 1); }},
      {"WriteInt8Array", [](IZRData &d) { d.WriteInt8Array("c", TInt8Array{1}); }},
      {"WriteInt16Array", [](IZRData &d) { d.WriteInt16Array("r", TInt16Array{1}); }},
      {"WriteString", [](IZRData &d) { d.WriteString("r", kLong + "x"); }},
      {"WriteText", [](IZRData &d) { d.WriteText("c", kLong); }},
      {"WriteGUID", [](IZRData &d) { d.WriteGUID("t", kGuid); }},
      {"WriteEnum", [&](IZRData &d) { d.WriteEnum("v", bools, 1); }},
      {"WriteVarArray", [](IZRData &d) { d.WriteVarArray("s", {TVarRec(std::u16string(u"w"))}); }},
      {"WriteRawData (bytes)", [](IZRData &d) { d.WriteRawData("t", TBytes(300, 9)); }},
      {"WriteRawData (stream)",
       [](IZRData &d) {
         TPlainStream in(TBytes(300, 9));
         d.WriteRawData("v", in);
       }},
      {"WriteZRData (new)", [](IZRData &d) { d.WriteZRData("s"); }},
      {"WriteZRData (value)", [&](IZRData &d) { d.WriteZRData(std::string(60, 'z'), other); }},
      {"WriteZRData (GUID)", [](IZRData &d) { d.WriteZRData(kGuid); }},
      {"WriteZRMem", [](IZRData &d) { d.WriteZRMem("a"); }},
      {"SetBooleanAt", [](IZRData &d) { d.SetBooleanAt(0, true); }},
      {"SetInt64At", [](IZRData &d) { d.SetInt64At(2, 1); }},
      {"SetStringAt", [](IZRData &d) { d.SetStringAt(3, kLong); }},
      {"SetTextAt", [](IZRData &d) { d.SetTextAt(0, kLong); }},
      {"SetGUIDAt", [](IZRData &d) { d.SetGUIDAt(4, kGuid); }},
      {"SetEnumAt", [&](IZRData &d) { d.SetEnumAt(2, bools, 0); }},
      {"SetVarArrayAt", [](IZRData &d) { d.SetVarArrayAt(1, {TVarRec::Ansi(kLong)}); }},
      {"SetInt8ArrayAt", [](IZRData &d) { d.SetInt8ArrayAt(5, TInt8Array{1}); }},
      {"SetZRDataAt", [](IZRData &d) { d.SetZRDataAt(3, nullptr); }},
      {"SetZRMemAt", [](IZRData &d) { d.SetZRMemAt(2, nullptr); }},
      {"AddBoolean", [](IZRData &d) { d.AddBoolean(true); }},
      {"AddString", [](IZRData &d) { d.AddString(kLong); }},
      {"AddText", [](IZRData &d) { d.AddText(kLong); }},
      {"AddVarArray", [](IZRData &d) { d.AddVarArray({TVarRec::Ansi(kLong)}); }},
      {"AddEnum", [&](IZRData &d) { d.AddEnum(bools, 0); }},
      {"AddRawData", [](IZRData &d) { d.AddRawData(kLong.data(), 300); }},
      {"AddZRData", [](IZRData &d) { d.AddZRData(); }},
      {"AddZRMem", [](IZRData &d) { d.AddZRMem(nullptr); }},
      {"AddStrings", [](IZRData &d) { d.AddStrings({kLong, kLong}); }},
      {"AddTexts", [](IZRData &d) { d.AddTexts({kLong, "x"}); }},
      {"AddStringsFromTexts", [](IZRData &d) { d.AddStringsFromTexts({kLong, "x"}); }},
      {"AddTextsFromStrings", [](IZRData &d) { d.AddTextsFromStrings({kLong, "x"}); }},
      {"AddIntegers", [](IZRData &d) { d.AddIntegers({1, 2}); }},
      {"AddGUIDs", [](IZRData &d) { d.AddGUIDs({kGuid}); }},
      {"AddZRDatas", [](IZRData &d) { d.AddZRDatas({nullptr, nullptr}); }},
      {"ReadZRData (absent)", [](IZRData &d) { d.ReadZRData("absent"); }},
      {"ReadZRMem (absent)", [](IZRData &d) { d.ReadZRMem("absent"); }},
      {"Rename (index)", [](IZRData &d) { d.Rename(0, std::string(60, 'R')); }},
      {"Rename (names)", [](IZRData &d) { d.Rename("s", std::string(60, 'R')); }},
      {"Rename (replacing)", [](IZRData &d) { d.Rename("s", "t"); }},
      {"Remove", [](IZRData &d) { d.Remove("c"); }},
      {"Delete", [](IZRData &d) { d.Delete(0); }},
      {"Sort", [](IZRData &d) { d.Sort(); }},
      {"Assign", [&](IZRData &d) { d.Assign(other); }},
      {"AppendDataFrom", [&](IZRData &d) { d.AppendDataFrom(other); }},
      {"AppendDataFrom (itself)", [](IZRData &d) { d.AppendDataFrom(ZRPtr<IZRData>(&d)); }},
      {"Pack", [](IZRData &d) { d.Pack(); }},
      {"Clone", [](IZRData &d) { d.Clone(); }},
      {"ExtractData", [](IZRData &d) { d.ExtractData(std::vector<std::string>{"s", "c"}); }},
      {"SaveToZRMem", [](IZRData &d) { d.SaveToZRMem(); }},
      {"SaveToStream", [](IZRData &d) {
         TPlainStream out({});
         d.SaveToStream(out);
       }},
  };
  uint64_t failures = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<IZRData> d = Fixture();
    const TBytes before = d->SaveToBytes();
    failures += ExpectFailedAllocationsChangeNothing([&] { c.Run(*d); }, [&] {
      ASSERT_EQ(d->SaveToBytes(), before);
      ASSERT_EQ(d->GetStreamSize(), static_cast<int32_t>(before.size()));
    });
  }
  EXPECT_GT(failures, std::size(cases)) << "the walks reached failed allocations";
  EXPECT_EQ(other->GetCount(), 9) << "a source is never changed";
}

// A stream form that fails to load, for want of memory or otherwise, leaves the container empty; a file
// that fails before its stream form is read leaves the container as it was.
TEST(ZRDataAllocationFailures, AFailedLoadLeavesTheContainerEmptyOrAsItWas) {
  const ZRPtr<IZRData> source = Fixture();
  const TBytes bytes = source->SaveToBytes();
  const std::string dir = NewFolder();
  ASSERT_NE(dir, "");
  source->SaveToFile(dir + "/f.zrd");
  const std::string text(bytes.begin(), bytes.end());
  const ZRPtr<IZRMem> mem = source->SaveToZRMem();
  TPlainStream plain(bytes);
  TMemoryStream memory;
  memory.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  const TZRDataLoadFromStreamPackedFilter filter = {"?"};
  // Which loads may fail before they reach the stream form, and so keep what the container held.
  const std::string keeping = "LoadFromFile";
  const TCase cases[] = {
      {"LoadFromBytes", [&](IZRData &d) { d.LoadFromBytes(bytes); }},
      {"LoadFromString", [&](IZRData &d) { d.LoadFromString(text); }},
      {"LoadFromBuffer", [&](IZRData &d) { d.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())); }},
      {"LoadFromZRMem", [&](IZRData &d) { d.LoadFromZRMem(mem); }},
      {"LoadFromStream (plain)",
       [&](IZRData &d) {
         plain.SetPosition(0);
         d.LoadFromStream(plain);
       }},
      {"LoadFromStream (packed nested)",
       [&](IZRData &d) {
         memory.SetPosition(0);
         d.LoadFromStream(memory, true, filter);
       }},
      {"LoadFromFile", [&](IZRData &d) { d.LoadFromFile(dir + "/f.zrd"); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    uint64_t failed = ForEachAllocationFailure([&](uint64_t n) {
      ZRPtr<IZRData> d = NewZRData();
      d->WriteInteger("old", 1);
      const TBytes old = d->SaveToBytes();
      bool raised = false;
      TFailNthAllocation f(n);
      try {
        c.Run(*d);
      } catch (const std::exception &) {
        raised = true;
      }
      f.Disarm();
      if (raised) {
        EXPECT_TRUE(f.Hit()) << n;
        if (c.Name == keeping && d->GetCount() != 0) {
          EXPECT_EQ(d->SaveToBytes(), old) << n;
        } else {
          EXPECT_EQ(d->GetCount(), 0) << n;
          EXPECT_EQ(d->GetStreamSize(), 1) << n;
        }
      } else {
        EXPECT_EQ(TreeDifference(*d, *source), "") << n;
      }
      return f.Hit();
    });
    EXPECT_GT(failed, 0u);
  }
  std::filesystem::remove_all(dir);
}

// A packed container that cannot be parsed for want of memory keeps its bytes, and the next use parses it.
TEST(ZRDataAllocationFailures, AFailedUnpackKeepsThePackedBytes) {
  const TBytes bytes = Fixture()->SaveToBytes();
  const uint64_t failed = ForEachAllocationFailure([&](uint64_t n) {
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    in.SetPosition(0);
    ZRPtr<IZRData> d = CreateZRDataFromStream(in, nullptr, true, {});
    TFailNthAllocation f(n);
    int32_t count = -1;
    try {
      count = d->GetCount();
    } catch (const std::exception &) {
    }
    f.Disarm();
    if (count < 0) {
      EXPECT_TRUE(TZRData::FromInterface(d.Get())->IsPacked()) << n;
      EXPECT_EQ(d->SaveToBytes(), bytes) << n;
    }
    EXPECT_EQ(d->GetCount(), 8) << n;
    EXPECT_EQ(d->SaveToBytes(), bytes) << n;
    return f.Hit();
  });
  EXPECT_GT(failed, 0u);
}

// Saving builds the whole form first: a failure leaves the old file and the caller's stream untouched.
TEST(ZRDataAllocationFailures, AFailedSaveWritesNothing) {
  const std::string dir = NewFolder();
  ASSERT_NE(dir, "");
  const std::string file = dir + "/s.zrd";
  ZRPtr<IZRData> old = NewZRData();
  old->WriteInteger("old", 1);
  old->SaveToFile(file);
  auto read = [&] {
    std::ifstream in(file, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const TBytes oldFile = read();
  ZRPtr<IZRData> d = Fixture();
  const TBytes before = d->SaveToBytes();
  TPlainStream out(Text("keep"));
  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { d->SaveToFile(file); },
                                                 [&] {
                                                   ASSERT_EQ(read(), oldFile);
                                                   ASSERT_EQ(d->SaveToBytes(), before);
                                                 }),
            0u);
  EXPECT_EQ(NewZRDataFromFile(file)->SaveToBytes(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
      << "no temporary file is left behind";
  out.SetPosition(4);
  ExpectFailedAllocationsChangeNothing([&] { d->SaveToStream(out); }, [&] { ASSERT_EQ(out.Bytes(), Text("keep")); });
  EXPECT_EQ(out.Bytes(), Cat({Text("keep"), before}));
  std::filesystem::remove_all(dir);
}

// The factory and the pools: a container, pool or holder that cannot be made raises, and a pool keeps
// every idle container it had.
TEST(ZRDataAllocationFailures, PoolsAndTheFactoryLoseNothing) {
  // A pool keeps its idle objects until it is shut down, whatever ends the run.
  struct TShutDown {
    ZRPtr<IZRInterfacePool> Pool;
    ~TShutDown() {
      if (Pool) Pool->Shutdown();
    }
  };
  const std::function<void()> makers[] = {
      [] {
        TShutDown pool{CreateZRDataPool(GetDefaultZRHeap(), 4)};
        NewZRDataFromPool(ZRPtr<IZRDataPool>(pool.Pool.As<IZRDataPool>()))->AddString(kLong);
      },
      [] {
        TShutDown pool{CreateZRDataPoolKeepingItems(CreateZRHeap(1 << 16), 4, 8)};
        pool.Pool.As<IZRDataPool>()->GetZRData()->AddInteger(1);
      },
      [] { TZRDataPoolPool::GetDefaultPool(); },
      [] {
        TShutDown holders{ZRPtr<IZRDataPoolPool>(new TZRDataPoolPool(GetDefaultZRHeap(), 2))};
        holders.Pool.As<IZRDataPoolPool>()->GetZRDataPool()->GetPool()->GetZRData()->WriteString("s", kLong);
      },
  };
  for (size_t m = 0; m < std::size(makers); ++m) {
    const uint64_t failed = ForEachAllocationFailure([&](uint64_t n) {
      TFailNthAllocation f(n);
      try {
        makers[m]();
      } catch (const std::exception &) {
        EXPECT_TRUE(f.Hit()) << m << " at " << n;
      }
      return f.Hit();
    });
    if (m != 2) {
      EXPECT_GT(failed, 0u) << m;
    }
  }

  ZRPtr<IZRDataPool> pool = CreateZRDataPool(GetDefaultZRHeap(), 4);
  {
    ZRPtr<IZRData> a = pool->GetZRData(), b = pool->GetZRData();
  }
  auto *counted = dynamic_cast<TZRInterfacePool *>(pool.Get());
  ASSERT_EQ(counted->IdleCount(), 2);
  // A parse takes its nested containers from the pool; one that fails gives back what it took.
  const TBytes nested = Stream({Item('@', "a", Stream({Item('S', "s", Text(kLong))})), Item('@', "b", B({0}))});
  pool->GetZRData()->LoadFromBytes(nested);
  ASSERT_EQ(counted->IdleCount(), 3);
  ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRData> d = pool->GetZRData();
    TFailNthAllocation f(n);
    try {
      d->LoadFromBytes(nested);
    } catch (const std::exception &) {
    }
    f.Disarm();
    d = nullptr;
    EXPECT_EQ(counted->IdleCount(), 3) << n << ": every container came back";
    return f.Hit();
  });
  pool->Shutdown();
}

} // namespace

} // namespace failure_test
