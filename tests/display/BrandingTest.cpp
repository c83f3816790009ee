// The branding store: files written by zrdtool read back whole, missing and undecryptable files, the
// process-wide store (made once, replaced while held), untrusted picture sizes and the editing operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "BrandingTestUtil.h"
#include "display/ZRClientOEMHandler.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRSysUtils.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace branding_test {
using namespace BrandingTest;
using namespace DisplayTest;

namespace {

// Writes encrypted branding files or builds trees in memory, loads them into TZRClientOEMHandler
// stores and compares what the stores return with what went in. Each test gets a fresh temporary
// folder whose Data subfolder serves as the data folder, so a store made on first use finds only
// what that test put there. LoadClientOEMHandler makes its result the process-wide store that
// GetClientOEMHandler returns, while tests that need the raw constructor, its exceptions or its
// forced-bitmap flag create the store directly. The data folder, the video limits and the
// process-wide store outlive a test, so the fixture resets them around each one.
class BrandingStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Called for its side effect: it must name the key folder before anything reads a key, also in
    // tests that never build a file.
    KeyDir();
    FDir = MakeTempFolder();
    SetDataFolder(FDir + "/Data");
    std::filesystem::create_directories(FDir + "/Data");
    // One test lowers the texture limit, which decides whether pictures are decoded, so the
    // defaults are restored both before and after each test.
    VideoFeatures = TZRVideoFeatures{};
  }
  void TearDown() override {
    // Without this the next test would get this test's store from GetClientOEMHandler instead of
    // one made from its own data folder.
    FreeClientOEMHandler();
    SetDataFolder("");
    VideoFeatures = TZRVideoFeatures{};
  }
  std::string Path(const std::string &AName) const { return FDir + "/" + AName; }
  std::string FDir;
};

// ARGB: opaque, red 0x33, green 0x66, blue 0x99. The three channels differ, so a swap of channels
// would show in a comparison.
const uint32_t kLogoColor = 0xFF336699;

// A branding tree with every kind of entry; names repeat where the file format allows it.
Json FullTree() {
  // Rows from the top: opaque blue and half-transparent red, then fully transparent and opaque
  // white. The forced store's blending is checked against the first three pixels.
  const std::vector<uint8_t> ico = MakeIco({Icon32(2, 2, {0xFF0000FF, 0x80FF0000, 0x00000000, 0xFFFFFFFF})});
  // The order of the entries matters, because tests address them by position: pictures 0, 1 and 2
  // are CompanyLogo, QVMPanelLogo and CompanyIcon, text 1 is the first Motto and colour 0 is
  // ViewerBackground. CompanyLogo alone is marked for the size check on replacement.
  return Json::array(
      {Item("Texts", "ZRData",
            Json::array({Item("CompanyName", "Text", "Acme \xC3\x9C" "berwachung"), Item("Motto", "Text", "first"),
                         Item("Motto", "Text", "second")})),
       Item("Colors", "ZRData",
            Json::array({Item("ViewerBackground", "Integer", 0x123456), Item("Splitter", "Integer", 0xABCDEF),
                         Item("Footer", "Integer", 7)})),
       Item("Pictures", "ZRData",
            Json::array({Picture("CompanyLogo", ".bmp", MakeBmp(3, 2, kLogoColor), true),
                         Picture("QVMPanelLogo", ".JPG", MakeJpeg(16, 8, 200, 40, 10)),
                         Picture("CompanyIcon", ".ico", ico), Picture("people", ".dds", MakeDds(5, 7, 0x80102030)),
                         Picture("Trash", ".png", {1, 2, 3}), Picture("Broken", ".bmp", {'B', 'M', 0, 0, 0})})),
       Item("Sounds", "ZRData",
            Json::array({Item("", "ZRData", Json::array({Item("Name", "String", "Alarm"),
                                                        Item("Data", "RawData", "52494646")})),
                         // no data: skipped
                         Item("", "ZRData", Json::array({Item("Name", "String", "Silent")}))}))});
}

