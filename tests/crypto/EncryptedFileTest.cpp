// The encrypted structured-data file: its layout read back with the primitives alone, the round trip,
// and the refusal of every damaged, cut or foreign file with one message and an untouched container.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestKeys.h"
#include "runtime/ZRClasses.h"
#include "tests/AllocFailure.h"
#include "runtime/ZRCrypto.h"
#include "runtime/data/ZRData.h"

namespace {

// The tests expect this same text whatever was wrong with the file, so a refusal does not tell
// which check failed.
constexpr const char *kLoadError = "Error loading encrypted file.";

// Mixes a text with a two-byte UTF-8 character, a negative number, raw bytes and a nested
// container, so that a round trip covers several kinds of item.
ZRPtr<IZRData> SampleTree() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteText("SiteName", "North gate \xC3\xA9");
  d->WriteInteger("Count", -7);
  d->WriteRawData("Raw", PatternBytes(300, 1));
  ZRPtr<IZRData> child = d->WriteZRData("Child");
  child->WriteGUID("Id", TGUID::Parse("{0123ABCD-89AB-CDEF-0123-456789ABCDEF}"));
  child->AddText("line");
  return d;
}

// A container holding one marker item, to show that a refused load left it as it was.
ZRPtr<IZRData> MarkedTree() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("marker", 42);
  return d;
}

// Saves into a fresh stream, so offset 0 of the result is the start of the header. Two calls with
// the same tree give different bytes of equal length.
TBytes Encrypted(IZRData &AData, const TZRCrypKey &AKey) {
  TMemoryStream stream;
  AData.SaveToEncryptedStream(stream, AKey);
  return stream.Bytes();
}

// Nothing is bounds-checked here: AFrom + ACount must not exceed the size of A, which is why the
// layout test asserts the file size before slicing.
TBytes Slice(const TBytes &A, size_t AFrom, size_t ACount) { return TBytes(A.begin() + AFrom, A.begin() + AFrom + ACount); }

// Copies with memcpy because fields such as the data length at 2 + p1 can fall on any alignment.
// The value is read in the machine's byte order, which matches the file's low-byte-first numbers
// only on a little-endian machine.
template <class T> T At(const TBytes &A, size_t AOffset) {
  T value;
  memcpy(&value, A.data() + AOffset, sizeof(T));
  return value;
}

template <class T> void PutAt(TBytes &A, size_t AOffset, T AValue) { memcpy(A.data() + AOffset, &AValue, sizeof(T)); }

// Loads the bytes into AData; answers the message of the exception it raised, or "" when it loaded.
std::string LoadMessage(IZRData &AData, const TBytes &AFile, const TZRCrypKey &AKey) {
  // Only EZRDataException is turned into a message; an exception of another type escapes and fails
  // the calling test. The stream is rewound first because writing leaves its position at the end.
  TMemoryStream stream;
  stream.WriteBuffer(AFile.data(), static_cast<int64_t>(AFile.size()));
  stream.SetPosition(0);
  try {
    AData.LoadFromEncryptedStream(stream, AKey);
    return "";
  } catch (const EZRDataException &e) {
    return e.Message();
  }
}

// A file written from its parts with the primitives: any plaintext for the six enciphered fields, under a
// code that covers exactly those bytes, so that the reader gets past the code check.
TBytes Forge(const TBytes &ASection, const TZRCrypKey &AKey) {
  // A new random 256-bit session key is made for each forged file and encrypted with the public
  // half alone, so the private half of AKey is not needed here.
  TZREncryptor enc(uint16_t(256));
  enc.SetRSAPublicKey(AKey.FPublic);
  TZRHMAC20 code;
  // The code is taken over the plaintext, before the copy below is enciphered. Taken over the
  // enciphered bytes it would not match what the reader computes, and every forged file would fail
  // at the code check instead of at the length under test.
  TZRHMAC::Process(enc.Key().data(), static_cast<uint32_t>(enc.Key().size()), ASection.data(),
                   static_cast<uint32_t>(ASection.size()), code);
  TBytes section = ASection;
  enc.EncryptData(section.data(), static_cast<uint32_t>(section.size()));
  TBytes file = {'E', 'Z', 'R', 'D', 1, 0, 0, 0};
  // The length comes from the encrypted key itself, so a forged file suits any modulus size: 256
  // for a 2048-bit pair, 128 for a 1024-bit one.
  const int32_t n = static_cast<int32_t>(enc.GetCryptedKey().size());
  file.insert(file.end(), reinterpret_cast<const uint8_t *>(&n), reinterpret_cast<const uint8_t *>(&n) + 4);
  file.insert(file.end(), enc.GetCryptedKey().begin(), enc.GetCryptedKey().end());
  file.insert(file.end(), section.begin(), section.end());
  file.insert(file.end(), {20, 0, 0, 0});
  file.insert(file.end(), code.begin(), code.end());
  return file;
}

