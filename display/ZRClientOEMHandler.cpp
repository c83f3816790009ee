// The branding store: its collections, pictures, the branding tree and the process-wide store.
#include "display/ZRClientOEMHandler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "display/ZRDisplayUtils.h"
#include "display/ZRListRelease.h"
#include "display/ZRVideoFeatures.h"
#include "platform/wic/WICImage.h"
#include "platform/vcl/Dialogs.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

const char *const kCompanyLogoName = "companylogo";
const char *const kCompanyLogoFile = "Display/CompanyLogo.jpg";
const char *const kDefaultStoreFile = "ClientData.zre";
// The colour ClearColors resets to.
constexpr TColor kResetColor = 0;

std::string LowerAscii(std::string AText) {
  for (char &c : AText) c = char(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

bool FileExists(const std::string &AFileName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(AFileName, ec);
}

// The file's bytes in a new stream; nil when it cannot be read. Running out of memory is no unreadable file:
// it raises, so that the edit or load that wanted the file changes nothing.
std::unique_ptr<TMemoryStream> ReadFileStream(const std::string &AFileName) {
  auto stream = std::make_unique<TMemoryStream>();
  try {
    stream->LoadFromFile(AFileName);
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &) {
    return nullptr;
  }
  return stream;
}

bool SizeAllowed(uint64_t AWidth, uint64_t AHeight) {
  const uint64_t side = uint64_t(MaxPictureSide());
  return AWidth > 0 && AHeight > 0 && AWidth <= side && AHeight <= side;
}

// A 32-bit bitmap of a BMP, JPEG or DDS picture of the expected kind. The size in the picture's header is
// checked before the picture is decoded; nil for anything that does not decode.
std::unique_ptr<TBitmap> DecodeBitmap(const std::vector<uint8_t> &ABytes, D3DXIMAGE_FILEFORMAT AKind) {
  WIC::TImage image;
  if (WIC::DecodeImage(ABytes.data(), ABytes.size(), true, image) != D3D_OK || image.FileType != AKind ||
      !SizeAllowed(image.Width, image.Height))
    return nullptr;
  if (WIC::DecodeImage(ABytes.data(), ABytes.size(), false, image) != D3D_OK ||
      image.Pixels.size() != size_t(image.Width) * size_t(image.Height))
    return nullptr;
  auto bitmap = std::make_unique<TBitmap>(int(image.Width), int(image.Height), pf32bit);
  for (int y = 0; y < bitmap->Height(); ++y)
    std::copy_n(image.Pixels.data() + size_t(y) * image.Width, image.Width,
                static_cast<uint32_t *>(bitmap->ScanLine(y)));
  return bitmap;
}

// A texture-sized picture of the DDS header; false when the header does not describe one.
bool DdsResolution(const std::vector<uint8_t> &ABytes, TPoint &AResolution) {
  D3DXIMAGE_INFO info{};
  if (FAILED(D3DXGetImageInfoFromFileInMemory(ABytes.data(), UINT(ABytes.size()), &info)) ||
      info.ImageFileFormat != D3DXIFF_DDS)
    return false;
  AResolution = Point(int32_t(info.Width), int32_t(info.Height));
  return true;
}

// The item of that name when it has the type; -1 otherwise.
int32_t IndexOfType(IZRData &AData, std::string_view AName, TZRDataType AType) {
  const int32_t i = AData.IndexOf(AName);
  return i >= 0 && AData.GetDataType(i) == AType ? i : -1;
}

} // namespace

namespace {
std::mutex gDataFolderLock;
std::string gDataFolder;
} // namespace

void SetDataFolder(const std::string &AFolder) {
  std::lock_guard<std::mutex> g(gDataFolderLock);
  gDataFolder = AFolder.empty() || AFolder.back() == '/' ? AFolder : AFolder + "/";
}

std::string DataFolder() {
  {
    std::lock_guard<std::mutex> g(gDataFolderLock);
    if (!gDataFolder.empty()) return gDataFolder;
  }
  // The module that holds this code: the codec library in the library, the program in the viewer (which links
  // these units itself). Each deliverable reads its own Data folder.
  const std::string module = FindModuleFileName();
  std::error_code ec;
  const std::filesystem::path folder =
      module.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(module).parent_path();
  return (folder / "Data").string() + "/";
}

int32_t MaxPictureSide() {
  const TPoint limit = VideoFeatures.MaxTextureSize;
  const int32_t side = std::min(limit.x, limit.y);
  return side > 0 ? side : int32_t(WIC::kMaxImageSide);
}

// ---- Pictures ------------------------------------------------------------------------------------------------

TZRClientOEMHandler::TZRPicture::TZRPicture(TZRClientOEMHandler *AHandler, const ZRPtr<IZRData> &AData)
    : FHandler(AHandler) {
  LoadFromZRData(AData);
}

TZRClientOEMHandler::TZRPicture::TZRPicture(TZRClientOEMHandler *AHandler, const std::string &AName,
                                            const std::string &AFileName)
    : FName(AName), FHandler(AHandler), FExtension(std::filesystem::path(AFileName).extension().string()) {
  FStream = ReadFileStream(AFileName);
  LoadPicture();
}

TZRClientOEMHandler::TZRPicture::~TZRPicture() = default;

void TZRClientOEMHandler::TZRPicture::FreeData() {
  FIcon.reset();
  FBitmap.reset();
  FStream.reset();
  FResolution = TPoint{};
}

void TZRClientOEMHandler::TZRPicture::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  FreeData();
  if (!AData) return;
  FCheckResOnReplace = AData->ReadBoolean("CheckResOnReplace", false);
  FName = AData->ReadString("Name", "");
  FExtension = AData->ReadText("Extension", "");
  // A picture whose data cannot be read stays in the store, without data.
  try {
    // A company logo of the installation replaces the branded one.
    const std::string localLogo = DataFolder() + kCompanyLogoFile;
    if (LowerAscii(FName) == kCompanyLogoName && FileExists(localLogo))
      if ((FStream = ReadFileStream(localLogo))) FExtension = ".jpg";
    if (!FStream) {
      FStream = std::make_unique<TMemoryStream>();
      const TBytes bytes = AData->ReadRawData("Data");
      if (!bytes.empty()) FStream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
    LoadPicture();
  } catch (const std::bad_alloc &) {
    FreeData();
    throw;
  } catch (const EOutOfMemory &) {
    // A bitmap that cannot be had is memory running out, not data that cannot be read: the load fails whole.
    FreeData();
    throw;
  } catch (const std::exception &) {
    FreeData();
  }
}

void TZRClientOEMHandler::TZRPicture::LoadPicture() {
  if (!FStream) return;
  const std::string ext = LowerAscii(FExtension);
  const std::vector<uint8_t> &bytes = FStream->Bytes();
  const bool force = FHandler && FHandler->ForceCreateBitmap();
  if (ext == ".bmp" || ext == ".jpg" || ext == ".jpeg") {
    FBitmap = DecodeBitmap(bytes, ext == ".bmp" ? D3DXIFF_BMP : D3DXIFF_JPG);
    if (FBitmap) FResolution = Point(FBitmap->Width(), FBitmap->Height());
  } else if (ext == ".ico") {
    auto icon = std::make_unique<TIcon>();
    try {
      icon->LoadFromBytes(bytes.data(), bytes.size());
    } catch (const EInvalidGraphic &) {
      icon.reset();
    }
    if (icon) {
      FResolution = Point(icon->Width(), icon->Height());
      if (force) {
        FBitmap = std::make_unique<TBitmap>(icon->Width(), icon->Height(), pf32bit);
        icon->Draw(*FBitmap, 0, 0);
      }
      FIcon = std::move(icon);
    }
  } else if (ext == ".dds") {
    if (force) {
      FBitmap = DecodeBitmap(bytes, D3DXIFF_DDS);
      if (FBitmap) FResolution = Point(FBitmap->Width(), FBitmap->Height());
    } else {
      DdsResolution(bytes, FResolution);
    }
  }
  FStream->SetPosition(0);
}

ZRPtr<IZRData> TZRClientOEMHandler::TZRPicture::SaveToZRData() {
  ZRPtr<IZRData> node = NewZRData();
  node->WriteBoolean("CheckResOnReplace", FCheckResOnReplace);
  node->WriteString("Name", FName);
  node->WriteText("Extension", FExtension);
  const TBytes bytes = FStream ? FStream->Bytes() : TBytes();
  node->WriteRawData("Data", bytes);
  if (FStream) FStream->SetPosition(0);
  return node;
}

// ---- The store -----------------------------------------------------------------------------------------------

TZRClientOEMHandler::TZRClientOEMHandler(const std::string &AFileName, bool AForceCreateBitmap)
    : FForceCreateBitmap(AForceCreateBitmap) {
  CreateCollections();
  if (FileExists(AFileName)) LoadFromZRData(NewZRDataFromEncryptedFile(AFileName, RSAKeyPair2048()));
  CreateDefaultLogo();
}

TZRClientOEMHandler::TZRClientOEMHandler(const ZRPtr<IZRData> &AData, bool AForceCreateBitmap)
    : FForceCreateBitmap(AForceCreateBitmap) {
  CreateCollections();
  LoadFromZRData(AData);
  CreateDefaultLogo();
}

TZRClientOEMHandler::~TZRClientOEMHandler() {
  ReleaseListQuietly(FTexts);
  ReleaseListQuietly(FColors);
  ReleaseListQuietly(FSounds);
  ReleaseListQuietly(FPictures);
}

void TZRClientOEMHandler::CreateCollections() {
  FTexts = new TZRList<std::string, std::string>();
  FSounds = new TZRObjectList<std::string, TMemoryStream *>(otOwner);
  FColors = new TZRList<std::string, TColor>();
  FPictures = new TZRObjectList<std::string, TZRPicture *>(otOwner);
}

void TZRClientOEMHandler::CreateDefaultLogo() {
  const std::string text = " " + std::string(ZRProductName) + " " + std::to_string(ZRProductMajorVersion);
  FLogo = CreateTextBitmap(text, clWhite, 0xFF000000, 0xFF000000, 0xFF0000FF, 0, 0, POINT{1280, 32}, 18,
                           Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentFar);
}

TZRClientOEMHandler::TZRPicture *TZRClientOEMHandler::FindPicture(const std::string &AName) {
  TZRPicture *picture = nullptr;
  return FPictures->TryGetObject(AName, picture) ? picture : nullptr;
}

// ---- Look-ups

std::string TZRClientOEMHandler::GetText(const std::string &AName) {
  std::string text;
  return FTexts->TryGetObject(AName, text) ? text : std::string();
}

TColor TZRClientOEMHandler::GetColor(const std::string &AName) {
  TColor color = 0;
  return FColors->TryGetObject(AName, color) ? color : 0;
}

TIcon *TZRClientOEMHandler::GetIcon(const std::string &AName) {
  TZRPicture *p = FindPicture(AName);
  return p ? p->Icon() : nullptr;
}

TBitmap *TZRClientOEMHandler::GetImage(const std::string &AName) {
  TZRPicture *p = FindPicture(AName);
  return p ? p->Bitmap() : nullptr;
}

TBitmap *TZRClientOEMHandler::GetImageByIndex(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= FPictures->Count()) return nullptr;
  TZRPicture *p = FPictures->GetObject(AIndex);
  return p ? p->Bitmap() : nullptr;
}

