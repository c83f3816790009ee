// The TCP event receiver: a server-side detector that turns texts of external systems into events. Its record
// ("AlarmDetectorTCPEventReceiver") carries the overlay text, drawn in the panel's top-left corner; a text with
// more lines than the panel holds is laid out in columns from left to right, and when the columns are wider than
// the panel the first ones are dropped so the latest lines stay visible. The display detector owns four fonts
// (normal and small, proportional and fixed-pitch). Only the recorded text is shown; nothing here listens on a
// socket.
//
// The text comes from outside: it is decoded leniently (malformed bytes become replacement characters), kept to
// its last ZRTCPMaxTextLines lines and ZRTCPMaxTextBytes bytes, and only ever drawn as text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRTCPEventReceiverInfo = TGUID::Parse("{1F3A246D-AA9E-4126-8054-8C8CC767AD8B}");

inline constexpr size_t ZRTCPMaxTextBytes = 64 * 1024;
inline constexpr int32_t ZRTCPMaxTextLines = 1000;

// Font resource IDs (-1 = none).
struct TZRTCPFontSet {
  int32_t NormalFontID = -1;
  int32_t SmallFontID = -1;
  int32_t NormalFixedFontID = -1;
  int32_t SmallFixedFontID = -1;
};

// The overlay text as shown: UTF-8 or system code page decoded leniently, then its last lines within the caps.
std::string DecodeOverlayText(std::string_view ABytes, bool AUTF8);

// The layout of a text in a panel: the font (-1: the device's current one) and the columns' texts.
struct TZRTCPColumns {
  int32_t FontID = -1;
  std::vector<std::string> Columns;
};
TZRTCPColumns LayOutOverlayColumns(const std::string &AText, int32_t ALineCount, double APanelHeight,
                                   const TZRTCPFontSet &AFontSet, bool AUseFixedFont);
// The first column drawn when the columns of these widths share APanelWidth: all fit from 0; otherwise the one
// after the last column that no longer fits, counting from the last backwards; only the last when even it alone
// does not fit.
size_t FirstShownColumn(const std::vector<int32_t> &AWidths, int32_t APanelWidth);

class TZRTCPEventReceiverInfoData : public TZRClassicInfoData {
public:
  TZRTCPEventReceiverInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData);
  bool UseFixedFont() const { return FUseFixedFont; }
  const std::string &OverlayText() const { return FOverlayText; }
  int32_t LineCount() const { return FLineCount; }
  // The text in columns (one column in the current font without a font set), nothing for an empty text.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, const TZRTCPFontSet &AFontSet);

private:
  bool FUseFixedFont = false;
  std::string FOverlayText;
  int32_t FLineCount = 0;
};

class IZRTCPEventReceiverInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRTCPEventReceiverInfo;
  using IZRMotionInfo::Draw;
  // The text in columns of the set's fonts (the one-font Draw uses the device's current font).
  virtual void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                    const TZRTCPFontSet &AFontSet) = 0;
};

class TZRTCPEventReceiverInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRTCPEventReceiverInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  using TZRClassicInfo::Draw;
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            const TZRTCPFontSet &AFontSet) override;
};

extern const TZRClassicKind ClassicTCPEventReceiverKind;
TZRTCPEventReceiverInfoData *TCPEventReceiverDataOf(IZRMotionInfo *AInfo);

// Stores the tracker's settings, which the detector does not use.
class TZRTCPEventReceiverDisplayDetectorSettings : public TZRTrackerDisplayDetectorSettings {};

class TZRTCPEventReceiverDisplayDetector : public TZRTrackerDisplayDetector {
public:
  using TFontSet = TZRTCPFontSet;

  TZRTCPEventReceiverDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                     int32_t ASourceSurface, TZRDirectX *ADirectX);
  ~TZRTCPEventReceiverDisplayDetector() override;
  using TZRBaseDisplayDetector::Draw;

  const TFontSet &FontSet() const { return FFontSet; }
  // Keeps the info without the tracker's path bookkeeping.
  void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) override;
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &,
                         TZRBaseDisplayDetectorSettings *) override {}

private:
  TFontSet FFontSet;
};
