#include "analytics/ZRFontCache.h"

#include <algorithm>

#include "display/ZRDirectXResourceMgr.h"
#include "runtime/ZRSysUtils.h"

TZRFontCache::~TZRFontCache() {
  if (!DirectXResourceMgr) return;
  for (TEntry &entry : FFonts) DirectXResourceMgr->DeleteFont(entry.ID);
}

void TZRFontCache::LogOnce(const char *AText) {
  if (FLogged) return;
  FLogged = true;
  DebugWrite(AText);
}

int32_t TZRFontCache::Font(TZRDirectX *ADirectX, const TZRFontKey &AKey) {
  ++FUses;
  for (TEntry &entry : FFonts)
    if (entry.Device == ADirectX && entry.Key == AKey) {
      entry.LastUse = FUses;
      return entry.ID;
    }
  if (!DirectXResourceMgr) return -1;
  if (FNewThisFrame >= MaxNewFontsPerFrame) {
    LogOnce("Record texts: more new font heights in one frame than allowed; the rest waits for later frames");
    return -1;
  }
  if (FFonts.size() >= MaxFonts) {
    LogOnce("Record texts: more font heights than a detector keeps; the least used ones are made again");
    auto oldest = std::min_element(FFonts.begin(), FFonts.end(),
                                   [](const TEntry &A, const TEntry &B) { return A.LastUse < B.LastUse; });
    DirectXResourceMgr->DeleteFont(oldest->ID);
    FFonts.erase(oldest);
  }
  ++FNewThisFrame;
  int32_t id = -1;
  if (FAILED(DirectXResourceMgr->CreateFont(ADirectX, AKey.Height, 0, AKey.Weight, AKey.MipLevels, FALSE, 1,
                                            AKey.OutputPrecision, AKey.Quality, AKey.PitchAndFamily, u"Arial",
                                            id)) ||
      id == -1)
    return -1;
  ++FMade;
  FFonts.push_back(TEntry{ADirectX, AKey, id, FUses});
  return id;
}
