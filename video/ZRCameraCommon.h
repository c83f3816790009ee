// A camera's display settings: the rotation with which its pictures are shown. Every frame record carries them,
// and the settings files keep them in a nested form.
#pragma once
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"

struct TZRCameraDisplaySettings {
  TZRRotationType FRotationType = rt0;

  void Init() { FRotationType = rt0; }
  // The shared containers of the rotation; receivers must not change them.
  // Settings form: a nested "Rotation" with the enumeration item "Type".
  ZRPtr<IZRData> SaveToZRData() const;
  // Frame-record form: the enumeration item "RotationType".
  ZRPtr<IZRData> SaveToVideoFrame() const;
  // "Type" of AData's nested "Rotation" (reading adds an empty "Rotation" when it is missing); rt0 by default
  // and for a name that is no rotation.
  void LoadFromZRData(const ZRPtr<IZRData> &AData);
  // "RotationType" of AData; rt0 by default and for a name that is no rotation.
  void LoadFromVideoFrame(const ZRPtr<IZRData> &AData);
};

// Builds the shared containers of the four rotations (once; later calls and first use find them built). The
// video start list calls it.
void InitZRCameraCommonUnit();
