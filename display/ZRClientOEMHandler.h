// The branding store: everything that carries the reseller's identity (company name, logos, icons, status
// pictures, colours, sounds), read at run time from one encrypted structured-data file so that one build is
// branded by replacing that file.
//
// TZRClientOEMHandler holds four named collections (texts, colours, sounds, pictures) in file order; names
// compare exactly, a name may repeat and a look-up finds the first. TZRClientOEMHandler::TZRPicture is one
// picture: its file bytes as stored and, where the format allows, a decoded bitmap (".bmp", ".jpg",
// ".jpeg") or icon (".ico"), and its resolution (".dds" too). The Direct3D device makes textures from the
// bytes; forms take texts, icons and colours.
//
// One process-wide store per deliverable (GetClientOEMHandler), made once, on first use, from
// "ClientData.zre" in the data folder; LoadClientOEMHandler replaces it. Stores are reference-counted and
// handed out as references: whoever holds a store (and so its pictures, bitmaps and streams) keeps it alive
// after a replacement.
//
// Branding files are outside input. The file is read with the 2048-bit key pair of the key folder
// (runtime/ZRKeys.h). Picture sizes are checked against the texture limit, in 64 bits, before a picture is
// decoded; a picture that does not decode is kept without its bitmap, silently. A store made from a file
// that cannot be decrypted raises; the process-wide store then logs the failure and is the empty store.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "platform/text/Graphics.h"
#include "platform/vcl/Icon.h"
#include "platform/vcl/Types.h"
#include "platform/win/Classes.h"
#include "platform/win/Interface.h"
#include "runtime/data/ZRData.h"

// The folder of branding data and replacement pictures: "Data" beside the module that holds this code (the
// codec library, or the viewer program), with a trailing separator. SetDataFolder puts another folder in its
// place (tests); an empty text restores the default.
std::string DataFolder();
void SetDataFolder(const std::string &AFolder);

// The product's name and major version, shown by the default logo.
inline constexpr const char *ZRProductName = "Korvane";
inline constexpr int32_t ZRProductMajorVersion = 1;

// A dialog's footer bar as the branding store sets it up: whether it paints its parent's background, and its
// colour (a class-library colour; system colours such as clBtnFace included). Qt footers implement it.
class TZRFooterBarControl {
public:
  virtual ~TZRFooterBarControl() = default;
  virtual void SetParentBackground(bool AValue) = 0;
  virtual void SetColor(TColor AValue) = 0;
};

class TZRClientOEMHandler : public TInterfacedObject {
public:
  class TZRPicture {
  public:
    // From one node of a branding tree ("CheckResOnReplace", "Name", "Extension", "Data").
    TZRPicture(TZRClientOEMHandler *AHandler, const ZRPtr<IZRData> &AData);
    // From a picture file; a file that cannot be read or decoded gives a picture without a stream.
    TZRPicture(TZRClientOEMHandler *AHandler, const std::string &AName, const std::string &AFileName);
    ~TZRPicture();
    TZRPicture(const TZRPicture &) = delete;
    TZRPicture &operator=(const TZRPicture &) = delete;

    TIcon *Icon() const { return FIcon.get(); }
    const std::string &Name() const { return FName; }
    // Takes the name made by the caller (nothing is allocated here, so a rename cannot fail half way).
    void SetName(std::string AValue) { FName = std::move(AValue); }
    TBitmap *Bitmap() const { return FBitmap.get(); }
    // The stored bytes; nil when they could not be read.
    TMemoryStream *Stream() const { return FStream.get(); }
    const std::string &Extension() const { return FExtension; }
    // Width and height in pixels; (0, 0) when unknown.
    TPoint Resolution() const { return FResolution; }
    // A replacement must keep the resolution.
    bool CheckResOnReplace() const { return FCheckResOnReplace; }
    void SetCheckResOnReplace(bool AValue) { FCheckResOnReplace = AValue; }

    ZRPtr<IZRData> SaveToZRData();
    void LoadFromZRData(const ZRPtr<IZRData> &AData);
    void AssignFlags(const TZRPicture &APicture) { FCheckResOnReplace = APicture.FCheckResOnReplace; }

  private:
    // Decodes the stream by the extension; a decoding error leaves no bitmap.
    void LoadPicture();
    void FreeData();

    std::unique_ptr<TIcon> FIcon;
    std::string FName;
    std::unique_ptr<TBitmap> FBitmap;
    std::unique_ptr<TMemoryStream> FStream;
    TZRClientOEMHandler *FHandler;
    std::string FExtension;
    TPoint FResolution{};
    bool FCheckResOnReplace = false;
  };

  // Reads the branding file when it exists (a missing file gives the empty store). A file that cannot be
  // decrypted or read raises the container's exception.
  TZRClientOEMHandler(const std::string &AFileName, bool AForceCreateBitmap);
  // From a tree already read; nil gives the empty store.
  TZRClientOEMHandler(const ZRPtr<IZRData> &AData, bool AForceCreateBitmap);

  // The default logo: the product's name on white, 1280 x 32.
  TBitmap *Logo() const { return FLogo.get(); }
  bool ForceCreateBitmap() const { return FForceCreateBitmap; }

