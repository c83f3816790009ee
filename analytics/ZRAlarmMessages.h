// Person attributes of the face analytics: the gender with its display text, the age groups into which an age
// is sorted (a record may carry a range of its own), and the display texts of the face overlay.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/ZRSysUtilsEnv.h"
#include "runtime/data/ZRData.h"

// Stored in metadata by identifier.
enum TQFTGender : uint8_t { QFT_GENDER_UNIDENTIFIED, QFT_GENDER_MALE, QFT_GENDER_FEMALE };
ZR_ENUM_TYPE_INFO(TQFTGender, QFT_GENDER_UNIDENTIFIED, QFT_GENDER_MALE, QFT_GENDER_FEMALE);

// Display texts (kept together so that they can be translated).
inline constexpr const char *SQFTGenderMale = "Male";
inline constexpr const char *SQFTGenderFemale = "Female";
inline constexpr const char *SQFTUnknown = "Unknown";
inline constexpr const char *SQFTAge = "age";
inline constexpr const char *SQFTFrontalTime = "frontal time: %d s";
inline constexpr const char *SQFTFrontal = "Frontal";
inline constexpr const char *SQFTTotal = "Total";
inline constexpr const char *SQFTGlasses = "Glasses:";
inline constexpr const char *SQFTYes = "Yes";
inline constexpr const char *SQFTNo = "No";

// "Male", "Female", and "Unknown" for every other value, out-of-range ordinals included.
std::string GenderToText(TQFTGender AGender);

// An inclusive age range.
struct TQFTAgeGroup {
  int32_t Lo = 0;
  int32_t Hi = 0;

  // AAge lies in 0..255 and in Lo..Hi.
  bool AgeInRange(int32_t AAge) const;
  // A new node with the Integers "Lo" and "Hi".
  ZRPtr<IZRData> SaveToZRData() const;
  // "Lo" and "Hi", each with the current value as default.
  void LoadFromZRData(const ZRPtr<IZRData> &AData);
};

// The fixed groups in search order: 1-7, 8-18, 19-34, 35-56, 57-100.
inline constexpr TQFTAgeGroup QFTAgeGroups[] = {{1, 7}, {8, 18}, {19, 34}, {35, 56}, {57, 100}};

// The first fixed group holding AAge; False (AGroup untouched) when none does, as for 0 and above 100.
bool FindAgeGroup(int32_t AAge, TQFTAgeGroup &AGroup);
// The record's own "AgeGroup" node over AGroup's current values (True) when it has one, else FindAgeGroup.
bool ReadAgeGroup(int32_t AAge, const ZRPtr<IZRData> &AData, TQFTAgeGroup &AGroup);
