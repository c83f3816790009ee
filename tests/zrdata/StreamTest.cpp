// The stream form: byte layouts, the parser's checks, deferred parsing of chosen nested containers, Pack,
// the argument-array form and the limits on names, sizes and nesting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <cmath>
#include <thread>

#include "runtime/ZRClasses.h"
#include "tests/zrdata/ZRDataTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace stream_test {
using namespace zrdata_test;

namespace {

const std::string kLoadError = "TZRData.LoadFromStream: Invalid stream format";
const std::string kTestError = "TZRData.TestLoadFromStreamAndGetSize: Invalid stream format";
const std::string kVarArrayError = "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format";

// ---- Layout of written items --------------------------------------------------------------------------------

TEST(ZRDataStream, WrittenLayoutOfEachType) {
  EXPECT_EQ(NewZRData()->SaveToBytes(), B({0x00}));

  ZRPtr<IZRData> one = NewZRData();
  one->AddInteger(1);
  EXPECT_EQ(one->SaveToBytes(), B({'I', 0, 4, 0, 0, 0, 1, 0, 0, 0, 0}));

  const TGUID guid = TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  struct Case {
    std::function<void(IZRData &)> Write;
    TBytes Expected;
  };
  const Case cases[] = {
      {[](IZRData &d) { d.WriteBoolean("b", true); }, Item('B', "b", B({0xFF}))},
      {[](IZRData &d) { d.WriteBoolean("b", false); }, Item('B', "b", B({0x00}))},
      {[](IZRData &d) { d.WriteInt8("v", -2); }, Item('1', "v", B({0xFE}))},
      {[](IZRData &d) { d.WriteInt16("v", -2); }, Item('2', "v", B({0xFE, 0xFF}))},
      {[](IZRData &d) { d.WriteInt64("v", 0x0102030405060708); }, Item('Q', "v", B({8, 7, 6, 5, 4, 3, 2, 1}))},
      {[](IZRData &d) { d.WriteDouble("v", 1.0); }, Item('F', "v", B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}))},
      {[](IZRData &d) { d.WriteDateTime("v", 2.0); }, Item('D', "v", B({0, 0, 0, 0, 0, 0, 0, 0x40}))},
      {[](IZRData &d) { d.WriteUTCTime("v", 1000); }, Item('T', "v", B({0xE8, 3, 0, 0, 0, 0, 0, 0}))},
      {[](IZRData &d) { d.WriteString("v", "ab"); }, Item('S', "v", Text("ab"))},
      {[](IZRData &d) { d.WriteText("v", "a\xC3\xA9"); }, Item('W', "v", B({'a', 0, 0xE9, 0}))},
      {[&](IZRData &d) { d.WriteGUID("v", guid); },
       Item('G', "v", B({0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}))},
      {[](IZRData &d) { d.WriteInt8Array("v", TInt8Array{1, -1}); }, Item('*', "v", B({'1', 1, 0xFF}))},
      {[](IZRData &d) { d.WriteInt16Array("v", TInt16Array{258}); }, Item('*', "v", B({'2', 2, 1}))},
      {[](IZRData &d) { d.WriteInt16Array("v", TInt16Array{}); }, Item('*', "v", B({'2'}))},
      {[](IZRData &d) { d.WriteRawData("v", B({7, 8, 9})); }, Item('X', "v", B({0, 7, 8, 9}))},
      {[](IZRData &d) { d.WriteZRData("v"); }, Item('@', "v", B({0}))},
  };
  for (const Case &c : cases) {
    ZRPtr<IZRData> d = NewZRData();
    c.Write(*d);
    const TBytes expected = Cat({c.Expected, B({0})});
    EXPECT_EQ(d->SaveToBytes(), expected);
    EXPECT_EQ(d->GetStreamSize(), static_cast<int32_t>(expected.size()));
    // And it reads back to the same tree.
    ZRPtr<IZRData> back = Parse(expected);
    EXPECT_EQ(TreeDifference(*d, *back), "");
  }
}

TEST(ZRDataStream, NestedLengthsArePatchedAndTheMeasurerAgrees) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteZRData("C")->WriteZRData("D")->WriteInteger("n", 3);
  const TBytes inner = Stream({Item('I', "n", B({3, 0, 0, 0}))});
  const TBytes middle = Stream({Item('@', "D", inner)});
  const TBytes expected = Stream({Item('@', "C", middle)});
  ASSERT_EQ(d->SaveToBytes(), expected);

  TMemoryStream ms;
  ms.WriteBuffer(expected.data(), expected.size());
  ms.WriteBuffer("junk", 4);
  ms.SetPosition(0);
  EXPECT_EQ(TZRData::TestLoadFromStreamAndGetSize(ms), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(ms.GetPosition(), static_cast<int64_t>(expected.size()));

  // One empty nested container under a one-letter name measures 9.
  TPlainStream plain(Stream({Item('@', "x", B({0}))}));
  EXPECT_EQ(TZRData::TestLoadFromStreamAndGetSize(plain), 9);
}

// ---- Reading --------------------------------------------------------------------------------------------

