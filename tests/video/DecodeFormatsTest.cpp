// Every compressed format decoded through frame records equals, picture by picture, what ffmpeg itself
// decodes from the same elementary stream (one thread, low delay), with the scale, rotation and
// deinterlacing of the format applied the same way on both sides.
#include <gtest/gtest.h>

#include "tests/video/VideoFixtures.h"
#include "video/ZRBoschVideoDecoder.h"
#include "video/ZRMPEG4VideoDecoder.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace decode_formats_test {
using namespace videotest;

namespace {

enum Shape { Custom, Wrapped, Maker, Fields };

struct FormatCase {
  const char *Name;
  const char *Stream;
  const char *Sums;
  Shape Form;
  int32_t Code;
  int32_t Width, Height;
  int32_t Scale = 1;
  TZRRotationType Rotation = rt0;
  TZRPixelFormat PixelFormat = zrpfYV12;
  // The decoder leaves the picture unturned, whatever rotation was asked for (its tag stays rt0).
  bool Unturned = false;
};

std::ostream &operator<<(std::ostream &os, const FormatCase &c) { return os << c.Name; }

// The compressed frames of a case, and which of them are key frames.
void FramesOf(const FormatCase &ACase, std::vector<Bytes> &AFrames, std::vector<bool> &AKeys) {
  const std::vector<Packet> packets = ReadPackets(ACase.Stream);
  if (ACase.Form == Fields) {
    // Two successive half-height pictures make one frame: a length, the first field, the second.
    for (size_t i = 0; i + 1 < packets.size(); i += 2) {
      Bytes payload(4, 0);
      PutLE(payload, 0, uint32_t(packets[i].Data.size()), 4);
      payload.insert(payload.end(), packets[i].Data.begin(), packets[i].Data.end());
      payload.insert(payload.end(), packets[i + 1].Data.begin(), packets[i + 1].Data.end());
      AFrames.push_back(CustomFrameBytes(ACase.Code, ACase.Width, ACase.Height, payload));
      AKeys.push_back(packets[i].Key);
    }
    return;
  }
  for (const Packet &p : packets) {
    switch (ACase.Form) {
    case Custom: AFrames.push_back(CustomFrameBytes(ACase.Code, ACase.Width, ACase.Height, p.Data)); break;
    case Wrapped: AFrames.push_back(WrappedJPEGBytes(p.Data)); break;
    case Maker:
      AFrames.push_back(MakerFrameBytes(uint16_t(ACase.Code), uint32_t(ACase.Width), uint32_t(ACase.Height), p.Data,
                                        p.Key));
      break;
    case Fields: break;
    }
    AKeys.push_back(p.Key);
  }
}

using DecodeFormats = ::testing::TestWithParam<FormatCase>;

TEST_P(DecodeFormats, PicturesEqualFFmpegFrameByFrame) {
  const FormatCase &c = GetParam();
  if (!FixtureExists(c.Stream)) GTEST_SKIP() << c.Stream << " was not made (no encoder)";
  std::vector<Bytes> frames;
  std::vector<bool> keys;
  FramesOf(c, frames, keys);
  const std::vector<std::string> sums = ReadFrameMD5(c.Sums);
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames.size(), sums.size());
  ASSERT_TRUE(keys[0]);

