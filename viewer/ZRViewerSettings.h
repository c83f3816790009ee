// What the viewer reads before its window exists, and the small rules of its footer, kept free of widgets so
// that tests check them directly:
//  - the INI file "KorvaneViewer.ini" in $XDG_CONFIG_HOME (else ~/.config) + "/Korvane/", read once and never
//    written, section and key names compared without regard to case;
//  - the command line as Qt leaves it (its own options removed);
//  - the codec library's name from the branding's company name;
//  - the time label, the progress value and the jump step of the transport controls.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two process-wide settings the INI gives.
struct TZRViewerSettings {
  std::string RendererChoice;        // [Renderer] DefaultRenderer, upper-cased
  bool ShowStepControlsFlag = false; // [Experimental] ShowStepControls, its lowest 8 bits not zero
};

// $XDG_CONFIG_HOME/Korvane/KorvaneViewer.ini, else $HOME/.config/Korvane/KorvaneViewer.ini.
std::string ViewerIniPath();
// The settings of the INI text (a missing or unreadable file reads as an empty text: the defaults).
TZRViewerSettings ParseViewerIni(std::string_view AText);
TZRViewerSettings ReadViewerIni(const std::string &APath);

// The command line: "/filters" as the first or second parameter shows the filter button; exactly one
// parameter other than "/filters" is opened and played when the window is first shown.
struct TZRViewerCommandLine {
  bool CanShowFiltersButton = false;
  std::string FileToOpen; // empty: nothing is opened
};
TZRViewerCommandLine ParseViewerCommandLine(const std::vector<std::string> &AParams);

// The codec library's file name for ACompanyName: the name followed by "VideoCodec.so". The company name
// comes from a branding file and names code to load, so only up to 64 ASCII letters and digits are accepted;
// anything else gives nothing (the caller reports the codec as not installed).
std::optional<std::string> CodecLibraryName(std::string_view ACompanyName);
// The codec library's name when the drivers file at ADriversFile names it (in "drivers32"); the library is
// never looked for anywhere the drivers configuration does not point to.
std::optional<std::string> InstalledCodecLibrary(std::string_view ACompanyName, const std::string &ADriversFile);

// Rounding to the nearest integer, halves to the even one (2.5 gives 2, 3.5 gives 4), as every rounding of
// the viewer's places, percentages, rates and times does. NaN gives 0; a value beyond the 32-bit range gives
// its nearest end.
int32_t RoundToEven(double AValue);

// "mm:ss / mm:ss" of a position and a duration in milliseconds; "h:mm:ss / h:mm:ss" when either is an hour or
// more.
std::string FormatTimeLabel(int64_t APositionMs, int64_t ADurationMs);
// The progress 0..100 of a position in a duration; 0 when the duration is not above 0.
int32_t ProgressPercent(int64_t APositionMs, int64_t ADurationMs);
// A fraction 0..1 of a duration as milliseconds (Round), a fraction beyond it (infinities too) at the nearer end;
// 0 for NaN and for a duration that is not above 0.
int32_t FractionToMs(double AFraction, int64_t ADurationMs);
// Where a camera whose recording lasts ADurationMs shows the moment ATimeMs of the timeline (time from the
// recordings' start): that moment, or, in a recording that ends before it, its last picture (a millisecond
// before its end, which the last picture lasts to); 0 when the length is not known.
int32_t CameraTimeMs(int64_t ATimeMs, int64_t ADurationMs);
// The step of a jump: AJumpTimeMs, or, when AUseFPSIfAvail and AFps > 0.0001, two frame periods
// (Round(1000 / (fps / 2))) with AJumpTimeMs's sign.
int32_t JumpStepMs(int32_t AJumpTimeMs, bool AUseFPSIfAvail, double AFps);
// DirectShow-style volume (hundredths of a decibel, -10000..0) of a volume bar position 0..100.
int32_t VolumeOfBarPosition(int32_t APosition);