// Each input is read through memory and through a plain stream; both must agree.
void ExpectLoadError(const TBytes &AInput, const std::string &AMessage, const std::string &ACase) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("old", 1);
  EXPECT_EQ(DataError([&] { d->LoadFromBytes(AInput); }), AMessage) << ACase;
  EXPECT_EQ(d->GetCount(), 0) << ACase;
  EXPECT_EQ(d->GetStreamSize(), 1) << ACase;

  TPlainStream plain(AInput);
  d->WriteInteger("old", 1);
  EXPECT_EQ(DataError([&] { d->LoadFromStream(plain); }), AMessage) << ACase << " (plain stream)";
  EXPECT_EQ(d->GetCount(), 0) << ACase;
}

TEST(ZRDataStream, MalformedStreamsFailAndLeaveTheContainerEmpty) {
  const TBytes good = Item('I', "a", B({1, 0, 0, 0}));
  struct Case {
    const char *Name;
    TBytes Input;
    std::string Message;
  };
  const Case cases[] = {
      {"empty input", {}, kLoadError},
      {"no closing zero byte", good, kLoadError},
      {"cut in the name", B({'I', 5, 'a', 'b'}), kLoadError},
      {"cut in the length", B({'I', 1, 'a', 4, 0}), kLoadError},
      {"negative length", Cat({B({'S', 0}), Le32(-1), B({0})}), kLoadError},
      {"length one beyond the end", Cat({B({'S', 0}), Le32(3), B({'a', 'b'})}), kLoadError},
      {"integer of 3 bytes", Stream({Item('I', "a", B({1, 2, 3}))}), kLoadError},
      {"GUID of 15 bytes", Stream({Item('G', "a", TBytes(15, 0))}), kLoadError},
      {"odd text length", Stream({Item('W', "a", B({1, 2, 3}))}), kLoadError},
      {"array without its element byte", Stream({Item('*', "a", {})}), kLoadError},
      {"Int16 array of odd length", Stream({Item('*', "a", B({'2', 1, 2, 3}))}), kLoadError},
      {"raw data shorter than its leading stream", Cat({B({'X', 0}), Le32(3), Stream({Item('S', "", {})}), B({0})}), kLoadError},
      {"raw data with a broken leading stream", Stream({Item('X', "a", B({'I', 0, 4}))}), kTestError},
      {"nested container ending early", Stream({Item('@', "a", B({0, 0}))}), kLoadError},
      {"nested container running past its item", Cat({B({'@', 0}), Le32(1), Stream({good})}), kLoadError},
      {"nested container without end", Stream({Item('@', "a", good)}), kLoadError},
      {"bad nested item", Stream({Item('@', "a", Stream({Item('Q', "", B({1}))}))}), kLoadError},
      {"argument array cut", Stream({Item('A', "a", B({0, 0}))}), kVarArrayError},
  };
  for (const Case &c : cases) ExpectLoadError(c.Input, c.Message, c.Name);
}

TEST(ZRDataStream, ReadingStopsAfterTheZeroByteAndKeepsForeignItemsUnchanged) {
  const TBytes stream = Stream({
      Item('Z', "u", B({1, 2, 3})),                 // a character this program does not know
      Item('*', "q", B({'Q', 1, 2, 3, 4, 5, 6, 7, 8})), // an array of an element type it does not know
      Item('I', "n", B({1, 0, 0, 0})),
      Item('I', "n", B({2, 0, 0, 0})), // two items of one name both load, in order
      Item('B', "b", B({0x01})),       // a true written as 1 keeps its byte
  });
  TMemoryStream ms;
  ms.WriteBuffer(stream.data(), stream.size());
  ms.WriteBuffer("tail", 4);
  ms.SetPosition(0);
  ZRPtr<IZRData> d = NewZRData();
  d->LoadFromStream(ms);
  EXPECT_EQ(ms.GetPosition(), static_cast<int64_t>(stream.size()));
  ASSERT_EQ(d->GetCount(), 5);
  EXPECT_EQ(d->GetDataType(0), dtUnknown);
  EXPECT_EQ(d->GetValue(0)->FUnknownTypeFlag, 'Z');
  EXPECT_EQ(d->GetDataType(1), dtUnknown);
  EXPECT_EQ(d->GetValue(1)->FUnknownTypeFlag, '*');
  EXPECT_EQ(d->ReadIntegers()[2], 1);
  EXPECT_EQ(d->ReadIntegers()[3], 2);
  EXPECT_TRUE(d->ReadBoolean(4));
  EXPECT_EQ(d->SaveToBytes(), stream);
}

TEST(ZRDataStream, RawDataDropsTheLeadingStreamOfItsPayload) {
  const TBytes lead = Stream({Item('S', "x", Text("hello"))});
  ZRPtr<IZRData> d = Parse(Stream({Item('X', "r", Cat({lead, B({5, 6})}))}));
  EXPECT_EQ(d->ReadRawData("r"), B({5, 6}));
  EXPECT_EQ(d->SaveToBytes(), Stream({Item('X', "r", B({0, 5, 6}))}));
}

// ---- Limits ---------------------------------------------------------------------------------------------

TBytes Nested(int ALevels) {
  // ALevels containers: the top one and ALevels - 1 nested ones.
  TBytes s = B({0});
  for (int i = 1; i < ALevels; ++i) s = Stream({Item('@', "", s)});
  return s;
}