// The six fields in plaintext, with APad2 bytes of trailing padding whatever p2 says.
TBytes Section(uint16_t AP1, int32_t AD, const TBytes &AData, uint16_t AP2, int32_t APad2 = -1) {
  // AD is written as given, without regard to AData.size(), so a case can claim a length that its
  // data does not have. The leading padding stays zero.
  TBytes s(2 + AP1 + 4);
  memcpy(s.data(), &AP1, 2);
  memcpy(s.data() + 2 + AP1, &AD, 4);
  s.insert(s.end(), AData.begin(), AData.end());
  s.insert(s.end(), {static_cast<uint8_t>(AP2), static_cast<uint8_t>(AP2 >> 8)});
  // A negative APad2 means that the padding has the length p2 states. With AP2 = 65535 and APad2 =
  // 10 the field claims 65,535 bytes but only ten follow.
  s.resize(s.size() + (APad2 < 0 ? AP2 : APad2), 0xA5);
  return s;
}

TEST(EncryptedFile, LayoutReadBackWithThePrimitives) {
  const auto &keys = TestKeys();
  ZRPtr<IZRData> tree = SampleTree();
  const TBytes stream = tree->SaveToBytes();
  const TBytes file = Encrypted(*tree, keys.Pair2048);

  // 4,204 is the 12-byte header, 4,168 bytes of section besides the data, and 24 bytes for the
  // code and its length. The 256 is the encrypted key of a 2048-bit pair. It is an assertion
  // because the slices below rely on this size.
  ASSERT_EQ(file.size(), 256 + stream.size() + 4204);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "EZRD");
  EXPECT_EQ(At<int32_t>(file, 4), 1);
  ASSERT_EQ(At<int32_t>(file, 8), 256);
  const TBytes sessionKey = TZRRSA(keys.Pair2048.FPrivate).DecrypKey(Slice(file, 12, 256));
  EXPECT_EQ(sessionKey.size(), 32u);

  // One keystream through the six fields, then the code over their plaintext.
  TBytes section = Slice(file, 12 + 256, 4168 + stream.size());
  // The 4,168 bytes besides the data are 2 for p1, 4 for the data length, 2 for p2 and 4,160 of
  // padding. They must be deciphered in one run from p1 onwards, since the keystream does not
  // restart between fields.
  TZRSober128(sessionKey).Read(section.data(), static_cast<uint32_t>(section.size()));
  const uint16_t p1 = At<uint16_t>(section, 0);
  EXPECT_GE(p1, 64);
  EXPECT_LE(p1, 2111);
  EXPECT_EQ(At<int32_t>(section, 2 + p1), static_cast<int32_t>(stream.size()));
  EXPECT_EQ(Slice(section, 2 + p1 + 4, stream.size()), stream);
  // The trailing padding makes up the rest of 4,160: p1 = 64 gives 4,096 and p1 = 2,111 gives
  // 2,049. The file size therefore does not reveal p1.
  EXPECT_EQ(At<uint16_t>(section, 2 + p1 + 4 + stream.size()), 4160 - p1);

  const size_t codeAt = 12 + 256 + section.size();
  EXPECT_EQ(At<int32_t>(file, codeAt), 20);
  TZRHMAC20 code;
  TZRHMAC::Process(sessionKey.data(), 32, section.data(), static_cast<uint32_t>(section.size()), code);
  EXPECT_EQ(ToHex(Slice(file, codeAt + 4, 20)), ToHex(code));
}

