// Loading and freeing the codec library again and again in one process: every DRV_LOAD starts the library
// anew (its runner thread, registry and instances), every DRV_FREE ends all of it. Run under
// AddressSanitizer, whose leak check at exit covers the memory.
//
// The C library keeps a library mapped while a thread that ran its code still has thread-local objects
// of it to destroy, and the platform layer's message queues and thread names are such objects; so a
// later load may find the library still mapped, with its units started, and must start cleanly either
// way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/vfw/Vfw.h"
#include "tests/TestSupport.h"
#include "tests/codec/CodecTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_load_test {
using namespace codectest;
using test_support::ThreadCount;

namespace {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');

// One host session: open a compressor, compress a sample, decompress it, close. The last close frees the
// library.
bool Session(const std::string &AKeyText) {
  HIC c = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_COMPRESS);
  HIC d = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
  if (!c || !d) return false;
  const TBytes payload = SampleTree(13300000000000, "Site", "Cam", true)->SaveToBytes();
  std::vector<uint8_t> input(8 + payload.size());
  const uint32_t n = static_cast<uint32_t>(payload.size()), flags = 16;
  std::memcpy(input.data(), &n, 4);
  std::memcpy(input.data() + 4, &flags, 4);
  std::memcpy(input.data() + 8, payload.data(), payload.size());
  BITMAPINFOHEADER in{40, 32, 32, 1, 32, KRV1, static_cast<DWORD>(input.size())};
  BITMAPINFOHEADER out{};
  std::vector<uint8_t> sample(ICCompressGetSize(c, &in, nullptr));
  bool ok = ICCompressGetFormat(c, &in, &out) == ICERR_OK &&
            ICCompress(c, 0, &out, sample.data(), &in, input.data(), nullptr, nullptr, 0, 0, 0, nullptr,
                       nullptr) == ICERR_OK;
  sample.resize(out.biSizeImage);
  ok = ok && Unscrambled(sample, AKeyText) == std::vector<uint8_t>(payload.begin(), payload.end());
  BITMAPINFOHEADER rgb{40, 32, 32, 1, 32, BI_RGB, 32 * 32 * 4};
  out.biSizeImage = static_cast<DWORD>(sample.size());
  std::vector<uint8_t> picture(32 * 32 * 4);
  ok = ok && ICDecompressBegin(d, &out, &rgb) == ICERR_OK &&
       ICDecompress(d, 0, &out, sample.data(), &rgb, picture.data()) == ICERR_OK;
  // Closed with the decompress session still open.
  ok = ICClose(c) == ICERR_OK && ok;
  ok = ICClose(d) == ICERR_OK && ok;
  return ok;
}

// The process's thread count once it has come down to AExpected, or what it still is after a minute. A joined
// thread can stay listed for a moment: its join returns as the thread exits, before the kernel has taken it
// off the process's list (seen about once in 20,000 joins, and a session joins several threads).
size_t ThreadCountOnceSettled(size_t AExpected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t n = ThreadCount();
  while (n != AExpected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = ThreadCount();
  }
  return n;
}

TEST(CodecLoad, LoadingAndFreeingAHundredTimesLeavesNoThreadBehind) {
  TTempDir dir;
  const std::string key = NewStreamKeyText();
  WriteFile(dir / "keys/StreamKey.txt", key);
  WriteFile(dir / "drivers32", std::string("vidc.KRV1=") + CODEC_LIBRARY + "\n");
  setenv("KORVANE_KEY_DIR", (dir / "keys").c_str(), 1);
  setenv("KORVANE_VFW_DRIVERS", (dir / "drivers32").c_str(), 1);
  setenv("KORVANE_SYSTEM_DIR", (dir / "system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

  const size_t threads = ThreadCount();
  int failed = 0;
  for (int i = 0; i < 100; ++i) {
    // Each session on a thread of its own, as hosts load the codec on passing threads.
    bool ok = false;
    std::thread([&] { ok = Session(key); }).join();
    if (!ok) ++failed;
    EXPECT_EQ(ThreadCountOnceSettled(threads), threads) << "after session " << i;
  }
  EXPECT_EQ(failed, 0);
  // And on this thread too.
  EXPECT_TRUE(Session(key));
  EXPECT_EQ(ThreadCountOnceSettled(threads), threads);
}

} // namespace

} // namespace codec_load_test