TEST(ZRDataStream, NestingIsLimitedToSixtyFourLevels) {
  ZRPtr<IZRData> d = Parse(Nested(64));
  int levels = 1;
  for (ZRPtr<IZRData> c = d; c->GetCount() == 1; c = c->ReadZRData(0)) ++levels;
  EXPECT_EQ(levels, 64);
  ExpectLoadError(Nested(65), kLoadError, "65 levels");

  TMemoryStream deep;
  const TBytes n65 = Nested(65);
  deep.WriteBuffer(n65.data(), n65.size());
  deep.SetPosition(0);
  EXPECT_EQ(DataError([&] { TZRData::TestLoadFromStreamAndGetSize(deep); }), kTestError);

  // A packed load counts the levels above the packed container: what it accepts, parsing at once accepts.
  ZRPtr<IZRData> packed = NewZRData();
  TMemoryStream ms;
  ms.WriteBuffer(n65.data(), n65.size());
  ms.SetPosition(0);
  EXPECT_EQ(DataError([&] { packed->LoadFromStream(ms, true, {"?"}, 0); }), kTestError);

  // A megabyte of nesting is refused without exhausting the stack.
  TBytes huge;
  for (int i = 0; i < 200000; ++i) huge.insert(huge.end(), {'@', 0, 0xFF, 0xFF, 0xFF, 0x7F});
  ExpectLoadError(huge, kLoadError, "a megabyte of nesting");
}

TEST(ZRDataStream, WritersRefuseWhatTheStreamFormCannotHold) {
  const std::string longName(256, 'n');
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("ok", 1);
  d->WriteInteger(longName, 2);
  EXPECT_EQ(d->ReadInteger(longName, 0), 2); // the container holds it
  TPlainStream out(Text("keep"));
  out.SetPosition(4);
  EXPECT_THAT(DataError([&] { d->SaveToStream(out); }), ::testing::HasSubstr("Item name longer than 255 bytes (256)"));
  EXPECT_EQ(out.Bytes(), Text("keep")) << "nothing may be written";
  EXPECT_NE(DataError([&] { d->SaveToBytes(); }), "");
  EXPECT_NE(DataError([&] { d->Pack(); }), "");
  EXPECT_FALSE(TZRData::FromInterface(d.Get())->IsPacked());
  EXPECT_EQ(d->GetCount(), 2);

  // A name of 255 bytes is the longest that is written.
  d->Rename(1, std::string(255, 'n'));
  EXPECT_EQ(Parse(d->SaveToBytes())->ReadInteger(std::string(255, 'n'), 0), 2);

  // A tree whose stream form would pass 2 GiB (one shared block of 64 MiB stored 40 times) is refused
  // before anything is allocated for it, instead of wrapping the 32-bit lengths.
  ZRPtr<IZRData> big = NewZRData();
  ZRPtr<IZRMem> block = NewZRMem();
  block->SetSize(64 << 20);
  for (int i = 0; i < 40; ++i) big->AddZRMem(block);
  EXPECT_THAT(DataError([&] { big->GetStreamSize(); }), ::testing::HasSubstr("larger than 2 GiB"));
  EXPECT_THAT(DataError([&] { big->SaveToBytes(); }), ::testing::HasSubstr("larger than 2 GiB"));
  big->Delete(0);
  ZRPtr<IZRData> holder = NewZRData();
  for (int i = 0; i < 39; ++i) holder->WriteZRData(std::to_string(i))->AddZRMem(block);
  EXPECT_THAT(DataError([&] { holder->GetStreamSize(); }), ::testing::HasSubstr("larger than 2 GiB")) << "nested sizes add up";

  // A tree deeper than the readers accept is not written either (this also ends a tree that holds itself).
  ZRPtr<IZRData> top = NewZRData();
  ZRPtr<IZRData> c = top;
  for (int i = 1; i < 65; ++i) c = c->AddZRData();
  EXPECT_THAT(DataError([&] { top->SaveToBytes(); }), ::testing::HasSubstr("Nesting deeper than 64 levels"));
  ZRPtr<IZRData> loop = NewZRData();
  loop->AddZRData(loop);
  EXPECT_NE(DataError([&] { loop->GetStreamSize(); }), "");
  loop->Clear(); // breaks the cycle so the container can go back to its pool

  // The levels held in packed bytes count too: a packed tree of 64 levels stored one level down would be
  // written as 65, which no reader accepts; on its own it is written as it came.
  auto loadPacked = [](const TBytes &ABytes) {
    TPlainStream in(ABytes);
    return CreateZRDataFromStream(in, nullptr, true);
  };
  for (const bool byPack : {false, true}) {
    ZRPtr<IZRData> packed = byPack ? Parse(Nested(64)) : loadPacked(Nested(64));
    if (byPack) packed->Pack();
    ASSERT_TRUE(TZRData::FromInterface(packed.Get())->IsPacked());
    ZRPtr<IZRData> holder64 = NewZRData();
    holder64->WriteZRData("packed", packed);
    EXPECT_THAT(DataError([&] { holder64->SaveToBytes(); }), ::testing::HasSubstr("Nesting deeper than 64 levels")) << byPack;
    EXPECT_NE(DataError([&] { holder64->Pack(); }), "") << byPack;
    EXPECT_EQ(packed->SaveToBytes(), Nested(64)) << byPack;
    holder64->WriteZRData("packed", loadPacked(Nested(63)));
    EXPECT_EQ(Parse(holder64->SaveToBytes())->GetCount(), 1) << byPack;
  }
}

// ---- Deferred parsing -----------------------------------------------------------------------------------