// The leading padding takes 64 to 2,111 bytes, the two paddings always 4,160: over many saves every length
// stays in its range (a writer that drew from a wider range would leave it within a few saves).
TEST(EncryptedFile, PaddingLengthsStayInTheirRange) {
  const auto &keys = TestKeys();
  ZRPtr<IZRData> tree = NewZRData();
  TZRRSA rsa(keys.Pair1024.FPrivate);
  // The starting values lie outside what p1 can reach in the wrong direction, so the first save
  // sets both.
  int32_t least = INT32_MAX, most = 0;
  for (int save = 0; save < 200; ++save) {
    const TBytes file = Encrypted(*tree, keys.Pair1024);
    const int32_t n = At<int32_t>(file, 8);
    const TBytes sessionKey = rsa.DecrypKey(Slice(file, 12, static_cast<size_t>(n)));
    TBytes lead = Slice(file, 12 + static_cast<size_t>(n), 2);
    // The keystream begins at p1, so deciphering two bytes is enough and the rest of the section
    // can be left alone.
    TZRSober128(sessionKey).Read(lead.data(), 2);
    const uint16_t p1 = At<uint16_t>(lead, 0);
    least = std::min<int32_t>(least, p1);
    most = std::max<int32_t>(most, p1);
    ASSERT_GE(p1, 64) << save;
    ASSERT_LE(p1, 2111) << save;
  }
  EXPECT_LT(least, most) << "the length varies";
}

TEST(EncryptedFile, EachSaveIsNewAndLoadsToTheSameTree) {
  const auto &keys = TestKeys();
  ZRPtr<IZRData> tree = SampleTree();
  const TBytes first = Encrypted(*tree, keys.Pair2048);
  const TBytes second = Encrypted(*tree, keys.Pair2048);
  // The sizes agree because the two paddings have a fixed sum; the contents differ because each
  // save makes its own session key and padding.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  for (const TBytes *file : {&first, &second}) {
    ZRPtr<IZRData> back = MarkedTree();
    EXPECT_EQ(LoadMessage(*back, *file, keys.Pair2048), "");
    EXPECT_EQ(back->SaveToBytes(), tree->SaveToBytes());
  }
  // An empty container, and a key of another modulus size.
  EXPECT_EQ(Encrypted(*NewZRData(), keys.Pair2048).size(), 4461u);
  ZRPtr<IZRData> back = NewZRData();
  EXPECT_EQ(LoadMessage(*back, Encrypted(*tree, keys.Pair1024), keys.Pair1024), "");
  EXPECT_EQ(back->SaveToBytes(), tree->SaveToBytes());
}

TEST(EncryptedFile, StreamPositionsAndTrailingBytes) {
  const auto &keys = TestKeys();
  ZRPtr<IZRData> tree = SampleTree();
  TMemoryStream stream;
  stream.WriteBuffer("head", 4);
  tree->SaveToEncryptedStream(stream, keys.Pair2048);
  // The end is noted before the tail is written, so the last check shows that loading stops right
  // after the code. Saving and loading both work from the current position, here 4, not from the
  // start of the stream.
  const int64_t end = stream.GetPosition();
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(4);
  ZRPtr<IZRData> back = NewZRData();
  back->LoadFromEncryptedStream(stream, keys.Pair2048);
  EXPECT_EQ(back->SaveToBytes(), tree->SaveToBytes());
  EXPECT_EQ(stream.GetPosition(), end) << "the bytes after the code are not read";
}

TEST(EncryptedFile, EveryDamageFailsWithOneMessageAndKeepsTheContainer) {
  const auto &keys = TestKeys();
  const TBytes good = Encrypted(*SampleTree(), keys.Pair2048);
  const size_t section = 12 + 256;
  // The code's 20 bytes are the last in the file, so code - 4 is its length field and code - 5 is
  // the last byte of the trailing padding.
  const size_t code = good.size() - 20;
  struct TCase {
    const char *What;
    TBytes File;
  };
  auto flipped = [&](size_t AAt) {
    TBytes f = good;
    f[AAt] ^= 0x01;
    return f;
  };
  auto with32 = [&](size_t AAt, int32_t AValue) {
    TBytes f = good;
    PutAt(f, AAt, AValue);
    return f;
  };
  // The cases follow the file from front to back, one damage each, then cut it short. With a
  // stream cipher, a flipped enciphered bit flips the same plaintext bit, so the p1 case changes
  // p1 by one.
  const TCase cases[] = {
      {"magic", flipped(0)},
      {"version 2", with32(4, 2)},
      {"key length beyond the file", with32(8, 0x7FFFFFFF)},
      {"negative key length", with32(8, -1)},
      {"encrypted key", flipped(12 + 100)},
      {"p1", flipped(section)},
      {"leading padding", flipped(section + 10)},
      {"enciphered byte in the middle", flipped((section + code) / 2)},
      {"last enciphered byte", flipped(code - 5)},
      {"code length", with32(code - 4, 21)},
      {"first code byte", flipped(code)},
      {"last code byte", flipped(good.size() - 1)},
      {"cut by one byte", Slice(good, 0, good.size() - 1)},
      {"cut inside the key", Slice(good, 0, 100)},
      {"header only", Slice(good, 0, 8)},
      {"empty", {}},
  };
  for (const TCase &c : cases) {
    ZRPtr<IZRData> d = MarkedTree();
    EXPECT_EQ(LoadMessage(*d, c.File, keys.Pair2048), kLoadError) << c.What;
    // The count and the value are both needed: together they show that the marker was neither
    // removed nor joined by items from the damaged file.
    EXPECT_EQ(d->GetCount(), 1) << c.What;
    EXPECT_EQ(d->ReadInteger("marker", 0), 42) << c.What;
  }

  // The private key of another pair, and a pair without its private half.
  ZRPtr<IZRData> d = MarkedTree();
  EXPECT_EQ(LoadMessage(*d, good, keys.Pair1024), kLoadError);
  EXPECT_EQ(LoadMessage(*d, good, TZRCrypKey{keys.Pair2048.FPublic, {}}), kLoadError);
  EXPECT_EQ(d->ReadInteger("marker", 0), 42);
}

