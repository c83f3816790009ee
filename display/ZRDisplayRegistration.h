// The display engine's start-up list: the explicit calls that install what the engine's units do for every
// device into the engine hooks (TZRDirectXHooks), in this order:
//   0. what hardware decoding (video/, a layer below) asks of the engine: the adapter's image formats and the
//      decoder device of each display device (InitGPUDisplaySide), and the decoder device's maker as the hook
//      of new devices;
//   1. the DXVA2 video processor of a device (ZRDXVAVideoProcessor.h);
//   2. the status, branding and global textures of a device (ZRDirectXTextures.h);
//   3. the glyph-cache font as the maker of fast fonts (ZRFastDirectXFont.h).
// The codec library's start order calls it, and so do the tools and tests that make whole devices. Nothing
// registers itself: a unit of a static library that nothing calls would silently be left out of the shared
// library. Calling the list again changes nothing.
#pragma once

void RegisterDisplayUnits();
// The display units' end, for the module that started them: lets go of the process-wide image link and of the
// branding store (a later use would make them again). Nothing that came from the store may be used afterwards.
void UnregisterDisplayUnits();
// Step 0 alone (once; for tests of hardware decoding that make no whole device).
void InitGPUDisplaySide();
