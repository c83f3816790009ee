// The checksummed file form, the byte, string and block forms, the dump and its viewer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/ZRSysUtils.h"
#include "tests/zrdata/ZRDataTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace file_test {
using namespace zrdata_test;
namespace fs = std::filesystem;

namespace {

const std::string kFileFormat = "TZRData.LoadFromFile: Invalid stream format";
const std::string kCRC = "TZRData.LoadFromFile: CRC error";

class ZRDataFile : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrdfileXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string Path(const std::string &AName) const { return (FDir / AName).string(); }
  static TBytes ReadFile(const std::string &AName) {
    std::ifstream in(AName, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string &AName, const TBytes &ABytes) {
    std::ofstream out(AName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
  }
  static TBytes WithChecksum(const TBytes &AStream) {
    const uint32_t adler = CalcAdler32(AStream.data(), AStream.size());
    TBytes r = AStream;
    r.insert(r.end(), reinterpret_cast<const uint8_t *>(&adler), reinterpret_cast<const uint8_t *>(&adler) + 4);
    return r;
  }
  // A container holding one marker item, to see whether a failed load left it as it was.
  static ZRPtr<IZRData> Marked() {
    ZRPtr<IZRData> d = NewZRData();
    d->WriteInteger("marker", 1);
    return d;
  }
  fs::path FDir;
};

TEST_F(ZRDataFile, AnEmptyContainerIsFiveBytes) {
  NewZRData()->SaveToFile(Path("e.zrd"));
  EXPECT_EQ(ReadFile(Path("e.zrd")), B({0x00, 0x01, 0x00, 0x01, 0x00}));
  ZRPtr<IZRData> d = Marked();
  d->LoadFromFile(Path("e.zrd"));
  EXPECT_EQ(d->GetCount(), 0);
}

TEST_F(ZRDataFile, SaveAndLoadATree) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("Site", "North");
  d->WriteZRData("Interval")->WriteUTCTime("Start", 1000);
  d->WriteRawData("Blob", B({1, 2, 3}));
  d->SaveToFile(Path("t.zrd"), true);
  const TBytes file = ReadFile(Path("t.zrd"));
  EXPECT_EQ(file, WithChecksum(d->SaveToBytes()));
  ZRPtr<IZRData> back = NewZRDataFromFile(Path("t.zrd"));
  EXPECT_EQ(TreeDifference(*back, *d), "");
}

TEST_F(ZRDataFile, DamagedFilesAreRefusedAndLeaveTheContainerAsItWas) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("s", "some text");
  d->WriteInteger("i", 42);
  d->SaveToFile(Path("good.zrd"));
  const TBytes good = ReadFile(Path("good.zrd"));

  WriteFile(Path("short.zrd"), B({0, 1, 0}));
  ZRPtr<IZRData> target = Marked();
  EXPECT_EQ(DataError([&] { target->LoadFromFile(Path("short.zrd")); }), kFileFormat);
  EXPECT_EQ(target->GetCount(), 1);

  // Every single flipped bit, in the stream or in the checksum.
  for (size_t byte = 0; byte < good.size(); ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      TBytes bad = good;
      bad[byte] ^= static_cast<uint8_t>(1 << bit);
      ZRPtr<IZRData> t = Marked();
      ASSERT_EQ(DataError([&] { TZRData::FromInterface(t.Get())->LoadFromFileImage(bad.data(), int64_t(bad.size())); }), kCRC)
          << "byte " << byte << " bit " << bit;
      ASSERT_EQ(t->GetCount(), 1);
    }
}

TEST_F(ZRDataFile, TheChecksumIsTheLastFourBytesOverEverythingBeforeThem) {
  const TBytes stream = Stream({Item('I', "n", Le32(7))});
  auto load = [](const TBytes &AFile) {
    ZRPtr<IZRData> d = NewZRData();
    TZRData::FromInterface(d.Get())->LoadFromFileImage(AFile.data(), int64_t(AFile.size()));
    return d;
  };
  // Bytes between the stream form's closing zero and a checksum that covers them are ignored.
  const TBytes padded = WithChecksum(Cat({stream, Text("padding")}));
  EXPECT_EQ(load(padded)->ReadInteger("n", 0), 7);
  EXPECT_EQ(load(padded)->GetCount(), 1);
  // The padding is covered like the rest: any flipped bit of it or of the checksum is refused.
  for (size_t byte = stream.size(); byte < padded.size(); ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      TBytes bad = padded;
      bad[byte] ^= static_cast<uint8_t>(1 << bit);
      ASSERT_EQ(DataError([&] { load(bad); }), kCRC) << "byte " << byte << " bit " << bit;
    }
  // A checksum that is not at the end checks nothing: bytes appended behind it make the file damaged.
  EXPECT_EQ(DataError([&] { load(Cat({WithChecksum(stream), Text("tail")})); }), kCRC);

  // A file that is whole as written but whose stream does not parse gets the parser's message and empties
  // the container.
  const TBytes unparsable = WithChecksum(Stream({Item('I', "n", B({1, 2, 3}))}));
  ZRPtr<IZRData> d = Marked();
  EXPECT_EQ(DataError([&] { TZRData::FromInterface(d.Get())->LoadFromFileImage(unparsable.data(), int64_t(unparsable.size())); }),
            "TZRData.LoadFromStream: Invalid stream format");
  EXPECT_EQ(d->GetCount(), 0);
  TBytes deep = B({0});
  for (int i = 1; i < 65; ++i) deep = Stream({Item('@', "", deep)});
  const TBytes deepFile = WithChecksum(deep);
  EXPECT_EQ(DataError([&] { load(deepFile); }), "TZRData.LoadFromStream: Invalid stream format");
}

