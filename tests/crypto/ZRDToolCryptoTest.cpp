// zrdtool's keys and encrypted forms as a program: the stream keystream of a key text, key files, and
// encrypted files that the tool writes and reads back, refusing damaged ones with the container's message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestKeys.h"
#include "tests/ToolRun.h"
#include "runtime/Ankrel.h"
#include "runtime/ZRKeys.h"
#include "runtime/data/ZRData.h"

namespace fs = std::filesystem;

namespace {

using tool_run::ReadText;
using tool_run::TRun;
using tool_run::WriteText;

// Every test body starts after SetUp has made a new temporary folder, so the paths built by Path
// and the folder handed to RunTool are the same one, and files of one test do not meet those of
// another.
class ZRDToolCrypto : public ::testing::Test {
protected:
  void SetUp() override { FDir = MakeTempFolder(); }
  std::string Path(const std::string &AName) const { return FDir + "/" + AName; }

  // Runs the tool with AInput on its standard input.
  TRun Run(std::vector<std::string> AArgs, const std::string &AInput = "") {
    return tool_run::RunTool(ZRDTOOL_PATH, std::move(AArgs), FDir, AInput);
  }

  std::string FDir;
};

// The range constructor copies by length, so zero bytes inside the data survive; a C string
// constructor would stop at the first one.
std::string AsText(const TBytes &ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

TEST_F(ZRDToolCrypto, ScrambleAppliesTheKeystreamOfTheKeyText) {
  // Sixteen zero bytes go in, so what comes out is the bare keystream and can be compared with a
  // fixed value.
  TRun r = Run({"scramble", "--key-text", "ABCDEFGHIJKLMNOPQRST"}, std::string(16, '\0'));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ToHex(r.Out), "d9dd3cc2b2f38f5b817e8d6b6d739d0b");

  // Longer than one read of the tool: the keystream runs on across its pieces, and a second pass restores.
  const std::string plain = AsText(PatternBytes(200000, 3));
  TRun once = Run({"scramble", "--key-text", "ABCDEFGHIJKLMNOPQRST"}, plain);
  ASSERT_EQ(once.ExitCode, 0) << once.Err;
  TBytes expected(plain.begin(), plain.end());
  // The expected bytes are made in place by one Read over the whole 200000-byte copy, with the key
  // hashed from the same text. If the tool restarted the keystream at one of its pieces, the
  // outputs would part there.
  TZRSober128(StringToHash20("ABCDEFGHIJKLMNOPQRST")).Read(expected.data(), static_cast<uint32_t>(expected.size()));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 200000 bytes.
  EXPECT_TRUE(once.Out == AsText(expected));
  TRun twice = Run({"scramble", "--key-text", "ABCDEFGHIJKLMNOPQRST"}, once.Out);
  EXPECT_TRUE(twice.Out == plain);

  // The stream key file of a key folder gives the same as its text.
  const auto &keys = TestKeys();
  TRun byFile = Run({"scramble", "--key", keys.Dir}, std::string(16, '\0'));
  TRun byText = Run({"scramble", "--key-text", keys.StreamKey}, std::string(16, '\0'));
  ASSERT_EQ(byFile.ExitCode, 0) << byFile.Err;
  EXPECT_EQ(byFile.Out, byText.Out);
  EXPECT_EQ(byFile.Out.size(), 16u);

  // Nineteen characters here and twenty-one on the next line: a key text of the wrong length ends
  // with 1, as a missing key folder does, while a command line without a key or without its value
  // ends with 2.
  EXPECT_EQ(Run({"scramble", "--key-text", "ABCDEFGHIJKLMNOPQRS"}, "x").ExitCode, 1);
  EXPECT_EQ(Run({"scramble", "--key-text", "ABCDEFGHIJKLMNOPQRSTU"}, "x").ExitCode, 1);
  EXPECT_EQ(Run({"scramble", "--key", Path("no keys")}, "x").ExitCode, 1);
  EXPECT_EQ(Run({"scramble"}, "x").ExitCode, 2);
  EXPECT_EQ(Run({"scramble", "--key-text"}, "x").ExitCode, 2);
}

TEST_F(ZRDToolCrypto, KeygenMakesKeysOnceAndEncryptedFilesTravelThroughJson) {
  const std::string keys = Path("keys");
  TRun gen = Run({"keygen", keys});
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  for (const char *name : {RSAKeyPair2048FileName, RSAKeyPair1024FileName, StreamKeyFileName}) {
    struct stat st {};
    ASSERT_EQ(stat((keys + "/" + name).c_str(), &st), 0) << name;
    // The mask drops the file type bits and keeps the permissions: only the owner may read and
    // write a key file.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // Taken before the second keygen, so that the comparison below proves the refused run left the
  // pair as it was.
  const std::string pair = ReadText(keys + "/" + RSAKeyPair2048FileName);
  TRun again = Run({"keygen", keys});
  EXPECT_EQ(again.ExitCode, 1);
  // The expected text stops after the folder's slash, because the test does not fix which of the
  // existing files is named.
  EXPECT_NE(again.Err.find("Key file already exists: " + keys + "/"), std::string::npos) << again.Err;
  EXPECT_EQ(ReadText(keys + "/" + RSAKeyPair2048FileName), pair) << "keys in use are never replaced";

  const std::string json =
      R"([{"name": "Title", "type": "Text", "value": "Gate \u00e9"}, {"name": "Logo", "type": "RawData", "value": "00ff10"},)"
      R"( {"name": "Colors", "type": "ZRData", "value": [{"name": "Back", "type": "Integer", "value": -1}]}])";
  WriteText(Path("in.json"), json);
  TRun build = Run({"build", "--encrypted", "--key", keys, Path("in.json"), Path("out.zre")});
  ASSERT_EQ(build.ExitCode, 0) << build.Err;
  TRun back = Run({"json", "--encrypted", "--key", keys, Path("out.zre")});
  ASSERT_EQ(back.ExitCode, 0) << back.Err;
  // Both sides are parsed, so spacing and the spelling of the escaped letter do not matter, but
  // ordered_json does compare the order of members.
  EXPECT_EQ(nlohmann::ordered_json::parse(back.Out), nlohmann::ordered_json::parse(json));

  // The file is the container's encrypted form under the folder's 2048-bit pair.
  const TZRCrypKey key = LoadRSAKeyPair(keys + "/" + RSAKeyPair2048FileName);
  ZRPtr<IZRData> data = NewZRDataFromEncryptedFile(Path("out.zre"), key);
  EXPECT_EQ(data->ReadText("Title", ""), "Gate \xC3\xA9");
  // 256 is the length in bytes of a 2048-bit modulus. The middle term is the plain serialised
  // size, so the encrypted form grows byte for byte with its content and the rest of it has a
  // constant size.
  EXPECT_EQ(fs::file_size(Path("out.zre")), 256 + data->SaveToBytes().size() + 4204);
}

TEST_F(ZRDToolCrypto, EncryptedInputThatDoesNotLoadEndsWithItsMessage) {
  const auto &keys = TestKeys();
  ZRPtr<IZRData> tree = NewZRData();
  tree->WriteString("s", "text");
  tree->SaveToEncryptedFile(Path("good.zre"), keys.Pair2048);
  std::string bytes = ReadText(Path("good.zre"));
  // One flipped bit leaves the length unchanged, so the damage has to be noticed from the content.
  bytes[bytes.size() / 2] ^= 0x40;
  WriteText(Path("tampered.zre"), bytes);
  TRun otherKeys = Run({"keygen", Path("other")});
  ASSERT_EQ(otherKeys.ExitCode, 0) << otherKeys.Err;
  WriteText(Path("in.json"), "[]");

  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    // An empty text means that some message must appear but its wording is left open; see the two
    // branches at the end of the loop.
    std::string Err;
  };
  // Exit code 1 stands for a well-formed command that failed and 2 for a wrong use of options. A
  // damaged file and a foreign key pair must give the very same message.
  const TCase cases[] = {
      {{"json", "--encrypted", "--key", keys.Dir, Path("tampered.zre")}, 1, "Error loading encrypted file.\n"},
      {{"json", "--encrypted", "--key", Path("other"), Path("good.zre")}, 1, "Error loading encrypted file.\n"},
      {{"json", "--encrypted", "--key", keys.Dir, Path("missing.zre")}, 1, ""},
      {{"json", "--encrypted", "--key", Path("no keys"), Path("good.zre")}, 1, ""},
      {{"build", "--encrypted", "--key", Path("no keys"), Path("in.json"), Path("o.zre")}, 1, ""},
      {{"json", "--encrypted", Path("good.zre")}, 2, ""},
      {{"json", "--key", keys.Dir, Path("good.zre")}, 2, ""},
      {{"json", "--stream", "--encrypted", "--key", keys.Dir, Path("good.zre")}, 2, ""},
      {{"keygen", "--encrypted", Path("k")}, 2, ""},
  };
  for (const TCase &c : cases) {
    TRun r = Run(c.Args);
    const std::string what = c.Args[0] + " " + c.Args.back();
    EXPECT_EQ(r.ExitCode, c.ExitCode) << what;
    // Standard output stays empty on failure, so a caller that pipes it on never gets half a
    // result.
    EXPECT_EQ(r.Out, "") << what;
    if (!c.Err.empty()) EXPECT_EQ(r.Err, c.Err) << what;
    else EXPECT_NE(r.Err, "") << what;
  }
  // The build that found no keys must not leave an output file, and the refused keygen must not
  // have made its folder.
  EXPECT_FALSE(fs::exists(Path("o.zre")));
  EXPECT_FALSE(fs::exists(Path("k")));
  // The message names the key file that is missing.
  EXPECT_NE(Run({"json", "--encrypted", "--key", Path("no keys"), Path("good.zre")}).Err.find(RSAKeyPair2048FileName),
            std::string::npos);
}

} // namespace
