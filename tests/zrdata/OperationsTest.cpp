// The operations families: write and read by name, add, read at an index, search, remove and rename, copy,
// sort, enumerations, and the sharing of values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "tests/AllocFailure.h"
#include "tests/zrdata/UnwrittenText.h"
#include "tests/zrdata/ZRDataTestSupport.h"

// The enumeration's type information specialises a template of the global namespace, so both stay there.
enum class TTestColour : uint8_t { tcRed, tcGreen, tcBlue };
ZR_ENUM_TYPE_INFO(TTestColour, tcRed, tcGreen, tcBlue);

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace operations_test {
using namespace zrdata_test;
using ::testing::ElementsAre;

namespace {

TEST(ZRDataOperations, WritingAndReadingByName) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("Width", 5);
  d->WriteInteger("WIDTH", 7);
  EXPECT_EQ(d->GetCount(), 1);
  EXPECT_EQ(d->GetName(0), "Width");
  EXPECT_EQ(d->ReadInteger("width", 0), 7);

  // A write replaces the value whatever its type was.
  d->WriteString("Width", "wide");
  EXPECT_EQ(d->GetDataType(0), dtString);
  EXPECT_EQ(d->ReadString("Width", ""), "wide");

  // Each type reads back what was written; absent names give the defaults.
  const TGUID g = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
  d->WriteBoolean("b", true);
  d->WriteInt8("i8", -8);
  d->WriteInt16("i16", -16);
  d->WriteInt64("i64", -64);
  d->WriteDouble("f", 0.25);
  d->WriteDateTime("dt", 45000.5);
  d->WriteUTCTime("t", 123456789);
  d->WriteGUID("g", g);
  EXPECT_TRUE(d->ReadBoolean("b", false));
  EXPECT_EQ(d->ReadInt8("i8", 0), -8);
  EXPECT_EQ(d->ReadInt16("i16", 0), -16);
  EXPECT_EQ(d->ReadInt64("i64", 0), -64);
  EXPECT_EQ(d->ReadDouble("f", 0), 0.25);
  EXPECT_EQ(d->ReadDateTime("dt", 0), 45000.5);
  EXPECT_EQ(d->ReadUTCTime("t", 0), 123456789);
  EXPECT_EQ(d->ReadGUID("g"), g);
  EXPECT_EQ(d->ReadGUID("none"), TGUID{});
  EXPECT_EQ(d->ReadGUID("none", g), g);
  EXPECT_EQ(d->ReadUTCTime("none", 9), 9);
  EXPECT_GT(d->ReadUTCTimeOrNow("none"), 0);
  EXPECT_EQ(d->ReadUTCTimeOrNow("t"), 123456789);
  EXPECT_TRUE(d->GetBoolean("b"));
  EXPECT_EQ(d->GetInt64("missing"), 0);
  EXPECT_EQ(d->GetString("missing"), "");
}

TEST(ZRDataOperations, StringsAndTextsConvertThroughTheAnsiCodePage) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteText("t", "caf\xC3\xA9 \xE2\x82\xAC");   // "café €" in UTF-8
  d->WriteString("s", "caf\xE9 \x80");            // the same in Windows-1252
  TDebugLog log;
  EXPECT_EQ(d->ReadString("t", ""), "caf\xE9 \x80");
  EXPECT_EQ(d->ReadText("s", ""), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_TRUE(log.Lines().empty()) << "strings and texts read as each other without a report";
  EXPECT_EQ(d->IndexOfString("caf\xE9 \x80"), 0) << "a text item equal to the converted value";
  EXPECT_EQ(d->IndexOfText("caf\xC3\xA9 \xE2\x82\xAC"), 0);
  EXPECT_EQ(d->IndexOfString("CAF\xC9 \x80"), -1) << "searching is case-sensitive";
  d->Remove("t");
  EXPECT_EQ(d->IndexOfText("caf\xC3\xA9 \xE2\x82\xAC"), 0) << "a string item equal to the converted value";
  d->WriteInteger("n", 1);
  EXPECT_EQ(d->ReadString("n", "def"), "");
  EXPECT_TRUE(log.Contains("TZRData.ReadString: Invalid data type (Integer, the expected type is String)"));
}

TEST(ZRDataOperations, AddingAppendsUnnamedItems) {
  ZRPtr<IZRData> d = NewZRData();
  d->AddInteger(1);
  d->AddInteger(1);
  d->WriteInteger("", 5); // the empty name is found like any other: the first unnamed item
  EXPECT_EQ(d->GetCount(), 2);
  EXPECT_THAT(d->ReadIntegers(), ElementsAre(5, 1));
  EXPECT_EQ(d->IndexOfInteger(1), 1);

  ZRPtr<IZRData> lists = NewZRData();
  lists->AddBooleans({true, false});
  lists->AddInt64s({-1});
  lists->AddDoubles({1.5});
  lists->AddUTCTimes({77});
  lists->AddStrings({"a\xE9"});
  lists->AddStringsFromTexts({"b\xC3\xA9"});
  lists->AddTexts({"c\xC3\xA9"});
  lists->AddTextsFromStrings({"d\xE9"});
  lists->AddGUIDs({TGUID::Parse("{00000000-0000-0000-0000-000000000001}")});
  lists->AddZRDatas({nullptr, NewZRData()});
  lists->AddInt8(-1);
  lists->AddInt16(-2);
  lists->AddDateTime(3.5);
  ASSERT_EQ(lists->GetCount(), 15);
  EXPECT_THAT(lists->ReadBooleans(), ::testing::Contains(true).Times(1));
  EXPECT_EQ(lists->ReadInt64(2), -1);
  EXPECT_EQ(lists->ReadDouble(3), 1.5);
  EXPECT_EQ(lists->ReadUTCTime(4), 77);
  EXPECT_EQ(lists->ReadString(5), "a\xE9");
  EXPECT_EQ(lists->ReadString(6), "b\xE9");
  EXPECT_EQ(lists->GetDataType(7), dtText);
  EXPECT_EQ(lists->ReadText(7), "c\xC3\xA9");
  EXPECT_EQ(lists->ReadText(8), "d\xC3\xA9");
  EXPECT_EQ(lists->GetDataType(10), dtZRData) << "a nil container in a list becomes an empty one";
  EXPECT_EQ(lists->ReadInt8(12), -1);
  EXPECT_EQ(lists->ReadInt16(13), -2);
  EXPECT_EQ(lists->ReadDateTime(14), 3.5);
  EXPECT_EQ(lists->ReadStrings().size(), 15u);
  EXPECT_EQ(lists->ReadZRDatas().size(), 15u);
  EXPECT_EQ(lists->ReadGUIDs()[9], TGUID::Parse("{00000000-0000-0000-0000-000000000001}"));
}

TEST(ZRDataOperations, NestedContainersAndBlocksByName) {
  ZRPtr<IZRData> d = NewZRData();
  ZRPtr<IZRData> child = d->ReadZRData("Child");
  EXPECT_EQ(d->GetCount(), 1) << "reading an absent container creates it";
  EXPECT_EQ(d->ReadZRData("child").Get(), child.Get());
  ZRPtr<IZRMem> blob = d->ReadZRMem("Blob");
  EXPECT_EQ(d->GetCount(), 2);
  EXPECT_EQ(d->ReadZRMem("Blob").Get(), blob.Get());
  d->WriteZRData("Child", nullptr);
  d->WriteZRMem("Blob", nullptr);
  EXPECT_EQ(d->GetCount(), 0);

  const TGUID g = TGUID::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  ZRPtr<IZRData> byGuid = d->WriteZRData(g);
  EXPECT_EQ(d->GetName(0), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  EXPECT_EQ(d->ReadZRData(g).Get(), byGuid.Get());
  EXPECT_TRUE(d->Exists(g));
  EXPECT_EQ(d->IndexOf("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"), 0);
  EXPECT_EQ(d->Remove(g), 0);
  EXPECT_EQ(d->Remove(g), -1);

  // Raw data by bytes, by buffer and from a stream.
  d->WriteRawData("r", B({1, 2, 3, 4}));
  EXPECT_EQ(d->GetRawDataSizeByName("r"), 4);
  EXPECT_EQ(d->GetRawDataSizeByName("none"), 0);
  uint8_t two[2];
  EXPECT_EQ(d->ReadRawData("r", two, 2), 2);
  EXPECT_EQ(two[1], 2);
  uint8_t eight[8];
  EXPECT_EQ(d->ReadRawData("r", eight, 8), 4);
  TPlainStream out({});
  EXPECT_EQ(d->ReadRawData("r", out), 4);
  EXPECT_EQ(out.Bytes(), B({1, 2, 3, 4}));
  TPlainStream in(B({9, 8, 7}));
  in.SetPosition(1);
  d->WriteRawData("s", in, 10);
  EXPECT_EQ(d->ReadRawData("s"), B({8, 7})) << "a block holds what one read gave";
  in.SetPosition(0);
  d->WriteRawData("s", in);
  EXPECT_EQ(d->ReadRawData("s"), B({9, 8, 7}));
  d->AddRawData("xy", 2);
  EXPECT_EQ(d->ReadRawData(d->GetCount() - 1), Text("xy"));
  EXPECT_EQ(d->ReadRawData("none"), TBytes());
}

TEST(ZRDataOperations, SettingAtAnIndexKeepsTheName) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("keep", "x");
  d->SetIntegerAt(0, 3);
  EXPECT_EQ(d->GetName(0), "keep");
  EXPECT_EQ(d->GetIntegerAt(0), 3);
  d->SetZRDataAt(0, nullptr);
  EXPECT_EQ(d->GetDataType(0), dtZRData);
  EXPECT_EQ(d->GetZRDataAt(0)->GetCount(), 0);
  d->SetZRMemAt(0, nullptr);
  EXPECT_EQ(d->GetRawDataSize(0), 0);
  d->SetStringAt(0, "s");
  d->SetStringAt(0, d->GetValue(0)->StringView()); // a value may come from the item it replaces
  EXPECT_EQ(d->GetStringAt(0), "s");
}

TEST(ZRDataOperations, ValuesAreSharedTextsAreValues) {
  ZRPtr<IZRData> d = NewZRData();
  TInt16Array a{1, 2, 3};
  d->WriteInt16Array("a", a);
  a[0] = 100; // an array changed in place is changed in the item too
  EXPECT_EQ(d->ReadInt16Array("a", {})[0], 100);
  EXPECT_TRUE(d->ReadInt16Array("a", {}).SameArray(a));
  {
    TDebugLog log;
    EXPECT_TRUE(d->ReadInt8Array("a", {}).empty()) << "the element type is checked too";
    EXPECT_TRUE(log.Contains("Invalid data type (Int16, the expected type is Int8)"));
  }
  std::string text = "abc";
  d->WriteString("s", text);
  text[0] = 'X';
  EXPECT_EQ(d->ReadString("s", ""), "abc");
  ZRPtr<IZRMem> mem = NewZRMem();
  d->WriteZRMem("m", mem);
  CopyToZRMem(mem, "zz", 2);
  EXPECT_EQ(d->ReadRawData("m"), Text("zz"));
}

TEST(ZRDataOperations, RemovingAndRenaming) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("A", 1);
  d->WriteInteger("b", 2);
  EXPECT_EQ(DataError([&] { d->Rename(0, "B"); }), "TZRData.Rename: An entry named B already exists");
  d->Rename(0, "a"); // its own name in another case is no other entry
  EXPECT_EQ(d->GetName(0), "a");
  EXPECT_FALSE(d->Rename("a", "a"));
  EXPECT_FALSE(d->Rename("none", "x"));
  EXPECT_TRUE(d->Rename("a", "b")); // replaces the other item of the new name
  EXPECT_EQ(d->GetCount(), 1);
  EXPECT_EQ(d->GetName(0), "b");
  EXPECT_EQ(d->ReadInteger("b", 0), 1);
  EXPECT_TRUE(d->Rename("b", ""));
  EXPECT_EQ(d->GetName(0), "");
  EXPECT_EQ(d->Remove("none"), -1);
  d->Delete(0);
  EXPECT_EQ(d->GetCount(), 0);
}

