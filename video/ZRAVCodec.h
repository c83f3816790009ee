// The process-wide side of ffmpeg: one registration, the lock under which codec contexts are opened and
// closed (ffmpeg must not do either on two threads at once), and ffmpeg error codes as exceptions.
#pragma once
#include <cstdint>

#include "platform/win/SysUtils.h"

struct AVCodecContext;
struct AVCodec;

ZR_DECLARE_EXCEPTION(EAVCodecException, Exception);

class EAVCodecError : public EAVCodecException {
public:
  explicit EAVCodecError(int32_t AAVErrorCode);
  EAVCodecError(int32_t AAVErrorCode, std::string AMessage);
  const char *ClassName() const noexcept override { return "EAVCodecError"; }
  int32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  int32_t FErrorCode;
};

class EAVCodecInvalidArgument : public EAVCodecError {
public:
  EAVCodecInvalidArgument() : EAVCodecError(22, "AVCodec error: Invalid argument") {}
  const char *ClassName() const noexcept override { return "EAVCodecInvalidArgument"; }
};

class EAVCodecNoMemory : public EAVCodecError {
public:
  EAVCodecNoMemory() : EAVCodecError(12, "AVCodec error: Not enough memory") {}
  const char *ClassName() const noexcept override { return "EAVCodecNoMemory"; }
};

namespace ZRAVCodec {
// Registers ffmpeg once per process; later calls do nothing.
void Init();
// 0 passes; +-12 raises EAVCodecNoMemory; +-22 EAVCodecInvalidArgument; anything else EAVCodecError.
void CheckAVError(int32_t ACode);
void CheckAVPointer(const void *P);
// avcodec_open2 / avcodec_close inside the codec lock; a null context or codec raises
// EAVCodecInvalidArgument (open) or answers 0 (close).
int32_t OpenCodec(AVCodecContext *ACodecCtx, const AVCodec *ACodec);
int32_t CloseCodec(AVCodecContext *ACodecCtx);
// How many times the codec lock has been taken (for tests of which calls take it).
uint64_t CodecLockAcquisitions();
} // namespace ZRAVCodec