TEST_F(BrandingStoreTest, AFileWrittenByZrdtoolReadsBackWhole) {
  BuildBrandingFile(FullTree(), Path("KorvaneCodecData.zre"));
  ZRPtr<TZRClientOEMHandler> store = LoadClientOEMHandler(Path("KorvaneCodecData.zre"));
  ASSERT_TRUE(store);
  // Compares pointers: loading a file also installs the result as the process-wide store.
  EXPECT_EQ(GetClientOEMHandler(), store);

  // The literal is in two parts because a hex escape takes in every hex digit after it, so the b
  // and e of the next word would otherwise join \x9C. The bytes C3 9C are one UTF-8 letter.
  EXPECT_EQ(store->GetText("CompanyName"), "Acme \xC3\x9C" "berwachung");
  EXPECT_EQ(store->GetText("Motto"), "first") << "a look-up finds the first of a repeated name";
  EXPECT_EQ(store->TextCount(), 3);
  EXPECT_EQ(store->GetText("companyname"), "") << "names compare exactly";
  EXPECT_EQ(store->GetColor("ViewerBackground"), 0x123456);
  // The answer is true for a name that is still free: Footer is already in the tree and gives
  // false, Header is not and gives true.
  EXPECT_FALSE(store->TestColorNameValid("Footer"));
  EXPECT_TRUE(store->TestColorNameValid("Header"));

  // BMP: decoded, the stored bytes kept and rewound.
  ASSERT_NE(store->GetImage("CompanyLogo"), nullptr);
  EXPECT_EQ(FirstPixel(*store->GetImage("CompanyLogo")), kLogoColor);
  EXPECT_EQ(store->GetImageStreamSize("CompanyLogo"), (TSize{3, 2}));
  EXPECT_TRUE(store->GetPictureResCheck("CompanyLogo"));
  EXPECT_EQ(store->GetImageStream("CompanyLogo")->Bytes(), MakeBmp(3, 2, kLogoColor));
  EXPECT_EQ(store->GetImageStream("CompanyLogo")->GetPosition(), 0);
  // JPEG (the extension in any case): decoded near its colour.
  TBitmap *jpeg = store->GetImage("QVMPanelLogo");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(store->GetImageStreamSize("QVMPanelLogo"), (TSize{16, 8}));
  const uint32_t px = FirstPixel(*jpeg);
  // JPEG is lossy, so each channel may be off by 3: red passes from 197 to 203. The shifts take
  // red, green and blue out of the ARGB value.
  EXPECT_NEAR(int((px >> 16) & 0xFF), 200, 3);
  EXPECT_NEAR(int((px >> 8) & 0xFF), 40, 3);
  EXPECT_NEAR(int(px & 0xFF), 10, 3);
  // Icon: an icon, no bitmap (stores are made without forced bitmaps).
  ASSERT_NE(store->GetIcon("CompanyIcon"), nullptr);
  EXPECT_EQ(store->GetImage("CompanyIcon"), nullptr);
  // The size is known although there is no bitmap. The icon's info header holds a height of 4,
  // colour rows plus mask, so a result of 2 shows that the doubling is not passed on.
  EXPECT_EQ(store->GetImageStreamSize("CompanyIcon"), (TSize{2, 2}));
  // DDS: only its size; PNG: kept, not decoded; a broken BMP: kept without a bitmap.
  EXPECT_EQ(store->GetImage("people"), nullptr);
  EXPECT_EQ(store->GetImageStreamSize("people"), (TSize{5, 7}));
  EXPECT_EQ(store->GetImageStreamSize("Trash"), (TSize{0, 0}));
  EXPECT_EQ(store->GetImageStream("Trash")->Bytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(store->GetImage("Broken"), nullptr);
  EXPECT_NE(store->GetImageStream("Broken"), nullptr);
  // The index and the name lead to the same object. The tree has six pictures, so 5 is the last
  // valid index, and 6 and -1 are the nearest ones outside.
  EXPECT_EQ(store->GetImageByIndex(0), store->GetImage("CompanyLogo"));
  EXPECT_EQ(store->GetImageByIndex(6), nullptr);
  EXPECT_EQ(store->GetImageByIndex(-1), nullptr);

  EXPECT_EQ(store->SoundCount(), 1);
  // The file holds the data as the hex text 52494646, which is the four bytes R, I, F, F.
  EXPECT_EQ(store->GetSoundStream("Alarm")->Bytes(), (std::vector<uint8_t>{'R', 'I', 'F', 'F'}));
  EXPECT_EQ(store->GetSoundStream("Silent"), nullptr);

  // Saved again, the tree is the file's tree but for the sound without data.
  const TZRCrypKey key = LoadRSAKeyPair(KeyDir() + "/" + RSAKeyPair2048FileName);
  ZRPtr<IZRData> file = NewZRDataFromEncryptedFile(Path("KorvaneCodecData.zre"), key);
  // Index 1 is the sound named Silent, which the store skipped on loading. It has to go from the
  // file's tree before the two can match.
  file->ReadZRData("Sounds")->Delete(1);
  // Comparing the serialised bytes covers names, types, values and order at once, including both
  // Motto entries and the pictures that were not decoded.
  EXPECT_EQ(store->SaveToZRData()->SaveToBytes(), file->SaveToBytes());

  // A forced store makes bitmaps of icons and DDS pictures too.
  ZRPtr<TZRClientOEMHandler> forced = new TZRClientOEMHandler(Path("KorvaneCodecData.zre"), true);
  TBitmap *icon = forced->GetImage("CompanyIcon");
  ASSERT_NE(icon, nullptr);
  // Stops here on a wrong width, because the lines below read two pixels from the row.
  ASSERT_EQ(icon->Width(), 2);
  // Over a black bitmap: opaque blue stays, half red is blended, transparent leaves black.
  auto *top = static_cast<const uint32_t *>(icon->ScanLine(0));
  EXPECT_EQ(top[0] & 0xFFFFFF, 0x0000FFu);
  // Alpha 0x80 is 128 of 255, so red 255 over black gives 255 * 128 / 255 = 128, or 0x80. The mask
  // leaves the alpha byte out of the comparison.
  EXPECT_EQ(top[1] & 0xFFFFFF, 0x800000u);
  EXPECT_EQ(static_cast<const uint32_t *>(icon->ScanLine(1))[0] & 0xFFFFFF, 0u);
  ASSERT_NE(forced->GetImage("people"), nullptr);
  // Unlike the icon, the DDS picture is not blended: its pixel comes back with its alpha of 0x80
  // intact.
  EXPECT_EQ(FirstPixel(*forced->GetImage("people")), 0x80102030u);
}

TEST_F(BrandingStoreTest, MissingFileGivesTheEmptyStoreWithTheDefaultLogo) {
  TDebugLog log;
  ZRPtr<TZRClientOEMHandler> store = GetClientOEMHandler();
  ASSERT_TRUE(store);
  // Counts cannot cancel each other out, so a sum of 0 means that all four lists are empty.
  EXPECT_EQ(store->TextCount() + store->ColorCount() + store->SoundCount() + store->PictureCount(), 0);
  EXPECT_EQ(store->GetText("CompanyName"), "");
  EXPECT_EQ(store->GetImageStream("CompanyLogo"), nullptr);
  EXPECT_EQ(store->GetImageStreamSize("CompanyLogo"), (TSize{0, 0}));
  ASSERT_NE(store->Logo(), nullptr);
  EXPECT_EQ(store->Logo()->Width(), 1280);
  EXPECT_EQ(store->Logo()->Height(), 32);
  // White background, black text near the bottom left.
  EXPECT_EQ(FirstPixel(*store->Logo()) & 0xFFFFFF, 0xFFFFFFu);
  // Counts dark pixels in the left 200 of the 1280 columns. The lowest byte is enough to tell
  // black text from a white background.
  int dark = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 200; ++x) dark += (static_cast<const uint32_t *>(store->Logo()->ScanLine(y))[x] & 0xFF) < 128;
  EXPECT_GT(dark, 20);
  // The letters stand on a line near the bottom (their tops below the upper third), as tall as capitals of an
  // 18-pixel font.
  int top = 32, bottom = -1;
  // Both start outside the picture, so if no dark pixel is found bottom stays at -1 and the checks
  // below fail.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 200; ++x)
      if ((static_cast<const uint32_t *>(store->Logo()->ScanLine(y))[x] & 0xFF) < 128) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_GE(top, 10);
  EXPECT_GE(bottom, 24);
  EXPECT_GE(bottom - top + 1, 12) << "letters of an 18-pixel font";
  // A missing file is a normal case and leaves no log line, unlike a file that is there but cannot
  // be decrypted.
  EXPECT_TRUE(log.Matching("Branding").empty());
}