TEST(ZRDataOperations, AssignCloneAndAppendDuplicateNestedContainersOnly) {
  ZRPtr<IZRData> source = NewZRData();
  ZRPtr<IZRData> nested = source->WriteZRData("n");
  nested->WriteInteger("v", 1);
  ZRPtr<IZRMem> block = source->WriteZRMem("m");
  source->WriteString(std::string(60, 'L'), "long name");

  ZRPtr<IZRData> copy = NewZRData();
  copy->WriteInteger("gone", 1);
  copy->Assign(source);
  EXPECT_EQ(TreeDifference(*copy, *source), "");
  copy->ReadZRData("n")->WriteInteger("v", 2);
  EXPECT_EQ(nested->ReadInteger("v", 0), 1) << "nested containers are duplicated";
  EXPECT_EQ(copy->ReadZRMem("m").Get(), block.Get()) << "blocks are shared";
  ZRPtr<IZRData> clone = source->Clone();
  EXPECT_EQ(TreeDifference(*clone, *source), "");
  EXPECT_NE(clone->ReadZRData("n").Get(), nested.Get());
  copy->Assign(copy);
  EXPECT_EQ(copy->GetCount(), 3) << "assigning a container to itself keeps it";
  copy->Assign(nullptr);
  EXPECT_EQ(copy->GetCount(), 0);

  ZRPtr<IZRData> from = NewZRData();
  from->WriteInteger("X", 1);
  from->AddInteger(2);
  from->WriteZRData("sub")->WriteInteger("q", 3);
  ZRPtr<IZRData> into = NewZRData();
  into->WriteInteger("x", 5);
  into->AppendDataFrom(from);
  ASSERT_EQ(into->GetCount(), 3);
  EXPECT_EQ(into->GetName(0), "x");
  EXPECT_EQ(into->ReadInteger(0), 1);
  EXPECT_EQ(into->GetName(1), "");
  EXPECT_EQ(into->ReadInteger(1), 2);
  EXPECT_NE(into->ReadZRData("sub").Get(), from->ReadZRData("sub").Get());
  EXPECT_EQ(into->ReadZRData("sub")->ReadInteger("q", 0), 3);

  // Appending a container to itself reads the items it had before, while its array grows.
  ZRPtr<IZRData> self = NewZRData();
  for (int i = 0; i < 4; ++i) self->AddInteger(i);
  self->AppendDataFrom(self);
  EXPECT_THAT(self->ReadIntegers(), ElementsAre(0, 1, 2, 3, 0, 1, 2, 3));

  ZRPtr<IZRData> extract = source->ExtractData(std::vector<std::string>{"N", "none", "N"});
  ASSERT_EQ(extract->GetCount(), 2);
  EXPECT_EQ(extract->GetName(0), "N") << "named as asked";
  EXPECT_EQ(extract->ReadZRData(0).Get(), nested.Get()) << "extracted values are shared";
}