TBytes FrameSample() {
  const TBytes frames = Stream({Item('@', "Frame", Stream({Item('X', "Data", B({0, 1, 2, 3})), Item('I', "Size", B({3, 0, 0, 0}))}))});
  const TBytes meta = Stream({Item('@', "Record", Stream({Item('S', "Class", Text("Motion"))}))});
  return Stream({Item('T', "ImageTime", B({1, 0, 0, 0, 0, 0, 0, 0})), Item('@', "FramesForDecode", frames),
                 Item('@', "MetaData", meta)});
}

ZRPtr<IZRData> LoadPacked(const TBytes &ABytes, const TZRDataLoadFromStreamPackedFilter &AFilter) {
  TMemoryStream ms;
  ms.WriteBuffer(ABytes.data(), ABytes.size());
  ms.SetPosition(0);
  return CreateZRDataFromStream(ms, nullptr, true, AFilter);
}

bool IsPacked(const ZRPtr<IZRData> &AData) { return TZRData::FromInterface(AData.Get())->IsPacked(); }

TEST(ZRDataStream, AFilterLeavesTheNamedNestedContainersPacked) {
  const TBytes sample = FrameSample();
  ZRPtr<IZRData> eager = Parse(sample);

  ZRPtr<IZRData> d = LoadPacked(sample, {"FramesForDecode"});
  EXPECT_FALSE(IsPacked(d));
  ZRPtr<IZRData> frames = d->GetValueByName("FramesForDecode")->FZRData;
  ZRPtr<IZRData> meta = d->GetValueByName("MetaData")->FZRData;
  EXPECT_TRUE(IsPacked(frames));
  EXPECT_FALSE(IsPacked(meta));
  // The packed size is the payload's length, read without unpacking.
  const int32_t payload = static_cast<int32_t>(Stream({Item('@', "Frame", Stream({Item('X', "Data", B({0, 1, 2, 3})), Item('I', "Size", B({3, 0, 0, 0}))}))}).size());
  EXPECT_EQ(frames->GetStreamSize(), payload);
  EXPECT_TRUE(IsPacked(frames));
  // Saving a tree with packed parts writes the bytes as they came.
  EXPECT_EQ(d->SaveToBytes(), sample);
  EXPECT_EQ(frames->GetCount(), 1);
  EXPECT_FALSE(IsPacked(frames));
  EXPECT_EQ(TreeDifference(*d, *eager), "");

  // "?" at each level: every container two levels down stays packed, the level between is parsed.
  ZRPtr<IZRData> q = LoadPacked(sample, {"?", "?"});
  ZRPtr<IZRData> q1 = q->GetValueByName("FramesForDecode")->FZRData;
  EXPECT_FALSE(IsPacked(q1));
  EXPECT_TRUE(IsPacked(q1->GetValueByName("Frame")->FZRData));
  EXPECT_TRUE(IsPacked(q->GetValueByName("MetaData")->FZRData->GetValueByName("Record")->FZRData));
  EXPECT_EQ(TreeDifference(*q, *eager), "");

  // An empty filter at level 0 leaves the whole container packed.
  ZRPtr<IZRData> all = LoadPacked(sample, {});
  EXPECT_TRUE(IsPacked(all));
  EXPECT_EQ(all->SaveToBytes(), sample);
  EXPECT_EQ(TreeDifference(*all, *eager), "");

  // A level that names no entry of the filter selects nothing: the whole tree is parsed.
  for (int32_t level : {-1, INT32_MIN, 2, INT32_MAX}) {
    TMemoryStream ms;
    ms.WriteBuffer(sample.data(), sample.size());
    ms.SetPosition(0);
    ZRPtr<IZRData> d = NewZRData();
    d->LoadFromStream(ms, true, {"?"}, level);
    EXPECT_FALSE(IsPacked(d)) << level;
    EXPECT_FALSE(IsPacked(d->GetValueByName("FramesForDecode")->FZRData)) << level;
    EXPECT_EQ(TreeDifference(*d, *eager), "") << level;
  }
}

TEST(ZRDataStream, FilterEntriesSelectByTheWholeItemName) {
  const TBytes inner = Stream({Item('I', "n", B({1, 0, 0, 0}))});
  const std::string zeroName("A\0B", 3);
  const TBytes sample = Stream({Item('@', "Frames", inner), Item('@', zeroName, inner), Item('@', "", inner)});
  struct Case {
    std::string Entry;
    bool Frames, Zero, Empty;
  };
  const Case cases[] = {
      {"FramesForDecode", true, false, true}, // an entry selects every item named by a leading part of it
      {"Frame", false, false, true},
      {std::string("A\0B", 3), false, true, true},
      {std::string("A\0C", 3), false, true, true}, // names compare up to a zero byte
      {"A", false, true, true},                    // the entry's end meets the name's zero byte
      {"B", false, false, true},
  };
  for (const Case &c : cases) {
    ZRPtr<IZRData> d = LoadPacked(sample, {c.Entry});
    EXPECT_EQ(IsPacked(d->GetValue(0)->FZRData), c.Frames) << c.Entry;
    EXPECT_EQ(IsPacked(d->GetValue(1)->FZRData), c.Zero) << c.Entry;
    EXPECT_EQ(IsPacked(d->GetValue(2)->FZRData), c.Empty) << c.Entry;
  }
}

