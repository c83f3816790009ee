// Where a decode ran: the result record the ffmpeg decoder keeps as its hardware marker.
#pragma once
#include <cstdint>

enum TZRDecodeTarget : uint8_t { dtCPU, dtGPU };

struct TZRAcquirePerformanceResult {
  TZRDecodeTarget Target = dtCPU;
  double AllocatedPI = 0.0;

  static TZRAcquirePerformanceResult Unknown() { return TZRAcquirePerformanceResult{}; }
  bool Valid() const { return AllocatedPI != 0.0; }
};