// Copies and walks of a tree follow its nested containers as deep as the stream form holds them; a tree
// that holds itself, or one deeper than that, raises instead of running out of stack.
TEST(ZRDataOperations, CopiesOfTreesTooDeepToSaveRaiseAndChangeNothing) {
  auto chain = [](int ALevels) {
    ZRPtr<IZRData> root = NewZRData();
    ZRPtr<IZRData> at = root;
    for (int i = 1; i < ALevels; ++i)
      at = at->WriteZRData("n");
    at->WriteText("t", "deepest");
    return root;
  };
  ZRPtr<IZRData> deepest = chain(64);
  EXPECT_EQ(TreeDifference(*deepest->Clone(), *deepest), "");
  EXPECT_TRUE(deepest->ContainsTextItems());

  // Both trees start with items that an append would add or update before it reaches the deep part.
  ZRPtr<IZRData> looped = NewZRData();
  looped->WriteInteger("i", 1);
  looped->AddInteger(2);
  looped->WriteZRData("self", looped);
  ZRPtr<IZRData> deepChain = NewZRData();
  deepChain->WriteInteger("i", 1);
  deepChain->AddInteger(2);
  deepChain->WriteZRData("n", chain(64));
  const std::string deeper = "Nesting deeper than 64 levels";
  for (const ZRPtr<IZRData> &tree : {chain(65), deepChain, looped}) {
    EXPECT_EQ(DataError([&] { tree->SaveToBytes(); }), "TZRData.SaveToBytes: " + deeper);
    EXPECT_EQ(DataError([&] { tree->Clone(); }), "TZRData.Clone: " + deeper);
    EXPECT_EQ(DataError([&] { tree->ContainsTextItems(); }), "TZRData.ContainsTextItems: " + deeper);
    ZRPtr<IZRData> target = NewZRData();
    target->WriteInteger("kept", 7);
    target->WriteInteger("I", 7);
    const TBytes before = target->SaveToBytes();
    EXPECT_EQ(DataError([&] { target->Assign(tree); }), "TZRData.Assign: " + deeper);
    EXPECT_EQ(target->SaveToBytes(), before) << "a failed Assign leaves the target as it was";
    EXPECT_EQ(DataError([&] { target->AppendDataFrom(tree); }), "TZRData.AppendDataFrom: " + deeper);
    EXPECT_EQ(target->SaveToBytes(), before) << "a failed append adds and updates nothing";
  }
  looped->Remove("self");
}

