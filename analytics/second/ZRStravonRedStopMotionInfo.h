// The red-light record of the traffic analytics ("AlarmDetectorRedStopv20"): the stop line (each segment
// green, or red when crossed in this frame), the forbidden line, the image areas of the main and additional
// traffic lights, a small circle per lamp of the observed light in its colour (larger when lit), and one
// large indicator in the panel's bottom right corner with the main light's state. It draws no figures. The
// reading and drawing live here; the info and display detector are the generic ones of the second-generation
// table (SecondKinds.h) over the tracker base, by the row SecondRedStopKind; the settings keep a switch whose
// key a stored node lacks.
#pragma once
#include <cstdint>
#include <vector>

#include "analytics/second/ZRStravonMultiTripwireMotionInfo.h"

constexpr TGUID IID_IZRStravonRedStopInfo = TGUID::Parse("{30710F92-42D2-47FE-A025-64DB46E9788F}");

class IZRStravonRedStopInfo : public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonRedStopInfo;
};
using TZRStravonRedStopInfo = TZRSecondInfoOf<TZRSecondInfo, IZRStravonRedStopInfo>;
constexpr const char *SShowStopLine = "Show Stop Line";
constexpr const char *SShowForbiddenLine = "Show Forbidden Line";
constexpr const char *SShowMainTrafficLight = "Show Main Traffic Light";
constexpr const char *SShowAdditionalTrafficLights = "Show Additional Traffic Lights";
// The red stop's own switches.
constexpr TZRSecondOption soShowForbiddenLine = TZRSecondOption(soFirstFree);
constexpr TZRSecondOption soShowMainTrafficLight = TZRSecondOption(soFirstFree + 1);
constexpr TZRSecondOption soShowAdditionalTrafficLights = TZRSecondOption(soFirstFree + 2);

enum TLightType : uint8_t { ltMainGreen, ltMainOrange, ltMainRed, ltUnknown };

// One lamp: position (virtual), lit, fill and border colours (ARGB) by its type.
struct TLightState {
  TPoint Pos{0, 0};
  bool State = false;
  uint32_t Color = 0xFFFFFFFF;
  uint32_t Border = 0xFFFFFFFF;
  TLightType LightType = ltUnknown;
};

// The type of a "Type" text (compared in lower case) and the colours of a type.
TLightType LightTypeOfText(const std::string &AText);
void LightColors(TLightType AType, uint32_t &AColor, uint32_t &ABorder);

struct TZRRedStopData {
  TZRPointArray FStopLine;
  std::vector<TLightState> FLightStates;
  TRect FMainLightRect{0, 0, 0, 0};
  TZRPointArray FForbiddenLine;
  TZRColorArray FStopLineColors;
  std::vector<TRect> FAdditionalLightsRect;

  // From the record's "Data" node (nil: nothing).
  void Read(const ZRPtr<IZRData> &AData);
  int32_t GetLightCount() const { return int32_t(FLightStates.size()); }
  // Raises std::out_of_range outside the list.
  const TLightState &GetLight(int32_t AIndex) const;
  // A lamp of that type is lit.
  bool CheckLightState(TLightType AType) const;
};

// What the record shows.
struct TZRRedStopView {
  bool ShowStopLine = false; // the base's "Show Stop Line" (its mask switch)
  bool ShowForbiddenLine = true;
  bool ShowMainTrafficLight = true;
  bool ShowAdditionalTrafficLights = true;
};

void DrawRedStop(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData, const TZRRedStopData &AData,
                 const TZRRedStopView &AView);

// The record's data: the tracker base's and the red-stop shapes.
class TZRStravonRedStopInfoData : public TZRPelluxTrackerBaseMotionInfoData, public TZRRedStopData {
public:
  explicit TZRStravonRedStopInfoData(const TZRSecondReadContext &AContext);
};

// The red stop's settings: the generic ones, except that a stored node without one of the three keys keeps
// that switch as it is.
class TZRStravonRedStopDisplayDetectorSettings : public TZRSecondTrackerSettings {
public:
  TZRStravonRedStopDisplayDetectorSettings();
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
};

extern const TZRSecondKind SecondRedStopKind;