TMemoryStream *TZRClientOEMHandler::GetImageStream(const std::string &AName) {
  TZRPicture *p = FindPicture(AName);
  return p ? p->Stream() : nullptr;
}

TSize TZRClientOEMHandler::GetImageStreamSize(const std::string &AName) {
  TZRPicture *p = FindPicture(AName);
  if (!p) return TSize{};
  return TSize{p->Resolution().x, p->Resolution().y};
}

TMemoryStream *TZRClientOEMHandler::GetSoundStream(const std::string &AName) {
  TMemoryStream *stream = nullptr;
  return FSounds->TryGetObject(AName, stream) ? stream : nullptr;
}

bool TZRClientOEMHandler::GetPictureResCheck(const std::string &AName) {
  TZRPicture *p = FindPicture(AName);
  return p && p->CheckResOnReplace();
}

// ---- Editing

void TZRClientOEMHandler::AddText(const std::string &AName, const std::string &AText) { FTexts->AddObject(AName, AText); }

void TZRClientOEMHandler::AddColor(const std::string &AName, TColor AColor) { FColors->AddObject(AName, AColor); }

void TZRClientOEMHandler::AddSound(const std::string &AName, const std::string &AFileName) {
  if (!FileExists(AFileName)) return;
  // The list owns the stream once it holds it; a list that cannot take it leaves it to be freed here.
  if (std::unique_ptr<TMemoryStream> stream = ReadFileStream(AFileName)) {
    FSounds->AddObject(AName, stream.get());
    stream.release();
  }
}