TEST_F(BrandingStoreTest, TheDefaultStoreIsClientDataInTheDataFolder) {
  BuildBrandingFile(Json::array({Item("Texts", "ZRData", Json::array({Item("CompanyName", "Text", "Default")}))}),
                    Path("Data/ClientData.zre"));
  // This is the test's first request for the store, so the file has to be written before it.
  EXPECT_EQ(GetClientOEMHandler()->GetText("CompanyName"), "Default");
  // Without a folder set, the data folder lies beside the module that holds the code: here, the test program.
  SetDataFolder("");
  EXPECT_EQ(DataFolder(), std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/Data/");
}

// The footer bar a dialog hands over, recording what the store sets.
class TBrandingTestFooter : public TZRFooterBarControl {
public:
  void SetParentBackground(bool AValue) override { ParentBackground = AValue; }
  void SetColor(TColor AValue) override { Color = AValue; }
  // The starting values here and below are the opposite of what the test expects, so a setter that
  // is never called makes it fail.
  bool ParentBackground = true;
  TColor Color = clRed;
};

TEST_F(BrandingStoreTest, TheFooterGetsTheButtonFaceAndTheImageTheHeaderPicture) {
  BuildBrandingFile(Json::array({Item("Pictures", "ZRData",
                                      Json::array({Picture("CompanyHeader32", ".bmp", MakeBmp(4, 2, kLogoColor))}))}),
                    Path("header.zre"));
  ZRPtr<TZRClientOEMHandler> store = LoadClientOEMHandler(Path("header.zre"));
  TBrandingTestFooter footer;
  TBitmap image;
  store->SetBaseFooterAndLogo(&footer, &image);
  EXPECT_FALSE(footer.ParentBackground);
  EXPECT_EQ(footer.Color, clBtnFace);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(FirstPixel(image), kLogoColor);

  // Without the picture the image stays as it was; without a footer only the image is touched, and without
  // an image the footer (a fresh one) still gets its face.
  ZRPtr<TZRClientOEMHandler> plain = LoadClientOEMHandler(Path("missing.zre"));
  TBitmap untouched;
  plain->SetBaseFooterAndLogo(nullptr, &untouched);
  EXPECT_EQ(untouched.Width(), 0);
  TBrandingTestFooter second;
  plain->SetBaseFooterAndLogo(&second, nullptr);
  EXPECT_FALSE(second.ParentBackground);
  EXPECT_EQ(second.Color, clBtnFace);
}

TEST_F(BrandingStoreTest, UndecryptableFilesAreLoggedAndGiveTheEmptyStore) {
  const Json tree = Json::array({Item("Texts", "ZRData", Json::array({Item("CompanyName", "Text", "Acme")}))});
  // Encrypted under another key pair, so the file is well formed but this process's keys do not
  // open it.
  BuildBrandingFile(tree, Path("foreign.zre"), OtherKeyDir());
  BuildBrandingFile(tree, Path("good.zre"));
  std::string bytes = tool_run::ReadText(Path("good.zre"));
  // Flips a single bit near the end and keeps the length, so the file is damaged without being cut
  // short.
  bytes[bytes.size() - 30] ^= 0x01;
  tool_run::WriteText(Path("damaged.zre"), bytes);
  tool_run::WriteText(Path("short.zre"), "EZRD");

  for (const char *name : {"foreign.zre", "damaged.zre", "short.zre"}) {
    // A new log for each file, so that the count below covers this file alone.
    TDebugLog log;
    // The store itself raises; the process-wide store logs and carries on empty.
    EXPECT_THROW((void)ZRPtr<TZRClientOEMHandler>(new TZRClientOEMHandler(Path(name), false)), EZRDataException)
        << name;
    ZRPtr<TZRClientOEMHandler> store = LoadClientOEMHandler(Path(name));
    ASSERT_TRUE(store) << name;
    EXPECT_EQ(store->TextCount(), 0) << name;
    EXPECT_NE(store->Logo(), nullptr) << name;
    EXPECT_EQ(GetClientOEMHandler(), store) << name;
    const std::vector<std::string> lines = log.Matching("Branding file");
    // Exactly one line, although the file was opened twice: the constructor only raises, and the
    // logging is left to LoadClientOEMHandler.
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_NE(lines[0].find(Path(name)), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("empty branding store"), std::string::npos) << lines[0];
  }
  // The same tree loads when its file is intact, so the failures above come from the key or the
  // damage, and a failed load does not block a later one.
  EXPECT_EQ(LoadClientOEMHandler(Path("good.zre"))->GetText("CompanyName"), "Acme");
}

TEST_F(BrandingStoreTest, AReplacedStoreLivesWhileItIsHeld) {
  BuildBrandingFile(FullTree(), Path("first.zre"));
  ZRPtr<TZRClientOEMHandler> first = LoadClientOEMHandler(Path("first.zre"));
  // Raw pointers into the first store: they hold no reference and stay valid only while that store
  // lives.
  TMemoryStream *logo = first->GetImageStream("CompanyLogo");
  TBitmap *bitmap = first->GetImage("CompanyLogo");
  ZRPtr<TZRClientOEMHandler> second = LoadClientOEMHandler(Path("missing.zre"));
  EXPECT_EQ(GetClientOEMHandler(), second);
  EXPECT_NE(first, second);
  // Still readable (under the address sanitizer a freed store would show here).
  EXPECT_EQ(logo->Bytes(), MakeBmp(3, 2, kLogoColor));
  EXPECT_EQ(FirstPixel(*bitmap), kLogoColor);
  // Loading the second store released the process-wide reference, which leaves the local variable
  // as the sole owner.
  EXPECT_EQ(first->RefCount(), 1);
}

TEST_F(BrandingStoreTest, TheProcessWideStoreIsMadeOnceAcrossThreads) {
  BuildBrandingFile(Json::array({Item("Texts", "ZRData", Json::array({Item("CompanyName", "Text", "Once")}))}),
                    Path("Data/ClientData.zre"));
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates. The fixture has not asked for the store yet, so the threads compete to create it.
  std::vector<ZRPtr<TZRClientOEMHandler>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetClientOEMHandler(); });
  for (std::thread &t : threads) t.join();
  for (const auto &s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->GetText("CompanyName"), "Once");
}

