/*
 * Parses tracker records, draws their figures and keeps a path for each tracked ID from one frame
 * to the next. TZRPelluxTrackerInfoData reads the record's "Data" node, TZRPelluxTrackerInfo
 * offers it as one frame's info, and the display detector's UpDate carries that frame into
 * FFigurePaths, which outlive the frames. The selection is held by the paths' last figures; the
 * mouse methods change it there, and UpDate and DrawPaths copy it to the frame's figures, where
 * GetSelectedFigure finds it for the quick menu. FSelectionList borrows pointers to paths, so a
 * path has to leave that list before it is destroyed.
 */
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "analytics/ZRMotionInfoRecipes.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "platform/win/CodePage.h"
#include "video/ZRVideoMonitoring.h"

namespace {

// Display texts of the tracker's options and buttons (kept together so that they can be translated).
constexpr const char *SShowMask = "Show mask";
constexpr const char *SShowPaths = "Show paths";
constexpr const char *SShowObjectType = "Show object type";
constexpr const char *SShowConfidence = "Show confidence";
constexpr const char *SShowColors = "Show colors";
constexpr const char *SShowUntrackedObjects = "Show untracked objects";
constexpr const char *SShowAdvancedInfo = "Show advanced info";
constexpr const char *SJumpToAppearance = "Jump to appearance";
constexpr const char *SJumpToStop = "Jump to stop";

constexpr const char *kDeleteUntrackedFeature = "DeleteUntrackedFiguresAfterDisappear";
// The colour the quick menu's buttons are drawn in.
constexpr uint32_t kMenuForceColor = 0xFF010101;

// The item AName of AData when it is a node; nil otherwise (reading it would add an empty one).
ZRPtr<IZRData> ChildNode(const ZRPtr<IZRData> &AData, const char *AName) {
  // An item of the right name but another type counts as absent: a "Figures" entry that holds a
  // string gives nil, and the caller skips that part.
  if (!AData || !AData->Exists(AName) || AData->GetDataTypeByName(AName) != dtZRData) return nullptr;
  return AData->ReadZRData(AName);
}

// Gives 0 x 0 when the source is nil or is no IZRVideoFrame, so callers need no test of their own.
TSize FrameResolutionOf(const ZRPtr<IInterface> &ASourceVideoFrame) {
  const ZRPtr<IZRVideoFrame> frame = ASourceVideoFrame.As<IZRVideoFrame>();
  if (!frame) return TSize{0, 0};
  return TSize{frame->GetOriginalWidth(), frame->GetOriginalHeight()};
}

// Switches texture filtering off for the menu and on again afterwards, also after an exception.
class TFilterOffScope {
public:
  // The pointer is used unchecked here and in the destructor, so it must be non-null and outlive
  // the scope.
  explicit TFilterOffScope(TZRDirectX *ADirectX) : FDirectX(ADirectX) { FDirectX->SetFilter(false); }
  ~TFilterOffScope() {
    try {
      FDirectX->SetFilter(true);
    } catch (...) {
      // A destructor must not raise: filtering stays as the failed draw left it.
    }
  }

private:
  TZRDirectX *FDirectX;
};

} // namespace

// ---- Policies ---------------------------------------------------------------------------------------------

const TZRSecondTrackerPolicy PelluxTrackerPolicy{
    .MotionInfoClassName = "Trackerv20",
    .DataClassName = "Trackerv20",
    .CreateFigure = &MakeTrackerFigure<TZRFigure>,
    .ResolutionInFigures = true,
    .EmbeddedOSD = true,
    .Menu = TZRTrackerMenu::tmAll,
    .MinPathFigureID = INT32_MIN,
    .AltGating = false,
};

// ---- Data -------------------------------------------------------------------------------------------------

TZRPelluxTrackerInfoData::TZRPelluxTrackerInfoData(const ZRPtr<IZRData> &AData,
                                                   const ZRPtr<IInterface> &ASourceVideoFrame,
                                                   const TZRSecondTrackerPolicy &APolicy)
    : TZRPelluxMotionInfoData(AData, ASourceVideoFrame, APolicy.DataClassName), FPolicy(APolicy),
      FSourceFrameResolution(FrameResolutionOf(ASourceVideoFrame)) {
  // Without a "Data" node the members keep their defaults. That includes FDebugImages, which gets
  // its empty node further down and so is not given one here.
  if (!AData) return;
  const std::string status = AData->ReadString("Status", "");
  // FOSD holds the status converted to UTF-8, while FStatus keeps the bytes as they came. A
  // missing "Status" gives an empty FOSD and "Disabled"; one that is present but empty leaves both
  // empty.
  FOSD = AnsiToUtf8(status);
  FStatus = AData->Exists("Status") ? status : "Disabled";
  // Figures past ZRMaxFiguresPerRecord are ignored, which bounds the work one record can cause.
  // With a limit of 100, a record of 130 would yield its first 100.
  if (const ZRPtr<IZRData> figures = ChildNode(AData, "Figures"))
    for (int32_t i = 0, n = std::min(figures->GetCount(), ZRMaxFiguresPerRecord); i < n; ++i)
      AddFigure(CreateFigureFromData(figures->ReadZRData(i), "ID"));
  // A missing end reads as 0, and UpDate takes 0 as an ordinary ID because it skips just the
  // negative ones.
  if (const ZRPtr<IZRData> splits = ChildNode(AData, "Splits"))
    for (const ZRPtr<IZRData> &item : splits->ReadZRDatas())
      FSplits.emplace_back(item->ReadInt64("From", 0), item->ReadInt64("To", 0));
  FAreas = ReadInt16MaskFromData(ChildNode(AData, "Masks"));
  FDebugImages = ChildNode(AData, "DebugImages");
  if (!FDebugImages) FDebugImages = NewZRData();
  // Features are a list read by position. The type is tested before the text, so an entry that is
  // no string is passed over, and the comparison is exact, including case. One match settles the
  // flag, hence the break.
  if (const ZRPtr<IZRData> features = ChildNode(AData, "Features"))
    for (int32_t i = 0, n = features->GetCount(); i < n; ++i)
      if (features->GetDataType(i) == dtString && features->ReadString(i) == kDeleteUntrackedFeature) {
        FDeleteUntrackedFiguresAfterDisapper = true;
        break;
      }
}