  int32_t TextCount() { return FTexts->Count(); }
  int32_t ColorCount() { return FColors->Count(); }
  int32_t SoundCount() { return FSounds->Count(); }
  int32_t PictureCount() { return FPictures->Count(); }
  std::string GetTextName(int32_t AIndex) { return FTexts->GetItem(AIndex); }
  std::string GetColorName(int32_t AIndex) { return FColors->GetItem(AIndex); }
  std::string GetSoundName(int32_t AIndex) { return FSounds->GetItem(AIndex); }
  std::string GetPictureName(int32_t AIndex) { return FPictures->GetItem(AIndex); }

  // ---- Look-ups: an absent name gives nil, 0, empty or (0, 0)

  std::string GetText(const std::string &AName);
  TColor GetColor(const std::string &AName);
  TIcon *GetIcon(const std::string &AName);
  TBitmap *GetImage(const std::string &AName);
  // Nil for an index outside the pictures.
  TBitmap *GetImageByIndex(int32_t AIndex);
  TMemoryStream *GetImageStream(const std::string &AName);
  TSize GetImageStreamSize(const std::string &AName);
  TMemoryStream *GetSoundStream(const std::string &AName);
  bool GetPictureResCheck(const std::string &AName);
  // True when the collection has no entry of that name (the name is free for a new entry).
  bool TestTextNameValid(const std::string &AName) { return FTexts->IndexOf(AName) < 0; }
  bool TestColorNameValid(const std::string &AName) { return FColors->IndexOf(AName) < 0; }
  bool TestSoundNameValid(const std::string &AName) { return FSounds->IndexOf(AName) < 0; }
  bool TestPictureNameValid(const std::string &AName) { return FPictures->IndexOf(AName) < 0; }

  // ---- Editing (for a branding editor)

  void AddText(const std::string &AName, const std::string &AText);
  void AddColor(const std::string &AName, TColor AColor);
  // Nothing when the file does not exist.
  void AddSound(const std::string &AName, const std::string &AFileName);
  void AddPicture(const std::string &AName, const std::string &AFileName);
  void RemoveText(const std::string &AName);
  void RemoveColor(const std::string &AName);
  void RemoveSound(const std::string &AName);
  void RemovePicture(const std::string &AName);
  // An index outside the pictures is ignored.
  void RemovePictureByIndex(int32_t AIndex);
  // The entry of AOldName, when there is one, becomes (ANewName, the value) in place. Every edit is whole or
  // none: one that runs out of memory raises and leaves the store as it was.
  void ChangeText(const std::string &AOldName, const std::string &ANewName, const std::string &AText);
  void ChangeColor(const std::string &AOldName, const std::string &ANewName, TColor AColor);
  void ChangeSound(const std::string &AName, const std::string &AFileName);
  void ChangeSoundName(const std::string &AOldName, const std::string &ANewName);
  void ChangePictureName(const std::string &AOldName, const std::string &ANewName);
  // Replaces the picture by one made from the file, in place. With ACheckResIfNeed, a picture marked
  // CheckResOnReplace keeps its place when the new one has another resolution: a warning dialog says so.
  void ChangePicture(const std::string &AName, const std::string &AFileName, bool ACheckResIfNeed);
  void SetPictureResCheck(const std::string &AName, bool AResCheck);
  // "OldSplitter" := "Splitter", then "Footer", "Splitter" and "MainLightColor" := black.
  void ClearColors();
  // Copies the picture's bitmap into AImage when both exist.
  void AssignImage(TBitmap *AImage, const std::string &AName);
  // A footer (when given) without its parent's background, in the button-face colour; then the picture
  // "CompanyHeader32" into AImage (AssignImage).
  void SetBaseFooterAndLogo(TZRFooterBarControl *AFooter, TBitmap *AImage);

  // The branding tree of the collections, in order.
  ZRPtr<IZRData> SaveToZRData();
  // Replaces the collections by those of the tree; nothing for nil. A load that raises (memory) leaves the
  // collections as they were.
  void LoadFromZRData(const ZRPtr<IZRData> &AData);

protected:
  ~TZRClientOEMHandler() override;

private:
  void CreateCollections();
  void CreateDefaultLogo();
  TZRPicture *FindPicture(const std::string &AName);

  std::unique_ptr<TBitmap> FLogo;
  ZRPtr<TZRList<std::string, std::string>> FTexts;
  ZRPtr<TZRObjectList<std::string, TMemoryStream *>> FSounds;
  ZRPtr<TZRList<std::string, TColor>> FColors;
  ZRPtr<TZRObjectList<std::string, TZRPicture *>> FPictures;
  bool FForceCreateBitmap = false;
};

// The largest width and height of a picture from outside (branding files, image providers): the adapter's
// texture limit once the video features are known, else the software device's.
int32_t MaxPictureSide();

// The process-wide store, made on first use (once, whichever thread comes first) from DataFolder() +
// "ClientData.zre".
ZRPtr<TZRClientOEMHandler> GetClientOEMHandler();
// Replaces the process-wide store by one made from AFileName and returns it. Holders of the previous store
// keep it. A file that cannot be read is logged and gives the empty store.
ZRPtr<TZRClientOEMHandler> LoadClientOEMHandler(const std::string &AFileName);
// Lets go of the process-wide store (the unit's finalisation); the next use makes it again.
void FreeClientOEMHandler();
