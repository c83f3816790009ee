// A branding tree from outside: the structured-data tree of a branding file, already decrypted.
//
// For any input that parses as a structured-data stream, a store made from it raises nothing; every decoded
// bitmap has the picture's resolution and lies within the texture limit, every icon within the icon format's;
// the store saves a tree that makes a store saving the same bytes again, with the same look-ups. An odd input
// length makes the store with forced bitmaps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace {

[[noreturn]] void Fail(const char *AWhat) {
  std::fprintf(stderr, "display_branding: %s\n", AWhat);
  std::abort();
}

void CheckPictures(TZRClientOEMHandler &AStore) {
  for (int32_t i = 0; i < AStore.PictureCount(); ++i) {
    const std::string name = AStore.GetPictureName(i);
    TBitmap *bitmap = AStore.GetImageByIndex(i);
    if (!bitmap) continue;
    if (bitmap->Width() > MaxPictureSide() || bitmap->Height() > MaxPictureSide()) Fail("bitmap beyond the limit");
    // A look-up by name finds the first picture of the name, which may be another one.
    if (AStore.GetImage(name) == bitmap) {
      const TSize size = AStore.GetImageStreamSize(name);
      if (size.cx != bitmap->Width() || size.cy != bitmap->Height()) Fail("resolution is not the bitmap's");
    }
  }
}

void CheckIcons(TZRClientOEMHandler &AStore) {
  for (int32_t i = 0; i < AStore.PictureCount(); ++i)
    if (TIcon *icon = AStore.GetIcon(AStore.GetPictureName(i)))
      if (icon->Width() > TIcon::MaxSide || icon->Height() > TIcon::MaxSide || icon->Empty() ||
          icon->Pixels().size() != size_t(icon->Width()) * size_t(icon->Height()))
        Fail("icon shape");
}

void CheckSameLookups(TZRClientOEMHandler &A, TZRClientOEMHandler &B) {
  if (A.TextCount() != B.TextCount() || A.ColorCount() != B.ColorCount() || A.SoundCount() != B.SoundCount() ||
      A.PictureCount() != B.PictureCount())
    Fail("counts differ after a round trip");
  for (int32_t i = 0; i < A.TextCount(); ++i)
    if (A.GetText(A.GetTextName(i)) != B.GetText(B.GetTextName(i))) Fail("text differs");
  for (int32_t i = 0; i < A.ColorCount(); ++i)
    if (A.GetColor(A.GetColorName(i)) != B.GetColor(B.GetColorName(i))) Fail("colour differs");
  for (int32_t i = 0; i < A.PictureCount(); ++i) {
    const std::string name = A.GetPictureName(i);
    if (name != B.GetPictureName(i) || !(A.GetImageStreamSize(name) == B.GetImageStreamSize(name)) ||
        (A.GetImage(name) == nullptr) != (B.GetImage(name) == nullptr))
      Fail("picture differs");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A limit of a modest adapter keeps each decoded picture small; no local replacement logo exists.
  VideoFeatures.MaxTextureSize = Point(1024, 1024);
  SetDataFolder("/nonexistent/korvane-branding-fuzz/Data");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize > (1u << 20)) return 0;
  ZRPtr<IZRData> tree = NewZRData();
  TZRStaticBufferStream stream(const_cast<uint8_t *>(AData), int32_t(ASize));
  try {
    tree->LoadFromStream(stream);
  } catch (const EZRDataException &) {
    return 0;
  }
  const bool force = (ASize & 1) != 0;
  try {
    ZRPtr<TZRClientOEMHandler> store = new TZRClientOEMHandler(tree, force);
    CheckPictures(*store);
    CheckIcons(*store);
    ZRPtr<IZRData> saved = store->SaveToZRData();
    const TBytes bytes = saved->SaveToBytes();
    ZRPtr<TZRClientOEMHandler> again = new TZRClientOEMHandler(saved, force);
    CheckSameLookups(*store, *again);
    if (again->SaveToZRData()->SaveToBytes() != bytes) Fail("a saved tree does not save back to itself");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "display_branding: %s\n", e.what());
    Fail("a branding tree raised");
  }
  return 0;
}