// Called from the constructor's body as well as later, so FPolicy and FSourceFrameResolution must
// be set in the initializer list. The policy picks the figure's class and whether it learns the
// frame size or gets 0 x 0. AIDName is the key the ID is read from: "ID" within a record,
// "Figure_Id" through the info's CreateFigure.
std::unique_ptr<TZRFigure> TZRPelluxTrackerInfoData::CreateFigureFromData(const ZRPtr<IZRData> &AData,
                                                                         const std::string &AIDName) const {
  return FPolicy.CreateFigure(AData, FPolicy.ResolutionInFigures ? FSourceFrameResolution : TSize{0, 0}, AIDName);
}

// ---- Info -------------------------------------------------------------------------------------------------

const TZRMotionInfoClass TZRPelluxTrackerInfo::Class{
    .MotionInfoClassName = "Trackerv20",
    .ClassName = "TZRPelluxTrackerInfo",
    .InterfaceID = IZRPelluxTrackerInfo::IID,
    .Create = &ConstructSecondTracker<PelluxTrackerPolicy, TZRPelluxTrackerInfo>,
    .SupportKorviZoom = true,
};

// The base receives the whole record, the data object just its "Data" child. FData is made even
// when that child is missing, which is why the other methods use it without a null test. Colours
// and object types start switched off and stay so until UpdateSettings turns them on.
TZRPelluxTrackerInfo::TZRPelluxTrackerInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                                           const ZRPtr<IInterface> &ASourceVideoFrame,
                                           const TZRSecondTrackerPolicy &APolicy)
    // Sources without embedded layers build no OSD info.
    : TZRPelluxMotionInfo(AClass, AData, ASourceVideoFrame, APolicy.EmbeddedOSD), FPolicy(APolicy),
      FData(std::make_unique<TZRPelluxTrackerInfoData>(ChildNode(AData, "Data"), ASourceVideoFrame, APolicy)) {
  SetRenderFigureOption(rfoColors, false);
  SetRenderFigureOption(rfoObjectType, false);
}

// Settings of another class, or none, leave the present switches alone. ShowPaths is not copied
// here because the paths belong to the display detector, which reads that switch in its own Draw.
void TZRPelluxTrackerInfo::UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) {
  const auto *settings = dynamic_cast<const TZRPelluxTrackerDisplayDetectorSettings *>(ASettings);
  if (!settings) return;
  SetShowOSDState(settings->ShowOSD());
  SetShowMaskState(settings->ShowMask());
  FShowUntrackedFigures = settings->ShowUntrackedObjects();
  SetRenderFigureOption(rfoObjectType, settings->ShowObjectType());
  SetRenderFigureOption(rfoConfidence, settings->ShowConfidence());
  SetRenderFigureOption(rfoColors, settings->ShowColors());
}

// Areas and text are drawn even for a mask-only request; the figures are what such a request
// leaves out.
void TZRPelluxTrackerInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !CanShow()) return;
  TZRInfoDrawScope scope(ADirectX);
  DrawAreasAndText(ADirectX, ARenderData);
  if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData, FShowUntrackedFigures);
}

// The list borrows the figures from FData for the length of this call, so nothing may keep these
// pointers longer than the info.
void TZRPelluxTrackerInfo::DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                              bool AShowUntrackedFigures) {
  std::vector<TZRFigure *> figures;
  for (const auto &f : FData->Figures())
    figures.push_back(f.get());
  DrawFigureList(figures, ADirectX, ARenderData, FFigureRenderOptions, AShowUntrackedFigures);
}

// The detector passes an empty node to get a blank figure of the policy's class and then fills it
// with Assign, so the figures it stores have the same class as those in the record.
std::unique_ptr<TZRFigure> TZRPelluxTrackerInfo::CreateFigure(const ZRPtr<IZRData> &AData) {
  return FData->CreateFigureFromData(AData, "Figure_Id");
}