TEST(ZRDataStream, PackKeepsTheBytesThatSavingWrites) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("s", "text");
  d->WriteZRData("c")->WriteDouble("x", 1.5);
  d->AddRawData("abc", 3);
  const TBytes before = d->SaveToBytes();
  d->Pack();
  EXPECT_TRUE(IsPacked(d));
  EXPECT_EQ(d->GetStreamSize(), static_cast<int32_t>(before.size()));
  EXPECT_EQ(d->SaveToBytes(), before);
  TPlainStream out({});
  d->SaveToStream(out);
  EXPECT_EQ(out.Bytes(), before);
  EXPECT_EQ(d->ReadZRData("c")->ReadDouble("x", 0), 1.5);
  EXPECT_FALSE(IsPacked(d));
  // Clear drops packed bytes without parsing them.
  d->Pack();
  d->Clear();
  EXPECT_FALSE(IsPacked(d));
  EXPECT_EQ(d->GetCount(), 0);
}

// An array emptied in place is still an array of its element type: its stream form reads back as that array,
// not as an item of a type this program does not know.
TEST(ZRDataStream, AnArrayEmptiedInPlaceReadsBackAsAnEmptyArrayOfItsType) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInt8Array("bytes", TInt8Array(std::vector<int8_t>{1, 2, 3}));
  d->WriteInt16Array("words", TInt16Array(std::vector<int16_t>{-4, 5}));
  for (int32_t i = 0; i < 2; ++i) d->GetValue(i)->Clear();
  ZRPtr<IZRData> back = NewZRData();
  back->LoadFromBytes(d->SaveToBytes());
  ASSERT_EQ(back->GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(d->GetName(i));
    EXPECT_EQ(back->GetDataType(i), dtArray);
    EXPECT_EQ(back->GetArrayDataType(i), d->GetArrayDataType(i));
  }
  EXPECT_EQ(back->GetArrayDataType(0), dtInt8);
  EXPECT_EQ(back->GetArrayDataType(1), dtInt16);
  EXPECT_TRUE(back->GetInt8ArrayAt(0).ToVector().empty());
  EXPECT_TRUE(back->GetInt16ArrayAt(1).ToVector().empty());
}

TEST(ZRDataStream, AFailedUnpackKeepsTheBytesForTheNextTry) {
  // The measuring walk does not look at fixed sizes, so the nested container packs, but it does not parse.
  const TBytes broken = Stream({Item('I', "n", B({1, 2, 3}))});
  ZRPtr<IZRData> d = LoadPacked(Stream({Item('@', "c", broken)}), {"?"});
  ZRPtr<IZRData> c = d->GetValue(0)->FZRData;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(DataError([&] { c->GetCount(); }), kLoadError);
    EXPECT_TRUE(IsPacked(c));
    EXPECT_EQ(c->GetStreamSize(), static_cast<int32_t>(broken.size()));
  }
  EXPECT_EQ(d->SaveToBytes(), Stream({Item('@', "c", broken)}));
}

TEST(ZRDataStream, ThreadsReadingOnePackedContainerAllSeeItsItems) {
  ZRPtr<IZRData> source = NewZRData();
  for (int i = 0; i < 2000; ++i) source->AddInteger(i);
  const TBytes bytes = source->SaveToBytes();
  for (int round = 0; round < 10; ++round) {
    ZRPtr<IZRData> d = LoadPacked(bytes, {});
    std::latch start(4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        if (d->GetCount() != 2000 || d->ReadInteger(1999) != 1999) wrong.fetch_add(1);
      });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(IsPacked(d));
  }
}

// ---- Argument arrays ------------------------------------------------------------------------------------

TEST(ZRDataStream, ArgumentArrayLayout) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteVarArray("a", {TVarRec(5), TVarRec::Ansi("ab")});
  const TBytes payload = Cat({Le32(0), Le32(1), Le32(2), Text("ab"), Le32(2), B({0, 0, 0, 0, 5, 0, 0, 0}), B({11, 0, 2, 0, 0, 0, 0, 0})});
  EXPECT_EQ(payload.size(), 34u);
  EXPECT_EQ(d->SaveToBytes(), Stream({Item('A', "a", payload)}));

  // Values that live in the buffer, texts of both widths, and the conversions made when the record is built.
  TVarRecDynArray args = {TVarRec(2.5), TVarRec::Currency(12345), TVarRec(int64_t(-9)), TVarRec(std::u16string(u"w\u00e9")),
                          TVarRec(true), TVarRec('c'), TVarRec(char16_t(0x263A)), TVarRec(std::string("utf8 \xC3\xA9")),
                          TVarRec::Ansi("")};
  TVarRec shortString(std::string("short \xC3\xA9"));
  shortString.VType = vtString;
  args.push_back(shortString);
  d->WriteVarArray("a", args);
  ZRPtr<IZRData> back = Parse(d->SaveToBytes());
  const TVarRecDynArray read = back->ReadVarArray("a");
  ASSERT_EQ(read.size(), args.size());
  EXPECT_EQ(read[0].VExtended, 2.5);
  EXPECT_EQ(read[1].VType, vtCurrency);
  EXPECT_EQ(read[1].VInt64, 12345);
  EXPECT_EQ(read[2].VInt64, -9);
  EXPECT_EQ(read[3].VWStr, u"w\u00e9");
  EXPECT_TRUE(read[4].VBoolean);
  EXPECT_EQ(read[5].VChar, 'c');
  EXPECT_EQ(read[6].VWideChar, char16_t(0x263A));
  EXPECT_EQ(read[7].VType, vtWideString) << "a Unicode string is kept as a UTF-16 string";
  EXPECT_EQ(read[7].VWStr, u"utf8 \u00e9");
  EXPECT_EQ(read[8].VType, vtAnsiString);
  EXPECT_EQ(read[8].VStr, "");
  EXPECT_EQ(read[9].VType, vtString);
  EXPECT_EQ(read[9].VStr, "short \xC3\xA9");
  EXPECT_EQ(TreeDifference(*d, *back), "");
}

