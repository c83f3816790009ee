// ffmpeg's H.264 encoder, looked up once when the unit loads.
#pragma once
struct AVCodec;

// The encoder found at start-up (nil when ffmpeg has none). Found by name, so that no hardware wrapper is taken.
const AVCodec *GetH264VideoEncoder();
