/*
 * Checks how key files are generated, parsed, found and loaded, and what happens when they are
 * missing, malformed or cannot be read for lack of memory. Most tests compare against the shared
 * set from TestKeys and put their own damaged files into a fresh temporary folder. Keys that are
 * passed around explicitly are tested in this process, whereas the process-wide accessors cache
 * what they read, so those tests set the key folder variable inside a child process and judge it
 * by its exit code. Several files contain the word SECRET, so that a message or log line that
 * quotes key contents can be found by searching for it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestKeys.h"
#include "platform/win/DebugOutput.h"
#include "runtime/ZRCrypto.h"
#include "runtime/ZRKeys.h"
#include "tests/AllocFailure.h"

namespace fs = std::filesystem;

namespace {

// Binary mode and the string's own length write the contents byte for byte, line ends and zero
// bytes included, and an existing file is replaced.
void WriteFile(const fs::path &APath, const std::string &AContents) {
  std::ofstream out(APath, std::ios::binary);
  out << AContents;
}

std::string ReadFile(const fs::path &APath) {
  std::ifstream in(APath, std::ios::binary);
  // The extra parentheses around the first iterator keep the expression from being read as a
  // function declaration. A file that cannot be opened gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Restores an environment variable when the test is over.
class EnvGuard {
public:
  explicit EnvGuard(const char *AName) : FName(AName) {
    const char *v = std::getenv(AName);
    FHad = v != nullptr;
    // The value is copied at once, since the pointer from getenv may go stale when the variable is
    // set again.
    if (v) FValue = v;
  }
  ~EnvGuard() {
    // A variable that was unset is removed again instead of being set to an empty text, so both
    // starting states come back exactly.
    if (FHad)
      setenv(FName, FValue.c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  // Only the pointer is kept, so the name must outlive the guard; a constant or a literal does.
  const char *FName;
  bool FHad = false;
  std::string FValue;
};

TEST(KeyFiles, GeneratedSetLoadsAndIsNeverOverwritten) {
  const auto &keys = TestKeys();
  const fs::path dir = keys.Dir;
  for (const char *name : {RSAKeyPair2048FileName, RSAKeyPair1024FileName, StreamKeyFileName}) {
    struct stat st {};
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  ASSERT_EQ(keys.StreamKey.size(), 20u);
  // The cast matters because isalnum is undefined for negative values, which a plain char may
  // hold.
  for (char c : keys.StreamKey) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_EQ(ReadFile(dir / StreamKeyFileName), keys.StreamKey + "\n");

  // The pairs have the sizes their names give: an encrypted session key is as long as the modulus.
  TZREncryptor enc(uint16_t(256));
  enc.SetRSAPublicKey(keys.Pair2048.FPublic);
  // 2048 bits / 8 = 256 bytes, and 1024 / 8 = 128 for the smaller pair below. Setting another
  // public key on the same encryptor must give a session key encrypted for that one.
  EXPECT_EQ(enc.GetCryptedKey().size(), 256u);
  enc.SetRSAPublicKey(keys.Pair1024.FPublic);
  EXPECT_EQ(enc.GetCryptedKey().size(), 128u);
  EXPECT_NE(keys.Pair2048.FPublic, keys.Pair2048.FPrivate);

  const std::string before = ReadFile(dir / RSAKeyPair2048FileName);
  try {
    GenerateKeyFiles(keys.Dir);
    ADD_FAILURE() << "existing keys were replaced";
  } catch (const ECryptException &e) {
    EXPECT_NE(e.Message().find("already exists"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ReadFile(dir / RSAKeyPair2048FileName), before);

  // One existing file of the set is enough to refuse, and nothing else is written.
  const fs::path partial = MakeTempFolder();
  // Only the stream key exists here, so a generator that wrote the pairs first and checked later
  // would leave one of them behind.
  WriteFile(partial / StreamKeyFileName, "ABCDEFGHIJKLMNOPQRST\n");
  EXPECT_THROW(GenerateKeyFiles(partial.string()), ECryptException);
  EXPECT_FALSE(fs::exists(partial / RSAKeyPair2048FileName));
  EXPECT_FALSE(fs::exists(partial / RSAKeyPair1024FileName));
}

TEST(KeyFiles, StreamKeyText) {
  struct Case {
    std::string Contents;
    bool Valid;
  };
  // The rule behind the table is exactly 20 printable ASCII characters, blanks allowed, followed
  // by at most one line end of either kind. The last three entries have the right length but hold
  // a tab, a byte above 127 and a zero byte; the explicit length of 20 is what carries that zero
  // into the string.
  const std::vector<Case> cases = {
      {"ABCDEFGHIJKLMNOPQRST", true},    {"ABCDEFGHIJKLMNOPQRST\n", true},  {"ABCDEFGHIJKLMNOPQRST\r\n", true},
      {"a1 !~bcdefghijklmnop", true},    {"", false},                       {"\n", false},
      {"ABCDEFGHIJKLMNOPQRS", false},    {"ABCDEFGHIJKLMNOPQRSTU", false},  {"ABCDEFGHIJKLMNOPQRST\n\n", false},
      {"ABCDEFGHIJKLMNOPQRS\t", false},  {"ABCDEFGHIJKLMNOPQRS\xC3", false}, {std::string("ABCDEFGHIJ\0LMNOPQRST", 20), false},
  };
  for (const auto &c : cases) {
    // A marker value, to show that a refused text leaves the output argument untouched.
    std::string text = "unchanged";
    EXPECT_EQ(ParseStreamKeyText(c.Contents, text), c.Valid) << ToHex(std::string_view(c.Contents));
    if (c.Valid)
      EXPECT_EQ(text, c.Contents.substr(0, 20));
    else
      EXPECT_EQ(text, "unchanged");
  }
}

TEST(KeyFiles, UnreadableFilesRaiseAndNameTheFileOnly) {
  const auto &keys = TestKeys();
  const fs::path dir = MakeTempFolder();
  // A well-formed key, but only the public half, which is not enough for a pair.
  WriteFile(dir / "public.key", std::string(keys.Pair1024.FPublic.begin(), keys.Pair1024.FPublic.end()));
  WriteFile(dir / "garbage.key", "SECRETSECRETSECRETSECRETSECRET");
  WriteFile(dir / "empty.key", "");
  WriteFile(dir / "huge.key", std::string(70000, 'S'));
  // Three times SECRET plus SE1 makes 21 characters, one too many for a stream key.
  WriteFile(dir / "stream.txt", "SECRETSECRETSECRETSE1\n");
  fs::create_directory(dir / "folder.key");
  // Each pair under the other's name: a key file holds the size its name gives.
  WriteFile(dir / RSAKeyPair1024FileName, std::string(keys.Pair2048.FPrivate.begin(), keys.Pair2048.FPrivate.end()));
  WriteFile(dir / RSAKeyPair2048FileName, std::string(keys.Pair1024.FPrivate.begin(), keys.Pair1024.FPrivate.end()));

  struct Case {
    std::string File;
    bool RSA; // raised as ERSAException
  };
  // A file that was read but holds no fitting pair is an RSA error; one that is missing, too large
  // or a folder is a plain key file error.
  const std::vector<Case> cases = {{"missing.key", false}, {"public.key", true},  {"garbage.key", true},
                                   {"empty.key", true},    {"huge.key", false},   {"folder.key", false},
                                   {RSAKeyPair1024FileName, true}, {RSAKeyPair2048FileName, true}};
  for (const auto &c : cases) {
    const std::string path = (dir / c.File).string();
    // The ERSAException handler comes first, so such an error cannot be taken for a plain
    // ECryptException and judged by the wrong rule.
    try {
      LoadRSAKeyPair(path);
      ADD_FAILURE() << c.File << " loaded";
    } catch (const ERSAException &e) {
      EXPECT_TRUE(c.RSA) << c.File;
      // The RSA message is a fixed text, so it carries neither the path nor anything from the
      // file.
      EXPECT_EQ(e.Message(), "Error with RSA");
    } catch (const ECryptException &e) {
      EXPECT_FALSE(c.RSA) << c.File;
      EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    }
  }
  for (const char *f : {"stream.txt", "garbage.key", "missing.txt"}) {
    try {
      LoadStreamKeyText((dir / f).string());
      ADD_FAILURE() << f << " loaded";
    } catch (const ECryptException &e) {
      EXPECT_NE(e.Message().find(f), std::string::npos) << e.Message();
      // The file name may be told, its contents may not.
      EXPECT_EQ(e.Message().find("SECRET"), std::string::npos) << e.Message();
    }
  }
}

TEST(KeyFiles, FolderComesFromTheEnvironmentOrBesideTheModule) {
  EnvGuard guard(KeyFolderVariable);
  setenv(KeyFolderVariable, "/some/where", 1);
  EXPECT_EQ(KeyFolder(), "/some/where");
  unsetenv(KeyFolderVariable);
  EXPECT_EQ(KeyFolder(), (fs::read_symlink("/proc/self/exe").parent_path() / "Data").string());
  // An empty variable counts as unset and leads to the Data folder beside the executable as well.
  setenv(KeyFolderVariable, "", 1);
  EXPECT_EQ(KeyFolder(), (fs::read_symlink("/proc/self/exe").parent_path() / "Data").string());
}

// The process-wide keys are read once per process, so each case runs in a child process of its own;
// the child reports what differs on standard error and exits with 1.
TEST(KeyFilesDeathTest, ProcessWideKeysComeFromTheKeyFolder) {
  // The reference set is fetched before the child starts, so the child only compares.
  const auto &keys = TestKeys();
  EXPECT_EXIT(
      {
        setenv(KeyFolderVariable, keys.Dir.c_str(), 1);
        bool ok = RSAKeyPair2048().FPublic == keys.Pair2048.FPublic &&
                  RSAKeyPair2048().FPrivate == keys.Pair2048.FPrivate &&
                  RSAKeyPair1024().FPrivate == keys.Pair1024.FPrivate && StreamKeyText() == keys.StreamKey;
        if (!ok) fprintf(stderr, "keys differ from the files\n");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A read that runs out of memory is no missing key: it raises, keeps nothing, and the next use reads the file.
// (The library's start reads the stream key once; a start that failed this way must find it when tried again.)
TEST(KeyFilesDeathTest, AKeyReadThatRunsOutOfMemoryKeepsNothing) {
  const auto &keys = TestKeys();
  EXPECT_EXIT(
      {
        setenv(KeyFolderVariable, keys.Dir.c_str(), 1);
        uint64_t raised = 0;
        const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t AN) {
          test_support::TFailNthAllocation f(AN);
          try {
            const std::string &text = StreamKeyText();
            // Disarmed as soon as the key has been returned, so that the injected failure can only
            // strike inside StreamKeyText and not in the code that checks it.
            f.Disarm();
            // A separate exit code tells a wrong key that was kept from the ordinary failure code
            // 1.
            if (text != keys.StreamKey) std::_Exit(2); // a failure kept as the process's key
          } catch (const std::bad_alloc &) {
            ++raised;
          }
          // Reports whether allocation number AN was reached at all, and so whether a failure was
          // really injected in this round.
          return f.Hit();
        });
        std::_Exit(failures > 0 && raised > 0 && StreamKeyText() == keys.StreamKey ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KeyFilesDeathTest, MissingOrBadKeysAreEmptyAndTheLogHoldsNoKeyText) {
  const fs::path dir = MakeTempFolder();
  // Three kinds of bad key are set up: a stream key of 21 characters, a pair file that is no key,
  // and a 2048-bit pair file that does not exist.
  WriteFile(dir / StreamKeyFileName, "SECRETSECRETSECRETSE1\n");
  WriteFile(dir / RSAKeyPair1024FileName, "SECRETSECRETSECRETSECRET");
  EXPECT_EXIT(
      {
        setenv(KeyFolderVariable, dir.c_str(), 1);
        std::string lines;
        SetDebugOutputSink([&](std::string_view s) { lines.append(s).append("\n"); });
        bool empty = StreamKeyText().empty() && RSAKeyPair1024().IsEmpty() && RSAKeyPair2048().IsEmpty();
        SetDebugOutputSink(nullptr);
        bool named = lines.find(StreamKeyFileName) != std::string::npos &&
                     lines.find(RSAKeyPair1024FileName) != std::string::npos &&
                     lines.find(RSAKeyPair2048FileName) != std::string::npos;
        bool clean = lines.find("SECRET") == std::string::npos;
        if (!empty || !named || !clean) fprintf(stderr, "empty=%d named=%d clean=%d\n%s", empty, named, clean,
                                                lines.c_str());
        // Using an empty key fails as any bad key does.
        try {
          TZRRSA r(RSAKeyPair2048().FPrivate);
          // Reached only if the empty key was accepted, which fails the test whatever the flags
          // say.
          std::exit(1);
        } catch (const ERSAException &) {
        }
        std::exit(empty && named && clean ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