void TZRClientOEMHandler::AddPicture(const std::string &AName, const std::string &AFileName) {
  auto picture = std::make_unique<TZRPicture>(this, AName, AFileName);
  FPictures->AddObject(AName, picture.get());
  picture.release();
}

namespace {
template <class L> void RemoveByName(L &AList, const std::string &AName) {
  const int32_t i = AList.IndexOf(AName);
  if (i >= 0) AList.Delete(i);
}
} // namespace

void TZRClientOEMHandler::RemoveText(const std::string &AName) { RemoveByName(*FTexts, AName); }
void TZRClientOEMHandler::RemoveColor(const std::string &AName) { RemoveByName(*FColors, AName); }
void TZRClientOEMHandler::RemoveSound(const std::string &AName) { RemoveByName(*FSounds, AName); }
void TZRClientOEMHandler::RemovePicture(const std::string &AName) { RemoveByName(*FPictures, AName); }

void TZRClientOEMHandler::RemovePictureByIndex(int32_t AIndex) {
  if (AIndex >= 0 && AIndex < FPictures->Count()) FPictures->Delete(AIndex);
}

void TZRClientOEMHandler::ChangeText(const std::string &AOldName, const std::string &ANewName,
                                     const std::string &AText) {
  const int32_t i = FTexts->IndexOf(AOldName);
  if (i < 0) return;
  // Both are made before either is stored, and stored by exchange: the entry changes whole or not at all.
  std::string name = ANewName, text = AText;
  TZRArray<TZRListItem<std::string, std::string>> entries = FTexts->List();
  std::swap(entries[i].FItem, name);
  std::swap(entries[i].FObject, text);
}