// A caller may nest containers as deep as it likes (only writing them is limited); letting go of the
// outermost one releases the whole chain without running out of stack.
TEST(ZRDataOperations, AVeryLongChainOfContainersIsReleasedWithoutRecursion) {
  ZRPtr<IZRData> root = NewZRData();
  ZRPtr<IZRData> at = root;
  for (int i = 0; i < 30000; ++i) at = at->WriteZRData("n");
  ZRPtr<IZRMem> deepest = at->WriteZRMem("m");
  at = nullptr;
  root = nullptr;
  EXPECT_EQ(dynamic_cast<TInterfacedObject &>(*deepest).RefCount(), 1) << "every container of the chain let go of what it held";
}

// Memory that cannot be read: a text view over it that a write reads would fault at once instead of
// taking gigabytes.
struct TUnreadableView {
  explicit TUnreadableView(size_t ASize) : Size(ASize) {
    Base = mmap(nullptr, ASize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~TUnreadableView() {
    if (Base != MAP_FAILED) munmap(Base, Size);
  }
  std::string_view View() const { return {static_cast<const char *>(Base), Size}; }
  void *Base;
  size_t Size;
};

// A value that cannot be made (an allocation that fails, a text beyond 2 GiB) leaves the item it was meant
// for with its old type and value, and an add adds nothing.
TEST(ZRDataOperations, AWriteThatCannotStoreItsValueLeavesTheItemAsItWas) {
  // Old values that hold a reference: released first, they would leave a type without its value.
  const struct {
    const char *Name;
    std::function<void(IZRData &)> Make;
  } olds[] = {
      {"block", [](IZRData &d) { d.WriteRawData("v", B({1, 2, 3})); }},
      {"container", [](IZRData &d) { d.WriteZRData("v")->WriteText("t", "x"); }},
      {"text", [](IZRData &d) { d.WriteText("v", "x"); }},
  };
  // Longer than the recycled buffers, so every new text takes an allocation of its own.
  const std::string big(300, 'x');
  const std::function<void(IZRData &)> writes[] = {
      [&](IZRData &d) { d.WriteString("v", big); },
      [&](IZRData &d) { d.WriteText("v", big); },
      [&](IZRData &d) { d.WriteVarArray("v", {TVarRec::Ansi(big)}); },
      [&](IZRData &d) { d.WriteRawData("v", TBytes(300, 1)); },
      [&](IZRData &d) { d.WriteZRData("v"); },
      [&](IZRData &d) { d.WriteZRMem("v"); },
      [&](IZRData &d) { d.SetStringAt(0, big); },
      [&](IZRData &d) { d.SetTextAt(0, big); },
      [&](IZRData &d) { d.SetVarArrayAt(0, {TVarRec::Ansi(big)}); },
      [&](IZRData &d) { d.SetZRDataAt(0, nullptr); },
      [&](IZRData &d) { d.SetZRMemAt(0, nullptr); },
      [&](IZRData &d) { d.AddString(big); },
      [&](IZRData &d) { d.AddRawData(big.data(), 300); },
      [&](IZRData &d) { d.AddZRData(); },
      [&](IZRData &d) { d.WriteString(std::string(60, 'n'), "new item under a long name"); },
  };
  uint64_t failures = 0;
  for (const auto &old : olds) {
    for (size_t w = 0; w < std::size(writes); ++w) {
      SCOPED_TRACE(std::string(old.Name) + ", write " + std::to_string(w));
      ZRPtr<IZRData> d = NewZRData();
      old.Make(*d);
      const TBytes before = d->SaveToBytes();
      failures += test_support::ExpectFailedAllocationsChangeNothing([&] { writes[w](*d); }, [&] {
        ASSERT_EQ(d->SaveToBytes(), before);
        EXPECT_EQ(d->GetStreamSize(), static_cast<int32_t>(before.size()));
        EXPECT_EQ(d->Clone()->SaveToBytes(), before);
        EXPECT_EQ(d->ContainsTextItems(), old.Name != std::string("block"));
        EXPECT_EQ(d->GetRawDataSize(0), old.Name == std::string("block") ? 3 : 0);
        EXPECT_EQ(d->ReadRawData(0).size(), old.Name == std::string("block") ? 3u : 0u);
      });
    }
  }
  EXPECT_GT(failures, std::size(olds) * 4) << "the writes of texts and blocks allocate";

  // A text beyond 2 GiB is refused before a byte of it is read.
  TUnreadableView huge((size_t(1) << 31) + 1);
  ASSERT_NE(huge.Base, MAP_FAILED);
  ZRPtr<IZRData> d = NewZRData();
  d->WriteRawData("v", B({1, 2, 3}));
  const TBytes before = d->SaveToBytes();
  EXPECT_THROW(d->WriteString("v", huge.View()), EOutOfMemory);
  EXPECT_THROW(d->SetStringAt(0, huge.View()), EOutOfMemory);
  EXPECT_THROW(d->AddString(huge.View()), EOutOfMemory);
  EXPECT_EQ(d->SaveToBytes(), before);

  // A list add with such a text after a short one adds neither. (The sanitizers' allocators take seconds and
  // gigabytes for a block this size, and the refused text is never read, so there is nothing for them to see.)
  bool sanitized = false;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  sanitized = true;
#endif
#endif
  if (!sanitized) {
    std::vector<std::string> texts(2);
    texts[0] = "a";
    texts[1] = zrdata_support::UnwrittenText(huge.Size);
    EXPECT_THROW(d->AddStrings(texts), EOutOfMemory);
    EXPECT_EQ(d->GetCount(), 1);
    EXPECT_EQ(d->SaveToBytes(), before);
  }
}

// A list add makes all its values before it adds any: one that fails adds nothing.
TEST(ZRDataOperations, AListAddThatFailsAddsNothing) {
  const std::vector<std::string> texts = {"a", std::string(300, 'b'), std::string(300, 'c')};
  const std::function<void(IZRData &)> adds[] = {
      [&](IZRData &d) { d.AddStrings(texts); },
      [&](IZRData &d) { d.AddStringsFromTexts(texts); },
      [&](IZRData &d) { d.AddTexts(texts); },
      [&](IZRData &d) { d.AddTextsFromStrings(texts); },
      [&](IZRData &d) { d.AddZRDatas({NewZRData(), nullptr, nullptr}); },
      [&](IZRData &d) { d.AddIntegers({1, 2, 3}); },
      [&](IZRData &d) { d.AddGUIDs({TGUID{}, TGUID{}}); },
  };
  for (size_t a = 0; a < std::size(adds); ++a) {
    SCOPED_TRACE("add " + std::to_string(a));
    ZRPtr<IZRData> d = NewZRData();
    for (int i = 0; i < 4; ++i) d->AddInteger(i); // a full item array: the add must grow it
    const TBytes before = d->SaveToBytes();
    EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([&] { adds[a](*d); }, [&] {
                ASSERT_EQ(d->GetCount(), 4);
                ASSERT_EQ(d->SaveToBytes(), before);
              }),
              0u);
  }
}

TEST(ZRDataOperations, NegativeByteCountsAreRefusedByName) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteRawData("r", B({1}));
  const TBytes before = d->SaveToBytes();
  const uint8_t byte = 0;
  TPlainStream in(B({1, 2}));
  for (const int32_t count : {-1, INT32_MIN}) {
    const std::string n = std::to_string(count);
    EXPECT_EQ(DataError([&] { d->AddRawData(&byte, count); }), "TZRData.AddRawData: Count out of bounds (" + n + ")");
    EXPECT_EQ(DataError([&] { d->WriteRawData("r", &byte, count); }), "TZRData.WriteRawData: Count out of bounds (" + n + ")");
    EXPECT_EQ(DataError([&] { d->WriteRawData("r", in, count); }), "TZRData.WriteRawData: Count out of bounds (" + n + ")");
    EXPECT_EQ(in.GetPosition(), 0);
    EXPECT_EQ(d->SaveToBytes(), before);
  }
}

