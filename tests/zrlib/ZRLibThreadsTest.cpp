// Handles on different threads at once share only the frame manager and the per-thread scaler.
#include <thread>

#include "tests/zrlib/ZRLibTestUtil.h"

namespace {

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace zr_lib_threads_test {
using namespace zrtest;

class ZRLibThreads : public ZRLibTest {};

TEST_F(ZRLibThreads, HandlesOnSeveralThreadsWorkIndependently) {
  constexpr int Threads = 4, Frames = 6;
  std::vector<int> failures(Threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([t, &failures] {
      std::vector<TCZRImage> images;
      std::vector<Planes> pictures;
      for (int i = 0; i < Frames; ++i) {
        images.push_back(MakeImage(kPixYUY2, 40 + 2 * t, 24, uint32_t(t * 100 + i)));
        pictures.push_back(ReadYUY2(images.back()));
      }
      std::vector<Bytes> frames =
          EncodeAll(ZRLIB_FORMAT_DELTA, Stream().Int("Layers", 2).Int("GOPSize", 3).End(), images, {});
      TCZRDecoder d = zrlib_decoder_create(ZRLIB_FORMAT_DELTA);
      Bytes cfg = DecoderConfig(1 + t % 2, t % 2 == 0 ? kPixYUY2 : kPixBGRX);
      TCZRMemBuffer buf = Buffer(cfg);
      if (zrlib_decoder_config(d, &buf) != ZRLIB_OK) ++failures[size_t(t)];
      for (int i = 0; i < Frames; ++i) {
        TCZRImage out = zrlib_zrimage_create();
        if (zrlib_decoder_process(&d, out, frames[size_t(i)].data(), int32_t(frames[size_t(i)].size())) != ZRLIB_OK)
          ++failures[size_t(t)];
        if (t % 2 == 0 && ReadYUY2(out) != pictures[size_t(i)]) ++failures[size_t(t)];
        // Save and load on the side.
        Blob saved;
        zrlib_zrimage_saveToZRMem(out, &saved, &WriteBlob);
        TCZRImage loaded = zrlib_zrimage_create();
        TCZRMemBuffer sb = Buffer(saved.Data);
        if (zrlib_zrimage_loadFromZRMem(loaded, &sb) != ZRLIB_OK || PackedPixels(loaded) != PackedPixels(out))
          ++failures[size_t(t)];
        zrlib_zrimage_destroy(loaded);
        zrlib_zrimage_destroy(out);
      }
      zrlib_decoder_destroy(&d);
      for (auto i : images) zrlib_zrimage_destroy(i);
    });
  // Registering the same manager again while the threads allocate is harmless.
  for (int i = 0; i < 20; ++i) CountingFrames::Get().Register();
  for (auto &t : threads) t.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
}

} // namespace

} // namespace zr_lib_threads_test