// The negative test comes first because the cast to size_t would turn -1 into a huge number. An
// index equal to the count raises too.
void TZRPelluxTrackerInfo::GetSplit(int32_t AIndex, int64_t &AFrom, int64_t &ATo) {
  const auto &splits = FData->Splits();
  if (AIndex < 0 || size_t(AIndex) >= splits.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")");
  AFrom = splits[size_t(AIndex)].first;
  ATo = splits[size_t(AIndex)].second;
}

// ---- Settings ---------------------------------------------------------------------------------------------

TZRBoolSettingRows<TZRPelluxTrackerDisplayDetectorSettings> TZRPelluxTrackerDisplayDetectorSettings::SettingRows() {
  using S = TZRPelluxTrackerDisplayDetectorSettings;
  // Stored in this order; the menu lists them in its own (CollectTrackerItems). "ShowObjectType" is off in a
  // new settings object but on in a node without the key.
  static constexpr TZRBoolSettingRow<S> rows[] = {
      {"ShowOSD", &S::FShowOSD, false, SShowAdvancedInfo, idShowOSD},
      {"ShowMask", &S::FShowMask, true, SShowMask, idShowMask},
      {"ShowPaths", &S::FShowPaths, true, SShowPaths, idShowPaths},
      {"ShowColors", &S::FShowColors, false, SShowColors, idShowColors},
      TZRBoolSettingRow<S>{"ShowObjectType", &S::FShowObjectType, false, SShowObjectType, idShowObjectType}
          .WithLoadDefault(true),
      {"ShowConfidence", &S::FShowConfidence, false, SShowConfidence, idShowConfidence},
      {"ShowUntrackedObjects", &S::FShowUntrackedObjects, false, SShowUntrackedObjects, idShowUntrackedObjects},
  };
  return rows;
}

// Flips the field through the row's member pointer, so a new switch needs a row in the table and
// no code here. An unknown ID changes nothing and returns false.
bool TZRPelluxTrackerDisplayDetectorSettings::ToggleTrackerSetting(int32_t AItemID) {
  for (const auto &row : SettingRows())
    if (row.ItemID == AItemID) {
      this->*row.Field = !(this->*row.Field);
      return true;
    }
  return false;
}

// ---- Paths ------------------------------------------------------------------------------------------------

TZRPelluxTrackerDisplayDetector::TFigurePath::TFigurePath(TZRPelluxTrackerDisplayDetector &ASource,
                                                          IZRPelluxTrackerInfo &ATrackerInfo, TZRFigure *AFigure)
    : TZRFigurePathCore(AFigure ? AFigure->ID() : 0x7FFFFFFF), FSource(ASource),
      FLastFigure(ATrackerInfo.CreateFigure(NewZRData())) {
  // Update reads the selection of FLastFigure, so the blank figure made in the initializer list
  // has to exist by now. Without a figure the path keeps the ID 0x7FFFFFFF and its blank figure.
  if (AFigure) Update(*AFigure);
}

void TZRPelluxTrackerDisplayDetector::TFigurePath::Update(TZRFigure &AFigure) {
  // The selection lives in the path: the new frame's figure takes it before the path keeps a copy.
  AFigure.SetSelected(FLastFigure->Selected());
  FLastFigure->Assign(AFigure);
  TakeFigure(AFigure, FSource);
}

// Takes a figure that is already made and calls no Update. UpDate uses this for a path born in a
// step, whose contents arrive later through UpdateWith or AssignWith.
TZRPelluxTrackerDisplayDetector::TFigurePath::TFigurePath(TZRPelluxTrackerDisplayDetector &ASource,
                                                          std::unique_ptr<TZRFigure> ALastFigure, int64_t AID)
    : TZRFigurePathCore(AID), FSource(ASource), FLastFigure(std::move(ALastFigure)) {}

// Does Update's work without allocating, so that UpDate can commit with it: the caller has already
// copied AFigure into ALast, which must not be null. After the swap ALast owns the figure the path
// held before, and it is freed along with the caller's step.
void TZRPelluxTrackerDisplayDetector::TFigurePath::UpdateWith(TZRFigure &AFigure,
                                                              std::unique_ptr<TZRFigure> &ALast) noexcept {
  // As Update: the selection stays with the path.
  const bool selected = FLastFigure->Selected();
  AFigure.SetSelected(selected);
  // The copy was made before the selection was known, so setting it on AFigure alone would lose it
  // with the swap.
  ALast->SetSelected(selected);
  FLastFigure.swap(ALast);
  TakeFigure(AFigure, FSource);
}

// The counterpart of Assign with a prepared copy. Unlike UpdateWith it sets no selection, so the
// path gets the one ALast carries.
void TZRPelluxTrackerDisplayDetector::TFigurePath::AssignWith(const TFigurePath &ASource,
                                                              std::unique_ptr<TZRFigure> &ALast) noexcept {
  AssignCore(ASource);
  FLastFigure.swap(ALast);
}

