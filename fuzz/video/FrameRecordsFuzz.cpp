// Frame records of a stream sample on any bytes: the input is a structured-data stream whose nested items are
// frame records; each becomes a video frame (chained through a last-reference table, as the codec's parser
// chains them) and is asked for its values and for pictures through the decoders the formats select. Record
// reads and decodes may fail with their errors; nothing crashes, and what comes back is a sane picture.
#include <algorithm>

#include "fuzz/video/VideoFuzzUtil.h"
#include "runtime/ZRRuntimeUnits.h"
#include "video/ZRVideoUnits.h"
#include "video/ZRVideoMonitoring.h"

using namespace videofuzz;

namespace {

// Few frames and small pictures keep one input fast; a record asks for at most this many.
constexpr int32_t MaxFrames = 6;

void CheckImage(const ZRPtr<IZRImage> &AImage) {
  if (!AImage || AImage->GetAVFrame() == nullptr) return;
  VIDEOFUZZ_CHECK(AImage->GetWidth() >= 0 && AImage->GetWidth() <= 16384);
  VIDEOFUZZ_CHECK(AImage->GetHeight() >= 0 && AImage->GetHeight() <= 16384);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterRuntimeUnits();
  RegisterVideoUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MaxInput) return 0;
  ZRPtr<IZRData> sample = NewZRData();
  try {
    sample->LoadFromBuffer(data, int32_t(size));
  } catch (const std::exception &) {
    return 0;
  }
  TZRLastReferenceFramesForTemporalIDs table;
  std::vector<ZRPtr<IZRVideoFrame>> frames;
  const int32_t count = std::min(sample->GetCount(), MaxFrames);
  for (int32_t i = 0; i < count; ++i) {
    try {
      ZRPtr<IZRData> record = sample->ReadZRData(i);
      if (!record) continue;
      TGUID site, camera;
      ZRPtr<IZRVideoFrame> previous = table.GetLastReferenceFrameForTemporalID(0);
      ZRPtr<IZRVideoFrame> frame = CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, &table, 0, -1,
                                                              false, 0, 0, 0, previous);
      table.SetReferenceFrame(frame);
      frames.push_back(frame);
    } catch (const std::exception &) {
    }
  }
  for (const ZRPtr<IZRVideoFrame> &frame : frames) {
    const int32_t width = frame->GetOriginalWidth(), height = frame->GetOriginalHeight();
    // Derived once, from the header or the maker library, and 0 x 0 when neither gives a size.
    VIDEOFUZZ_CHECK(width >= 0 && width <= 16384 && height >= 0 && height <= 16384);
    try {
      const int32_t max = frame->GetMaxScaleDown();
      VIDEOFUZZ_CHECK(max >= 1 && max <= 8);
      frame->GetLayerSizes();
      frame->GetLayers();
      TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
      for (int32_t m = 0; m < infos.MotionInfoCount(); ++m) infos.GetMotionInfoDataByIndex(m);
      infos.SaveToZRData();
    } catch (const std::exception &) {
    }
    // Pictures of the small frames only: the fuzzer looks for damage, not for large allocations.
    if (int64_t(width) * height > 1024 * 1024) continue;
    for (TZRPixelFormat format : {zrpfYV12, zrpfYUY2}) {
      try {
        CheckImage(frame->GetImage(1, format, true, true, false));
        CheckImage(frame->GetImage(2, format, false, false, true));
      } catch (const std::exception &) {
      }
    }
  }
  return 0;
}
