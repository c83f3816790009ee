// Routines every decoder shares: decoding one packet through ffmpeg's send/receive interface, frame
// allocation and release, weaving two fields into one picture, and the limit on the pictures a codec context
// may make.
#pragma once
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

AVCodecContext *AllocCodecContext(const AVCodec *ACodec);
// avcodec_open2 without the codec lock (ZRAVCodec::OpenCodec takes it); no context answers AVERROR(EINVAL).
int32_t OpenCodecContext(AVCodecContext *ACodecCtx, const AVCodec *ACodec);
// Decodes one packet of ASize bytes into AFrame. Answers ffmpeg's status; AGotPicture becomes 1 when a
// picture came out, 0 when the decoder wants more input, and is left alone on other failures.
int32_t DecodePacket(AVCodecContext *ACodecCtx, AVFrame *AFrame, int32_t &AGotPicture, const void *AData,
                     int32_t ASize);
void FreeFrame(AVFrame *&AFrame);
// A frame of that size and format with packed rows; nullptr when it cannot be had.
AVFrame *AllocFrame(int32_t AWidth, int32_t AHeight, int32_t AAVPixelFormat);
// Rows of AEvenRows go to destination rows 0, 2, 4..., rows of AOddRows to 1, 3, 5...; all three frames
// must be YUV 4:2:0 planar, otherwise nothing is copied. Rows beyond a frame's height are not touched.
void WeaveFields(AVFrame *ADest, const AVFrame *AOddRows, const AVFrame *AEvenRows, int32_t AFieldRows);

struct TZRPictureLimit; // video/ZRVideoCodec.h

// Puts a newly allocated context under *ALimit before it is opened: its picture buffers (hardware surfaces
// too) are refused beyond the limit, also those of a coded picture that a stream crops down to a small one,
// which ffmpeg's own pixel bound does not see. The context reads *ALimit at every allocation; the caller keeps
// it alive as long as the context.
void InstallPictureLimit(AVCodecContext *ACodecCtx, TZRPictureLimit *ALimit);
// Changes the limit installed on the context (between packets) and ffmpeg's pixel bound (max_pixels) with it.
void SetPictureLimit(AVCodecContext *ACodecCtx, const TZRPictureLimit &AValue);
// The limit installed on the context; nil when none is.
const TZRPictureLimit *PictureLimitOf(const AVCodecContext *ACodecCtx);
// Whether a decoded picture, and the coded picture the context made it from, lie within the context's limit
// (True without one).
bool PictureWithinLimit(const AVCodecContext *ACodecCtx, const AVFrame *AFrame);