// A path still marked mkOk uses ANow as its start and so never expires in the update that first
// misses it. One marked at 1000 with a delay of 500 is kept at 1500 and expires at 1501. A time of
// 0 means no expiry, and testing ANow > since first keeps the unsigned subtraction from wrapping
// when the clock is behind the mark.
bool TZRPelluxTrackerDisplayDetector::TFigurePath::ExpiresOnceGone(uint64_t ANow, uint64_t ADelay) const noexcept {
  // What NeedToDelete answers after Mark(mkDelete): a path marked only now remembers ANow.
  const uint64_t since = FMark == mkOk ? ANow : FMarkToDeleteTime;
  return since != 0 && ANow > since && ANow - since > ADelay;
}

void TZRPelluxTrackerDisplayDetector::TFigurePath::Assign(const TFigurePath &ASource) {
  AssignCore(ASource);
  FLastFigure->Assign(*ASource.FLastFigure);
}

void TZRPelluxTrackerDisplayDetector::TFigurePath::DrawPath(TZRDirectX *ADirectX,
                                                            const TZRMotionInfoRenderingData &ARenderData,
                                                            TZRMemImage *AImage) {
  // In a GDI mode a path marked as gone is still drawn, as UpDate has to burn it into the target
  // before dropping it. Elsewhere it vanishes as soon as it is marked, though it may stay in the
  // list for a while.
  if (!FSource.FGDI.Active() && FMark == mkDelete) return;
  const uint32_t color = DrawColor(FSource);
  std::span<const D3DXVECTOR2> points = Points();
  if (FLastFigure->State() == fsStopped) {
    // A stopped figure shows the way it came only while selected, from its own history.
    if (!FLastFigure->Selected() || FLastFigure->HistoryLength() <= 0) return;
    // The span looks straight into FLastFigure's history, so that figure must not be swapped or
    // changed until the vertices are built. The length is above 0 here, which makes the cast
    // sound, and is capped at ZRFigurePathLength.
    points = std::span<const D3DXVECTOR2>(FLastFigure->History().data(),
                                          size_t(std::min(FLastFigure->HistoryLength(), ZRFigurePathLength)));
  } else if (FPointCount < 2) {
    return;
  }
  TZRScreenVertexList vertices;
  BuildFigurePathVertices(ARenderData, FPrevBound, points, color, vertices);
  // Building can yield fewer vertices than there were points, and one vertex makes no line.
  if (vertices.size() < 2) return;
  RenderPath(ADirectX, float(FPathWidth), true, vertices.data(), int32_t(vertices.size()), color, AImage, 0, false);
}

// ---- Display detector -------------------------------------------------------------------------------------

TZRPelluxTrackerDisplayDetector::TZRPelluxTrackerDisplayDetector(const TGUID &ADetectorID,
                                                                 const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                                 int32_t ASourceSurface, TZRDirectX *ADirectX,
                                                                 const TZRSecondTrackerPolicy &APolicy)
    : TZRPelluxDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX),
      // The paths are drawn over the figure boxes unless told otherwise.
      TZRTrackerPathOptions(true), FPolicy(APolicy) {}