TEST(EncryptedFile, LengthsUnderAValidCodeAreCheckedAgainstTheData) {
  const auto &keys = TestKeys();
  const TBytes stream = SampleTree()->SaveToBytes();
  const int32_t d = static_cast<int32_t>(stream.size());
  struct TCase {
    const char *What;
    TBytes Section;
    const char *Message;
  };
  // Paddings of 64 and 4,096 add up to the writer's 4,160, so in those cases only the named field
  // is wrong. The first case uses 0 and 7 and must load: the reader does not enforce the writer's
  // range. With the data length one short, p2 would be read from the last data byte and a zero, at
  // most 255, while 4,097 bytes of section remain.
  const TCase cases[] = {
      {"paddings out of the writer's range", Section(0, d, stream, 7), ""},
      {"data length beyond the file", Section(64, 0x7FFFFFFF, stream, 4096), kLoadError},
      {"negative data length", Section(64, -1, stream, 4096), kLoadError},
      {"data length one short", Section(64, d - 1, stream, 4096), kLoadError},
      {"trailing padding beyond the file", Section(64, d, stream, 65535, 10), kLoadError},
  };
  for (const TCase &c : cases) {
    ZRPtr<IZRData> data = MarkedTree();
    EXPECT_EQ(LoadMessage(*data, Forge(c.Section, keys.Pair2048), keys.Pair2048), c.Message) << c.What;
    // An empty expected message means that the load must succeed, and the marker must then be
    // gone: loading replaces the contents instead of adding to them.
    if (*c.Message) EXPECT_EQ(data->ReadInteger("marker", 0), 42) << c.What;
    else EXPECT_EQ(data->SaveToBytes(), stream) << c.What;
  }

  // A stream form that does not parse under a valid code empties the container.
  TBytes broken = stream;
  // The length is unchanged and Forge computes the code over the broken bytes, so the length and
  // code checks pass and only the parser can refuse. By then the old contents have been given up,
  // hence the count of 0 instead of the marker.
  broken.back() = 'Z';
  ZRPtr<IZRData> data = MarkedTree();
  EXPECT_EQ(LoadMessage(*data, Forge(Section(64, d, broken, 4096), keys.Pair2048), keys.Pair2048), kLoadError);
  EXPECT_EQ(data->GetCount(), 0);
}

TEST(EncryptedFile, FilesAndTheirErrors) {
  const auto &keys = TestKeys();
  const std::string dir = MakeTempFolder();
  ZRPtr<IZRData> tree = SampleTree();
  tree->SaveToEncryptedFile(dir + "/a.zre", keys.Pair2048);
  EXPECT_EQ(NewZRDataFromEncryptedFile(dir + "/a.zre", keys.Pair2048)->SaveToBytes(), tree->SaveToBytes());
  // Replacing keeps one whole file.
  NewZRData()->SaveToEncryptedFile(dir + "/a.zre", keys.Pair2048);
  // The exact size of an empty container shows that nothing of the longer first file remains
  // behind it.
  EXPECT_EQ(std::filesystem::file_size(dir + "/a.zre"), 4461u);

  // A path that cannot be opened or created raises a file error of its own, not the load message,
  // so callers can tell a missing file from a damaged one.
  EXPECT_THROW(NewZRDataFromEncryptedFile(dir + "/missing.zre", keys.Pair2048), EFOpenError);
  EXPECT_THROW(tree->SaveToEncryptedFile(dir + "/no/such/folder.zre", keys.Pair2048), EFCreateError);
  try {
    tree->SaveToEncryptedFile(dir + "/b.zre", TZRCrypKey{});
    ADD_FAILURE() << "saved without a public key";
  } catch (const ERSAException &e) {
    EXPECT_EQ(e.Message(), "Error with RSA");
  }
  // A save that fails for want of a public key must not leave even an empty file at the target
  // path.
  EXPECT_FALSE(std::filesystem::exists(dir + "/b.zre"));
}

