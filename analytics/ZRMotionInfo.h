// Analytics infos and their class registry. Every detector's metadata record of a frame becomes one info
// object: an IZRMotionInfo that draws the record's shapes through the display engine. CreateMotionInfo is the
// only way an info comes into being (the frame's metadata list calls it through the video hook the analytics
// start-up installs); it looks the record's class name, versioned by its data layout, up in
// MotionInfoClasses.
//
// C++ has no class references, so an info class is described by a constant TZRMotionInfoClass: the metadata
// class name it answers for, its own name, the GUID of its info interface, its constructor and its class
// functions. Each info object keeps its descriptor, so GetClassName and the class functions answer from it
// and a subclass writes only what differs (its data and its Draw). The registry holds (name, descriptor)
// pairs in registration order; the family table (ZRAnalyticsClasses.h) lists every registered name and
// RegisterAnalyticsUnits fills the registry from it.
//
// Infos take no locks; they are built and drawn on the thread that renders. The registry list has its own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "display/ZRDirectX.h"
#include "display/ZRRect.h"
#include "display/ZRVideoFeatures.h"
#include "lists/ZRKeyedList.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "platform/win/Interface.h"
#include "runtime/data/ZRData.h"

class TZRMotionInfo;
struct TZRMotionInfoClass;

// The display function AFeature is available (its bit is set in AvailableFeatures).
bool IsFeatureAvailable(TZRFeature AFeature);

// ---- The info interface -----------------------------------------------------------------------------------

class IZRMotionInfo : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{05972ECA-F370-4A80-BC6B-FB504D1DE0E5}");
  // The object behind the interface.
  virtual TZRMotionInfo *GetSelf() = 0;
  // Whether the user may switch the detector's overlay on and off: a checkable info is drawn only while its
  // detector is visible, another always.
  virtual bool Checkable() = 0;
  // The metadata class name the info's class is registered under.
  virtual std::string GetClassName() = 0;
  virtual void SetAlpha(double AAlpha) = 0;
  virtual void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
  virtual bool ContainDataToDraw() = 0;
  // Surface resource ID of the decoded frame the info belongs to; -1 when none.
  virtual int32_t GetSourceSurface() = 0;
  // The figures offered to the zoom-to-figure feature.
  virtual uint32_t GetKorviFigureCount() = 0;
  virtual TZRFigure *GetKorviFigureByIndex(int32_t AIndex) = 0;
  virtual void SetSourceSourface(int32_t ASourceSurface) = 0;
  // Bounding rectangle of the info's masks or areas in normalised image coordinates.
  virtual TZRDXRect GetMaskBound() = 0;
  virtual void SetRenderFigureOption(TZRRenderFigureOption AOption, bool AEnable) = 0;
};

// ---- Class descriptors ------------------------------------------------------------------------------------

// The virtual constructor of an info class: the whole metadata record and the frame it belongs to (possibly
// nil). It may raise on malformed data.
using TZRMotionInfoConstructor = TZRMotionInfo *(*)(const TZRMotionInfoClass &AClass,
                                                    const ZRPtr<IZRData> &AData,
                                                    const ZRPtr<IInterface> &ASourceVideoFrame);

template <class T>
TZRMotionInfo *ConstructMotionInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                                   const ZRPtr<IInterface> &ASourceVideoFrame) {
  return new T(AClass, AData, ASourceVideoFrame);
}

// "Draw Detector Infos" is available: the class function CanShow of the base.
bool MotionInfoCanShow();

struct TZRMotionInfoClass {
  const char *MotionInfoClassName; // the metadata class name the class answers for ("Tracker")
  const char *ClassName;           // the info class itself ("TZRTrackerInfo")
  TGUID InterfaceID;               // the GUID of the class's own info interface
  TZRMotionInfoConstructor Create;
  bool (*CanShow)() = &MotionInfoCanShow;
  bool SupportRotation = false;
  bool SupportKorviZoom = false;
  // The family-table row the class was made from, for the infos that read their row's fields (the classic and
  // second-generation tables); nil for the classes of their own.
  const void *Row = nullptr;
};

// ---- The info base ----------------------------------------------------------------------------------------

// The parsed "Data" node an info keeps; the info owns it. Subclasses read their keys in their constructor.
class TZRMotionInfoData {
public:
  virtual ~TZRMotionInfoData() = default;
  // The detector's metadata class name ("AlarmDetectorEntry").
  virtual std::string GetMotionDetectorClassName() const = 0;
};