// FHintFont is -1 until the quick menu has made a font. The manager is a global that may be gone
// before the detector is, hence its own test.
TZRPelluxTrackerDisplayDetector::~TZRPelluxTrackerDisplayDetector() {
  if (FHintFont != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteFont(FHintFont);
}

// Null means either that there is no info or that it is not a tracker's; callers treat both alike.
// The pointer is borrowed from FMotionInfo and must not be kept past the next update.
IZRPelluxTrackerInfo *TZRPelluxTrackerDisplayDetector::TrackerInfo() const {
  return FMotionInfo ? dynamic_cast<IZRPelluxTrackerInfo *>(FMotionInfo.Get()) : nullptr;
}

TZRPelluxTrackerDisplayDetector::TFigurePath *TZRPelluxTrackerDisplayDetector::PathByID(int32_t AKey) const {
  return PathOfKey(FFigurePaths, AKey);
}

// Works in three stages: plan against the present paths, let the base take the new info, then
// commit the plan with moves and swaps. An info that is no tracker's goes to the base alone and
// leaves the paths as they are.
void TZRPelluxTrackerDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  IZRPelluxTrackerInfo *info = AMotionInfo ? dynamic_cast<IZRPelluxTrackerInfo *>(AMotionInfo.Get()) : nullptr;
  // What the update does to each path that is there now, decided first.
  enum TFate : uint8_t { fLeave, fMarkOk, fMarkGone, fDrop };
  // One step of the update in its order: a split's target taking its source's path (Figure nil), or a figure
  // taken by its path; Born is the path the step makes, Last the figure copy the target takes.
  struct TStep {
    TFigurePath *Target = nullptr;
    const TFigurePath *Source = nullptr;
    TZRFigure *Figure = nullptr;
    std::unique_ptr<TFigurePath> Born;
    std::unique_ptr<TZRFigure> Last;
  };
  // Everything that can fail to allocate is made while the detector is as it was: the fates, the paths the
  // frame makes, the copies of the figures each path will hold, and the room for the new paths. The steps are
  // followed on a map of the keys to what each path will hold by then, as splits chain (a path continued under
  // one ID may be continued again under another) and a key may come twice.
  std::vector<TFate> fates;
  // The order of the steps matters, as a later one may read a path that an earlier one has just
  // filled.
  std::vector<TStep> steps;
  const uint64_t now = PathTime();
  if (info) {
    fates.assign(FFigurePaths.size(), fLeave);
    struct TSlot {
      TFigurePath *Path;
      const TZRFigure *Last;
    };
    std::unordered_map<int32_t, TSlot> slots;
    slots.reserve(FFigurePaths.size());
    for (size_t i = 0; i < FFigurePaths.size(); ++i) {
      TFigurePath &path = *FFigurePaths[i];
      // With FDeleteFigures off every fate stays fLeave, so paths are neither marked nor removed,
      // whatever the frame holds.
      if (FDeleteFigures) {
        if (info->IndexOfFigure(path.Key()) != -1) {
          fates[i] = fMarkOk;
        } else {
          // In a GDI mode age alone decides. Otherwise an untracked path goes at once if the
          // record asks for that, and any other path waits out PathDeleteDelay from the time it
          // was marked.
          const bool drop = FGDI.Active() ? path.ExpiresOnceGone(now, TZRTrackerGDITarget::PathLifetime)
                                          : (!path.Tracked() && info->GetDeleteUntrackedFigures()) ||
                                                path.ExpiresOnceGone(now, PathDeleteDelay);
          fates[i] = drop ? fDrop : fMarkGone;
          // A path to be dropped gets no slot, so this frame's splits cannot continue it, and a
          // split into its key makes a new path instead.
          if (drop) continue;
        }
      }
      // With two paths of the same key emplace keeps the first, so the later one takes no part in
      // the steps.
      slots.emplace(path.Key(), TSlot{&path, &path.LastFigure()});
    }
    auto slotOf = [&slots](int32_t AKey) -> TSlot * {
      const auto it = slots.find(AKey);
      return it == slots.end() ? nullptr : &it->second;
    };
    // A path made by a step, its last figure as a new path's.
    auto born = [&](TStep &AStep, int64_t AID) {
      // The step owns the new path and the slot merely points to it. Moving the step into the
      // vector moves the owner but not the path, so the pointer stays good.
      AStep.Born.reset(new TFigurePath(*this, info->CreateFigure(NewZRData()), AID));
      TFigurePath *path = AStep.Born.get();
      return &slots.emplace(path->Key(), TSlot{path, &path->LastFigure()}).first->second;
    };
    // A split continues the path of From under To.
    for (int32_t i = 0, n = info->GetSplitCount(); i < n; ++i) {
      int64_t from = 0, to = 0;
      info->GetSplit(i, from, to);
      if (from < 0 || to < 0) continue;
      // Split ends are 64-bit while the slots are keyed by 32-bit path keys, so the lookup goes by
      // the narrowed value. A source without a path leaves nothing to continue.
      const TSlot *source = slotOf(static_cast<int32_t>(from));
      if (!source) continue;
      TStep step;
      step.Source = source->Path;
      // This is what the source will hold when the step runs, not what it holds now. With splits 5
      // to 7 and then 7 to 9, the second copies the figure planned for 7, which came from 5, so
      // path 9 ends up with the figure of 5.
      const TZRFigure *sourceLast = source->Last;
      TSlot *target = slotOf(static_cast<int32_t>(to));
      if (!target) target = born(step, to);
      step.Target = target->Path;
      // A split from a path to itself, such as 5 to 5, has nothing to copy. It then has neither
      // Born nor Last and is left out of the steps.
      if (step.Target != step.Source) {
        step.Last = info->CreateFigure(NewZRData());
        step.Last->Assign(*sourceLast);
        target->Last = step.Last.get();
      }
      if (step.Born || step.Last) steps.push_back(std::move(step));
    }
    // Figures are planned after the splits so that they extend continued paths: after a split 5 to
    // 7, figure 7 finds the slot of 7 and adds to the path taken from 5 instead of starting an
    // empty one.
    const int32_t minID = GetMinPathFigureID();
    for (int32_t i = 0, n = info->GetFigureCount(); i < n; ++i) {
      TZRFigure *figure = info->GetFigure(i);
      if (!figure) continue;
      const int32_t key = static_cast<int32_t>(figure->ID());
      // The minimum itself is excluded: with a minimum of 0, ID 0 gets no path and ID 1 does.
      if (key <= minID) continue;
      TStep step;
      step.Figure = figure;
      TSlot *slot = slotOf(key);
      if (!slot) slot = born(step, figure->ID());
      step.Target = slot->Path;
      step.Last = info->CreateFigure(NewZRData());
      // The path gets a copy because the figure belongs to the info, which may be released while
      // the path lives on.
      step.Last->Assign(*figure);
      slot->Last = step.Last.get();
      steps.push_back(std::move(step));
    }
    // Counting the births gives the exact room needed, so the push_back calls in the commit never
    // reallocate and cannot fail.
    size_t made = 0;
    for (const TStep &step : steps) made += step.Born ? 1 : 0;
    FFigurePaths.reserve(FFigurePaths.size() + made);
    // In a GDI mode a path that goes is burnt into the target first (youngest first); a burn that fails leaves
    // the paths as they were.
    if (FGDI.Active() && FGDI.BurnsPaths())
      for (size_t i = fates.size(); i-- > 0;)
        if (fates[i] == fDrop) FFigurePaths[i]->DrawPath(FDirectX, FGDI.RenderingData, FGDI.Image);
  }
  // If the base raises, the planned marks, removals and new paths have not been applied, and the
  // steps free what they own.
  TZRPelluxDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  if (!info) return;
  // From here on nothing allocates or raises.
  for (size_t i = fates.size(); i-- > 0;) {
    // No path has been added yet, so fates and FFigurePaths still match by index. Going from the
    // end keeps the lower indexes right after an erase.
    TFigurePath &path = *FFigurePaths[i];
    if (fates[i] == fMarkOk) path.Mark(mkOk);
    if (fates[i] == fMarkGone || fates[i] == fDrop) path.Mark(mkDelete);
    if (fates[i] != fDrop) continue;
    // The selection list holds plain pointers, so the path is taken out of it before the erase
    // below destroys it.
    std::erase(FSelectionList, &path);
    FFigurePaths.erase(FFigurePaths.begin() + std::ptrdiff_t(i));
  }
  for (TStep &step : steps) {
    // The path enters the list before it is filled. Target already points to it, and handing over
    // the ownership does not move the object.
    if (step.Born) FFigurePaths.push_back(std::move(step.Born));
    if (step.Figure)
      step.Target->UpdateWith(*step.Figure, step.Last);
    else if (step.Last)
      step.Target->AssignWith(*step.Source, step.Last);
  }
}