TEST_F(BrandingStoreTest, PictureSizesAreCheckedBeforeDecoding) {
  // The smaller side, 48, limits both width and height: the 49 by 1 picture below is refused
  // although 49 is less than 64.
  VideoFeatures.MaxTextureSize = Point(64, 48);
  // A BMP header that claims a huge picture over a few bytes, and one whose sizes overflow 32 bits.
  std::vector<uint8_t> huge = MakeBmp(1, 1, 0xFF000000);
  // A BMP header holds the width in bytes 18 to 21 and the height in bytes 22 to 25, low byte
  // first. FF FF FF 7F is 0x7FFFFFFF, the largest positive 32-bit value, so multiplying the sides
  // overflows 32 bits.
  huge[18] = huge[19] = huge[20] = 0xFF;
  huge[21] = 0x7F;
  huge[22] = huge[23] = huge[24] = 0xFF;
  huge[25] = 0x7F;
  struct TCase {
    const char *Name;
    std::vector<uint8_t> Data;
    bool Decoded;
  } cases[] = {
      {"at the limit", MakeBmp(48, 48, 0xFF000000), true},
      {"wider than the limit", MakeBmp(49, 1, 0xFF000000), false},
      {"jpeg higher than the limit", MakeJpeg(8, 49, 1, 2, 3), false},
      {"overflowing header", huge, false},
  };
  Json pictures = Json::array();
  for (const TCase &c : cases)
    pictures.push_back(Picture(c.Name, std::string(c.Name).find("jpeg") == 0 ? ".jpg" : ".bmp", c.Data));
  BuildBrandingFile(Json::array({Item("Pictures", "ZRData", pictures)}), Path("sizes.zre"));
  ZRPtr<TZRClientOEMHandler> store = LoadClientOEMHandler(Path("sizes.zre"));
  for (const TCase &c : cases) {
    EXPECT_EQ(store->GetImage(c.Name) != nullptr, c.Decoded) << c.Name;
    // A refused picture reports a width of 0 rather than the size its header claims, while its
    // bytes are still kept as they came.
    EXPECT_EQ(store->GetImageStreamSize(c.Name).cx != 0, c.Decoded) << c.Name;
    EXPECT_EQ(store->GetImageStream(c.Name)->Bytes(), c.Data) << c.Name;
  }
}