TEST(ZRDataOperations, SortOrdersNamesByTheirBytes) {
  ZRPtr<IZRData> d = Parse(Stream({Item('I', "b", Le32(0)), Item('I', "", Le32(0)), Item('I', "B", Le32(0)), Item('I', "a", Le32(0))}));
  d->Sort();
  EXPECT_THAT(d->GetNames(), ElementsAre("", "B", "a", "b"));
  // Bytes above 127 sort after every ASCII byte, and a name sorts after its own leading part.
  for (const char *name : {"\xE9", "z", "\x80", "zz", "\x7F", "0"}) d->WriteInteger(name, 1);
  d->Sort();
  EXPECT_THAT(d->GetNames(), ElementsAre("", "0", "B", "a", "b", "z", "zz", "\x7F", "\x80", "\xE9"));

  ZRPtr<IZRData> many = NewZRData();
  for (int i = 0; i < 200; ++i) many->WriteInteger(std::to_string((i * 7919) % 200), i);
  many->WriteInteger(std::string("5\0a", 3), -1);
  many->Sort();
  const auto names = many->GetNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(many->GetCount(), 201);
}

TEST(ZRDataOperations, SearchingByValue) {
  const TGUID a = TGUID::Parse("{00000000-0000-0000-0000-00000000000A}");
  const TGUID b = TGUID::Parse("{00000000-0000-0000-0000-00000000000B}");
  const TGUID c = TGUID::Parse("{00000000-0000-0000-0000-00000000000C}");
  ZRPtr<IZRData> d = NewZRData();
  EXPECT_TRUE(d->CompareGUIDList({}));
  d->AddGUID(a);
  EXPECT_FALSE(d->CompareGUIDList({}));
  d->AddGUIDs({b, c});
  EXPECT_TRUE(d->CompareGUIDList({a, a, b})) << "duplicates are not paired off";
  EXPECT_FALSE(d->CompareGUIDList({a, b}));
  EXPECT_FALSE(d->CompareGUIDList({a, b, TGUID{}})) << "a GUID the container lacks, in a list of its count";
  EXPECT_FALSE(d->CompareGUIDList({TGUID{}, a, b}));
  EXPECT_TRUE(d->GUIDExists(c));
  d->Delete(2);
  d->AddInteger(1);
  EXPECT_TRUE(d->CompareGUIDList({b, a, b})) << "every item counts, GUID or not";
  EXPECT_FALSE(d->CompareGUIDList({a, b}));

  d->Clear();
  d->AddInt16(7);
  d->AddInteger(7);
  d->AddInt64(7);
  d->AddInt8(7);
  EXPECT_EQ(d->IndexOfInteger(7), 1) << "only items of exactly that type";
  EXPECT_EQ(d->IndexOfInt64(7), 2);
  EXPECT_EQ(d->IndexOfInt8(7), 3);
  EXPECT_EQ(d->IndexOfInt16(7), 0);
  EXPECT_FALSE(d->IntegerExists(8));
}