// Two argument records are the same only where their kinds and values are: each kind against an equal value and
// one that differs in its last place.
TEST(ZRDataStream, SameArgumentRecordsAreThoseOfOneKindAndValue) {
  ZRPtr<IZRData> one = NewZRData(), other = NewZRData();
  const struct {
    TVarRec A, Same, Differs;
  } cases[] = {
      {TVarRec(7), TVarRec(7), TVarRec(8)},
      {TVarRec(true), TVarRec(true), TVarRec(false)},
      {TVarRec('c'), TVarRec('c'), TVarRec('d')},
      {TVarRec(char16_t(0x263A)), TVarRec(char16_t(0x263A)), TVarRec(char16_t(0x263B))},
      {TVarRec(2.5), TVarRec(2.5), TVarRec(2.5000000000000004)},
      {TVarRec(int64_t(1) << 40), TVarRec(int64_t(1) << 40), TVarRec((int64_t(1) << 40) + 1)},
      {TVarRec::Currency(12345), TVarRec::Currency(12345), TVarRec::Currency(12346)},
      {TVarRec::Ansi("ab"), TVarRec::Ansi("ab"), TVarRec::Ansi("ac")},
      {TVarRec(std::u16string(u"w\u00e9")), TVarRec(std::u16string(u"w\u00e9")), TVarRec(std::u16string(u"w\u00ea"))},
      {TVarRec(one), TVarRec(one), TVarRec(other)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.A.VType));
    EXPECT_TRUE(SameVarRec(c.A, c.Same));
    EXPECT_FALSE(SameVarRec(c.A, c.Differs));
  }
  EXPECT_FALSE(SameVarRec(TVarRec(7), TVarRec(int64_t(7)))) << "an Integer and an Int64 of one value";
}

TEST(ZRDataStream, ArgumentArraysInUTF8Mode) {
  // The string table then holds UTF-8: the 8-bit text as it is, the UTF-16 text encoded.
  TVarRecDynArrayVariantType *record =
      TVarRecDynArrayVariantType::Create({TVarRec::Ansi("a"), TVarRec(std::u16string(u"\u263a"))}, true);
  TBytes payload(static_cast<size_t>(record->GetSize()));
  record->SaveToBuffer(payload.data());
  TVarRecDynArrayVariantType::Release(record);
  EXPECT_EQ(payload, Cat({Le32(0), Le32(2), Le32(1), Text("a"), Le32(3), Text("\xE2\x98\xBA"), Le32(2), B({11, 0, 2, 0, 0, 0, 0, 0}),
                          B({15, 0, 2, 0, 1, 0, 0, 0})}));
  TPlainStream stream(payload);
  TVarRecDynArrayVariantType back;
  back.LoadFromStream(stream, true);
  ASSERT_EQ(back.FVarRecs.size(), 2u);
  EXPECT_EQ(back.FVarRecs[0].VStr, "a");
  EXPECT_EQ(back.FVarRecs[1].VWStr, u"\u263a");
  EXPECT_EQ(stream.GetPosition(), int64_t(payload.size()));

  // An 8-bit text outside ASCII is held in UTF-8 in the table and comes back in the ANSI code page.
  TVarRecDynArrayVariantType *accented = TVarRecDynArrayVariantType::Create({TVarRec::Ansi("caf\xE9")}, true);
  TBytes accentedPayload(static_cast<size_t>(accented->GetSize()));
  accented->SaveToBuffer(accentedPayload.data());
  TVarRecDynArrayVariantType::Release(accented);
  EXPECT_EQ(accentedPayload, Cat({Le32(0), Le32(1), Le32(5), Text("caf\xC3\xA9"), Le32(1), B({11, 0, 2, 0, 0, 0, 0, 0})}));
  TPlainStream accentedStream(accentedPayload);
  TVarRecDynArrayVariantType accentedBack;
  accentedBack.LoadFromStream(accentedStream, true);
  ASSERT_EQ(accentedBack.FVarRecs.size(), 1u);
  EXPECT_EQ(accentedBack.FVarRecs[0].VType, vtAnsiString);
  EXPECT_EQ(accentedBack.FVarRecs[0].VStr, "caf\xE9");
}

TBytes VarArrayStream(const TBytes &APayload) { return Stream({Item('A', "a", APayload)}); }

TBytes Entry(uint16_t ACode, uint16_t AKind, int32_t AValue) {
  TBytes r(8);
  memcpy(r.data(), &ACode, 2);
  memcpy(r.data() + 2, &AKind, 2);
  memcpy(r.data() + 4, &AValue, 4);
  return r;
}

