/*
 * Turns a display rotation into a ready-made data container and back. The containers are built
 * together under one once-flag, and a save only picks the shared one by index, in the nested
 * settings form or the flat frame form. Loading sets rt0 first, so missing data never leaves an
 * earlier rotation in place.
 */
#include "video/ZRCameraCommon.h"

#include <array>
#include <mutex>

namespace {

struct TRotationTables {
  std::array<ZRPtr<IZRData>, 4> Settings;
  std::array<ZRPtr<IZRData>, 4> Frame;
};

// Built once, by the video start list or on first use, and shared by every caller.
const TRotationTables &Tables() {
  static TRotationTables tables;
  static std::once_flag once;
  std::call_once(once, [] {
    const TZREnumTypeInfo &info = EnumTypeInfo<TZRRotationType>();
    for (int32_t r = rt0; r <= rt270; ++r) {
      ZRPtr<IZRData> settings = NewZRData();
      settings->WriteZRData("Rotation")->WriteEnum("Type", info, r);
      tables.Settings[size_t(r)] = settings;
      ZRPtr<IZRData> frame = NewZRData();
      frame->WriteEnum("RotationType", info, r);
      tables.Frame[size_t(r)] = frame;
    }
  });
  return tables;
}

// Keeps the array index within the four entries of a table, even when FRotationType was assigned a
// bad value directly: whatever lies outside rt0 to rt270 becomes rt0.
TZRRotationType ValidRotation(int32_t AValue) {
  return AValue >= rt0 && AValue <= rt270 ? TZRRotationType(AValue) : rt0;
}

} // namespace

ZRPtr<IZRData> TZRCameraDisplaySettings::SaveToZRData() const {
  return Tables().Settings[size_t(ValidRotation(FRotationType))];
}

ZRPtr<IZRData> TZRCameraDisplaySettings::SaveToVideoFrame() const {
  return Tables().Frame[size_t(ValidRotation(FRotationType))];
}

void TZRCameraDisplaySettings::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  FRotationType = rt0;
  if (!AData) return;
  ZRPtr<IZRData> rotation = AData->ReadZRData("Rotation");
  if (rotation) FRotationType = ValidRotation(rotation->ReadEnum("Type", EnumTypeInfo<TZRRotationType>(), int32_t(rt0)));
}

void TZRCameraDisplaySettings::LoadFromVideoFrame(const ZRPtr<IZRData> &AData) {
  FRotationType = rt0;
  if (!AData) return;
  FRotationType = ValidRotation(AData->ReadEnum("RotationType", EnumTypeInfo<TZRRotationType>(), int32_t(rt0)));
}

void InitZRCameraCommonUnit() { (void)Tables(); }