TEST_F(ZRDataFile, SavingReplacesTheOldFileWholeOrNotAtAll) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("version", 1);
  d->SaveToFile(Path("s.zrd"));
  const TBytes first = ReadFile(Path("s.zrd"));
  d->WriteInteger(std::string(300, 'x'), 2); // the stream form cannot hold this name
  EXPECT_NE(DataError([&] { d->SaveToFile(Path("s.zrd")); }), "");
  EXPECT_EQ(ReadFile(Path("s.zrd")), first);
  d->Remove(std::string(300, 'x'));
  d->WriteInteger("version", 2);
  d->SaveToFile(Path("s.zrd"));
  EXPECT_EQ(NewZRDataFromFile(Path("s.zrd"))->ReadInteger("version", 0), 2);
  size_t entries = 0;
  for (auto &e : fs::directory_iterator(FDir)) entries += e.path().filename() == "s.zrd" ? 0 : 1;
  EXPECT_EQ(entries, 0u) << "no temporary file is left behind";

  EXPECT_THROW(NewZRDataFromFile(Path("missing.zrd")), EFOpenError);
}

TEST_F(ZRDataFile, EveryInMemoryFormHoldsTheStreamForm) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("a", "b");
  d->WriteZRData("n")->AddInteger(1);
  const TBytes bytes = d->SaveToBytes();
  EXPECT_EQ(static_cast<int32_t>(bytes.size()), d->GetStreamSize());
  EXPECT_EQ(d->SaveToString(), std::string(bytes.begin(), bytes.end()));
  ZRPtr<IZRMem> mem = d->SaveToZRMem();
  EXPECT_EQ(TBytes(static_cast<uint8_t *>(mem->GetMemory()), static_cast<uint8_t *>(mem->GetMemory()) + mem->GetSize()), bytes);

  // Each loader reads its form back.
  ZRPtr<IZRData> e = NewZRData();
  e->LoadFromString(d->SaveToString());
  EXPECT_EQ(TreeDifference(*e, *d), "");
  e->LoadFromZRMem(mem);
  EXPECT_EQ(TreeDifference(*e, *d), "");
  e->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(TreeDifference(*e, *d), "");
  EXPECT_EQ(DataError([&] { e->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()) - 1); }),
            "TZRData.LoadFromStream: Invalid stream format");
  EXPECT_EQ(e->GetCount(), 0);

  // A packed container hands out its bytes as they came, even when they are not what saving its items
  // would write (here a raw data item with a leading stream that saving leaves empty).
  const TBytes foreign = Stream({Item('X', "r", Cat({Stream({Item('I', "", Le32(1))}), B({5})}))});
  TMemoryStream ms;
  ms.WriteBuffer(foreign.data(), foreign.size());
  ms.SetPosition(0);
  ZRPtr<IZRData> packed = CreateZRDataFromStream(ms, nullptr, true, {});
  EXPECT_EQ(packed->SaveToBytes(), foreign);
  EXPECT_EQ(packed->SaveToString(), std::string(foreign.begin(), foreign.end()));
  EXPECT_EQ(packed->SaveToZRMem()->GetSize(), static_cast<int32_t>(foreign.size()));
}

TEST_F(ZRDataFile, DumpWritesToANewTemporaryFile) {
  setenv("TMPDIR", FDir.c_str(), 1);
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("n", 5);
  const std::string name = d->Dump();
  const std::string second = d->Dump();
  unsetenv("TMPDIR");
  EXPECT_NE(name, second);
  const fs::path p(name);
  EXPECT_EQ(p.parent_path(), FDir);
  for (const std::string &dumped : {name, second})
    EXPECT_THAT(fs::path(dumped).filename().string(), ::testing::MatchesRegex("ZRD[0-9A-F]{4}\\.zrd"));
  fs::path tmp = p;
  tmp.replace_extension(".TMP");
  EXPECT_TRUE(fs::exists(tmp));
  EXPECT_EQ(fs::file_size(tmp), 0u);
  EXPECT_EQ(NewZRDataFromFile(name)->ReadInteger("n", 0), 5);
  EXPECT_EQ(d->Dump(Path("named.zrd")), Path("named.zrd"));
  EXPECT_TRUE(fs::exists(Path("named.zrd")));
}

TEST_F(ZRDataFile, ShowHandsTheFileNameToTheAssociatedProgramAsOneArgument) {
  // A stand-in for the desktop's opener that reports its arguments through a pipe.
  const std::string fifo = Path("args.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string opener = Path("xdg-open");
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << fifo << "'\n";
  }
  chmod(opener.c_str(), 0700);
  const char *oldPath = getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", (FDir.string() + ":" + savedPath).c_str(), 1);

  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ZRPtr<IZRData> d = NewZRData();
  const std::string name = Path("a b; $(touch pwned).zrd");
  d->Show(name);
  setenv("PATH", savedPath.c_str(), 1);

  std::string received;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n == 0) break; // the opener closed its end
    if (n < 0) continue;
    received.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(received, "1|" + name + "|");
  EXPECT_FALSE(fs::exists(Path("pwned")));
  EXPECT_TRUE(fs::exists(name));
}

} // namespace

} // namespace file_test
