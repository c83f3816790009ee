#include "codec/ZRCodecCommon.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "codec/ZRCodecUI.h"
#include "display/ZRVCLImageLink.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRSysUtilsEnv.h"

FOURCC CodecFourCC = 0;

namespace {

std::mutex gUnitLock;
int gFourCCInits = 0;

// The stream key's key form: set and wiped at the library's start and finish (and by programs that link the
// library's code) while decoding threads may unscramble samples with it, so it is only read or written under
// its lock, a leaf lock that lives as long as the process. A reader takes a copy of the key.
std::mutex gFrameKeyLock;
TZRHash20 gFrameKey{};
bool gFrameKeyValid = false;

std::atomic<bool> gCreateTrayIconOnLoad{true};
std::atomic<bool> gDecompressKeyFrameOnly{false};
std::atomic<int32_t> gDecompressScale{0};

// A date-time's calendar day and time of day (days since 1899-12-30, fraction = time of day).
void DecodeDateTime(TDateTime ADateTime, int &AYear, int &AMonth, int &ADay, int &AHour, int &AMinute,
                    int &ASecond) {
  // Whole milliseconds first, so that 23:59:59.9995 does not round into a 60th second.
  const int64_t ms = static_cast<int64_t>(std::llround(ADateTime * 86400000.0));
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t msOfDay = ms - days * 86400000;
  // Days since 1899-12-30 to a civil date (the proleptic Gregorian calendar).
  const int64_t z = days - 25569 + 719468; // days since 0000-03-01 (1899-12-30 is 25,569 days before 1970)
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  ADay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  AMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  AYear = static_cast<int>(yoe + era * 400 + (AMonth <= 2 ? 1 : 0));
  AHour = static_cast<int>(msOfDay / 3600000);
  AMinute = static_cast<int>(msOfDay / 60000 % 60);
  ASecond = static_cast<int>(msOfDay / 1000 % 60);
}

} // namespace

bool FrameKey(TZRHash20 &AKey) {
  std::lock_guard g(gFrameKeyLock);
  if (gFrameKeyValid) AKey = gFrameKey;
  return gFrameKeyValid;
}

bool DecompressOutputSize(const BITMAPINFOHEADER &AOutput, int32_t &AWidth, int32_t &AHeight) {
  const int64_t width = std::abs(static_cast<int64_t>(AOutput.biWidth));
  const int64_t height = std::abs(static_cast<int64_t>(AOutput.biHeight));
  AWidth = AHeight = 0;
  if (width > INT32_MAX || height > INT32_MAX) return false;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  if (bytes > 0xFFFFFFFFull || (AOutput.biSizeImage != 0 && AOutput.biSizeImage < bytes)) return false;
  AWidth = static_cast<int32_t>(width);
  AHeight = static_cast<int32_t>(height);
  return true;
}

void ScrambleSample(void *AData, uint32_t ASize) {
  TZRHash20 key;
  if (!FrameKey(key)) throw ESoberException(SSoberError);
  struct TWipe {
    TZRHash20 &Key;
    ~TWipe() { SecureZero(Key.data(), Key.size()); }
  } wipe{key};
  if (ASize == 0) return;
  TZRSober128 sober(key);
  sober.Read(AData, ASize);
}

void InitCodecFourCC() {
  std::lock_guard g(gUnitLock);
  if (gFourCCInits++ > 0) return;
  AVIFileInit();
  CodecFourCC = mmioFOURCC('K', 'R', 'V', '1');
}

void DoneCodecFourCC() {
  std::lock_guard g(gUnitLock);
  if (gFourCCInits == 0 || --gFourCCInits > 0) return;
  AVIFileExit();
}

void InitCodecUnit() {
  // Every floating-point exception masked on the loading thread, whatever the host had set.
  fedisableexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | 0x1F80u); // the six exception masks of the SSE unit, denormals included
#endif
}

void SetFrameKeyValue(const TZRHash20 &AKey) {
  std::lock_guard g(gFrameKeyLock);
  gFrameKey = AKey;
  gFrameKeyValid = true;
}

void InitFrameKey() {
  // No host provides named pictures to the codec: every request for one answers nothing.
  UseDummyImageLink();
  // The stream key is a setting; only its key form is kept, and it never reaches the log.
  SetFrameKeyValue(StringToHash20(StreamKeyText()));
}

