/*
 * Picks the H.264 encoder during static initialization, so another unit's static initializer may
 * run earlier and still get nil.
 */
#include "video/ZRH264VideoEncoder.h"

#include "video/ZRAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {
const AVCodec *LookUp() {
  ZRAVCodec::Init();
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  // With both built into ffmpeg libx264 wins; with neither the result is nil.
  return codec != nullptr ? codec : avcodec_find_encoder_by_name("libopenh264");
}
const AVCodec *const gH264Encoder = LookUp();
} // namespace

const AVCodec *GetH264VideoEncoder() { return gH264Encoder; }