void TZRClientOEMHandler::ChangeColor(const std::string &AOldName, const std::string &ANewName, TColor AColor) {
  const int32_t i = FColors->IndexOf(AOldName);
  if (i < 0) return;
  FColors->SetItem(i, ANewName);
  FColors->SetObject(i, AColor);
}

void TZRClientOEMHandler::ChangeSound(const std::string &AName, const std::string &AFileName) {
  const int32_t i = FSounds->IndexOf(AName);
  if (i < 0 || !FileExists(AFileName)) return;
  if (std::unique_ptr<TMemoryStream> stream = ReadFileStream(AFileName)) {
    FSounds->SetObject(i, stream.get()); // frees the old stream; allocates nothing
    stream.release();
  }
}

void TZRClientOEMHandler::ChangeSoundName(const std::string &AOldName, const std::string &ANewName) {
  const int32_t i = FSounds->IndexOf(AOldName);
  if (i >= 0) FSounds->SetItem(i, ANewName);
}

void TZRClientOEMHandler::ChangePictureName(const std::string &AOldName, const std::string &ANewName) {
  const int32_t i = FPictures->IndexOf(AOldName);
  if (i < 0) return;
  std::string name = ANewName;
  FPictures->SetItem(i, ANewName);
  FPictures->GetObject(i)->SetName(std::move(name));
}