// Uses the caller's render data and image, and leaves out untracked paths as DrawPaths does.
void TZRPelluxTrackerDisplayDetector::DrawGDI(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                              TZRMemImage *AImage) {
  for (const auto &path : FFigurePaths)
    if (path->Tracked()) path->DrawPath(ADirectX, ARenderData, AImage);
}

// Searches the frame's figures, not the paths. A selection made by the mouse is found here once it
// has been copied to the frame's figure. The first selected figure wins.
TZRFigure *TZRPelluxTrackerDisplayDetector::GetSelectedFigure() {
  IZRPelluxTrackerInfo *info = TrackerInfo();
  if (!info) return nullptr;
  for (int32_t i = 0, n = info->GetFigureCount(); i < n; ++i)
    if (TZRFigure *f = info->GetFigure(i); f && f->Selected()) return f;
  return nullptr;
}

// Does nothing without a selected figure or when the link is of another class; the cast of a null
// link gives null as well. JumpToStopClick follows the same rule.
void TZRPelluxTrackerDisplayDetector::JumpToAppearanceClick() {
  TZRFigure *figure = GetSelectedFigure();
  if (auto *link = dynamic_cast<TZRTrackerDisplayLink *>(FDisplayLink); figure && link)
    link->JumpToAppearance(this, figure->AppearanceTimestamp());
}

void TZRPelluxTrackerDisplayDetector::JumpToStopClick() {
  TZRFigure *figure = GetSelectedFigure();
  if (auto *link = dynamic_cast<TZRTrackerDisplayLink *>(FDisplayLink); figure && link)
    link->JumpToStop(this, figure->StopTimestamp());
}

void TZRPelluxTrackerDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                           TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ADirectX) return;
  const auto *settings = dynamic_cast<const TZRPelluxTrackerDisplayDetectorSettings *>(ASettings);
  // Settings of an unknown class count as paths shown. The paths go first because DrawPaths may
  // hand the selection to the frame's figures, which the info and the quick menu then use.
  if (!settings || settings->ShowPaths()) DrawPaths(ADirectX, ARenderData);
  // RenderJustPaths is the classic tracker's; this detector always draws its info too.
  TZRPelluxDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
  DrawQuickMenu(ADirectX, ARenderData);
}

void TZRPelluxTrackerDisplayDetector::DrawPaths(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!FPathsCanCoverFigures) {
    DrawPathsKeptOffBoxes(ADirectX, ARenderData);
    return;
  }
  IZRPelluxTrackerInfo *info = TrackerInfo();
  for (const auto &path : FFigurePaths) {
    if (!path->Tracked()) continue;
    path->DrawPath(ADirectX, ARenderData);
    // The selection lives in the paths; the new frame's figure takes it.
    if (info)
      if (TZRFigure *figure = info->GetFigureByID(path->Key())) figure->SetSelected(path->LastFigure().Selected());
  }
}

// Passes two callbacks to DrawPathsOffBoxes, one for the boxes and one for the lines. Both must
// apply the same Tracked test, or a box would be laid down for a path that is not drawn. The boxes
// are stored in virtual coordinates and converted to the screen at each draw.
void TZRPelluxTrackerDisplayDetector::DrawPathsKeptOffBoxes(TZRDirectX *ADirectX,
                                                            const TZRMotionInfoRenderingData &ARenderData) {
  DrawPathsOffBoxes(
      ADirectX,
      [&] {
        for (const auto &path : FFigurePaths)
          if (path->Tracked())
            ADirectX->RenderTexturedRect(TZRDXRect(VirtualRectToScreen(TRect(path->PrevBound()), ARenderData)), 0);
      },
      [&] {
        for (const auto &path : FFigurePaths)
          if (path->Tracked()) path->DrawPath(ADirectX, ARenderData);
      });
}

