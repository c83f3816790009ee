// The peer of the overlay benchmarks: a frame's picture work without the overlays, libswscale converting a
// 1080p YUV420P picture (a fixed pattern) to BGRA plus a memcpy of the result, as a render's read-back would.
#pragma once
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/SoftD3D9.h"

class TPicturePeer {
public:
  static constexpr int kW = 1920, kH = 1080;
  TPicturePeer()
      : FContext(sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA,
                                SoftD3D9::StretchSwsFlags(D3DTEXF_NONE), nullptr, nullptr, nullptr)),
        FY(size_t(kW) * kH), FU(size_t(kW / 2) * (kH / 2)), FV(FU.size()), FOut(size_t(kW) * kH * 4),
        FCopy(FOut.size()) {
    for (size_t i = 0; i < FY.size(); ++i) FY[i] = uint8_t(16 + i % 219);
    for (size_t i = 0; i < FU.size(); ++i) {
      FU[i] = uint8_t(64 + i % 128);
      FV[i] = uint8_t(192 - i % 128);
    }
  }
  TPicturePeer(const TPicturePeer &) = delete;
  TPicturePeer &operator=(const TPicturePeer &) = delete;
  ~TPicturePeer() { sws_freeContext(FContext); }
  void Run() {
    const uint8_t *src[4] = {FY.data(), FU.data(), FV.data(), nullptr};
    const int ss[4] = {kW, kW / 2, kW / 2, 0};
    uint8_t *dst[4] = {FOut.data(), nullptr, nullptr, nullptr};
    const int ds[4] = {kW * 4, 0, 0, 0};
    sws_scale(FContext, src, ss, 0, kH, dst, ds);
    std::memcpy(FCopy.data(), FOut.data(), FOut.size());
    benchmark::DoNotOptimize(FCopy.data());
  }

private:
  SwsContext *FContext;
  std::vector<uint8_t> FY, FU, FV, FOut, FCopy;
};