TEST_F(BrandingStoreTest, TheLocalCompanyLogoReplacesTheBrandedOne) {
  std::filesystem::create_directories(Path("Data/Display"));
  // Green and 4 by 4, against 2 by 2 for the pictures in the tree, so the size alone tells which
  // one was taken.
  const std::vector<uint8_t> local = MakeJpeg(4, 4, 0, 255, 0);
  tool_run::WriteText(Path("Data/Display/CompanyLogo.jpg"), std::string(local.begin(), local.end()));
  ZRPtr<IZRData> tree = NewZRData();
  TZRData *pictures = TZRData::FromInterface(tree->WriteZRData("Pictures").Get());
  // The odd spelling shows that the replacement matches the logo's name in any case, though
  // look-ups compare exactly. The second picture shows that other names are left alone.
  for (const char *name : {"companyLOGO", "QVMPanelLogo"}) {
    ZRPtr<IZRData> node = pictures->AddZRData();
    node->WriteString("Name", name);
    node->WriteText("Extension", ".bmp");
    node->WriteRawData("Data", MakeBmp(2, 2, kLogoColor));
  }
  ZRPtr<TZRClientOEMHandler> store = new TZRClientOEMHandler(tree, false);
  EXPECT_EQ(store->GetImageStream("companyLOGO")->Bytes(), local);
  EXPECT_EQ(store->GetImageStreamSize("companyLOGO"), (TSize{4, 4}));
  EXPECT_EQ(store->GetImageStreamSize("QVMPanelLogo"), (TSize{2, 2}));
}