void TZRPelluxTrackerDisplayDetector::DrawQuickMenu(TZRDirectX *ADirectX,
                                                    const TZRMotionInfoRenderingData &ARenderData) {
  TZRFigure *figure = GetSelectedFigure();
  // A view that shows nothing gets no menu, as it gets nothing else.
  if (!figure || figure->State() != fsStopped || !ShowsAnything(ARenderData)) return;
  // The menu is made once and used again for later figures, with its area set anew at each draw.
  // Its button handlers capture this, so it must not outlive the detector.
  if (!FFigureMenu) {
    // Made whole before the detector keeps it: a menu that failed half way is made again at the next draw,
    // not kept without its buttons.
    auto menu = std::make_unique<TFastMenu>(figure->LastDisplayRect(), nullptr);
    menu->SetHintDelayMs(0);
    const TZRGlobalTextureList &textures = ADirectX->GlobalTextures();
    menu->AddMenuItem(textures[gtJumpWhenAppear], "Item1", SJumpToAppearance, false,
                      [this](void *) { JumpToAppearanceClick(); }, "", hpShift, false, -1);
    menu->AddMenuItem(textures[gtJumpWhenStopped], "Item2", SJumpToStop, false,
                      [this](void *) { JumpToStopClick(); }, "", hpShift, false, -1);
    menu->Show(nullptr, false, kMenuForceColor);
    // Without a resource manager the font stays -1, which the menu is given as it is and the
    // destructor reads as nothing to delete.
    int32_t font = -1;
    if (DirectXResourceMgr)
      DirectXResourceMgr->CreateFont(ADirectX, 14, 0, 700, 0, FALSE, 1, 0, 0, 0, u"Arial", font);
    menu->SetHintFontID(font);
    FHintFont = font;
    FFigureMenu = std::move(menu);
  }
  TZRDXRect area = figure->LastDisplayRect();
  area.SetLeft(area.FLeft + MenuLeftInset);
  const TRect panel = TRect(ARenderData.FPanel);
  // A panel reaching past the integers has a viewport as wide as they reach.
  auto span = [](int32_t AFrom, int32_t ATo) { return DWORD(std::clamp<int64_t>(int64_t(ATo) - AFrom, 0, INT32_MAX)); };
  // Viewport fields are unsigned, so a negative corner becomes 0. Edges of 10 and 310 give a width
  // of 300, and edges in reverse order give 0. The subtraction is done in 64 bits because the
  // difference of two int32_t values can overflow.
  const D3DVIEWPORT9 viewport{DWORD(std::max(0, panel.left)), DWORD(std::max(0, panel.top)),
                              span(panel.left, panel.right), span(panel.top, panel.bottom), 0, 1};
  FFigureMenu->SetWorkingArea(area, viewport, MenuButtonSize, false);
  TFilterOffScope filter(ADirectX);
  FFigureMenu->Draw(ADirectX);
}

// ---- Menu items -------------------------------------------------------------------------------------------

void TZRPelluxTrackerDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                        TZRInterfaceList &AItems,
                                                        TZRBaseDisplayDetectorSettings *ASettings) {
  TZRPelluxDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  CollectTrackerItems(AParent, AItems, ASettings);
}

void TZRPelluxTrackerDisplayDetector::CollectTrackerItems(const ZRPtr<IZRDisplayDropDownMenu> &,
                                                          TZRInterfaceList &AItems,
                                                          TZRBaseDisplayDetectorSettings *ASettings) {
  using S = TZRPelluxTrackerDisplayDetectorSettings;
  // This array sets the order in the menu, while the rows supply the text and the field. An ID
  // without a row would add no item.
  static constexpr S::TItemID all[] = {S::idShowMask,       S::idShowPaths,  S::idShowObjectType,
                                       S::idShowConfidence, S::idShowColors, S::idShowUntrackedObjects,
                                       S::idShowOSD};
  static constexpr S::TItemID pathsAndTypes[] = {S::idShowPaths, S::idShowObjectType};
  const std::span<const S::TItemID> ids =
      FPolicy.Menu == TZRTrackerMenu::tmAll ? std::span<const S::TItemID>(all) : std::span<const S::TItemID>(pathsAndTypes);
  S *settings = dynamic_cast<S *>(ASettings);
  // Supplies the ticks when ASettings is missing or of another class; the items are still listed
  // then, showing the values of a new settings object.
  static const S defaults;
  const S &values = settings ? *settings : defaults;
  for (S::TItemID id : ids)
    for (const auto &row : S::SettingRows())
      if (row.ItemID == id)
        AItems.Add(ZRPtr<IInterface>(CreateSettingsCheckItem(
            row.MenuText, id, ASettings, BoolToCheckState(values.*row.Field),
            [](const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
              // Runs when the item is chosen, after this call has ended, so it captures nothing
              // and finds the settings and the ID in the item itself. Data of another class is
              // ignored.
              if (auto *s = AItem ? dynamic_cast<S *>(AItem->GetData()) : nullptr) s->ToggleTrackerSetting(AItem->GetID());
            })));
}

