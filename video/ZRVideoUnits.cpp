/*
 * Brings the video units of a process up and down and decides which decoder kinds can be used. The
 * constant table is only data; a row takes effect once the registration loop has paired it with
 * the codec that ffmpeg returns for its name. The start list runs that loop in the middle of its
 * sequence, and the end list stops GPU support before the management queries it draws on.
 */
#include "video/ZRVideoUnits.h"

#include <atomic>

#include "platform/win/ThreadObject.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRAVCodec.h"
#include "video/ZRBoschVideoDecoder.h"
#include "video/ZRCameraCommon.h"
#include "video/ZRGPUSupport.h"
#include "video/ZRMPEG4VideoDecoder.h"
#include "video/ZRVideoMonitoring.h"
#include "video/ZRWMIAccess.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using enum TZRVideoDecoderFlags;

// $8005 has no row: that camera format has no decoder.
constexpr TZRVideoDecoderDescriptor kDecoders[] = {
    {dkBoschSplit, "BoschSplit", vfBoschSplit, "h263", &TZRBoschVideoDecoder::Make, None},
    {dkMPEG4, "MPEG4", vfMPEG4, "mpeg4", &TZRAVCodecVideoDecoder::Make, None},
    {dkH264, "H264", vfH264, "h264", &TZRAVCodecVideoDecoder::Make, None},
    {dkVelmoraH264, "VelmoraH264", vfVelmoraH264, "h264", &TZRVelmoraH264VideoDecoder::Make, None},
    {dkBosch, "Bosch", vfBosch, "h263", &TZRBoschVideoDecoder::Make, None},
    {dkMPEG2, "MPEG2", vfMPEG2, "mpeg2video", &TZRAVCodecVideoDecoder::Make, DeinterlaceMarked},
    {dkH264Deinterlaced, "H264Deinterlaced", vfH264Deinterlaced, "h264", &TZRAVCodecVideoDecoder::Make, DeinterlaceAll},
    {dkHEVC, "HEVC", vfHEVC, "hevc", &TZRAVCodecVideoDecoder::Make, None},
    {dkHEVCDeinterlaced, "HEVCDeinterlaced", vfHEVCDeinterlaced, "hevc", &TZRAVCodecVideoDecoder::Make, DeinterlaceAll},
    {dkMJPEG, "MJPEG", vfZRLibJPEG, "mjpeg", &TZRMJPEGVideoDecoder::Make, None},
};
// The array takes its size from its rows, so a kind added without a row stops the build; the order
// of the rows is not checked.
static_assert(std::size(kDecoders) == dkCount, "one row per decoder kind");

} // namespace

std::span<const TZRVideoDecoderDescriptor> VideoDecoderTable() { return kDecoders; }

void RegisterVideoDecoders() {
  // Repeated here so that the lookups below also work when this function is called without the
  // full start list.
  ZRAVCodec::Init();
  std::string installed;
  for (const TZRVideoDecoderDescriptor &row : kDecoders) {
    const AVCodec *codec = avcodec_find_decoder_by_name(row.FFmpegDecoder);
    if (codec == nullptr) {
      // Clears what an earlier registration may have left for this kind, which would otherwise
      // stay selectable.
      UnregisterVideoDecoder(row.Kind);
      DebugWriteFmt("Video decoder %s: ffmpeg has no decoder \"%s\"", row.Name, row.FFmpegDecoder);
      continue;
    }
    RegisterVideoDecoder(row, codec);
    // The space goes before each name but the first: "BoschSplit", then "BoschSplit MPEG4".
    installed += installed.empty() ? row.Name : std::string(" ") + row.Name;
  }
  DebugWrite("Video decoders: " + installed);
}

namespace {
// Whether this module's start list has started the management-query unit (its start is counted; the list's is
// not, so that a second call changes nothing there).
std::atomic<bool> gWMIStarted{false};
} // namespace

void RegisterVideoUnits() {
  ZRAVCodec::Init();
  RegisterZRImageFrameManager();
  InitZRCameraCommonUnit();
  RegisterVideoDecoders();
  // exchange returns the old value, so two starts raise the unit's count only to 1 and a single
  // end brings it back to 0, freeing the instance.
  if (!gWMIStarted.exchange(true)) TZRWMIAccess::InitUnit(IsLibrary());
  TZRGPUSupport::Init(false);
}

void UnregisterVideoUnits() {
  TZRGPUSupport::Done();
  // An end without a start skips this, so it cannot use up a count that another InitUnit caller
  // holds.
  if (gWMIStarted.exchange(false)) TZRWMIAccess::DoneUnit();
  UnregisterZRImageFrameManager();
  FinalizeZRVideoMonitoringUnit();
}