void TZRClientOEMHandler::ChangePicture(const std::string &AName, const std::string &AFileName,
                                        bool ACheckResIfNeed) {
  const int32_t i = FPictures->IndexOf(AName);
  if (i < 0) return;
  TZRPicture *old = FPictures->GetObject(i);
  auto picture = std::make_unique<TZRPicture>(this, AName, AFileName);
  if (ACheckResIfNeed && old->CheckResOnReplace() && !(picture->Resolution() == old->Resolution())) {
    MessageDlg(Format("Replace denied! You must set the same resolution image. (%dx%d)", old->Resolution().x,
                      old->Resolution().y),
               mtWarning, MsgDlgButton(mbOK));
    return;
  }
  // A file that cannot be read replaces nothing: the stored picture would be lost for one without data.
  if (!picture->Stream()) return;
  picture->AssignFlags(*old);
  // In place under the same name: the old picture is freed as the new one takes its entry, with nothing left
  // to allocate.
  FPictures->SetObject(i, picture.get());
  picture.release();
}

void TZRClientOEMHandler::SetPictureResCheck(const std::string &AName, bool AResCheck) {
  if (TZRPicture *p = FindPicture(AName)) p->SetCheckResOnReplace(AResCheck);
}

void TZRClientOEMHandler::ClearColors() {
  AddColor("OldSplitter", GetColor("Splitter"));
  for (const char *name : {"Footer", "Splitter", "MainLightColor"}) {
    const int32_t i = FColors->IndexOf(name);
    if (i >= 0) FColors->SetObject(i, kResetColor);
  }
}

void TZRClientOEMHandler::AssignImage(TBitmap *AImage, const std::string &AName) {
  TBitmap *bitmap = AImage ? GetImage(AName) : nullptr;
  if (bitmap) AImage->Assign(*bitmap);
}

void TZRClientOEMHandler::SetBaseFooterAndLogo(TZRFooterBarControl *AFooter, TBitmap *AImage) {
  if (AFooter) {
    AFooter->SetParentBackground(false);
    AFooter->SetColor(clBtnFace);
  }
  AssignImage(AImage, "CompanyHeader32");
}

// ---- The branding tree

ZRPtr<IZRData> TZRClientOEMHandler::SaveToZRData() {
  ZRPtr<IZRData> root = NewZRData();
  // Names may repeat, so every entry is appended rather than written by name.
  TZRData *texts = TZRData::FromInterface(root->WriteZRData("Texts").Get());
  for (int32_t i = 0; i < FTexts->Count(); ++i) texts->AppendItem(FTexts->GetItem(i)).SetText(FTexts->GetObject(i));
  TZRData *colors = TZRData::FromInterface(root->WriteZRData("Colors").Get());
  for (int32_t i = 0; i < FColors->Count(); ++i)
    colors->AppendItem(FColors->GetItem(i)).SetInteger(FColors->GetObject(i));
  ZRPtr<IZRData> pictures = root->WriteZRData("Pictures");
  for (int32_t i = 0; i < FPictures->Count(); ++i) pictures->AddZRData(FPictures->GetObject(i)->SaveToZRData());
  ZRPtr<IZRData> sounds = root->WriteZRData("Sounds");
  for (int32_t i = 0; i < FSounds->Count(); ++i) {
    ZRPtr<IZRData> node = sounds->AddZRData();
    node->WriteString("Name", FSounds->GetItem(i));
    node->WriteRawData("Data", FSounds->GetObject(i)->Bytes());
  }
  return root;
}