TEST(ZRDataOperations, EnumerationsAreStoredByIdentifier) {
  const TZREnumTypeInfo &info = EnumTypeInfo<TTestColour>();
  ZRPtr<IZRData> d = NewZRData();
  d->WriteEnum("c", info, 2);
  EXPECT_EQ(d->ReadString("c", ""), "tcBlue");
  EXPECT_EQ(d->ReadEnum("c", info), 2);
  d->WriteString("c", "TCGREEN");
  EXPECT_EQ(d->ReadEnum("c", info), 1) << "identifiers match ignoring ASCII case";
  d->WriteEnum("c", info, 3);
  EXPECT_EQ(d->ReadString("c", "x"), "") << "a value outside the range is stored as the empty text";
  EXPECT_EQ(d->ReadEnum("c", info), -1);
  EXPECT_EQ(d->ReadEnum("c", info, 1), -1) << "a present item gives its ordinal, even -1";
  EXPECT_EQ(d->ReadEnumDef("c", info, 1), 1);
  EXPECT_EQ(d->ReadEnum("none", info), -1);
  EXPECT_EQ(d->ReadEnum("none", info, 2), 2);
  EXPECT_EQ(d->GetEnum("none", info), -1);
  d->WriteEnum("c", info, 256 + 1); // cut to the type's one byte
  EXPECT_EQ(d->ReadEnum("c", info), 1);
  const TTestColour blue = TTestColour::tcBlue;
  d->AddEnum(info, &blue);
  EXPECT_EQ(d->ReadEnum(1, info), 2);
  d->SetEnumAt(1, info, 0);
  EXPECT_EQ(d->GetEnumAt(1, info), 0);
  EXPECT_EQ(d->ReadEnumDef(0, info, &blue), 1);
}

