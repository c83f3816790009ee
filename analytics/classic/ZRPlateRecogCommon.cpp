/*
 * Converts plate direction values to display text and moves a plate's lane groups between memory
 * and data nodes. LoadFromZRData and SaveToZRData use the same keys, so saved groups load back
 * equal and in the same order.
 */
#include "analytics/classic/ZRPlateRecogCommon.h"

// Takes a plain integer, so values outside the enumeration also end in the default case.
std::string PlateDirectionText(int32_t ADirection) {
  switch (ADirection) {
  case lmdApproach: return SLPRApproaching;
  case lmdAway: return SLPRMovingAway;
  default: return {};
  }
}

void TZRLPRGroupDatas::Clear() {
  GroupIndex = -1;
  GroupColor = -1;
  AdditionalGroups.clear();
}

void TZRLPRGroupDatas::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  // Comes before the nil check, so that a reused object never keeps groups of an earlier record.
  Clear();
  if (!AData) return;
  GroupIndex = AData->ReadInteger("GroupIndex", -1);
  GroupColor = AData->ReadInteger("GroupColor", -1);
  if (!AData->Exists("AdditionalGroups")) return;
  ZRPtr<IZRData> list = AData->ReadZRData("AdditionalGroups");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    // Entries that are not nodes are skipped; a node without one of the keys still adds a group,
    // with -1 there.
    if (list->GetDataType(i) != dtZRData) continue;
    ZRPtr<IZRData> group = list->GetZRDataAt(i);
    AdditionalGroups.push_back({group->ReadInteger("GroupIndex", -1), group->ReadInteger("GroupColor", -1)});
  }
}

void TZRLPRGroupDatas::SaveToZRData(ZRPtr<IZRData> &AData) const {
  if (!AData) AData = NewZRData();
  AData->WriteInteger("GroupIndex", GroupIndex);
  AData->WriteInteger("GroupColor", GroupColor);
  ZRPtr<IZRData> list = NewZRData();
  for (const TZRLPRAdditionalGroupData &g : AdditionalGroups) {
    ZRPtr<IZRData> group = list->AddZRData();
    group->WriteInteger("GroupIndex", g.GroupIndex);
    group->WriteInteger("GroupColor", g.GroupColor);
  }
  // Written even when there are no groups, as an empty list.
  AData->WriteZRData("AdditionalGroups", list);
}

std::string ReadStandardPlateFormat(const ZRPtr<IZRData> &ACustomData) {
  // Plate texts are UTF-8 already, which is the code base's string form.
  return ACustomData ? ACustomData->ReadString("StandardPlateFormat", "") : std::string();
}
