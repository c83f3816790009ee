/*
 * Reads trip wire records, draws the wire with a count label on either side, and keeps manual
 * corrections to those counts. Three kinds (wire, people counter, object counter) share ReadWire
 * and RenderTripWire and differ in key names, options and the counts they label. In the display
 * detector, LoadCorrectionFiles fills per-frame lists, UpdateCorrection adds the current frame's
 * entries to running sums, and Draw hands the sums to the info before drawing, so UpdateCorrection
 * has to run before the Draw that should show them.
 */
#include "analytics/classic/ZRTripWireInfo.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <new>
#include <string_view>

#include "analytics/classic/ClassicRows.h"
#include "platform/win/Gdi.h"
#include "runtime/ZRSysUtils.h"

namespace {

constexpr const char *SShowTripCounts = "Show trip counts";
constexpr const char *SShowForbiddenDirections = "Show forbidden directions";
constexpr const char *SShowObjectType = "Show object type";
constexpr const char *SShowDetails = "Show details";
constexpr const char *SRTL = "RTL", *SLTR = "LTR", *SOUT = "OUT", *SIN = "IN", *SAll = "All";
constexpr const char *SObjectClasses[] = {"Human", "Vehicle", "Small Object", "Other"};
// Same order as SObjectClasses, since one index serves both: these are the record's key parts,
// without a space, those the captions on screen.
constexpr const char *kObjectClassKeys[] = {"Human", "Vehicle", "SmallObject", "Other"};
constexpr uint32_t kCentred = DT_CENTER | DT_VCENTER;

// The count of AName, else of AFallback, else 0.
int32_t CountOf(IZRData &ACrossings, const char *AName, const char *AFallback) {
  // Existence decides, not the value: with "OUT" = 0 and "RTL" = 5 the people counter gets 0, and
  // "RTL" is read only when "OUT" is absent.
  return ACrossings.Exists(AName) ? ACrossings.ReadInteger(AName, 0) : ACrossings.ReadInteger(AFallback, 0);
}

std::unique_ptr<TZRTripWireInfoData> ReadWire(const TZRClassicReadContext &AContext, const char *ARTLName,
                                              const char *ALTRName) {
  auto data = std::make_unique<TZRTripWireInfoData>(AContext.Kind);
  const ZRPtr<IZRData> &d = AContext.Data;
  const std::string direction = d->ReadString("Direction", "Both");
  // A missing or unknown direction ends as twfBoth.
  data->FForbiddenDirection = direction == "LeftToRight"   ? twfLeftToRight
                              : direction == "RightToLeft" ? twfRightToLeft
                                                           : twfBoth;
  const ZRPtr<IZRData> crossings = d->ReadZRData("Crossings");
  data->FTripCountLeft = CountOf(*crossings, ARTLName, "RTL");
  data->FTripCountRigth = CountOf(*crossings, ALTRName, "LTR");
  data->FPoints = ReadPointsFromData(d->ReadZRData("Lines"), false, 0);
  const ZRPtr<IZRData> crossed = d->ReadZRData("Crossed");
  // The count comes from the record, so it is capped before the loop. FCrossed and FLineColors
  // grow together and keep one entry per flag at the same index.
  for (int32_t i = 0, n = std::min(crossed->GetCount(), ZRMaxMetadataPoints); i < n; ++i) {
    data->FCrossed.push_back(crossed->ReadBoolean(i));
    data->FLineColors.push_back(data->FCrossed.back() ? ZRWireCrossedColor : ZRWireIdleColor);
  }
  // Without crossing flags the wire still gets one idle colour, so the list given to SetLineColors
  // in RenderTripWire has at least one entry.
  if (data->FLineColors.empty()) data->FLineColors.push_back(ZRWireIdleColor);
  ReadFigures<TZRTripWireFigure>(TZRFigureSource::fsTrackerByID, d->ReadZRData("Figures"), AContext.SourceVideoFrame,
                                 "Figure_Id", data->Figures());
  return data;
}

std::unique_ptr<TZRClassicInfoData> ReadTripWire(const TZRClassicReadContext &AContext) {
  return ReadWire(AContext, "RTL", "LTR");
}
std::unique_ptr<TZRClassicInfoData> ReadPeopleCounter(const TZRClassicReadContext &AContext) {
  return ReadWire(AContext, "OUT", "IN");
}
// The two wire counts are not read: the eight class counts replace them.
std::unique_ptr<TZRClassicInfoData> ReadObjectCounter(const TZRClassicReadContext &AContext) {
  // ReadWire does the direction, points, crossings and figures; only the counts are then redone.
  // FPerClassCounts is what makes ShowCounters use FIn and FOut.
  std::unique_ptr<TZRTripWireInfoData> data = ReadWire(AContext, "OUT", "IN");
  data->FTripCountLeft = data->FTripCountRigth = 0;
  data->FPerClassCounts = true;
  const ZRPtr<IZRData> crossings = AContext.Data->ReadZRData("Crossings");
  for (int i = 0; i < TZRTripWireInfoData::ocCount; ++i) {
    // The keys are composed, for example "In_SmallObject" and "Out_SmallObject"; an absent one
    // counts as 0.
    data->FIn[size_t(i)] = crossings->ReadInteger(std::string("In_") + kObjectClassKeys[i], 0);
    data->FOut[size_t(i)] = crossings->ReadInteger(std::string("Out_") + kObjectClassKeys[i], 0);
  }
  return data;
}

// A zero count shows the name alone: 0 gives "RTL", 5 gives "RTL:5". The count is 64 bits wide
// because the caller adds a correction to a 32-bit count.
std::string CountLabel(const char *AName, int64_t ACount) {
  return ACount == 0 ? std::string(AName) : std::string(AName) + ":" + std::to_string(ACount);
}

std::string ClassCountsLabel(const char *AName, const std::array<int32_t, TZRTripWireInfoData::ocCount> &ACounts,
                             bool ADetails) {
  // Counts of 2, 1, 0 and 3 for OUT become "All OUT : 6" here; with details there is a heading
  // line and one line for each class, zeros included. The sum is 64 bits wide so that large counts
  // cannot overflow it.
  if (!ADetails) {
    int64_t sum = 0;
    for (int32_t c : ACounts) sum += c;
    return std::string(SAll) + " " + AName + " : " + std::to_string(sum);
  }
  std::string text = AName;
  for (size_t i = 0; i < ACounts.size(); ++i)
    text += std::string("\r\n") + SObjectClasses[i] + " : " + std::to_string(ACounts[i]);
  return text;
}

// The text is centred in a box of 200 by 200 pixels around the point, so AX and AY are the label's
// middle and not its corner.
void DrawLabelAt(TZRDirectX *ADirectX, const std::string &AText, double AX, double AY) {
  ADirectX->RenderText(AText, Rect(RoundHalfEven(AX - 100), RoundHalfEven(AY - 100), RoundHalfEven(AX + 100),
                                   RoundHalfEven(AY + 100)),
                       kCentred, true, false);
}

// The two labels beside the first segment: right to left on its left-hand side, left to right on the other.
// A segment without length has no sides, so it gets no labels.
void ShowCounters(TZRDirectX *ADirectX, const TZRTripWireInfoData &AData, bool ADetails, const TPoint &AStart,
                  const TPoint &AEnd) {
  // Converting to double before subtracting keeps far apart screen points from overflowing an
  // integer.
  const double dx = double(AEnd.x) - AStart.x, dy = double(AEnd.y) - AStart.y;
  const double length = std::hypot(dx, dy);
  if (!(length > 0)) return;
  const double mx = AStart.x + dx / 2, my = AStart.y + dy / 2;
  const bool counter = AData.Kind().Base != nullptr; // the counters extend the wire
  // The corrections go into the wire's and people counter's labels only; the class counts are
  // shown as read. The sum is widened first so that it cannot overflow.
  const std::string first =
      AData.FPerClassCounts ? ClassCountsLabel(SOUT, AData.FOut, ADetails)
                            : CountLabel(counter ? SOUT : SRTL, int64_t(AData.FTripCountLeft) + AData.FOutCorrect);
  const std::string second =
      AData.FPerClassCounts ? ClassCountsLabel(SIN, AData.FIn, ADetails)
                            : CountLabel(counter ? SIN : SLTR, int64_t(AData.FTripCountRigth) + AData.FInCorrect);
  auto offset = [&](const std::string &AText) {
    if (!AData.FPerClassCounts) return 40.0; // the wire's labels stand 40 pixels off
    // The object counter's stand off by a little more than half their own diagonal.
    const TZRDXRect box = ADirectX->GetTextRect(AText, TZRDXRect(0, 0, 50, 50), kCentred);
    // A text box of 30 by 40 has a diagonal of 50, so its label's middle stands 27.5 pixels off
    // the wire, clear of it at any slope.
    return 1.1 * std::hypot(double(box.FRight) - box.FLeft, double(box.FBottom) - box.FTop) / 2;
  };
  const double k1 = offset(first) / length, k2 = offset(second) / length;
  // (dy, -dx) is the segment turned a quarter to its left, as screen y grows downwards. From (0,0)
  // to (100,0) with an offset of 40, k1 is 0.4, so the first label lands at (50,-40), above the
  // wire, and the second at (50,40), below it.
  DrawLabelAt(ADirectX, first, mx + dy * k1, my - dx * k1);
  DrawLabelAt(ADirectX, second, mx - dy * k2, my + dx * k2);
}

void RenderTripWire(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRTripWireInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  std::vector<TPoint> screen;
  screen.reserve(data.FPoints.size());
  for (const TPoint &p : data.FPoints) screen.push_back(VirtualPointToScreen(p, ARenderData));
  // A wire of more segments than the panel can show apart is drawn up to where its work is spent.
  screen.resize(PolylinePointsWithinWork(screen, ARenderData.FPanel));
  {
    // The paper lives in its own block, so it is gone before the labels and figures are drawn.
    // Without points nothing is added to it or painted.
    TZRPanelPaper paper(ADirectX, ARenderData, pmTripWire);
    if (!screen.empty()) {
      TZRPaperTripWire *wire = paper->AddTripWire(screen, false);
      wire->SetSelected(false);
      wire->SetLineColors(&data.FLineColors);
      wire->FForbieddenDirection = data.FForbiddenDirection;
      wire->FShowForbiddenDirections = AInfo.Option(coShowForbiddenDirections);
      paper.Paint();
    }
  }
  // The size is tested after the cut above, because the labels need both ends of the first
  // segment.
  if (AInfo.Option(coShowTripCounts) && screen.size() >= 2)
    ShowCounters(ADirectX, data, AInfo.Option(coShowDetails), screen[0], screen[1]);
  if (!ARenderData.FMaskOnly) AInfo.DrawMatchedFigures(ADirectX, ARenderData);
}

// "Show details" is offered disabled while "Show trip counts" is offered unchecked.
void EnableDetailsByCounts(TZRInterfaceList &AItems, TZRClassicSettings *) {
  // Items are found by their caption, so the setting rows must use these same constants. If either
  // item is absent, the menu is left as it is.
  const int32_t counts = IndexOfItemByText(AItems, SShowTripCounts);
  const int32_t details = IndexOfItemByText(AItems, SShowDetails);
  if (counts < 0 || details < 0) return;
  const ZRPtr<IZRDisplayDropDownMenu> item = AItems.GetItem(counts).As<IZRDisplayDropDownMenu>();
  if (item->GetCheckState() == dcsNonChecked)
    AItems.GetItem(details).As<IZRDisplayDropDownMenu>()->SetEnabled(false);
}

constexpr TZRClassicSettingRow kTripWireSettings[] = {
    {"ShowTripCounts", coShowTripCounts, false, false, false, SShowTripCounts, 0},
    {"ShowForbiddenDirections", coShowForbiddenDirections, false, false, false, SShowForbiddenDirections, 1},
    {"ShowObjectType", coShowObjectType, true, true, true, SShowObjectType, 2},
};
// The counters keep the wire's keys and defaults when loading and drawing without settings, but are made with
// the counts on and the object type off, and offer only the counts (and the object counter its details).
constexpr TZRClassicSettingRow kPeopleCounterSettings[] = {
    {"ShowTripCounts", coShowTripCounts, true, false, false, SShowTripCounts, 0},
    {"ShowForbiddenDirections", coShowForbiddenDirections, false, false, false, nullptr, 1},
    {"ShowObjectType", coShowObjectType, false, true, true, nullptr, 2},
};
constexpr TZRClassicSettingRow kObjectCounterSettings[] = {
    {"ShowTripCounts", coShowTripCounts, true, false, false, SShowTripCounts, 0},
    {"ShowForbiddenDirections", coShowForbiddenDirections, false, false, false, nullptr, 1},
    {"ShowObjectType", coShowObjectType, false, true, true, nullptr, 2},
    {"ShowDetails", coShowDetails, true, true, true, SShowDetails, 3},
};

} // namespace

void TZRTripWireFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  FID = AData->ReadInt64("Figure_Id", 0);
  FDetected = AData->ReadBoolean("Detected", false);
  // A record without "AlarmPercent" counts as 1.0. The colour is taken from the converted value,
  // so this has to come before the next line.
  FAlarmPercent = AlarmPercentOf(AData->ReadDouble("AlarmPercent", 1.0));
  FColor = AlarmGradientColor(FAlarmPercent);
}

// Replaces the stored corrections instead of adding to them, so the detector can pass its running
// sums on every Draw without counting them twice.
void TZRTripWireInfo::SetCorrection(int32_t AInCorrect, int32_t AOutCorrect) {
  auto &data = DataAs<TZRTripWireInfoData>();
  data.FInCorrect = AInCorrect;
  data.FOutCorrect = AOutCorrect;
}

namespace {

// The decimal Integer that is the whole of AText.
bool ParseCorrectionNumber(std::string_view AText, int32_t &AValue) {
  // from_chars skips no blanks and takes no plus sign: "-3" is accepted, while "+3", " 3", "3 "
  // and a number beyond 32 bits are refused. AValue is then not to be used, since "3 " has already
  // set it.
  const char *end = AText.data() + AText.size();
  const auto [ptr, ec] = std::from_chars(AText.data(), end, AValue);
  return ec == std::errc() && ptr == end && !AText.empty();
}

// A correction file of lines "index value" into AArray: 1000 entries while reading, then cut to one past the
// largest index set (1 when none was). The lines are echoed to the debug output.
void LoadCorrectionFile(const std::string &AFileName, std::vector<int32_t> &AArray) {
  // Emptied first, so a file that is not found leaves an empty list, which CorrectionAt reads as
  // zeros.
  AArray.clear();
  // A failed allocation while opening or reading raises rather than passing for a missing or shorter file.
  std::ifstream file;
  // Only badbit raises. The end of the file sets other bits, so the getline loop still ends
  // normally.
  file.exceptions(std::ios::badbit);
  // Cleared because an old ENOMEM left in errno would turn a plain missing file into bad_alloc.
  errno = 0;
  file.open(AFileName, std::ios::binary);
  if (!file.is_open()) {
    if (errno == ENOMEM) throw std::bad_alloc();
    DebugWrite(AFileName + " not found.");
    return;
  }
  DebugWrite("------" + AFileName + "------");
  AArray.assign(TZRTripWireDisplayDetector::MaxCorrectionFrames, 0);
  int32_t largest = -1;
  std::string line;
  while (std::getline(file, line)) {
    // Binary mode keeps the carriage return of Windows line ends, and with it the value would fail
    // the whole-text test.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    const std::string_view index = std::string_view(line).substr(0, space);
    // Split at the first blank: "12 -3" gives index 12 and value -3. A line without a blank has an
    // empty value, and a second blank stays in the value; both lines are echoed but set nothing.
    const std::string_view value = space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
    int32_t i = 0, v = 0;
    if (ParseCorrectionNumber(index, i) && ParseCorrectionNumber(value, v) && i >= 0 &&
        i < TZRTripWireDisplayDetector::MaxCorrectionFrames) {
      // If an index occurs twice, its later line wins.
      AArray[size_t(i)] = v;
      largest = std::max(largest, i);
    }
    DebugWrite("  " + std::string(index) + ": " + std::string(value));
  }
  // With indexes 3 and 7 set, largest is 7 and 8 entries remain, the unset ones being 0. With none
  // set, largest is -1 and a single zero remains.
  AArray.resize(size_t(largest + 1 > 0 ? largest + 1 : 1));
}

int32_t CorrectionAt(const std::vector<int32_t> &AArray, int32_t AIndex) {
  // Frames before or beyond the list get 0, so a short file simply stops correcting after its last
  // entry.
  return AIndex >= 0 && size_t(AIndex) < AArray.size() ? AArray[size_t(AIndex)] : 0;
}

// The running correction plus one entry of a file, held at the Integer range: a file's values are anything.
int32_t AddCorrection(int32_t ASum, int32_t AValue) {
  // Added in 64 bits and then clamped: 2147483647 plus 5 stays 2147483647 instead of wrapping to a
  // negative count.
  return int32_t(std::clamp<int64_t>(int64_t(ASum) + AValue, INT32_MIN, INT32_MAX));
}

} // namespace

void TZRTripWireDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                      TZRBaseDisplayDetectorSettings *ASettings) {
  // Passed on every draw because UpDate may have brought a new info, which does not know the sums.
  // It must precede the inherited Draw, or the labels would show older corrections.
  if (const ZRPtr<IZRTripWireInfo> wire = FMotionInfo.As<IZRTripWireInfo>()) wire->SetCorrection(FInCorrect, FOutCorrect);
  TZRClassicDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void TZRTripWireDisplayDetector::UpdateCorrection(int32_t AFrameIndex) {
  // Redrawing a frame or stepping back adds nothing, so an entry is not counted twice. Only the
  // given frame's entry is added: going from 3 to 7 adds entry 7, not 4 to 6.
  if (AFrameIndex <= FLastCorrectIndex) return;
  FInCorrect = AddCorrection(FInCorrect, CorrectionAt(FCorrectIn, AFrameIndex));
  FOutCorrect = AddCorrection(FOutCorrect, CorrectionAt(FCorrectOut, AFrameIndex));
  FLastCorrectIndex = AFrameIndex;
}

void TZRTripWireDisplayDetector::LoadCorrectionFiles(const std::string &AIn, const std::string &AOut) {
  // Both files are read aside and kept only once both are read, so a load that fails part way leaves the
  // arrays as they were.
  std::vector<int32_t> in, out;
  // A file that is not found is no failure here: its empty list replaces the earlier one.
  LoadCorrectionFile(AIn, in);
  LoadCorrectionFile(AOut, out);
  // Swapping cannot fail, so the two lists change together. The running sums and FLastCorrectIndex
  // are kept, so new entries count only for frames after the last one handled.
  FCorrectIn.swap(in);
  FCorrectOut.swap(out);
}

namespace {

// The kind is a template argument, so each kind gets a plain function whose address fits
// CreateDisplayDetector without an extra parameter.
template <const TZRClassicKind &AKind>
std::unique_ptr<TZRBaseDisplayDetector> MakeTripWireDetector(const TGUID &ADetectorID,
                                                             const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                             int32_t ASourceSurface, TZRDirectX *ADirectX) {
  auto detector = std::make_unique<TZRTripWireDisplayDetector>(AKind, ADetectorID, AMotionInfo, ASourceSurface, ADirectX);
  detector->UpDate(AMotionInfo, ASourceSurface);
  return detector;
}

} // namespace

bool TZRTripWireInfoData::GetLineBound(TZRDXRect &ABound) const {
  // One point makes no line. ABound is then left untouched, so callers must check the result
  // before using it.
  if (FPoints.size() < 2) return false;
  ABound = PolygonBound(FPoints);
  return true;
}

// The kind names itself as the argument of its detector factory, which works because only a
// reference to it is needed there, not its finished value.
constexpr TZRClassicKind ClassicTripWireKind{
    .Name = "AlarmDetectorTripwire",
    .InfoClass = "TZRTripWireInfo",
    .InterfaceID = IID_IZRTripWireInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRTripWireInfo>,
    .ReadData = &ReadTripWire,
    .Render = &RenderTripWire,
    .Settings = kTripWireSettings,
    .SupportKorviZoom = true,
    .CreateDisplayDetector = &MakeTripWireDetector<ClassicTripWireKind>,
};

// Apart from giving the parent kind, a non-null Base makes ShowCounters write OUT and IN in place
// of RTL and LTR.
constexpr TZRClassicKind ClassicPeopleCounterKind{
    .Name = "AlarmDetectorPeopleCounter",
    .InfoClass = "TZRPeopleCounterInfo",
    .InterfaceID = IID_IZRPeopleCounterInfo,
    .Base = &ClassicTripWireKind,
    .CreateInfo = &ConstructMotionInfo<TZRPeopleCounterInfo>,
    .ReadData = &ReadPeopleCounter,
    .Render = &RenderTripWire,
    .Settings = kPeopleCounterSettings,
    .InitialOptions = ClassicOptions({coShowTripCounts}),
    .SupportKorviZoom = true,
    .CreateDisplayDetector = &MakeTripWireDetector<ClassicPeopleCounterKind>,
};

// Only this kind offers the details item, so only it needs the hook that disables that item while
// the counts are unchecked.
constexpr TZRClassicKind ClassicObjectCounterKind{
    .Name = "AlarmDetectorObjectCounter",
    .InfoClass = "TZRObjectCounterInfo",
    .InterfaceID = IID_IZRObjectCounterInfo,
    .Base = &ClassicPeopleCounterKind,
    .CreateInfo = &ConstructMotionInfo<TZRObjectCounterInfo>,
    .ReadData = &ReadObjectCounter,
    .Render = &RenderTripWire,
    .Settings = kObjectCounterSettings,
    .InitialOptions = ClassicOptions({coShowTripCounts, coShowDetails}),
    .SupportKorviZoom = true,
    .AfterCollectItems = &EnableDetailsByCounts,
    .CreateDisplayDetector = &MakeTripWireDetector<ClassicObjectCounterKind>,
};