TEST(ZRDataStream, ArgumentArraysNeverTurnNumbersIntoPointers) {
  // Pointer, object, class, variant and interface entries read as null whatever number they carry; a value
  // whose kind does not fit its type reads as that type's empty value.
  const TBytes payload = Cat({Le32(8), TBytes(8, 0x11), Le32(0), Le32(8), Entry(vtPointer, 0, 0x12345678),
                              Entry(vtObject, 0, 0x1000), Entry(vtClass, 0, -1), Entry(vtVariant, 0, 0x2000),
                              Entry(vtInterface, 0, 0x3000), Entry(vtExtended, 0, 0x4000), Entry(vtPChar, 0, 0x5000),
                              Entry(vtInteger, 1, 0)});
  ZRPtr<IZRData> d = Parse(VarArrayStream(payload));
  const TVarRecDynArray r = d->ReadVarArray("a");
  ASSERT_EQ(r.size(), 8u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r[i].VPointer, nullptr) << i;
    EXPECT_FALSE(r[i].VInterface) << i;
  }
  EXPECT_EQ(r[5].VExtended, 0.0);
  EXPECT_EQ(r[6].VType, vtAnsiString);
  EXPECT_EQ(r[6].VStr, "");
  EXPECT_EQ(r[7].VInteger, 0);

  struct Case {
    const char *Name;
    TBytes Payload;
  };
  const Case bad[] = {
      {"unknown type code", Cat({Le32(0), Le32(0), Le32(1), Entry(18, 0, 0)})},
      {"offset past the buffer", Cat({Le32(8), TBytes(8, 0), Le32(0), Le32(1), Entry(vtInt64, 1, 1)})},
      {"negative offset", Cat({Le32(8), TBytes(8, 0), Le32(0), Le32(1), Entry(vtInt64, 1, -1)})},
      {"short string past the buffer", Cat({Le32(2), B({5, 'a'}), Le32(0), Le32(1), Entry(vtString, 1, 0)})},
      {"string index past the table", Cat({Le32(0), Le32(1), Le32(1), B({'a'}), Le32(1), Entry(vtAnsiString, 2, 1)})},
      {"buffer larger than the stream", Cat({Le32(1000), Le32(0), Le32(0)})},
      {"string count larger than the stream", Cat({Le32(0), Le32(0x10000000), Le32(0)})},
      {"entry count larger than the stream", Cat({Le32(0), Le32(0), Le32(0x10000000)})},
      {"negative count", Cat({Le32(0), Le32(-1), Le32(0)})},
  };
  for (const Case &c : bad) ExpectLoadError(VarArrayStream(c.Payload), kVarArrayError, c.Name);
}

TEST(ZRDataStream, EntriesNamingOneTextAgainAndAgainAreBounded) {
  // Entries may name one text more than once; each gets its own copy.
  auto shared = [](int ALength, int ACount) {
    TBytes list;
    for (int i = 0; i < ACount; ++i)
      list = Cat({list, Entry(vtAnsiString, 2, 0)});
    return Cat({Le32(0), Le32(1), Le32(ALength), TBytes(size_t(ALength), 'a'), Le32(ACount), list});
  };
  const TVarRecDynArray r = Parse(VarArrayStream(shared(100, 3)))->ReadVarArray("a");
  ASSERT_EQ(r.size(), 3u);
  for (const TVarRec &v : r)
    EXPECT_EQ(v.VStr, std::string(100, 'a'));
  // A sample of 64 KiB whose entries name one text of 32,000 bytes 4,000 times would take 128 MB.
  ExpectLoadError(VarArrayStream(shared(32000, 4000)), kVarArrayError, "one long text named 4,000 times");
  // The same with short strings in one slot of the value buffer.
  TBytes slot(256, 'b');
  slot[0] = 255;
  TBytes list;
  for (int i = 0; i < 200; ++i)
    list = Cat({list, Entry(vtString, 1, 0)});
  ExpectLoadError(VarArrayStream(Cat({Le32(256), slot, Le32(0), Le32(200), list})), kVarArrayError,
                  "one short string named 200 times");
}

// A heap that counts the calls that allocate or resize.
class TCountingHeap : public TInterfacedObject, public virtual IZRHeap {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRHeap)
  void *AllocMem(int32_t ASize) override {
    ++Calls;
    return GetDefaultZRHeap()->AllocMem(ASize);
  }
  void ReallocMem(void *&APtr, int32_t ANewSize) override {
    ++Calls;
    GetDefaultZRHeap()->ReallocMem(APtr, ANewSize);
  }
  void FreeMem(void *APtr) override { GetDefaultZRHeap()->FreeMem(APtr); }
  int64_t Calls = 0;
};

