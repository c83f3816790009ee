// The video units on several threads at once: writers of one memory-mapped store, decoders and images that
// share the image library's frame manager, and the shared display-settings containers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/video/VideoTestUtil.h"
#include "video/ZRCameraCommon.h"
#include "video/ZRMMFContainer.h"
#include "video/ZRVideoCodec.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace video_threads_test {
using namespace videotest;

namespace {

TEST(VideoThreads, WritersGetDisjointRanges) {
  constexpr int kThreads = 4, kWrites = 200, kSize = 24;
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(kThreads * kWrites * kSize);
  std::vector<std::vector<uint32_t>> positions(kThreads);
  std::vector<std::thread> threads;
  // A reader past the end meanwhile fails, and its log reads the write offset the writers move.
  threads.emplace_back([&] {
    Bytes back(kSize);
    for (int i = 0; i < 20; ++i)
      EXPECT_FALSE(store->GetContent(uint32_t(store->GetSize()), kSize, back.data()));
  });
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        Bytes content(kSize, uint8_t(t * kWrites + i));
        uint32_t position = 0;
        ASSERT_TRUE(store->AddContent(content.data(), kSize, position));
        positions[size_t(t)].push_back(position);
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(store->GetFreeSize(), 0);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i) {
      Bytes back(kSize);
      ASSERT_TRUE(store->GetContent(positions[size_t(t)][size_t(i)], kSize, back.data()));
      ASSERT_EQ(back, Bytes(kSize, uint8_t(t * kWrites + i)));
    }
}

TEST(VideoThreads, DecodersOnEachThreadWorkIndependently) {
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 64, 32, 5);
  ZRPtr<IZRData> config = NewZRData();
  config->WriteInteger("Layers", 2);
  ZRPtr<IZRMem> frame = CreateVideoEncoder(1, config)->EncodeFrame(source, 0, frReferencedFrame).CompressedFrame;
  const Bytes expected = PackedPlanes(source);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(frame, 4, 1);
      for (int i = 0; i < 20; ++i) {
        ZRPtr<IZRImage> picture = decoder->DecodeFrame(frame, TZRRotationType(t % 2 ? rt90 : rt0), nullptr);
        if (!picture) continue;
        // Serialise and restore through the library as well.
        ZRPtr<IZRImage> copy = CreateImageFromZRMem(picture->SaveToZRMem());
        if (t % 2 == 0 && PackedPlanes(copy) == expected) ++good;
        if (t % 2 == 1 && copy->GetWidth() == 32) ++good;
        TZRCameraDisplaySettings settings;
        settings.FRotationType = TZRRotationType(i % 4);
        TZRCameraDisplaySettings back;
        back.LoadFromVideoFrame(settings.SaveToVideoFrame());
        if (back.FRotationType != settings.FRotationType) --good;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(good.load(), 80);
}

} // namespace

} // namespace video_threads_test
