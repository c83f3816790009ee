// The H.263 decoders of two camera formats: $8000, a picture whose two fields are coded one above the
// other, and $8004, a plain picture. Software only; pictures are scaled down by 1 to 8. Only a full-size
// picture (scale 1, at least 480 rows) has its stacked fields woven into one interlaced picture and is turned
// by the display rotation; any other picture comes unturned. A picture larger than its frame's header
// announces is refused (TZRPictureLimit).
//
// Make is the constructor that the two rows of the decoder table (ZRVideoUnits) name; the table gives the
// ffmpeg decoder (H.263) and the code of each.
#pragma once
#include <cstdint>
#include <mutex>

#include "video/ZRAVFilterGraph.h"
#include "video/ZRVideoCodec.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;

ZR_DECLARE_EXCEPTION(EZRBoschVideoDecoder, Exception);

class TZRBoschVideoDecoder : public TInterfacedObject, public virtual IZRVideoDecoder {
public:
  TZRBoschVideoDecoder(TZRVideoFormat AVideoFormat, const AVCodec *ACodec, TZRPixelFormat APixelFormat,
                       int32_t AScaleDown);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoDecoder)

  // A decoder of the row's code: $8000 splits the stacked fields, $8004 does not.
  static ZRPtr<IZRVideoDecoder> Make(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *ACodec,
                                     int32_t APixelFormat, int32_t AScaleDown);

  TZRVideoFormat GetVideoFormat() override { return FVideoFormat; }
  int32_t GetScaleDown() override { return FScaleDown; }
  void SetTargetDirectXAdapter(int32_t) override {}
  // Pixel formats 1, 2, 4, 5 and 8; any other raises "TZRBoschVideoDecoder.DecodeFrame: Invalid PixelFormat".
  // The picture is tagged with the rotation it was turned by (rt0 when it was not turned). Of APerfData only
  // the resolution is read: the size the frame announces, which the picture may not exceed.
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType ARotateType,
                              PZRAcquirePerformance APerfData) override;

  int32_t SetScaleDown(int32_t AScaleDown);

protected:
  ~TZRBoschVideoDecoder() override;

private:
  std::recursive_mutex FLock;
  AVCodecContext *FCodecCtx = nullptr;
  SwsContext *FScaleCtx = nullptr;
  int32_t FScaleDown = 1;
  TZRVideoFormat FVideoFormat;
  TZRPixelFormat FPixelFormat;
  TZRAVFilterGraph FFilterGraph;
  bool FSplittedFrame;
  // The limit installed on the context, set before every packet.
  TZRPictureLimit FPictureLimit = TZRPictureLimit::ForFrame(0, 0);
};

// The decoders of the two rows by name: $8000 (stacked fields) and $8004; nil while the kind is not installed.
inline ZRPtr<IZRVideoDecoder> CreateBoschSplitDecoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkBoschSplit, APixelFormat, AScaleDown);
}
inline ZRPtr<IZRVideoDecoder> CreateBoschDecoder(int32_t APixelFormat, int32_t AScaleDown) {
  return CreateVideoDecoder(dkBosch, APixelFormat, AScaleDown);
}