TEST(ZRDataStream, AParseGivesEachContainerOneItemArrayOfItsCount) {
  // Long lists of short nodes, as a recording's polygons of points are: a list that grew item by item would
  // move its array some twenty times, and a node of two points would keep room for four.
  ZRPtr<IZRData> source = NewZRData();
  ZRPtr<IZRData> polygons = source->WriteZRData("Areas");
  for (int p = 0; p < 1000; ++p) {
    ZRPtr<IZRData> polygon = polygons->AddZRData();
    for (int k = 0; k < 1 + p % 5; ++k) {
      ZRPtr<IZRData> point = polygon->AddZRData();
      point->WriteInteger("X", p + k);
      point->WriteInteger("Y", p - k);
    }
  }
  source->AddIntegers(std::vector<int32_t>(3000, 7));
  source->WriteZRData("Empty");
  const TBytes sample = source->SaveToBytes();
  // Containers that hold items: the root, the list, the polygons and their points.
  const int64_t filled = 2 + 1000 + (1 + 2 + 3 + 4 + 5) * 200;

  auto *heap = new TCountingHeap;
  ZRPtr<IZRHeap> keepHeap(heap);
  ZRPtr<IZRDataPool> pool = CreateZRDataPool(keepHeap, 0);
  ZRPtr<IZRData> d = pool->GetZRData();
  d->LoadFromBytes(sample);
  EXPECT_EQ(heap->Calls, filled);
  EXPECT_EQ(d->SaveToBytes(), sample);
  EXPECT_EQ(TreeDifference(*d, *source), "");
  auto capacity = [](const ZRPtr<IZRData> &AData) { return TZRData::FromInterface(AData.Get())->Capacity(); };
  EXPECT_EQ(capacity(d), 3002);
  EXPECT_EQ(capacity(d->ReadZRData("Areas")), 1000);
  EXPECT_EQ(capacity(d->ReadZRData("Areas")->ReadZRData(1)->ReadZRData(0)), 2);
  EXPECT_EQ(capacity(d->ReadZRData("Empty")), 0);
  // The container grows as before when items are added to it afterwards.
  ZRPtr<IZRData> point = d->ReadZRData("Areas")->ReadZRData(0)->ReadZRData(0);
  point->WriteInteger("Z", 1);
  EXPECT_EQ(capacity(point), 6);

  // A stream cut inside the list's headers is refused as before (through memory and through a plain stream),
  // and leaves the container empty.
  const TBytes cut(sample.begin(), sample.begin() + 4000);
  ExpectLoadError(cut, kLoadError, "cut inside the list");
  EXPECT_EQ(DataError([&] { d->LoadFromBytes(cut); }), kLoadError);
  EXPECT_EQ(d->GetCount(), 0);
  d = nullptr;
  pool->Shutdown();
}

// A class derived from the container's, counting its living objects.
class TDerivedData final : public TZRData {
public:
  explicit TDerivedData(const ZRPtr<IZRDataPool> &APool) : TZRData(APool) { ++Living; }
  static inline int Living = 0;

protected:
  ~TDerivedData() override { --Living; }
};

TEST(ZRDataStream, ContainersOfADerivedClassAreWalkedLikeAnyOther) {
  // A chain deeper than the releases that run at once, so that the last ones wait in the thread's list.
  ZRPtr<IZRDataPool> pool = CreateZRDataPool(GetDefaultZRHeap(), 0);
  ZRPtr<IZRData> tree = NewZRData(), plain = NewZRData();
  {
    ZRPtr<IZRData> at = tree, plainAt = plain;
    for (int level = 0; level < 40; ++level) {
      ZRPtr<IZRData> next(TZRInterfacedPoolObject::Create<TDerivedData>(pool));
      next->WriteInteger("level", level);
      at->WriteZRData("next", next);
      plainAt = plainAt->WriteZRData("next");
      plainAt->WriteInteger("level", level);
      at = next;
    }
    EXPECT_EQ(TZRData::FromInterface(at.Get()), static_cast<TZRData *>(dynamic_cast<TDerivedData *>(at.Get())));
  }
  ASSERT_EQ(TDerivedData::Living, 40);
  EXPECT_EQ(tree->GetStreamSize(), plain->GetStreamSize());
  EXPECT_EQ(tree->SaveToBytes(), plain->SaveToBytes());
  EXPECT_EQ(TreeDifference(*tree->Clone(), *plain), "");
  tree = nullptr;
  EXPECT_EQ(TDerivedData::Living, 0) << "every nested container was released";
  pool->Shutdown();
}

// ---- Memory streams are read in place, other streams through Read --------------------------------------------

TEST(ZRDataStream, EveryStreamKindLoadsFromItsPosition) {
  const TBytes sample = FrameSample();
  const TBytes framed = Cat({Text("pre"), sample, Text("post")});
  ZRPtr<IZRData> expected = Parse(sample);

  auto check = [&](TStream &AStream, const char *AKind) {
    AStream.SetPosition(3);
    ZRPtr<IZRData> d = NewZRData();
    d->LoadFromStream(AStream);
    EXPECT_EQ(AStream.GetPosition(), int64_t(3 + sample.size())) << AKind;
    EXPECT_EQ(TreeDifference(*d, *expected), "") << AKind;
  };
  TMemoryStream memory;
  memory.WriteBuffer(framed.data(), framed.size());
  check(memory, "memory stream");
  TZRArray<uint8_t> array = TZRArray<uint8_t>::WithLength(static_cast<int32_t>(framed.size()));
  memcpy(array.Data(), framed.data(), framed.size());
  TZRByteStream bytes(array);
  check(bytes, "byte stream");
  TZRStringStream text(std::string(framed.begin(), framed.end()));
  check(text, "string stream");
  TBytes buffer = framed;
  TZRStaticBufferStream fixed(buffer.data(), static_cast<int32_t>(buffer.size()));
  check(fixed, "fixed buffer");
  TZRHeapMemoryStream heap(GetDefaultZRHeap(), 0);
  heap.WriteBuffer(framed.data(), framed.size());
  check(heap, "heap stream");
  TPlainStream plain(framed);
  check(plain, "plain stream");
}

} // namespace

} // namespace stream_test