void TZRClientOEMHandler::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  // The tree is read into collections of its own, taken over once it is read whole: a load that runs out of
  // memory half way leaves the store as it was.
  ZRPtr<TZRList<std::string, std::string>> texts = new TZRList<std::string, std::string>();
  ZRPtr<TZRList<std::string, TColor>> colors = new TZRList<std::string, TColor>();
  ZRPtr<TZRObjectList<std::string, TMemoryStream *>> sounds = new TZRObjectList<std::string, TMemoryStream *>(otOwner);
  ZRPtr<TZRObjectList<std::string, TZRPicture *>> pictures = new TZRObjectList<std::string, TZRPicture *>(otOwner);
  if (int32_t at = IndexOfType(*AData, "Texts", dtZRData); at >= 0) {
    ZRPtr<IZRData> node = AData->ReadZRData(at);
    for (int32_t i = 0; i < node->GetCount(); ++i) {
      const TZRDataType type = node->GetDataType(i);
      texts->AddObject(node->GetName(i), type == dtText || type == dtString ? node->ReadText(i) : std::string());
    }
  }
  if (int32_t at = IndexOfType(*AData, "Colors", dtZRData); at >= 0) {
    ZRPtr<IZRData> node = AData->ReadZRData(at);
    for (int32_t i = 0; i < node->GetCount(); ++i)
      colors->AddObject(node->GetName(i), node->GetDataType(i) == dtInteger ? node->ReadInteger(i) : 0);
  }
  if (int32_t at = IndexOfType(*AData, "Pictures", dtZRData); at >= 0) {
    ZRPtr<IZRData> node = AData->ReadZRData(at);
    for (int32_t i = 0; i < node->GetCount(); ++i) {
      if (node->GetDataType(i) != dtZRData) continue;
      auto picture = std::make_unique<TZRPicture>(this, node->ReadZRData(i));
      const std::string name = picture->Name();
      pictures->AddObject(name, picture.get());
      picture.release();
    }
  }
  if (int32_t at = IndexOfType(*AData, "Sounds", dtZRData); at >= 0) {
    ZRPtr<IZRData> node = AData->ReadZRData(at);
    for (int32_t i = 0; i < node->GetCount(); ++i) {
      if (node->GetDataType(i) != dtZRData) continue;
      ZRPtr<IZRData> sound = node->ReadZRData(i);
      // A sound without readable data is skipped.
      const int32_t data = IndexOfType(*sound, "Data", dtRawData);
      if (data < 0) continue;
      auto stream = std::make_unique<TMemoryStream>();
      const TBytes bytes = sound->ReadRawData(data);
      if (!bytes.empty()) stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
      stream->SetPosition(0);
      sounds->AddObject(sound->ReadString("Name", ""), stream.get());
      stream.release();
    }
  }
  FTexts.Swap(texts);
  FColors.Swap(colors);
  FSounds.Swap(sounds);
  FPictures.Swap(pictures);
  // The store is loaded; what it held goes without a chance to fail.
  ReleaseListQuietly(texts);
  ReleaseListQuietly(colors);
  ReleaseListQuietly(sounds);
  ReleaseListQuietly(pictures);
}

// ---- The process-wide store ------------------------------------------------------------------------------------

namespace {

std::mutex gStoreLock;
// Never destroyed at exit: the store's bitmaps need the font and GDI services, which may be gone by then.
ZRPtr<TZRClientOEMHandler> &Store() {
  static auto *store = new ZRPtr<TZRClientOEMHandler>();
  return *store;
}

// The store of a branding file; one that cannot be read is logged and gives the empty store, so that a
// damaged or foreign file never stops the program.
ZRPtr<TZRClientOEMHandler> MakeStore(const std::string &AFileName) {
  try {
    return ZRPtr<TZRClientOEMHandler>(new TZRClientOEMHandler(AFileName, false));
  } catch (const std::exception &e) {
    DebugWrite("Branding file \"" + AFileName + "\" cannot be read (" + e.what() + "); the empty branding store is used");
  }
  return ZRPtr<TZRClientOEMHandler>(new TZRClientOEMHandler(ZRPtr<IZRData>(), false));
}

} // namespace

ZRPtr<TZRClientOEMHandler> GetClientOEMHandler() {
  std::lock_guard<std::mutex> g(gStoreLock);
  ZRPtr<TZRClientOEMHandler> &store = Store();
  if (!store) store = MakeStore(DataFolder() + kDefaultStoreFile);
  return store;
}

ZRPtr<TZRClientOEMHandler> LoadClientOEMHandler(const std::string &AFileName) {
  ZRPtr<TZRClientOEMHandler> made = MakeStore(AFileName);
  ZRPtr<TZRClientOEMHandler> previous;
  {
    std::lock_guard<std::mutex> g(gStoreLock);
    previous = std::exchange(Store(), made);
  }
  // The previous store goes (unless someone still holds it) outside the lock.
  previous = nullptr;
  return made;
}

void FreeClientOEMHandler() {
  ZRPtr<TZRClientOEMHandler> previous;
  std::lock_guard<std::mutex> g(gStoreLock);
  previous = std::exchange(Store(), ZRPtr<TZRClientOEMHandler>());
}
