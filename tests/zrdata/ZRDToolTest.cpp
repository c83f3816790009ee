// zrdtool as a program: JSON of files and streams, building them back byte for byte, and refusing damaged
// input with the container's message and exit code 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "runtime/ZRSysUtils.h"
#include "tests/ToolRun.h"
#include "tests/zrdata/ZRDataTestSupport.h"
#include "tools/zrdtool/ZRDataJson.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace zrd_tool_test {
using namespace zrdata_test;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

using tool_run::TRun;

std::string ReadText(const fs::path &APath) { return tool_run::ReadText(APath.string()); }

// Each test gets its own directory under /tmp, which TearDown deletes with its contents, so tests
// can reuse file names.
class ZRDTool : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrdtoolXXXXXX";
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable array. FDir is
    // set only once this has succeeded, so after a failure TearDown gets an empty path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Path(const std::string &AName) const { return (FDir / AName).string(); }

  TRun Run(std::vector<std::string> AArgs) { return tool_run::RunTool(ZRDTOOL_PATH, std::move(AArgs), FDir.string()); }

  fs::path FDir;
};

// A tree with every type and the values whose JSON form needs care.
ZRPtr<IZRData> RichTree() {
  ZRPtr<IZRData> d = NewZRData();
  // Points into the object that d owns, so it is valid only while d holds it. Its AppendItem adds
  // an item even when the name is already present.
  TZRData *t = TZRData::FromInterface(d.Get());
  d->WriteBoolean("yes", true);
  t->AppendItem("raw true").SetBoolean(true);
  // Index 1 is the item appended just above, so nothing may be inserted before it. The byte 0x01
  // comes out as the JSON number 1, while the item from WriteBoolean comes out as true.
  d->GetValue(1)->FBoolean = 0x01;
  d->WriteInt8("i8", -128);
  d->WriteInt16("i16", 32767);
  d->WriteInteger("i32", INT32_MIN);
  d->WriteInt64("i64", INT64_MAX);
  d->WriteDouble("third", 1.0 / 3);
  // -0.0 compares equal to 0.0, so a lost sign would show in the byte comparison of the files, not
  // in a comparison of values.
  d->WriteDouble("negative zero", -0.0);
  d->WriteDouble("nan", std::numeric_limits<double>::quiet_NaN());
  d->WriteDateTime("infinite", -std::numeric_limits<double>::infinity());
  d->WriteUTCTime("time", 13300000000123);
  d->WriteString("ansi", "caf\xE9");
  // Neither byte has a character in Windows-1252, so the JSON form is hex, not text.
  d->WriteString("undefined byte", "\x81\x8D");
  d->WriteText("text", "\xE2\x98\xBA wide");
  // A high surrogate without its low half has no UTF-8 form. The JSON holds the little-endian
  // units in hex: 'a' gives 6100 and D800 gives 00d8.
  t->AppendItem("lone surrogate").SetText(std::u16string_view(u"a\xD800"));
  d->WriteGUID("guid", TGUID::Parse("{0123ABCD-89AB-CDEF-0123-456789ABCDEF}"));
  d->WriteInt8Array("a8", TInt8Array{-1, 0, 1});
  d->WriteInt16Array("a16", TInt16Array{});
  d->WriteRawData("raw", B({0x00, 0xAB, 0xFF}));
  d->WriteVarArray("args", {TVarRec(7), TVarRec::Ansi("x\xE9"), TVarRec(std::u16string(u"w")), TVarRec(2.5), TVarRec(true),
                            TVarRec::Currency(5), TVarRec(int64_t(-5)), TVarRec(nullptr)});
  ZRPtr<IZRData> child = d->WriteZRData("child");
  child->WriteInteger("n", 1);
  t->AppendItem("n").SetInteger(2); // repeated names stay apart
  t->AppendItem("N").SetInteger(3);
  d->AddString("unnamed");
  t->AppendItem(std::string("name\xE9\x81", 6)).SetInteger(4);
  t->AppendItem("unknown").SetUnknown('Z', "\x01\x02", 2);
  t->AppendItem("array of Q").SetUnknown('*', "Q\x01", 2);
  t->AppendItem(std::string(255, 'L')).SetInteger(5);
  return d;
}

TEST_F(ZRDTool, JsonAndBuildGiveEachOtherBack) {
  ZRPtr<IZRData> tree = RichTree();
  tree->SaveToFile(Path("in.zrd"));
  TRun json1 = Run({"json", Path("in.zrd")});
  ASSERT_EQ(json1.ExitCode, 0) << json1.Err;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool reads it.
  std::ofstream(Path("in.json")) << json1.Out;
  TRun build = Run({"build", Path("in.json"), Path("out.zrd")});
  ASSERT_EQ(build.ExitCode, 0) << build.Err;
  // Comparing bytes also covers what equal JSON could hide, such as the sign of a zero.
  EXPECT_EQ(ReadText(Path("out.zrd")), ReadText(Path("in.zrd")));
  TRun json2 = Run({"json", Path("out.zrd")});
  EXPECT_EQ(json::parse(json2.Out), json::parse(json1.Out));

  // The bare stream form.
  const TBytes stream = tree->SaveToBytes();
  std::ofstream(Path("in.stream"), std::ios::binary).write(reinterpret_cast<const char *>(stream.data()), std::streamsize(stream.size()));
  TRun json3 = Run({"json", "--stream", Path("in.stream")});
  ASSERT_EQ(json3.ExitCode, 0) << json3.Err;
  EXPECT_EQ(json::parse(json3.Out), json::parse(json1.Out));
  TRun build2 = Run({"build", "--stream", Path("in.json"), Path("out.stream")});
  ASSERT_EQ(build2.ExitCode, 0) << build2.Err;
  EXPECT_EQ(ReadText(Path("out.stream")), ReadText(Path("in.stream")));
}

