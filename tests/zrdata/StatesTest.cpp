// A container is unpacked (its items), packed (its stream bytes, read or made by Pack) or packed with bytes
// that do not parse; a pool is live or shut down. Every call in every state, each made twice in a row, and
// the results that depend on earlier calls (sizes, deferred parsing) asked again after every kind of edit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/zrdata/ZRDataTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace states_test {
using namespace zrdata_test;

namespace {

const std::string kLoadError = "TZRData.LoadFromStream: Invalid stream format";

TBytes Good() { return Stream({Item('I', "n", Le32(1)), Item('@', "c", Stream({Item('S', "s", Text("x"))}))}); }
// Measures as a stream form but does not parse (an integer of 3 bytes).
TBytes Broken() { return Stream({Item('I', "n", B({1, 2, 3}))}); }

ZRPtr<IZRData> LoadedPacked(const TBytes &ABytes) {
  TMemoryStream ms;
  ms.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  ms.SetPosition(0);
  return CreateZRDataFromStream(ms, nullptr, true, {});
}

bool IsPacked(IZRData &AData) { return TZRData::FromInterface(&AData)->IsPacked(); }

TEST(ZRDataStates, EveryCallInEveryStateOfAContainer) {
  enum TState { sUnpacked, sLoadedPacked, sPackedByPack, sPackedBroken, sCleared };
  const char *stateNames[] = {"unpacked", "loaded packed", "packed by Pack", "packed, not parsing", "cleared"};
  auto make = [](TState AState) {
    switch (AState) {
    case sUnpacked: return Parse(Good());
    case sLoadedPacked: return LoadedPacked(Good());
    case sPackedByPack: {
      ZRPtr<IZRData> d = Parse(Good());
      d->Pack();
      return d;
    }
    case sPackedBroken: return LoadedPacked(Broken());
    default: {
      ZRPtr<IZRData> d = LoadedPacked(Good());
      d->Clear();
      return d;
    }
    }
  };
  const TBytes other = Stream({Item('S', "o", Text("other"))});
  const TBytes withNew = Stream({Item('I', "n", Le32(1)), Item('@', "c", Stream({Item('S', "s", Text("x"))})),
                                 Item('I', "new", Le32(2))});
  // What each call gives and leaves: its error, whether the container is packed after it, and its bytes.
  struct TOutcome {
    std::string Error;
    bool Packed;
    TBytes Bytes;
  };
  using TCall = std::function<void(IZRData &)>;
  const struct {
    const char *Name;
    TCall Call;
  } calls[] = {
      {"GetStreamSize", [](IZRData &d) { d.GetStreamSize(); }},
      {"SaveToBytes", [](IZRData &d) { d.SaveToBytes(); }},
      {"GetCount", [](IZRData &d) { d.GetCount(); }},
      {"Pack", [](IZRData &d) { d.Pack(); }},
      {"Clear", [](IZRData &d) { d.Clear(); }},
      {"WriteInteger", [](IZRData &d) { d.WriteInteger("new", 2); }},
      {"LoadFromBytes", [&](IZRData &d) { d.LoadFromBytes(other); }},
      {"Assign", [&](IZRData &d) { d.Assign(Parse(other)); }},
      {"Clone", [](IZRData &d) { d.Clone(); }},
  };
  const bool packedStates[] = {false, true, true, true, false};
  const TBytes stateBytes[] = {Good(), Good(), Good(), Broken(), B({0})};
  for (int s = sUnpacked; s <= sCleared; ++s) {
    const auto state = static_cast<TState>(s);
    const bool packed = packedStates[s];
    const TBytes &bytes = stateBytes[s];
    const bool broken = state == sPackedBroken;
    const bool empty = state == sCleared;
    // The expected outcome of each call in this state.
    const TOutcome expected[] = {
        {"", packed, bytes},                                        // sizes use the packed bytes as they are
        {"", packed, bytes},
        {broken ? kLoadError : "", broken, bytes},                  // items are parsed; bytes that fail stay
        {"", true, bytes},                                          // packs (again: nothing changes)
        {"", false, B({0})},                                        // drops packed bytes without parsing
        {broken ? kLoadError : "", broken, broken ? bytes : empty ? Stream({Item('I', "new", Le32(2))}) : withNew},
        {"", false, other},                                         // a load replaces whatever was there
        {"", false, other},
        {broken ? kLoadError : "", broken, bytes},                  // the copy parses the items first
    };
    for (size_t c = 0; c < std::size(calls); ++c) {
      const std::string row = std::string(stateNames[s]) + ", " + calls[c].Name;
      ZRPtr<IZRData> d = make(state);
      ASSERT_EQ(IsPacked(*d), packed) << row;
      for (int time = 1; time <= 2; ++time) {
        const std::string error = DataError([&] { calls[c].Call(*d); });
        const TOutcome &want = expected[c];
        EXPECT_EQ(error, want.Error) << row << " #" << time;
        EXPECT_EQ(IsPacked(*d), want.Packed) << row << " #" << time;
        EXPECT_EQ(d->SaveToBytes(), want.Bytes) << row << " #" << time;
      }
    }
  }
}

TEST(ZRDataStates, EveryCallInEveryStateOfAPool) {
  for (const bool shutDown : {false, true}) {
    ZRPtr<IZRDataPool> pool = CreateZRDataPool(GetDefaultZRHeap(), 2);
    auto *counted = dynamic_cast<TZRInterfacePool *>(pool.Get());
    { ZRPtr<IZRData> a = pool->GetZRData(), b = pool->GetZRData(); }
    ASSERT_EQ(counted->IdleCount(), 2);
    IZRData *idle = nullptr;
    if (shutDown) pool->Shutdown();
    for (int time = 1; time <= 2; ++time) {
      const std::string row = std::string(shutDown ? "shut down" : "live") + " #" + std::to_string(time);
      // GetZRData: an idle container while there is one, else a new one; empty either way.
      ZRPtr<IZRData> d = pool->GetZRData();
      EXPECT_EQ(d->GetCount(), 0) << row;
      EXPECT_EQ(d->GetPool().Get(), pool.Get()) << row;
      EXPECT_EQ(counted->IdleCount(), shutDown ? 0 : 1) << row;
      if (time == 2 && !shutDown) {
        EXPECT_EQ(d.Get(), idle) << row << ": the one released last comes first";
      }
      // Releasing: kept while the pool is live and below its capacity, freed otherwise.
      d->WriteInteger("x", 1);
      idle = d.Get();
      d = nullptr;
      EXPECT_EQ(counted->IdleCount(), shutDown ? 0 : 2) << row;
      EXPECT_TRUE(pool->GetZRMemPool()) << row;
      EXPECT_EQ(pool->GetHeap().Get(), GetDefaultZRHeap().Get()) << row;
    }
    // Shutting down, once or again, frees what is kept.
    pool->Shutdown();
    pool->Shutdown();
    EXPECT_EQ(counted->IdleCount(), 0);
  }
}

// Sizes and deferred parsing keep nothing between calls that an edit could leave stale: each is asked four
// times after each kind of edit, of the container itself and of a container nested in it.
TEST(ZRDataStates, ResultsAskedAgainAfterEachKindOfEdit) {
  ZRPtr<IZRData> d = LoadedPacked(Stream({Item('I', "n", Le32(1)), Item('@', "c", Stream({Item('S', "s", Text("x"))}))}));
  ZRPtr<IZRData> nested;
  const struct {
    const char *Name;
    std::function<void()> Edit;
  } edits[] = {
      {"none (packed)", [] {}},
      {"read (unpacks)", [&] { d->GetCount(); }},
      {"write", [&] { d->WriteString("s", std::string(100, 'w')); }},
      {"write over", [&] { d->WriteInteger("s", 3); }},
      {"add", [&] { d->AddText("t"); }},
      {"set at", [&] { d->SetStringAt(0, "longer than four"); }},
      {"rename", [&] { d->Rename(0, "a longer name"); }},
      {"nested write", [&] { nested = d->ReadZRData("c"); nested->WriteInteger("deep", 4); }},
      {"nested packed", [&] { nested->Pack(); }},
      {"nested read", [&] { nested->GetCount(); }},
      {"nested cleared", [&] { nested->Clear(); }},
      {"delete", [&] { d->Delete(1); }},
      {"sort", [&] { d->Sort(); }},
      {"append", [&] { d->AppendDataFrom(d); }},
      {"pack", [&] { d->Pack(); }},
      {"assign", [&] { d->Assign(Parse(Stream({Item('B', "b", B({1}))}))); }},
      {"clear", [&] { d->Clear(); }},
      {"load packed", [&] { d = LoadedPacked(Stream({Item('@', "p", Stream({Item('I', "i", Le32(9))}))})); }},
  };
  for (const auto &e : edits) {
    e.Edit();
    const TBytes bytes = d->SaveToBytes();
    for (int time = 1; time <= 4; ++time) {
      EXPECT_EQ(d->GetStreamSize(), static_cast<int32_t>(bytes.size())) << e.Name << " #" << time;
      EXPECT_EQ(d->SaveToBytes(), bytes) << e.Name << " #" << time;
    }
    const ZRPtr<IZRData> parsed = Parse(bytes);
    for (int time = 1; time <= 4; ++time) {
      EXPECT_EQ(d->GetCount(), parsed->GetCount()) << e.Name << " #" << time;
      EXPECT_EQ(TreeDifference(*d, *parsed), "") << e.Name << " #" << time;
    }
  }
}

} // namespace

} // namespace states_test