// Each allocation of a load or a save failing in turn: a load raises its one message and leaves the
// container as it was (or empty, when the stream form itself could not be built), a save writes nothing.
TEST(EncryptedFile, AllocationFailuresLeaveContainerStreamAndFileAsTheyWere) {
  const auto &keys = TestKeys();
  ZRPtr<IZRData> tree = SampleTree();
  const TBytes stream = tree->SaveToBytes();
  const TBytes good = Encrypted(*tree, keys.Pair1024);
  TMemoryStream in;
  in.WriteBuffer(good.data(), static_cast<int64_t>(good.size()));
  uint64_t loads = test_support::ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRData> d = MarkedTree();
    in.SetPosition(0);
    std::string message = "loaded";
    // Armed only after the marked tree and the message exist, so that n counts the allocations of
    // the load and not those of the setup.
    test_support::TFailNthAllocation f(n);
    try {
      d->LoadFromEncryptedStream(in, keys.Pair1024);
    } catch (const EZRDataException &e) {
      message = e.Message();
    }
    // Disarmed before the checks, which allocate themselves and could otherwise take the failure
    // meant for the load.
    f.Disarm();
    if (message == "loaded") {
      EXPECT_EQ(d->SaveToBytes(), stream) << n;
    } else {
      EXPECT_EQ(message, kLoadError) << n;
      EXPECT_TRUE(f.Hit()) << n;
      // Both outcomes are accepted: an early failure keeps the marker, while one during the
      // building of the tree leaves the container empty. Part of a tree would fail here, as its
      // marker would read 0.
      if (d->GetCount() != 0) {
        EXPECT_EQ(d->ReadInteger("marker", 0), 42) << n;
      }
    }
    return f.Hit();
  });
  EXPECT_GT(loads, 0u);

  TMemoryStream out;
  out.WriteBuffer("keep", 4);
  const uint64_t saves = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { tree->SaveToEncryptedStream(out, keys.Pair1024); }, [&] {
        // The four bytes already in the stream must be all it holds after a failed save. The save
        // that goes through then appends a whole file, as long as the earlier one because the
        // paddings have a fixed sum.
        ASSERT_EQ(out.GetSize(), 4);
        ASSERT_EQ(tree->SaveToBytes(), stream);
      });
  EXPECT_GT(saves, 0u);
  EXPECT_EQ(out.GetSize(), static_cast<int64_t>(4 + good.size()));

  const std::string dir = MakeTempFolder();
  const std::string file = dir + "/f.zre";
  // An empty container is put there first, so a failed save can be seen to leave the old file
  // complete and loadable, not cut or half replaced.
  NewZRData()->SaveToEncryptedFile(file, keys.Pair1024);
  test_support::ExpectFailedAllocationsChangeNothing([&] { tree->SaveToEncryptedFile(file, keys.Pair1024); }, [&] {
    ASSERT_EQ(NewZRDataFromEncryptedFile(file, keys.Pair1024)->GetCount(), 0);
  });
  EXPECT_EQ(NewZRDataFromEncryptedFile(file, keys.Pair1024)->SaveToBytes(), stream);
}

TEST(EncryptedFile, SavingLeavesTheProcessGeneratorAlone) {
  const auto &keys = TestKeys();
  ZRPtr<IZRData> tree = SampleTree();
  srand(12345);
  // Braces evaluate their elements from left to right, so these are the first three numbers of the
  // seed in order. If a save drew from rand() or reseeded it, the second or third number below
  // would differ.
  const int expected[3] = {rand(), rand(), rand()};
  srand(12345);
  const int first = rand();
  Encrypted(*tree, keys.Pair2048);
  const int second = rand();
  Encrypted(*tree, keys.Pair2048);
  EXPECT_EQ((std::vector<int>{first, second, rand()}), (std::vector<int>(expected, expected + 3)));
}

} // namespace