void DoneFrameKey() {
  std::lock_guard g(gFrameKeyLock);
  gFrameKeyValid = false;
  SecureZero(gFrameKey.data(), gFrameKey.size());
}

bool GetCreateTrayIconOnLoad() { return gCreateTrayIconOnLoad.load(std::memory_order_acquire); }
void SetCreateTrayIconOnLoadValue(bool AValue) { gCreateTrayIconOnLoad.store(AValue, std::memory_order_release); }
bool GetDecompressKeyFrameOnly() { return gDecompressKeyFrameOnly.load(std::memory_order_acquire); }
void SetDecompressKeyFrameOnlyValue(bool AValue) { gDecompressKeyFrameOnly.store(AValue, std::memory_order_release); }

int32_t GetDecompressScale() { return gDecompressScale.load(std::memory_order_acquire); }
void SetDecompressScaleValue(int32_t AScale) { gDecompressScale.store(AScale, std::memory_order_release); }

namespace {
// Set by the library's start before the runner thread exists; read-only from then on.
TZRCodecUI gCodecUI;
} // namespace

void SetCodecUI(const TZRCodecUI &AUI) { gCodecUI = AUI; }
const TZRCodecUI &CodecUI() { return gCodecUI; }

void RequestCodecUI(TZRCodecUIRequest ARequest, IZRCodecInstanceUI *AInstanceUI, int32_t AX, int32_t AY) {
  if (ARequest == TZRCodecUIRequest::ShowAbout) {
    if (const TZRCodecUI &ui = CodecUI(); ui.ShowAbout) ui.ShowAbout();
    return;
  }
  IZRCodecInstanceUI *form = AInstanceUI;
  if (!form) return;
  switch (ARequest) {
  case TZRCodecUIRequest::ShowTrayIcon:
    form->ActivateTrayIcon();
    break;
  case TZRCodecUIRequest::HideTrayIcon:
    form->DeActivateTrayIcon();
    break;
  case TZRCodecUIRequest::ShowInstancePopup:
    form->ShowInstancePopup(AX, AY);
    break;
  case TZRCodecUIRequest::ShowAbout:
    break;
  }
}

void FormatFrameLabelInto(std::string &AOut, TUTCTime AImageTime, const std::string &ASiteName,
                          const std::string &ACameraName) {
  int year = 1601, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  try {
    DecodeDateTime(UTCTimeToLocalDateTime(AImageTime), year, month, day, hour, minute, second);
  } catch (...) {
    // A time without a local form shows as the start of the time scale rather than failing the frame.
  }
  // Built in place, so that a buffer kept from frame to frame takes no heap call once it is big enough.
  AOut.clear();
  auto twoDigits = [&AOut](int AValue) {
    AValue = ((AValue % 100) + 100) % 100;
    AOut += static_cast<char>('0' + AValue / 10);
    AOut += static_cast<char>('0' + AValue % 10);
  };
  // The date in the locale's order of month, day and year, two digits each, joined by "/".
  const std::string format = GetShortDateFormat();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if ((c == 'm' || c == 'd' || c == 'y') && i + 1 < format.size() && format[i + 1] == c) {
      twoDigits(c == 'm' ? month : c == 'd' ? day : year);
      ++i;
    } else if (c != '"') {
      AOut += c;
    }
  }
  AOut += ' ';
  AppendLongTime(AOut, hour, minute, second);
  // Line feed, then carriage return: the caption's own line break, which the text drawing and the viewer take
  // as one break like CR LF.
  AOut += "\n\r";
  AOut += ASiteName;
  AOut += '/';
  AOut += ACameraName;
}

std::string FormatFrameLabel(TUTCTime AImageTime, const std::string &ASiteName, const std::string &ACameraName) {
  std::string label;
  FormatFrameLabelInto(label, AImageTime, ASiteName, ACameraName);
  return label;
}

std::string CutCaptionToFit(const std::string &ALabel, int32_t AWidth, int32_t AHeight, int32_t ALineHeight) {
  const size_t lines = size_t(std::max(AHeight, 0) / std::max(ALineHeight, 1)) + 1;
  return CutTextToFit(ALabel, size_t(std::max(AWidth, 0)), lines, TTextCutKeep::LastLines);
}
