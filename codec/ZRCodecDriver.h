// The driver entry of the codec: DriverProc with its chain of message handlers (driver, information,
// compress, decompress, draw), and the start and finish of the library's units.
//
// Inside the chain ICERR_CUSTOM (-400) means that a handler does not take the message; DriverProc answers
// -400 for a driver ID that names no instance, -1 for a message that no handler takes and after any
// exception. Every answer is a 32-bit value, zero-extended into the 64-bit result.
#pragma once
#include <cstdint>

#include "codec/ZRCodecUI.h"
#include "codec/ZRInstanceMgr.h"
#include "platform/vfw/Vfw.h"

LRESULT CodecDriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

// The handlers of the chain, each with the instance of the driver ID (nil for IDs 0 and 1).
LRESULT HandleDriverMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2);
LRESULT HandleInfoMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2);
LRESULT HandleCompressMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2);
LRESULT HandleDecompressMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2);
LRESULT HandleDrawMessage(TZRCodecInstance *AInstance, UINT AMsg, LPARAM lParam1, LPARAM lParam2);

// Compress side.
LRESULT QueryCompressFormat(const BITMAPINFOHEADER *AInput);
// |biWidth| x |biHeight| x (biBitCount div 8) x 4 in 64 bits; -1 when there is no input header.
int64_t GetCompressSize(const BITMAPINFOHEADER *AInput);
LRESULT GetCompressFormat(const BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput);
LRESULT ScrambleFramePayload(const ICCOMPRESS *ACompress);

// Decompress side.
LRESULT QueryDecompressFormat(const BITMAPINFOHEADER *AInput, const BITMAPINFOHEADER *AOutput);
LRESULT GetDecompressFormat(const BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput);

// The size an input picture is shown at on a screen of AScreenWidth x AScreenHeight: unchanged when it fits,
// else the largest rectangle of its aspect inside the screen, its sides rounded down to multiples of 32.
void FitPictureToScreen(int32_t AWidth, int32_t AHeight, int32_t AScreenWidth, int32_t AScreenHeight,
                        int32_t &AOutWidth, int32_t &AOutHeight);

// ICINFO of the codec.
void FillCodecInfo(ICINFO &AInfo);

// The library's unit start, in the order of the library's start-up (the runtime's units, from the time zone and
// the cryptography to the thread pool and the loading thread named "Main", see ZRRuntimeUnits.h; the
// video units from the ffmpeg registration to the decoder kinds, the display units, the analytics info classes
// with the video frame's analytics hook, the user interface AUI hands in (its makers and its dialogs for the
// analytics; none: no menus, tray icons or about box), the KRV1 code, the floating-point mask and decode scale,
// the stream key), and its finish in reverse. Every table is filled here by an explicit list, none by a static
// initialiser of a unit the linker may have left out. A failed start undoes itself and is remembered: DRV_LOAD
// then answers 0.
void CodecLibraryStart(const TZRCodecUI &AUI = {});
void CodecLibraryFinish();
bool CodecLibraryStarted();

// For tests of the library's code linked into a program: replaces the stream key's key form.
void SetFrameKeyForTesting(const TZRHash20 &AKey);