TEST_F(ZRDTool, TheJsonFormOfEachType) {
  const json j = ZRDataToJson(*RichTree());
  // Finds the first item with exactly this name. A missing one gives null, which equals none of
  // the values expected below, so the check fails.
  auto value = [&](const std::string &AName) {
    for (const auto &item : j)
      if (item["name"] == AName) return item["value"];
    return json();
  };
  auto type = [&](const std::string &AName) {
    for (const auto &item : j)
      if (item["name"] == AName) return item["type"].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(value("yes"), json(true));
  EXPECT_EQ(value("raw true"), json(1));
  EXPECT_EQ(type("i64"), "Int64");
  EXPECT_EQ(value("i64"), json(INT64_MAX));
  EXPECT_EQ(value("nan"), json::parse(R"({"bits": "7ff8000000000000"})"));
  EXPECT_EQ(type("infinite"), "DateTime");
  EXPECT_EQ(value("time"), json(13300000000123));
  EXPECT_EQ(value("ansi"), json("caf\xC3\xA9"));
  EXPECT_EQ(value("undefined byte"), json::parse(R"({"hex": "818d"})"));
  EXPECT_EQ(value("text"), json("\xE2\x98\xBA wide"));
  EXPECT_EQ(value("lone surrogate"), json::parse(R"({"hex": "610000d8"})"));
  EXPECT_EQ(value("guid"), json("{0123ABCD-89AB-CDEF-0123-456789ABCDEF}"));
  EXPECT_EQ(value("a8"), json::parse(R"({"element": "Int8", "items": [-1, 0, 1]})"));
  EXPECT_EQ(value("raw"), json("00abff"));
  EXPECT_EQ(value("child"), json::parse(R"([{"name": "n", "type": "Integer", "value": 1}])"));
  EXPECT_EQ(value("unknown"), json::parse(R"({"char": "Z", "hex": "0102"})"));
  EXPECT_EQ(type("array of Q"), "Unknown");
  EXPECT_EQ(value("args")[0], json::parse(R"({"type": "vtInteger", "value": 7})"));
  EXPECT_EQ(value("args")[7], json::parse(R"({"type": "vtPointer", "value": null})"));
  // RichTree appends three items after this one, which puts it fourth from the end. Items added
  // there later would shift it.
  EXPECT_EQ(j[j.size() - 4]["name"], json::parse(R"({"hex": "6e616d65e981"})"));
}

TEST_F(ZRDTool, DamagedOrInvalidInputEndsWithItsMessage) {
  ZRPtr<IZRData> tree = NewZRData();
  tree->WriteString("s", "text");
  tree->SaveToFile(Path("good.zrd"));
  std::string bytes = ReadText(Path("good.zrd"));
  // Flips one bit and keeps the length, so the checksum is what refuses the file.
  bytes[3] ^= 0x10;
  std::ofstream(Path("bad.zrd"), std::ios::binary) << bytes;
  struct Case {
    std::vector<std::string> Args;
    // Empty means that any message will do, as long as there is one.
    std::string Err;
  };
  // The item announces 4 bytes of text but only "te" follows. The explicit length 9 is needed
  // because the literal contains zero bytes, at which a plain C string would end.
  std::ofstream(Path("cut.stream"), std::ios::binary) << std::string("S\x01s\x04\x00\x00\x00te", 9);
  std::ofstream(Path("broken.json")) << "[{\"name\": \"a\", ";
  std::ofstream(Path("wrong.json")) << R"([{"name": "a", "type": "Int8", "value": 300}])";
  std::string deep = "[]";
  // Each pass makes the text so far the value of a new container's only item, giving 70 nested
  // containers below the root.
  for (int i = 0; i < 70; ++i) deep = R"([{"name": "", "type": "ZRData", "value": )" + deep + "}]";
  std::ofstream(Path("deep.json")) << deep;
  const Case cases[] = {
      {{"json", Path("bad.zrd")}, "TZRData.LoadFromFile: CRC error\n"},
      {{"json", "--stream", Path("cut.stream")}, "TZRData.LoadFromStream: Invalid stream format\n"},
      {{"json", Path("missing.zrd")}, ""},
      {{"build", Path("broken.json"), Path("o1.zrd")}, ""},
      {{"build", Path("wrong.json"), Path("o2.zrd")}, "item 0: integer out of range\n"},
      {{"build", Path("deep.json"), Path("o3.zrd")}, ""}, // deeper than the readers accept
  };
  for (const Case &c : cases) {
    TRun r = Run(c.Args);
    EXPECT_EQ(r.ExitCode, 1) << c.Args[1];
    EXPECT_EQ(r.Out, "") << c.Args[1];
    if (!c.Err.empty()) EXPECT_EQ(r.Err, c.Err) << c.Args[1];
    else EXPECT_NE(r.Err, "") << c.Args[1];
  }
  // A refused build must not leave an output file behind, not even a partial one.
  for (const char *out : {"o1.zrd", "o2.zrd", "o3.zrd"}) EXPECT_FALSE(fs::exists(Path(out))) << out;
  // A missing file argument gives 2, distinct from the 1 for input that is refused.
  EXPECT_EQ(Run({"json"}).ExitCode, 2);
}

} // namespace

} // namespace zrd_tool_test