TEST_F(BrandingStoreTest, APictureWhoseDataCannotBeReadStaysWithoutData) {
  // Data of another type raises where type differences are errors (as under a debugger).
  struct TStrict {
    // Member initialisers run before the constructor body, so this copy holds the options as they
    // were. The destructor puts them back even when a failed ASSERT leaves the test early.
    TZRDebugOptions Saved = *DebugOptions();
    TStrict() {
      TZRDebugOptions strict = Saved;
      strict.ZRData.ExceptOnTypeDifference = true;
      SetDebugOptions(strict);
    }
    ~TStrict() { SetDebugOptions(Saved); }
  } strict;
  ZRPtr<IZRData> tree = NewZRData();
  tree->WriteZRData("Texts")->WriteText("CompanyName", "Acme");
  TZRData *pictures = TZRData::FromInterface(tree->WriteZRData("Pictures").Get());
  for (const char *name : {"Text", "Logo"}) {
    ZRPtr<IZRData> node = pictures->AddZRData();
    node->WriteString("Name", name);
    node->WriteText("Extension", ".bmp");
    // This node's Data is a string where the store expects raw data, so reading it raises under
    // the strict option. It comes first, to show that the picture after it is still loaded.
    if (std::string(name) == "Text")
      node->WriteString("Data", "not a picture");
    else
      node->WriteRawData("Data", MakeBmp(2, 2, kLogoColor));
  }
  ZRPtr<TZRClientOEMHandler> store = new TZRClientOEMHandler(tree, false);
  // The unreadable picture keeps its entry, name and position; only its data is absent.
  ASSERT_EQ(store->PictureCount(), 2);
  EXPECT_EQ(store->GetPictureName(0), "Text");
  EXPECT_EQ(store->GetImageStream("Text"), nullptr);
  EXPECT_EQ(store->GetImage("Text"), nullptr);
  EXPECT_EQ(store->GetImageStreamSize("Logo"), (TSize{2, 2}));
  EXPECT_EQ(store->GetText("CompanyName"), "Acme");
}