  // Each frame is decoded as soon as it is built, as the codec does with the frames of each sample.
  ChainBuilder builder(c.Rotation);
  for (size_t i = 0; i < frames.size(); ++i) {
    ZRPtr<IZRVideoFrame> frame = builder.Add(frames[i], keys[i]);
    ZRPtr<IZRImage> image = frame->GetImage(c.Scale, c.PixelFormat, c.Rotation != rt0, true, true);
    ASSERT_TRUE(image) << "frame " << i;
    EXPECT_EQ(image->GetPixelFormat(), c.PixelFormat);
    EXPECT_EQ(image->GetRotateType(), c.Unturned ? rt0 : c.Rotation) << "frame " << i;
    EXPECT_EQ(PictureMD5(image), sums[i]) << "frame " << i << " " << image->GetWidth() << "x" << image->GetHeight();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeFormats,
    ::testing::Values(
        FormatCase{"H264", "h264.h264", "h264.md5", Custom, vfH264, 320, 240},
        FormatCase{"H264Half", "h264.h264", "h264_half.md5", Custom, vfH264, 320, 240, 2},
        FormatCase{"H264Slices", "h264slices.h264", "h264slices.md5", Custom, vfH264, 640, 360},
        FormatCase{"H264Rotated", "h264.h264", "h264_rot90.md5", Custom, vfH264, 320, 240, 1, rt90},
        FormatCase{"H264ToBGRX", "h264.h264", "h264_bgra.md5", Custom, vfH264, 320, 240, 1, rt0, zrpfBGRX},
        FormatCase{"H264ToYUY2", "h264.h264", "h264_yuy2.md5", Custom, vfH264, 320, 240, 1, rt0, zrpfYUY2},
        FormatCase{"H264Deinterlaced", "h264.h264", "h264_deint.md5", Custom, vfH264Deinterlaced, 320, 240},
        FormatCase{"HEVC", "hevc.hevc", "hevc.md5", Custom, vfHEVC, 320, 240},
        FormatCase{"HEVCDeinterlaced", "hevc.hevc", "hevc_deint.md5", Custom, vfHEVCDeinterlaced, 320, 240},
        FormatCase{"MPEG4", "mpeg4.m4v", "mpeg4.md5", Custom, vfMPEG4, 320, 240},
        FormatCase{"MPEG2Interlaced", "mpeg2.m2v", "mpeg2_deint.md5", Custom, vfMPEG2, 320, 240},
        FormatCase{"H263", "h263.h263", "h263.md5", Custom, vfBosch, 352, 288},
        // Only full-size pictures of 480 rows and more are turned; below 480 rows the fields of a stacked
        // picture stay one above the other.
        FormatCase{"H263Rotated", "h263.h263", "h263.md5", Custom, vfBosch, 352, 288, 1, rt90, zrpfYV12, true},
        FormatCase{"H263RotatedHalf", "h263.h263", "h263_half.md5", Custom, vfBosch, 352, 288, 2, rt90, zrpfYV12, true},
        FormatCase{"H263LargeRotated", "h263split.h263", "h263split_plain_rot90.md5", Custom, vfBosch, 704, 576, 1, rt90},
        FormatCase{"H263StackedSmallRotated", "h263.h263", "h263.md5", Custom, vfBoschSplit, 352, 288, 1, rt90,
                   zrpfYV12, true},
        FormatCase{"H263StackedFields", "h263split.h263", "h263split.md5", Custom, vfBoschSplit, 704, 576},
        FormatCase{"H263StackedFieldsRotated", "h263split.h263", "h263split_rot90.md5", Custom, vfBoschSplit, 704, 576,
                   1, rt90},
        FormatCase{"H263StackedFieldsHalf", "h263split.h263", "h263split_half.md5", Custom, vfBoschSplit, 704, 576, 2},
        FormatCase{"H263StackedFieldsHalfRotated", "h263split.h263", "h263split_half.md5", Custom, vfBoschSplit, 704,
                   576, 2, rt90, zrpfYV12, true},
        FormatCase{"MotionJPEG", "mjpeg.mjpeg", "mjpeg.md5", Wrapped, 3, 320, 240},
        FormatCase{"TwoFieldH264", "fields.h264", "fields.md5", Fields, vfVelmoraH264, 320, 240},
        FormatCase{"TwoFieldH264Half", "fields.h264", "fields_half.md5", Fields, vfVelmoraH264, 320, 240, 2},
        FormatCase{"MakerH264", "h264.h264", "h264.md5", Maker, vfZRLibH264, 320, 240},
        FormatCase{"MakerMPEG4", "mpeg4.m4v", "mpeg4.md5", Maker, vfZRLibMPEG4, 320, 240}),
    [](const ::testing::TestParamInfo<FormatCase> &AInfo) { return std::string(AInfo.param.Name); });

} // namespace

} // namespace decode_formats_test
