/*
 * Shows the text a record carries as bold columns over the panel, favouring its end when space is
 * short. The text is decoded and cut to its limits once, when the data is built; font choice,
 * column split and visible columns are worked out again at each draw, so they follow the panel's
 * size. The display detector owns the fonts and hands their ids down through the info to the data.
 * An info drawn through the kind's Render gets a default font set instead.
 */
#include "analytics/classic/ZRTCPEventReceiverInfo.h"

#include <algorithm>
#include <cmath>

#include "display/ZRDirectXResourceMgr.h"
#include "overlay/ZRPaperPoints.h"
#include "platform/win/CodePage.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

// These heights serve both to create the fonts and to work out how many lines fit, so the two uses
// must stay in step.
constexpr int32_t kNormalLineHeight = 22;
constexpr int32_t kSmallLineHeight = 14;
// Room the panel keeps free of lines above and below them.
constexpr int32_t kPanelMargin = 66;
constexpr int32_t kColumnGap = 6;
// Zero is DT_LEFT with DT_TOP and without word wrapping, so a line is never broken to fit its
// column.
constexpr uint32_t kTextFormatLeftTop = 0;
constexpr uint32_t kFontWeightBold = 700;

// The text's lines, each with its CR LF when it has one.
std::vector<std::string_view> LinePieces(std::string_view AText) {
  // The pieces are views into AText, which must outlive them unchanged. Joined together they give
  // the text back exactly. "a\r\nb" yields "a\r\n" and "b"; a closing CR LF adds no empty piece,
  // and a lone LF does not split.
  std::vector<std::string_view> r;
  size_t start = 0;
  while (start < AText.size()) {
    const size_t end = AText.find("\r\n", start);
    const size_t stop = end == std::string_view::npos ? AText.size() : end + 2;
    r.push_back(AText.substr(start, stop - start));
    start = stop;
  }
  return r;
}

std::unique_ptr<TZRClassicInfoData> ReadTCPData(const TZRClassicReadContext &AContext) {
  return std::make_unique<TZRTCPEventReceiverInfoData>(AContext.Kind, AContext.Data);
}

void RenderTCP(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  AInfo.DataAs<TZRTCPEventReceiverInfoData>().Draw(ADirectX, ARenderData, TZRTCPFontSet{});
}

int32_t CreateArialFont(TZRDirectX *ADirectX, int32_t AHeight, uint32_t APitchAndFamily, const char16_t *AFace) {
  // Stays -1 without a resource manager, or when creation sets no id; the callers take -1 as no
  // font.
  int32_t id = -1;
  if (DirectXResourceMgr)
    DirectXResourceMgr->CreateFont(ADirectX, AHeight, 0, kFontWeightBold, 0, FALSE, 1, 0, 0, APitchAndFamily, AFace, id);
  return id;
}

// The device's text font for the scope's life.
class TWriteFontScope {
public:
  // With an id of -1 the scope does nothing, and the device keeps the font it has.
  TWriteFontScope(TZRDirectX *ADirectX, int32_t AFontID) : FDirectX(ADirectX), FActive(AFontID != -1) {
    if (FActive) FDirectX->SetWriteFont(AFontID);
  }
  ~TWriteFontScope() {
    // Goes back to the device's default font, not to the one set before, so an inner scope would
    // end the font of an outer one.
    if (FActive) FDirectX->SetWriteFont(FDirectX->DefaultFont());
  }
  TWriteFontScope(const TWriteFontScope &) = delete;
  TWriteFontScope &operator=(const TWriteFontScope &) = delete;

private:
  TZRDirectX *FDirectX;
  bool FActive;
};

} // namespace

std::string DecodeOverlayText(std::string_view ABytes, bool AUTF8) {
  // Malformed UTF-8 becomes U+FFFD on the way through UTF-16; the code page maps every byte.
  std::string text = AUTF8 ? Utf16ToUtf8(Utf8ToUtf16(ABytes)) : AnsiToUtf8(ABytes);
  const std::vector<std::string_view> lines = LinePieces(text);
  // The line limit comes first and drops from the front, because the last lines are the ones to
  // keep. With a limit of 3, five lines give first = 2.
  size_t first = lines.size() > size_t(ZRTCPMaxTextLines) ? lines.size() - ZRTCPMaxTextLines : 0;
  size_t bytes = 0;
  for (size_t i = first; i < lines.size(); ++i) bytes += lines[i].size();
  // Whole lines are dropped from the front until the rest fits; a single line too long keeps its end.
  while (bytes > ZRTCPMaxTextBytes && first + 1 < lines.size()) bytes -= lines[first++].size();
  std::string r;
  for (size_t i = first; i < lines.size(); ++i) r += lines[i];
  // Only a single remaining line can still be too long here, as the loop above stops at the last
  // one.
  if (r.size() > ZRTCPMaxTextBytes) {
    // The bytes are UTF-8 by now, whichever way they were decoded. If the cut falls on a
    // continuation byte (10xxxxxx), it moves on to the next character's start, so the result may
    // be a few bytes below the limit but never above it.
    size_t cut = r.size() - ZRTCPMaxTextBytes;
    while (cut < r.size() && (uint8_t(r[cut]) & 0xC0) == 0x80) ++cut; // not inside a character
    r.erase(0, cut);
  }
  return r;
}