// ---- Mouse ------------------------------------------------------------------------------------------------

TZRMotionInfoRenderingData TZRPelluxTrackerDisplayDetector::GatedRenderData(const TZRMotionInfoRenderingData &ARenderData,
                                                                            TShiftState AShift) const {
  // Without Alt, a policy that wants it gets a pointer position of (-1, -1) in a copy. The move is
  // still processed, so a figure can react to the pointer having left it.
  TZRMotionInfoRenderingData data = ARenderData;
  if (FPolicy.AltGating && !InShiftState(AShift, ssAlt)) data.FMousePos = Point(-1, -1);
  return data;
}

bool TZRPelluxTrackerDisplayDetector::MenuMouseMove(const TZRMotionInfoRenderingData &ARenderData) {
  return FFigureMenu && FFigureMenu->OnMouseMove(ARenderData.FMousePos.x, ARenderData.FMousePos.y);
}

void TZRPelluxTrackerDisplayDetector::OnMouseMove(const TZRMotionInfoRenderingData &ARenderData, TShiftState AShift,
                                                  bool &ARepaintNeeded) {
  MouseMove(GatedRenderData(ARenderData, AShift), ARepaintNeeded);
}

// A selected figure keeps the selection for as long as it accepts the pointer; just when it lets
// go, or none was selected, does the second loop look for another.
void TZRPelluxTrackerDisplayDetector::MouseMove(const TZRMotionInfoRenderingData &ARenderData,
                                                bool &ARepaintNeeded) {
  ARepaintNeeded = false;
  for (const auto &path : FFigurePaths) {
    TZRFigure &figure = path->LastFigure();
    if (!figure.Selected()) continue;
    figure.OnMouseMove(ARenderData);
    if (figure.Selected()) {
      // The selection has not changed, so a repaint depends on the menu alone, and the other paths
      // are not asked.
      ARepaintNeeded = MenuMouseMove(ARenderData);
      return;
    }
    // Losing the selection changes the picture even if no other figure takes it.
    ARepaintNeeded = true;
    break;
  }
  bool selectedOne = false;
  for (const auto &path : FFigurePaths) {
    // A path marked as gone cannot gain the selection here, though one it already has is still
    // served by the loop above.
    if (path->MarkType() != mkOk) continue;
    TZRFigure &figure = path->LastFigure();
    const bool was = figure.Selected();
    // The first figure to accept the pointer wins and the rest are cleared without being asked, so
    // overlapping figures are not selected together.
    if (selectedOne)
      figure.SetSelected(false);
    else
      figure.OnMouseMove(ARenderData);
    if (figure.Selected() != was) ARepaintNeeded = true;
    if (figure.Selected()) {
      selectedOne = true;
      if (MenuMouseMove(ARenderData)) ARepaintNeeded = true;
    }
  }
}

bool TZRPelluxTrackerDisplayDetector::OnMouseClick(const TZRMotionInfoRenderingData &ARenderData, TShiftState AShift,
                                                   bool &ARepaintNeeded) {
  if (FPolicy.AltGating && !InShiftState(AShift, ssAlt)) return false;
  // The list is rebuilt at each click from the figures that answer IsSelected for this render
  // data, in path order, which is also the order in which repeated clicks go through them.
  FSelectionList.clear();
  for (const auto &path : FFigurePaths)
    if (path->LastFigure().IsSelected(ARenderData)) FSelectionList.push_back(path.get());
  // Brings the selection up to the pointer first, as SelectNextFigure needs a selected figure to
  // step on from.
  MouseMove(ARenderData, ARepaintNeeded);
  // The menu gets the click before the figures do. If it takes it, the selection stays put, so
  // pressing a button does not also move on to another figure.
  if (FFigureMenu && FFigureMenu->OnMouseClick(ARenderData.FMousePos.x, ARenderData.FMousePos.y)) {
    ARepaintNeeded = false;
    return true;
  }
  const bool moved = SelectNextFigure();
  ARepaintNeeded = moved;
  return moved;
}

// Hands the selection to the next path in the list and wraps at the end: of three with the last
// selected, i is 2 and (2 + 1) % 3 gives 0, the first. Clearing comes before setting, so a list of
// one keeps its selection and still returns true.
bool TZRPelluxTrackerDisplayDetector::SelectNextFigure() {
  for (size_t i = 0; i < FSelectionList.size(); ++i) {
    if (!FSelectionList[i]->LastFigure().Selected()) continue;
    FSelectionList[i]->LastFigure().SetSelected(false);
    FSelectionList[(i + 1) % FSelectionList.size()]->LastFigure().SetSelected(true);
    return true;
  }
  // The list is empty or none of its figures is selected, so the click was not used.
  return false;
}