class TZRMotionInfo : public TInterfacedObject, public virtual IZRMotionInfo {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRMotionInfo)

  // AData is the whole metadata record (each class reads "Data" itself); ASourceVideoFrame the frame
  // (IZRVideoFrame) it belongs to, possibly nil.
  TZRMotionInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                const ZRPtr<IInterface> &ASourceVideoFrame);

  const TZRMotionInfoClass &Class() const { return FClass; }
  // The class functions, from the descriptor.
  TGUID GetInterfaceID() const { return FClass.InterfaceID; }
  std::string GetMotionInfoClassName() const { return FClass.MotionInfoClassName; }
  bool CanShow() const { return FClass.CanShow == nullptr || FClass.CanShow(); }
  bool SupportRotation() const { return FClass.SupportRotation; }
  bool SupportKorviZoom() const { return FClass.SupportKorviZoom; }
  TZRRenderFigureOptions FigureRenderOptions() const { return FFigureRenderOptions; }
  double Alpha() const { return FAlpha; }

  // ---- IZRMotionInfo; the virtual ones are what subclasses override.
  TZRMotionInfo *GetSelf() override { return this; }
  bool Checkable() override { return true; }
  std::string GetClassName() override { return FClass.MotionInfoClassName; }
  void SetAlpha(double AAlpha) override { FAlpha = AAlpha; }
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override = 0;
  bool ContainDataToDraw() override { return true; }
  int32_t GetSourceSurface() override { return FSourceSurface; }
  uint32_t GetKorviFigureCount() override { return 0; }
  TZRFigure *GetKorviFigureByIndex(int32_t) override { return nullptr; }
  void SetSourceSourface(int32_t ASourceSurface) override { FSourceSurface = ASourceSurface; }
  TZRDXRect GetMaskBound() override { return TZRDXRect(0, 0, 0, 0); }
  void SetRenderFigureOption(TZRRenderFigureOption AOption, bool AEnable) override;

protected:
  ~TZRMotionInfo() override = default;

  const TZRMotionInfoClass &FClass;
  double FAlpha = 1.0;
  int32_t FSourceSurface = -1;
  TZRRenderFigureOptions FFigureRenderOptions = 0;
};

// ---- The class registry -----------------------------------------------------------------------------------

// Pairs (metadata class name, info class) in registration order; names compare exactly.
using TZRMotionInfoClassList = TZRList<std::string, const TZRMotionInfoClass *>;
TZRMotionInfoClassList &MotionInfoClasses();

// Appends (AClass.MotionInfoClassName, AClass); a name registered twice keeps both pairs.
void RegisterMotionInfoClass(const TZRMotionInfoClass &AClass);
// Empties the registry (the start-up list fills it afresh).
void ClearMotionInfoClasses();
// The first class registered under AName, nil when none; under the list's lock.
const TZRMotionInfoClass *FindMotionInfoClass(std::string_view AName);

// The info of a metadata record: its "Class", versioned by "Data"."Version", looked up in the registry and
// constructed with the whole record and the frame. Nil for a record without items in "Data" (reading "Data"
// adds an empty node to a record that has none), for a name nobody registered, and for a constructor that
// raises (written to the debug output as "Error in %s: %s" and counted by the fatal-error handler). The
// object is asked for its class's interface; one that lacks it is freed and nil returned.
ZRPtr<IZRMotionInfo> CreateMotionInfo(const ZRPtr<IZRData> &ARecord,
                                      const ZRPtr<IInterface> &ASourceVideoFrame);
// The info of detector ADetectorID in the frame ASourceVideoFrame (an IZRVideoFrame), made on its first request:
// what infos that take another detector's objects (the tracker's) use while they are made. Nil without a frame
// or a record, or when the record gives no info. Raises std::bad_alloc when the request met a failed allocation
// (the frame's list takes no exception from the registry and answers nil, then asks again next time): an info
// made from that nil would lack the other detector's objects for as long as its frame lives (raised inside its
// constructor, the failure makes it nil as well, and the frame asks for both again).
ZRPtr<IZRMotionInfo> FrameMotionInfo(const ZRPtr<IInterface> &ASourceVideoFrame, const TGUID &ADetectorID);
