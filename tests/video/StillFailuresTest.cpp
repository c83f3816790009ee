// Allocation failures in the still-picture files: a picture saved with ffmpeg's encoders, and the platform's
// picture decoder and PNG writer. Each call is walked through every allocation it makes; after each failure the
// picture is as it was, a file is written whole or not at all, and under AddressSanitizer nothing a failed run
// made may leak. (Reading a picture file allocates only inside ffmpeg's demuxer and decoder, which this hook
// cannot fail without failing the library itself.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wic/WICImage.h"
#include "tests/AllocFailure.h"
#include "tests/video/VideoTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace still_failures_test {
using namespace videotest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

class StillFailures : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("korvane-still-failures-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  static Bytes ReadFile(const std::filesystem::path &APath) {
    std::ifstream in(APath, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static long FilesIn(const std::filesystem::path &ADir) {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it(ADir, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
  }
  std::filesystem::path FDir;
};

// A 24-bit bottom-up bitmap of AWidth x AHeight with a pattern.
Bytes BitmapFile(int32_t AWidth, int32_t AHeight) {
  const uint32_t stride = (uint32_t(AWidth) * 3 + 3) / 4 * 4;
  Bytes b(54 + stride * uint32_t(AHeight), 0);
  auto put = [&](size_t AAt, uint32_t AValue, int ACount) {
    for (int i = 0; i < ACount; ++i) b[AAt + size_t(i)] = uint8_t(AValue >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, uint32_t(b.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, uint32_t(AWidth), 4);
  put(22, uint32_t(AHeight), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (size_t i = 54; i < b.size(); ++i) b[i] = uint8_t(i * 13);
  return b;
}

} // namespace

TEST_F(StillFailures, ASaveWritesTheWholeFileOrLeavesTheOldOne) {
  // A save that fails part way leaves the file that was there (or none), never a file cut short.
  ZRPtr<IZRImage> source = PatternImage(zrpfYV12, 32, 16, 4);
  const Bytes pixels = PackedPlanes(source);
  const Bytes old = {'o', 'l', 'd'};
  for (const char *leaf : {"picture.png", "picture.jpg"}) {
    SCOPED_TRACE(leaf);
    const std::filesystem::path file = FDir / "sub" / leaf;
    const std::string name = file.string();
    source->SaveToBitmap(name);
    const Bytes whole = ReadFile(file);
    ASSERT_GT(whole.size(), 100u);
    for (bool existing : {false, true}) {
      const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
        std::filesystem::remove_all(FDir / "sub");
        if (existing) {
          std::filesystem::create_directories(FDir / "sub");
          std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(old.data()), 3);
        }
        bool hit = false;
        {
          TFailNthAllocation f(n);
          try {
            source->SaveToBitmap(name);
          } catch (const std::bad_alloc &) {
          }
          hit = f.Hit();
        }
        if (std::filesystem::exists(file)) {
          const Bytes now = ReadFile(file);
          if (now != old || !existing) EXPECT_EQ(now, whole) << n;
        }
        EXPECT_EQ(FilesIn(FDir / "sub"), std::filesystem::exists(file) ? 1 : 0) << n << " no other file";
        EXPECT_EQ(PackedPlanes(source), pixels) << n;
        return hit;
      });
      EXPECT_GT(failures, 0u);
    }
  }
}

TEST_F(StillFailures, ALoadThatFailsPartWayLeaksNothing) {
  // A load either takes the picture, keeps the one the image had, or leaves it empty; whatever it made on the
  // way goes (a leak shows under the address sanitizer).
  if (test_support::alloc_failure::FailsMalloc()) GTEST_SKIP() << "ffmpeg's demuxer does not survive a failed malloc";
  const std::string png = (FDir / "picture.png").string();
  PatternImage(zrpfRGB24, 12, 6, 3)->SaveToBitmap(png);
  ZRPtr<IZRImage> reference = CreateImage();
  reference->LoadFromBitmap(png, zrpfBGRX, 1);
  ASSERT_EQ(reference->GetWidth(), 12);
  const Bytes loaded = PackedPlanes(reference);
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRImage> image = PatternImage(zrpfBGRX, 4, 4, 9);
    const Bytes before = PackedPlanes(image);
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        image->LoadFromBitmap(png, zrpfBGRX, 1);
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    const Bytes now = PackedPlanes(image);
    EXPECT_TRUE(now == loaded || now == before || now.empty()) << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// ---- The platform's picture decoder ------------------------------------------------------------------------------

TEST_F(StillFailures, APictureDecodesWhollyOrFailsWithoutLeaking) {
  // A decode either gives the picture or fails (a code, or the allocation's error); the decoders of the
  // libraries let go of what they hold either way.
  std::vector<uint32_t> argb(20 * 10);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  const std::filesystem::path png = FDir / "argb.png";
  ASSERT_TRUE(WIC::WritePngFile(png.string(), argb.data(), 20, 10, false));
  const std::filesystem::path jpg = FDir / "picture.jpg";
  PatternImage(zrpfYV12, 24, 16, 8)->SaveToBitmap(jpg.string());
  struct Case {
    const char *Name;
    Bytes Data;
  } cases[] = {{"png", ReadFile(png)}, {"jpeg", ReadFile(jpg)}, {"bmp", BitmapFile(7, 5)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    WIC::TImage reference;
    ASSERT_EQ(WIC::DecodeImage(c.Data.data(), c.Data.size(), false, reference), D3D_OK);
    ASSERT_FALSE(reference.Pixels.empty());
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      WIC::TImage image;
      HRESULT hr = E_FAIL;
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          hr = WIC::DecodeImage(c.Data.data(), c.Data.size(), false, image);
        } catch (const std::bad_alloc &) {
        }
        hit = f.Hit();
      }
      if (hr == D3D_OK) {
        EXPECT_EQ(image.Pixels, reference.Pixels) << n;
        EXPECT_EQ(image.Width, reference.Width) << n;
      }
      return hit;
    });
    EXPECT_GT(failures, 0u);
  }

  // The writer writes the whole file, or none and says so.
  const std::filesystem::path out = FDir / "written.png";
  const Bytes whole = ReadFile(png);
  for (bool alpha : {false, true}) {
    ASSERT_TRUE(WIC::WritePngFile(out.string(), argb.data(), 20, 10, alpha));
    const Bytes expected = ReadFile(out);
    ForEachAllocationFailure([&](uint64_t n) {
      std::filesystem::remove(out);
      bool ok = false, hit = false;
      {
        TFailNthAllocation f(n);
        try {
          ok = WIC::WritePngFile(out.string(), argb.data(), 20, 10, alpha);
        } catch (const std::bad_alloc &) {
        }
        hit = f.Hit();
      }
      if (ok)
        EXPECT_EQ(ReadFile(out), expected) << n;
      else
        EXPECT_FALSE(std::filesystem::exists(out)) << n;
      return hit;
    });
  }
  EXPECT_FALSE(whole.empty());
}

} // namespace still_failures_test
