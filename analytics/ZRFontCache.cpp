/*
 * Looks fonts up by device and key in one flat list, and creates, stamps and evicts them there.
 * Font and FixedFont both try Find first and go on to Make on a miss; they differ only in the
 * per-frame count. Find advances the use counter that Make stamps on a new entry, so Make relies
 * on the Find just before it.
 */
#include "analytics/ZRFontCache.h"

#include <algorithm>

#include "display/ZRDirectXResourceMgr.h"
#include "runtime/ZRSysUtils.h"

TZRFontCache::~TZRFontCache() {
  if (!DirectXResourceMgr) return;
  for (TEntry &entry : FFonts) DirectXResourceMgr->DeleteFont(entry.ID);
}

void TZRFontCache::LogOnce(const char *AText) {
  // One flag serves both limits, so whichever message comes first silences the other for this
  // cache.
  if (FLogged) return;
  FLogged = true;
  DebugWrite(AText);
}

TZRFontCache::TEntry *TZRFontCache::Find(TZRDirectX *ADirectX, const TZRFontKey &AKey) {
  ++FUses;
  for (TEntry &entry : FFonts)
    if (entry.Device == ADirectX && entry.Key == AKey) {
      entry.LastUse = FUses;
      return &entry;
    }
  return nullptr;
}

int32_t TZRFontCache::Font(TZRDirectX *ADirectX, const TZRFontKey &AKey) {
  if (const TEntry *entry = Find(ADirectX, AKey)) return entry->ID;
  if (!DirectXResourceMgr) return -1;
  // Tested after the look-up, so kept fonts are still served once the allowance is spent; the
  // fifth miss in a frame gets -1.
  if (FNewThisFrame >= MaxNewFontsPerFrame) {
    LogOnce("Record texts: more new font heights in one frame than allowed; the rest waits for later frames");
    return -1;
  }
  // Counted before the attempt, so a failed creation uses up allowance too.
  ++FNewThisFrame;
  return Make(ADirectX, AKey);
}

int32_t TZRFontCache::FixedFont(TZRDirectX *ADirectX, const TZRFontKey &AKey) {
  if (const TEntry *entry = Find(ADirectX, AKey)) return entry->ID;
  if (!DirectXResourceMgr) return -1;
  return Make(ADirectX, AKey);
}

int32_t TZRFontCache::Make(TZRDirectX *ADirectX, const TZRFontKey &AKey) {
  // Room is made before creating: at 32 entries one goes, and the new font brings the list back to
  // 32.
  if (FFonts.size() >= MaxFonts) {
    LogOnce("Record texts: more font heights than a detector keeps; the least used ones are made again");
    auto oldest = std::min_element(FFonts.begin(), FFonts.end(),
                                   [](const TEntry &A, const TEntry &B) { return A.LastUse < B.LastUse; });
    DirectXResourceMgr->DeleteFont(oldest->ID);
    FFonts.erase(oldest);
  }
  int32_t id = -1;
  const HRESULT hr =
      AKey.Fast ? DirectXResourceMgr->CreateFastFont(ADirectX, AKey.Height, 0, AKey.Weight, AKey.MipLevels, FALSE, 1,
                                                     AKey.OutputPrecision, AKey.Quality, AKey.PitchAndFamily,
                                                     u"Arial", AKey.InitialCacheSize, id)
                : DirectXResourceMgr->CreateFont(ADirectX, AKey.Height, 0, AKey.Weight, AKey.MipLevels, FALSE, 1,
                                                 AKey.OutputPrecision, AKey.Quality, AKey.PitchAndFamily, u"Arial",
                                                 id);
  if (FAILED(hr) || id == -1) return -1;
  ++FMade;
  FFonts.push_back(TEntry{ADirectX, AKey, id, FUses});
  return id;
}
