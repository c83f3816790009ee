// What plate recognition records share: the plate's moving direction and language as wire identifiers, the
// lane-group data of a plate (its own group and any additional ones), and the standard plate format that Arabic
// plates carry in their custom data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/ZRSysUtilsEnv.h"
#include "runtime/data/ZRData.h"

// Stored in metadata by identifier; a stored text that is none of them reads outside the range, which every
// user treats as none of the values.
enum TZRPlateMovingDirection : uint8_t { lmdApproach, lmdAway, lmdUndefined };
ZR_ENUM_TYPE_INFO(TZRPlateMovingDirection, lmdApproach, lmdAway, lmdUndefined);
enum TZRPlateLanguage : uint8_t { plStandart, plArabic, plUnknow };
ZR_ENUM_TYPE_INFO(TZRPlateLanguage, plStandart, plArabic, plUnknow);

inline constexpr const char *SLPRApproaching = "Approaching";
inline constexpr const char *SLPRMovingAway = "Moving away";

// "Approaching", "Moving away", or empty for any other value.
std::string PlateDirectionText(int32_t ADirection);

struct TZRLPRAdditionalGroupData {
  int32_t GroupIndex = -1;
  int32_t GroupColor = -1;
  bool operator==(const TZRLPRAdditionalGroupData &) const = default;
};

// The lane group of a plate: index (-1 = none), colour in COLORREF order (red in the lowest byte; -1 = none).
struct TZRLPRGroupDatas {
  int32_t GroupIndex = -1;
  int32_t GroupColor = -1;
  std::vector<TZRLPRAdditionalGroupData> AdditionalGroups;

  void Clear();
  // "GroupIndex" and "GroupColor" (default -1) and, when AData has "AdditionalGroups", one group per node of
  // that list in order.
  void LoadFromZRData(const ZRPtr<IZRData> &AData);
  // Writes both integers and a fresh "AdditionalGroups" list into AData, made first when it is nil.
  void SaveToZRData(ZRPtr<IZRData> &AData) const;
  bool operator==(const TZRLPRGroupDatas &) const = default;
};

// The custom data's "StandardPlateFormat" (UTF-8); empty without custom data.
std::string ReadStandardPlateFormat(const ZRPtr<IZRData> &ACustomData);
