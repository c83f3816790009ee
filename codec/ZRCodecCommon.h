// What every part of the codec library shares: the KRV1 code, the chunk code of compressed samples, the stream
// key and the scrambling of samples, and the library-wide switches that the control exports set.
//
// A stream sample is the stream form of one structured-data tree, combined byte by byte with a SOBER-128
// keystream that starts afresh from the stream key for every sample. There is no header: the sample's size
// is the AVI chunk's size. The same call scrambles and unscrambles.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/vfw/Vfw.h"
#include "runtime/Ankrel.h"
#include "runtime/UTCTime.h"

// The compressed format of the codec: "KRV1", first letter in the lowest byte. Set by InitCodecFourCC.
extern FOURCC CodecFourCC;
// The chunk code of every compressed sample: "zr", the first character in the lowest byte.
constexpr DWORD CodecChunkID = aviTWOCC('z', 'r');

// A sample whose stream form is shorter than this carries no frame.
constexpr int32_t ZRMinSampleSize = 16;
// The compress input: a 32-bit payload size n, a 32-bit flag word, then n bytes of the tree's stream form.
constexpr uint32_t ZRCompressHeaderSize = 8;
// The flag word of a key-frame sample.
constexpr uint32_t ZRCompressKeyFrameFlag = 16;

// The key of the stream scrambling, taken from the stream key setting by InitFrameKey: copied into AKey while
// there is one (false, AKey untouched, otherwise). The key may be set or wiped on another thread at any time.
bool FrameKey(TZRHash20 &AKey);
// Replaces the key form of the stream key (InitFrameKey, and programs that link the library's code).
void SetFrameKeyValue(const TZRHash20 &AKey);

// The picture size of a decompress call's 32-bit output: the absolute width and height of its header, or
// false when its buffer cannot hold that picture (a side beyond 32 bits, or more than 4 GiB in all, or a
// non-zero biSizeImage that is smaller than width x height x 4); a call whose output fails this never
// writes into the buffer. A header without biSizeImage is taken at its width and height.
bool DecompressOutputSize(const BITMAPINFOHEADER &AOutput, int32_t &AWidth, int32_t &AHeight);

// Combines ASize bytes in place with the start of a fresh keystream of the stream key as it is when the call
// starts. Raises ESoberException "Error with Sober" when the key is missing or the cryptography library fails.
void ScrambleSample(void *AData, uint32_t ASize);

// ---- Unit start and finish of the library, in the order of the library's start ------------------------------

// Once per loaded library (counted): AVIFileInit, then the KRV1 code. Its finish calls AVIFileExit.
void InitCodecFourCC();
void DoneCodecFourCC();
// Masks every floating-point exception on the calling thread.
void InitCodecUnit();
// Replaces the display engine's image link by the dummy link, then takes the stream key from its setting.
// Raises when the key cannot be read, so that the library reports that it could not start.
void InitFrameKey();
void DoneFrameKey();

// ---- Library-wide switches of the control exports ----------------------------------------------------------

// Tray icon shown and caption drawn by decompressing instances; True at start.
bool GetCreateTrayIconOnLoad();
void SetCreateTrayIconOnLoadValue(bool AValue);
// Instances skip non-key frames from their next key frame on; False at start.
bool GetDecompressKeyFrameOnly();
void SetDecompressKeyFrameOnlyValue(bool AValue);
// The divisor asked of every decoded frame: 0 automatic, else 1, 2, 4 or 8. An atomic value: it lives as
// long as the process, so a decoding thread may read it while the library starts or finishes.
int32_t GetDecompressScale();
void SetDecompressScaleValue(int32_t AScale);

// ---- Requests to the user interface -------------------------------------------------------------------------

class IZRCodecInstanceUI;
// What the codec asks of the user interface: an instance's tray icon, its context menu at a screen point,
// the about box.
enum class TZRCodecUIRequest : uint8_t { ShowTrayIcon, HideTrayIcon, ShowInstancePopup, ShowAbout };
// Every request goes through this one call to an instance's menu and tray icon (AInstanceUI, the instance's
// InstanceUI(); nil does nothing) or to the about box (codec/ui); a request never fails and never waits for
// the user interface.
void RequestCodecUI(TZRCodecUIRequest ARequest, IZRCodecInstanceUI *AInstanceUI = nullptr, int32_t AX = 0,
                    int32_t AY = 0);

// ---- Texts ------------------------------------------------------------------------------------------------------

// Display texts of the library (kept together so that they can be translated).
inline constexpr const char *SUnknownSite = "Unknown site";
inline constexpr const char *SUnknownCamera = "Unknown camera";
inline constexpr const char *SCodecDisplayName = "Korvane Video Codec";
inline constexpr const char *SCodecDriverName = "KorvaneVideoCodec.dll";

// The caption of a frame: the local date in the short date order, a blank, the local time in the locale's
// long time format, then a line feed and a carriage return (one line break to every text drawing of the
// system), then "site/camera".
std::string FormatFrameLabel(TUTCTime AImageTime, const std::string &ASiteName, const std::string &ACameraName);
// The part of a caption that a picture of AWidth x AHeight pixels can show, in a font of ALineHeight pixels
// a line: the caption stands on the picture's bottom edge, so its last lines, each cut at the picture's
// width in characters (CutTextToFit). The site and camera names come from the recording, and a name far
// longer than the picture is wide would otherwise be measured and drawn whole on every frame.
std::string CutCaptionToFit(const std::string &ALabel, int32_t AWidth, int32_t AHeight, int32_t ALineHeight);
// The same written into AOut (emptied first).
void FormatFrameLabelInto(std::string &AOut, TUTCTime AImageTime, const std::string &ASiteName,
                          const std::string &ACameraName);
