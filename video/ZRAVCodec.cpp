/*
 * Runs every open and close made through it under one process-wide mutex and turns status codes
 * into exceptions. OpenCodec and CloseCodec return ffmpeg's own status unthrown, so a caller that
 * wants an exception passes it to CheckAVError.
 */
#include "video/ZRAVCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <mutex>
#include <string>

namespace {
// Built on the first call, which C++ makes thread-safe, so locking works even before Init.
std::mutex &CodecLock() {
  static std::mutex m;
  return m;
}
// Atomic because CodecLockAcquisitions reads it without holding the mutex.
std::atomic<uint64_t> gLockCount{0};
std::once_flag gRegistered;
} // namespace

EAVCodecError::EAVCodecError(int32_t AAVErrorCode)
    : EAVCodecException("AVCodec error code: " + std::to_string(AAVErrorCode)), FErrorCode(AAVErrorCode) {}

EAVCodecError::EAVCodecError(int32_t AAVErrorCode, std::string AMessage)
    : EAVCodecException(std::move(AMessage)), FErrorCode(AAVErrorCode) {}

namespace ZRAVCodec {

void Init() {
  // Current ffmpeg registers its codecs and filters by itself; what remains is making the codec lock
  // exist before the first decoder opens.
  std::call_once(gRegistered, [] { (void)CodecLock(); });
}

void CheckAVError(int32_t ACode) {
  if (ACode == 0) return;
  if (ACode == 12 || ACode == -12) throw EAVCodecNoMemory();
  if (ACode == 22 || ACode == -22) throw EAVCodecInvalidArgument();
  // Positive values throw too: a byte count of 5 would raise EAVCodecError with ErrorCode 5.
  throw EAVCodecError(ACode);
}

void CheckAVPointer(const void *P) {
  if (!P) throw EAVCodecNoMemory();
}

int32_t OpenCodec(AVCodecContext *ACodecCtx, const AVCodec *ACodec) {
  if (!ACodecCtx || !ACodec) throw EAVCodecInvalidArgument();
  std::lock_guard g(CodecLock());
  gLockCount.fetch_add(1, std::memory_order_relaxed);
  return avcodec_open2(ACodecCtx, ACodec, nullptr);
}

int32_t CloseCodec(AVCodecContext *ACodecCtx) {
  // Returns before locking, so a null close leaves the count unchanged.
  if (!ACodecCtx) return 0;
  std::lock_guard g(CodecLock());
  gLockCount.fetch_add(1, std::memory_order_relaxed);
  return avcodec_close(ACodecCtx);
}

uint64_t CodecLockAcquisitions() { return gLockCount.load(std::memory_order_relaxed); }

} // namespace ZRAVCodec