TEST_F(BrandingStoreTest, EditingKeepsPositionsAndRefusesAReplacementOfAnotherSize) {
  // Both files are green and 2 high. The stored CompanyLogo is 3 by 2, so the first file fits it
  // and the second does not.
  for (auto [name, w] : {std::pair{"same.bmp", 3}, std::pair{"wide.bmp", 5}}) {
    const std::vector<uint8_t> bmp = MakeBmp(w, 2, 0xFF00FF00);
    tool_run::WriteText(Path(name), std::string(bmp.begin(), bmp.end()));
  }
  BuildBrandingFile(FullTree(), Path("b.zre"));
  ZRPtr<TZRClientOEMHandler> store = new TZRClientOEMHandler(Path("b.zre"), false);

  TDialogCapture dialogs;
  // The last argument asks for the size check. The logo is marked for it and the file is 5 by 2,
  // so the replacement is refused with a dialog and the old picture stays.
  store->ChangePicture("CompanyLogo", Path("wide.bmp"), true);
  ASSERT_EQ(dialogs.Texts.size(), 1u);
  EXPECT_EQ(dialogs.Texts[0], "Replace denied! You must set the same resolution image. (3x2)");
  EXPECT_EQ(FirstPixel(*store->GetImage("CompanyLogo")), kLogoColor);
  store->ChangePicture("CompanyLogo", Path("same.bmp"), true);
  EXPECT_EQ(store->GetPictureName(0), "CompanyLogo");
  EXPECT_EQ(FirstPixel(*store->GetImage("CompanyLogo")), 0xFF00FF00u);
  EXPECT_TRUE(store->GetPictureResCheck("CompanyLogo")) << "the flag goes to the replacement";
  // With the argument false the size is not compared, even though the picture is still marked, and
  // no second dialog appears.
  store->ChangePicture("CompanyLogo", Path("wide.bmp"), false);
  EXPECT_EQ(store->GetImageStreamSize("CompanyLogo"), (TSize{5, 2}));
  EXPECT_EQ(dialogs.Texts.size(), 1u);
  // A file that cannot be read leaves the stored picture.
  store->ChangePicture("CompanyLogo", Path("missing.bmp"), false);
  ASSERT_NE(store->GetImageStream("CompanyLogo"), nullptr);
  EXPECT_EQ(store->GetImageStreamSize("CompanyLogo"), (TSize{5, 2}));

  // The check applies only to a picture marked for it: one not marked takes a file of another size.
  store->SetPictureResCheck("QVMPanelLogo", false);
  // Makes sure the stored picture, 16 by 8, differs from the file; otherwise the replacement below
  // would prove nothing.
  ASSERT_FALSE(store->GetImageStreamSize("QVMPanelLogo") == (TSize{5, 2}));
  store->ChangePicture("QVMPanelLogo", Path("wide.bmp"), true);
  EXPECT_EQ(store->GetImageStreamSize("QVMPanelLogo"), (TSize{5, 2}));
  EXPECT_EQ(dialogs.Texts.size(), 1u);

  store->ChangePictureName("QVMPanelLogo", "Panel");
  EXPECT_EQ(store->GetPictureName(1), "Panel");
  EXPECT_NE(store->GetImage("Panel"), nullptr);
  const int32_t pictures = store->PictureCount();
  const std::string first = store->GetPictureName(0), last = store->GetPictureName(pictures - 1);
  // Indexes just before the first picture, just after the last and far beyond it are ignored, and
  // the list stays as it was.
  for (int32_t outside : {-1, pictures, 99}) store->RemovePictureByIndex(outside);
  EXPECT_EQ(store->PictureCount(), pictures);
  EXPECT_EQ(store->GetPictureName(0), first);
  EXPECT_EQ(store->GetPictureName(pictures - 1), last);
  store->RemovePicture("Panel");
  // Removing position 1 moves the later pictures up, so the icon goes from position 2 to 1.
  EXPECT_EQ(store->GetPictureName(1), "CompanyIcon");

  // Renames and rewrites the first Motto in place. The second one is untouched, and a look-up of
  // the old name now finds it.
  store->ChangeText("Motto", "Slogan", "changed");
  EXPECT_EQ(store->GetTextName(1), "Slogan");
  EXPECT_EQ(store->GetText("Slogan"), "changed");
  EXPECT_EQ(store->GetText("Motto"), "second");
  // Clearing is selective: Splitter's value moves to OldSplitter, Footer then reads 0 instead of
  // 7, and ViewerBackground keeps its colour.
  store->ClearColors();
  EXPECT_EQ(store->GetColor("OldSplitter"), 0xABCDEF);
  EXPECT_EQ(store->GetColor("Splitter"), 0);
  EXPECT_EQ(store->GetColor("Footer"), 0);
  EXPECT_EQ(store->GetColor("ViewerBackground"), 0x123456);
  EXPECT_TRUE(store->TestColorNameValid("MainLightColor"));
  store->ChangeColor("ViewerBackground", "Background", 0x00FF00);
  EXPECT_EQ(store->GetColorName(0), "Background");
  EXPECT_EQ(store->GetColor("Background"), 0x00FF00) << "the new colour goes with the new name";
  // After the renaming the old name is free again.
  EXPECT_TRUE(store->TestColorNameValid("ViewerBackground"));
}

} // namespace

} // namespace branding_test