TEST(ZRDataOperations, ContainsTextItemsWalksTheWholeTree) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("s", "x");
  EXPECT_FALSE(d->ContainsTextItems());
  // Every text item is told, also after the first one was found, at every level.
  d->WriteText("outer", "t");
  ZRPtr<IZRData> n = d->WriteZRData("n");
  n->WriteText("inner", "t");
  n->WriteText("second", "t");
  d->WriteText("last", "t");
  TDebugLog log;
  EXPECT_TRUE(d->ContainsTextItems());
  for (const char *name : {"outer", "inner", "second", "last"})
    EXPECT_TRUE(log.Contains("ZRData contains text item (" + std::string(name) + ")")) << name;
  n->Clear();
  n->WriteText("only", "t");
  d->Remove("outer");
  d->Remove("last");
  log.Clear();
  EXPECT_TRUE(d->ContainsTextItems()) << "a text item found only in a nested container";
  EXPECT_TRUE(log.Contains("ZRData contains text item (only)"));
}

// The names watch (for the tool that writes the fuzzing dictionaries) sees every look-up by name a reader makes,
// on any container, found or not, and the packed form too; writes are no look-ups, and nothing is seen once
// the watch is gone.
std::vector<std::string> *gWatchedNames = nullptr;
TEST(ZRDataOperations, ANameWatchSeesEveryLookUpByName) {
  std::vector<std::string> seen;
  gWatchedNames = &seen;
  ZRPtr<IZRData> d = NewZRData();
  d->WriteZRData("Data")->WriteString("Class", "Tracker");
  ZRPtr<IZRData> packed = NewZRData();
  packed->LoadFromBytes(d->SaveToBytes());
  SetZRDataNameWatch([](std::string_view AName) { gWatchedNames->emplace_back(AName); });
  const ZRPtr<IZRData> data = packed->ReadZRData("Data");
  data->ReadString("Class", "");
  data->Exists("Version");
  data->ReadInteger("Version", 0);
  d->IndexOf(TGUID{});
  d->WriteInteger("Written", 1);
  SetZRDataNameWatch(nullptr);
  d->ReadInteger("Written", 0);
  gWatchedNames = nullptr;
  EXPECT_THAT(seen, ElementsAre("Data", "Class", "Version", "Version", "{00000000-0000-0000-0000-000000000000}"));
}

} // namespace

} // namespace operations_test