TZRTCPColumns LayOutOverlayColumns(const std::string &AText, int32_t ALineCount, double APanelHeight,
                                   const TZRTCPFontSet &AFontSet, bool AUseFixedFont) {
  TZRTCPColumns r;
  // Without fonts the line height is unknown, so the text stays in one column.
  if (AFontSet.NormalFontID == -1) {
    r.Columns.push_back(AText);
    return r;
  }
  const double room = APanelHeight - kPanelMargin;
  // The normal font is used only if all lines fit one column. A panel 600 high has 534 of room: 24
  // lines need 528 and stay normal, while 25 need 550 and turn small. Small columns then hold 534
  // / 14 = 38 lines, so 50 lines make columns of 38 and 12.
  const bool normal = room > double(ALineCount) * kNormalLineHeight;
  const int32_t lineHeight = normal ? kNormalLineHeight : kSmallLineHeight;
  r.FontID = normal ? (AUseFixedFont ? AFontSet.NormalFixedFontID : AFontSet.NormalFontID)
                    : (AUseFixedFont ? AFontSet.SmallFixedFontID : AFontSet.SmallFontID);
  // Converting NaN, infinity or a huge double to an integer is undefined, hence the finite test
  // and the clamp. The minimum of 2 keeps the loop below advancing on a panel lower than the
  // margin, where the room is negative.
  const double truncated = std::isfinite(room) ? std::trunc(room) : 0;
  const int64_t perColumn = std::max<int64_t>(2, int64_t(std::clamp(truncated, -1e9, 1e9)) / lineHeight);
  const std::vector<std::string_view> lines = LinePieces(AText);
  for (size_t i = 0; i < lines.size(); i += size_t(perColumn)) {
    std::string column;
    for (size_t j = i; j < std::min(lines.size(), i + size_t(perColumn)); ++j) column += lines[j];
    r.Columns.push_back(std::move(column));
  }
  return r;
}

size_t FirstShownColumn(const std::vector<int32_t> &AWidths, int32_t APanelWidth) {
  // Counts back from the last column until the next no longer fits. Widths 100, 100, 100 on a
  // panel of 250 leave 150, 50, then -50 at column 0, so drawing starts at column 1. The last
  // column is shown even when it alone is too wide.
  int64_t remaining = APanelWidth;
  for (size_t k = AWidths.size(); k-- > 0;) {
    remaining -= AWidths[k];
    if (remaining < 0) return k + 1 < AWidths.size() ? k + 1 : k;
  }
  return 0;
}

TZRTCPEventReceiverInfoData::TZRTCPEventReceiverInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData)
    : TZRClassicInfoData(AKind) {
  // A record without an overlay leaves the text empty, and Draw then does nothing.
  if (!AData || !AData->Exists("Overlay")) return;
  ZRPtr<IZRData> overlay = AData->ReadZRData("Overlay");
  FUseFixedFont = overlay->ReadBoolean("FixedFont", false);
  FOverlayText = DecodeOverlayText(overlay->ReadString("Text", ""), overlay->ReadBoolean("UTF8", false));
  // Counted on the decoded and shortened text, since the font choice compares this number with the
  // lines really shown.
  FLineCount = GetLineCount(FOverlayText);
}

