// The fixed textures of every drawing device, made while the device is created: status pictures rendered
// from their texts ("Camera lost", "Out of date", ...), pictures of the branding store (company logo, status
// icons, the traffic stripe pattern) and three pictures of the process-wide image link. Each is a texture of
// the resource manager whose ID goes into its field of the device (and so its property); a texture the
// manager cannot make leaves -1 there, one that is not made at all leaves 0.
//
// Devices reach this unit through the engine hooks (TZRDirectXHooks), which InitZRDirectXTexturesUnit
// installs from the display engine's start-up list (ZRDisplayRegistration.h). Nothing here raises into the
// device's constructor: a picture that is missing or cannot be made leaves its ID and a debug-log line.
#pragma once
#include <cstdint>

class TZRDirectX;

// The three global texture names, in the order of TZRGlobalTextures.
extern const char *const ZRGlobalTextureNames[3];

// The device's step of creation: the status textures, then (with ALoadTextures) the branding textures.
void LoadBrandingTextures(TZRDirectX &ADevice, bool ALoadTextures);
// The first five status textures only with ALoadTextures; "Privacy Zone" and the three "Out of date"
// textures for every device.
void CreateStatusTextures(TZRDirectX &ADevice, bool ALoadTextures);
// The three global textures from the image link (-1 each from the dummy link).
void LoadGlobalTextures(TZRDirectX &ADevice);

// Installs LoadBrandingTextures and LoadGlobalTextures into the engine hooks, keeping the other hooks.
// Calling it again changes nothing.
void InitZRDirectXTexturesUnit();
