// Vehicle make and model recognition ("MMR"): the view enumeration, the tables that turn the recogniser's colour
// and category codes into display texts, and the readers of the keys of an "MMRData" node (each key with its
// confidence).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/ZRSysUtilsEnv.h"
#include "runtime/data/ZRData.h"

// Stored by identifier; an unknown identifier reads as vtNone.
enum TZRMMRViewType : uint8_t { vtNone, vtFrontal, vtRear };
ZR_ENUM_TYPE_INFO(TZRMMRViewType, vtNone, vtFrontal, vtRear);

struct TZRVehicleColorData {
  const char *Name;        // the recognition code
  int32_t Color;           // COLORREF order: red in the lowest byte
  const char *DisplayName;
};
struct TZRVehicleCategoryData {
  const char *Name;
  const char *DisplayName;
};

std::span<const TZRVehicleColorData> VehicleColorTable();
std::span<const TZRVehicleCategoryData> VehicleCategoryTable();
// The first category whose code equals AName regardless of the case of ASCII letters; nil when none.
const TZRVehicleCategoryData *FindVehicleCategory(std::string_view AName);
// The first colour whose value equals AColor exactly; nil when none.
const TZRVehicleColorData *FindVehicleColor(int32_t AColor);

// One key of an "MMRData" node each, with its confidence ("...Confidence", default 0).
TZRMMRViewType ReadMMRView(const ZRPtr<IZRData> &AData, int32_t &AConfidence);
std::string ReadMMRCategory(const ZRPtr<IZRData> &AData, int32_t &AConfidence);
// Make and model are texts of the system code page; returned as UTF-8.
std::string ReadMMRMake(const ZRPtr<IZRData> &AData, int32_t &AConfidence);
std::string ReadMMRModel(const ZRPtr<IZRData> &AData, int32_t &AConfidence);
int32_t ReadMMRColor(const ZRPtr<IZRData> &AData, int32_t &AConfidence);