void TZRTCPEventReceiverInfoData::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                       const TZRTCPFontSet &AFontSet) {
  if (FOverlayText.empty()) return;
  const TZRDXRect &panel = ARenderData.FPanel;
  const TZRTCPColumns layout = LayOutOverlayColumns(FOverlayText, FLineCount, panel.FDims.y, AFontSet, FUseFixedFont);
  // Must be in place before the widths are measured: GetTextRect has to measure in the same font
  // that RenderText draws with.
  TWriteFontScope font(ADirectX, layout.FontID);
  const TRect area = Rect(SafeRound(panel.FLeft), SafeRound(panel.FTop), SafeRound(panel.FRight),
                          SafeRound(panel.FBottom));
  std::vector<int32_t> widths;
  for (const std::string &column : layout.Columns)
    widths.push_back(SafeRound(ADirectX->GetTextRect(column, TZRDXRect(0, 0, 0, 0), kTextFormatLeftTop).FDims.x) +
                     kColumnGap);
  TRect place = area;
  // Only the left edge moves, by each drawn column's width and gap; the right edge stays at the
  // panel's. Skipped columns take no room, so the first one shown starts at the panel's left.
  for (size_t k = FirstShownColumn(widths, area.right - area.left); k < layout.Columns.size(); ++k) {
    ADirectX->RenderText(layout.Columns[k], place, kTextFormatLeftTop, true, false);
    place.left += widths[k];
  }
}

const TZRClassicKind ClassicTCPEventReceiverKind{
    .Name = "AlarmDetectorTCPEventReceiver",
    .InfoClass = "TZRTCPEventReceiverInfo",
    .InterfaceID = IID_IZRTCPEventReceiverInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRTCPEventReceiverInfo>,
    .ReadData = &ReadTCPData,
    .Render = &RenderTCP,
    .Settings = {},
    .CreateDisplayDetector = &CreateDisplayDetectorOf<TZRTCPEventReceiverDisplayDetector>,
    .CreateSettings = &CreateDisplaySettingsOf<TZRTCPEventReceiverDisplayDetectorSettings>,
};

void TZRTCPEventReceiverInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                   const TZRTCPFontSet &AFontSet) {
  if (ADirectX && CanShow()) DataAs<TZRTCPEventReceiverInfoData>().Draw(ADirectX, ARenderData, AFontSet);
}

TZRTCPEventReceiverInfoData *TCPEventReceiverDataOf(IZRMotionInfo *AInfo) {
  TZRClassicInfo *info = ClassicInfoOf(AInfo);
  // The row is compared by address, not by name, and this check is what makes the cast to the data
  // type valid.
  return info && &info->Kind() == &ClassicTCPEventReceiverKind ? &info->DataAs<TZRTCPEventReceiverInfoData>()
                                                                : nullptr;
}

TZRTCPEventReceiverDisplayDetector::TZRTCPEventReceiverDisplayDetector(const TGUID &ADetectorID,
                                                                       const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                                       int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRTrackerDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX) {
  // The fonts are made once for the detector's life rather than at each draw. Without a device
  // none are made.
  if (!ADirectX) return;
  FFontSet.NormalFontID = CreateArialFont(ADirectX, kNormalLineHeight, 0, u"Arial");
  FFontSet.SmallFontID = CreateArialFont(ADirectX, kSmallLineHeight, 0, u"Arial");
  FFontSet.NormalFixedFontID = CreateArialFont(ADirectX, kNormalLineHeight, 1, u"Courier New");
  FFontSet.SmallFixedFontID = CreateArialFont(ADirectX, kSmallLineHeight, 1, u"Courier New");
}

TZRTCPEventReceiverDisplayDetector::~TZRTCPEventReceiverDisplayDetector() {
  // The manager may already be gone at shutdown, and then there is nothing to release the fonts
  // through.
  if (!DirectXResourceMgr) return;
  for (int32_t *id : {&FFontSet.NormalFontID, &FFontSet.SmallFontID, &FFontSet.NormalFixedFontID,
                      &FFontSet.SmallFixedFontID})
    if (*id != -1) DirectXResourceMgr->DeleteFont(*id);
}

void TZRTCPEventReceiverDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  // Names the base class outright, so an UpDate of TZRTrackerDisplayDetector would be bypassed.
  // The fonts are untouched and serve the new info as well.
  TZRBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
}

void TZRTCPEventReceiverDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                              TZRBaseDisplayDetectorSettings *) {
  if (!FMotionInfo || !ADirectX || !ShowsAnything(ARenderData)) return;
  // An info with this interface receives the whole font set and chooses from it by line count.
  if (const ZRPtr<IZRTCPEventReceiverInfo> info = FMotionInfo.As<IZRTCPEventReceiverInfo>()) {
    info->Draw(ADirectX, ARenderData, FFontSet);
    return;
  }
  // The general Draw takes no fonts, so the normal one is set on the device around the call.
  TWriteFontScope font(ADirectX, FFontSet.NormalFontID);
  FMotionInfo->Draw(ADirectX, ARenderData);
}
