/*
 * Gives the display text of a gender and finds the age range that goes with an age. A range stored
 * with the record wins; otherwise the fixed table is searched from the front.
 */
#include "analytics/ZRAlarmMessages.h"

std::string GenderToText(TQFTGender AGender) {
  switch (AGender) {
  case QFT_GENDER_MALE:
    return SQFTGenderMale;
  case QFT_GENDER_FEMALE:
    return SQFTGenderFemale;
  default:
    return SQFTUnknown;
  }
}

bool TQFTAgeGroup::AgeInRange(int32_t AAge) const {
  return AAge >= 0 && AAge <= 255 && AAge >= Lo && AAge <= Hi;
}

ZRPtr<IZRData> TQFTAgeGroup::SaveToZRData() const {
  ZRPtr<IZRData> data = NewZRData();
  data->WriteInteger("Lo", Lo);
  data->WriteInteger("Hi", Hi);
  return data;
}

void TQFTAgeGroup::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  Lo = AData->ReadInteger("Lo", Lo);
  Hi = AData->ReadInteger("Hi", Hi);
}

bool FindAgeGroup(int32_t AAge, TQFTAgeGroup &AGroup) {
  for (const TQFTAgeGroup &group : QFTAgeGroups)
    if (group.AgeInRange(AAge)) {
      AGroup = group;
      return true;
    }
  return false;
}

bool ReadAgeGroup(int32_t AAge, const ZRPtr<IZRData> &AData, TQFTAgeGroup &AGroup) {
  if (AData && AData->Exists("AgeGroup")) {
    // AAge plays no part here: the stored range is taken even when the age lies outside it.
    AGroup.LoadFromZRData(AData->ReadZRData("AgeGroup"));
    return true;
  }
  return FindAgeGroup(AAge, AGroup);
}
