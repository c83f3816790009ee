// A branding tree from outside: the structured-data tree of a branding file, already decrypted.
//
// For any input that parses as a structured-data stream, a store made from it raises nothing; every decoded
// bitmap has the picture's resolution and lies within the texture limit, every icon within the icon format's;
// the store saves a tree that makes a store saving the same bytes again, with the same look-ups. An odd input
// length makes the store with forced bitmaps. Each picture node makes a picture on its own that reads back its
// name, extension and flag, renamed and re-flagged saves what it was given, and saved makes the same picture
// again. The store's default logo is the product's name on white. The tree, saved as an encrypted branding
// file, loads as the process-wide store with the same look-ups; the file damaged, it loads as a store all the
// same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>
#include <unistd.h>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRKeys.h"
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

// The default logo: 1280 x 32, white behind the product's name in dark letters.
void CheckLogo(TZRClientOEMHandler &AStore) {
  TBitmap *logo = AStore.Logo();
  if (!logo || logo->Width() != 1280 || logo->Height() != 32) Fail("the default logo is not 1280 x 32");
  int white = 0, dark = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const uint32_t c = static_cast<const uint32_t *>(logo->ScanLine(y))[x] & 0xFFFFFF;
      white += c == 0xFFFFFF;
      dark += (c & 0xFF) < 128;
    }
  if (white == 0 || dark == 0) Fail("the default logo has no name on white");
}

bool SamePicture(const TZRClientOEMHandler::TZRPicture &A, const TZRClientOEMHandler::TZRPicture &B) {
  const bool streams = (A.Stream() == nullptr) == (B.Stream() == nullptr) &&
                       (!A.Stream() || A.Stream()->Bytes() == B.Stream()->Bytes());
  return streams && A.Name() == B.Name() && A.Extension() == B.Extension() && A.Resolution() == B.Resolution() &&
         A.CheckResOnReplace() == B.CheckResOnReplace() && (A.Bitmap() == nullptr) == (B.Bitmap() == nullptr) &&
         (A.Icon() == nullptr) == (B.Icon() == nullptr);
}

// Each picture node of the tree as a picture of its own.
void CheckPictureNodes(TZRClientOEMHandler &AStore, IZRData &ATree) {
  const int32_t at = ATree.IndexOf("Pictures");
  if (at < 0 || ATree.GetDataType(at) != dtZRData) return;
  ZRPtr<IZRData> pictures = ATree.ReadZRData(at);
  for (int32_t i = 0; i < pictures->GetCount() && i < 8; ++i) {
    if (pictures->GetDataType(i) != dtZRData) continue;
    ZRPtr<IZRData> node = pictures->ReadZRData(i);
    using TPicture = TZRClientOEMHandler::TZRPicture;
    TPicture picture(&AStore, node), twin(&AStore, node);
    const bool flag = node->ReadBoolean("CheckResOnReplace", false);
    if (picture.Name() != node->ReadString("Name", "") || picture.Extension() != node->ReadText("Extension", "") ||
        picture.CheckResOnReplace() != flag)
      Fail("a picture does not read back its node's name, extension or flag");
    if (picture.Stream() && picture.Stream()->GetPosition() != 0) Fail("a picture's stream is not at its start");
    // Renamed and re-flagged, it saves what it was given and makes the same picture again.
    const std::string renamed = picture.Name() + "#" + std::to_string(i);
    picture.SetName(renamed);
    picture.SetCheckResOnReplace(!flag);
    if (picture.Name() != renamed || picture.CheckResOnReplace() == flag) Fail("a rename or a new flag is not read");
    ZRPtr<IZRData> saved = picture.SaveToZRData();
    if (saved->ReadString("Name", "") != renamed || saved->ReadBoolean("CheckResOnReplace", flag) == flag ||
        saved->ReadText("Extension", "") != picture.Extension())
      Fail("a picture does not save its name, flag and extension");
    TPicture again(&AStore, saved);
    if (!SamePicture(picture, again)) Fail("a saved picture makes another picture");
    // The flags of its twin: the node's flag again, nothing else changed.
    picture.AssignFlags(twin);
    if (picture.CheckResOnReplace() != flag || picture.Name() != renamed) Fail("AssignFlags");
  }
}

std::filesystem::path gDir;

// The tree as an encrypted branding file, loaded as the process-wide store (when the store was made without
// forced bitmaps, as the process-wide one is): the same look-ups. Damaged, it still loads as a store.
void CheckBrandingFile(TZRClientOEMHandler &AStore, IZRData &ATree, bool ACompare, const uint8_t *AData, size_t ASize) {
  const std::string file = (gDir / "ClientData.zre").string();
  std::filesystem::remove(file);
  ATree.SaveToEncryptedFile(file, RSAKeyPair2048());
  ZRPtr<TZRClientOEMHandler> loaded = LoadClientOEMHandler(file);
  if (!loaded || GetClientOEMHandler() != loaded) Fail("the loaded store is not the process-wide store");
  if (ACompare) CheckSameLookups(AStore, *loaded);
  if (ASize >= 4) {
    // One byte of the file changed where the input says.
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (!bytes.empty()) {
      const size_t at = (size_t(AData[0]) | size_t(AData[1]) << 8 | size_t(AData[2]) << 16) % bytes.size();
      bytes[at] = char(uint8_t(bytes[at]) ^ uint8_t(AData[3] | 1));
      std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
      ZRPtr<TZRClientOEMHandler> damaged = LoadClientOEMHandler(file);
      if (!damaged || GetClientOEMHandler() != damaged || !damaged->Logo()) Fail("a damaged file gives no store");
    }
  }
  FreeClientOEMHandler();
  std::filesystem::remove(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A limit of a modest adapter keeps each decoded picture small; no local replacement logo exists.
  VideoFeatures.MaxTextureSize = Point(1024, 1024);
  SetDataFolder("/nonexistent/korvane-branding-fuzz/Data");
  // Keys of the program's own, for the branding files it writes.
  gDir = std::filesystem::temp_directory_path() / ("korvane-branding-" + std::to_string(getpid()));
  std::filesystem::create_directories(gDir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  GenerateKeyFiles((gDir / "keys").string());
  setenv(KeyFolderVariable, (gDir / "keys").c_str(), 1);
  if (RSAKeyPair2048().IsEmpty()) Fail("no key pair");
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
    CheckLogo(*store);
    CheckPictureNodes(*store, *tree);
    CheckBrandingFile(*store, *tree, !force, AData, ASize);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "display_branding: %s\n", e.what());
    Fail("a branding tree raised");
  }
  return 0;
}
