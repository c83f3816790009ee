// Nil handed to each entry of the display engine that takes an interface, object or procedure pointer: one
// table per unit, each row the entry, the nil argument and what happens (what nil means there, or a clear
// refusal that changes nothing). Run under AddressSanitizer, so a nil that is followed shows as a fault.
#include <gtest/gtest.h>

#include <functional>

#include "DisplayTestUtil.h"
#include "display/ZRClientOEMHandler.h"
#include "display/ZRDXVAVideoProcessor.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRImageShader.h"
#include "display/ZRRect.h"
#include "display/ZRVCLImageLink.h"
#include "platform/wic/WICImage.h"
#include "runtime/data/ZRData.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace nil_entries_test {
using namespace DisplayTest;

namespace {

// A provider with one picture, "Dot".
class TOnePicture : public TInterfacedObject, public IZRVCLImageRequest {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVCLImageRequest)
  ZRPtr<TWICImage> GetWICImage(const std::string &AName) override {
    // Each request for "Dot" builds a new 2 x 2 picture from four equal pixels (2 * 2 = 4 values);
    // any other name gets a null pointer. A test that asks for "Dot" therefore cannot fail for
    // want of a picture.
    return AName == "Dot" ? ZRPtr<TWICImage>(new TWICImage(2, 2, std::vector<uint32_t>(4, 0xFF102030))) : nullptr;
  }
  // Null for every name, so a picture can come from this provider only through GetWICImage.
  TBitmap *GetBitmap(const std::string &) override { return nullptr; }

protected:
  // Protected, so code outside the class can neither declare one as a local variable nor delete it
  // through this type; the test makes it with new and hands it to a ZRPtr at once.
  ~TOnePicture() override = default;
};

// One row of a table. Call takes no arguments: a row captures what it needs, mostly by reference,
// so it must run while the locals of its test are alive. RunRows keeps to this by running the rows
// before it returns.
struct TNilRow {
  const char *Entry; // the entry, the nil argument and what happens
  std::function<void()> Call;
};

// Runs the rows in order and resets nothing between them. Rows that share a local must set it
// themselves or rely on the rows before them, so moving a row can change what it checks. An
// exception that leaves a row ends the whole table.
void RunRows(const std::vector<TNilRow> &ARows) {
  for (const TNilRow &row : ARows) {
    // Adds the row's text to each failure reported during this pass of the loop; without it a
    // failure would not name the entry, as all rows run from the same call.
    SCOPED_TRACE(row.Entry);
    row.Call();
  }
}

// Gives each test its own device on top of the engine set-up of TEngineTest, and a way to compare
// the number of records before and after a call.
class NilEntriesTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    Device = std::make_unique<TZRDirectX>(nullptr, 0, "nil", false, 64, 64, false, false);
    // A fatal failure in SetUp makes the test framework skip the test body, so no row runs with an
    // unusable device; TearDown still runs.
    ASSERT_TRUE(Device->Valid()) << Device->Errors();
  }
  void TearDown() override {
    // The device goes while the base fixture is still set up, the reverse of the order in SetUp.
    // Resetting an empty pointer does nothing, so this also holds if no device was made.
    Device.reset();
    TEngineTest::TearDown();
  }
  // The live records of every kind, to see that a refused call changed nothing.
  std::vector<int32_t> Counts() {
    // Compared as a whole vector, so one changed kind is enough to fail. A new kind of record has
    // to be added here to be watched.
    return {Mgr().TextureCount(), Mgr().SurfaceCount(), Mgr().SwapChainCount(),
            Mgr().FontCount(),    Mgr().EffectCount(),  Mgr().SpriteCount()};
  }
  std::unique_ptr<TZRDirectX> Device;
};

// The resource manager: a creation for no device fails with -1 and makes nothing; a stream or data of nil
// fails the same way; the device events of no device touch no record.
TEST_F(NilEntriesTest, ResourceManager) {
  // Taken after SetUp has made the device, so records the device may own are part of the baseline.
  // Each row must leave these counts as it found them, because later rows compare with the same
  // vector.
  const std::vector<int32_t> before = Counts();
  int32_t id = 0, level = 0;
  // The ID is read after the call has answered.
  auto refused = [&](HRESULT AResult) {
    // FAILED is true for any negative HRESULT, so the rows require an error but not a particular
    // code.
    EXPECT_TRUE(FAILED(AResult));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Counts(), before);
  };
  // Puts the ID back to 0 before a call. Otherwise the -1 left by the row before would satisfy the
  // check even if the call had not written the ID.
  auto reset = [&] { id = level = 0; };
  RunRows({
      {"CreateTexture, no device: fails",
       [&] {
         reset();
         refused(Mgr().CreateTexture(nullptr, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id));
       }},
      {"CreateTextureWithSurface, no device: fails",
       [&] {
         reset();
         refused(Mgr().CreateTextureWithSurface(nullptr, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                D3DPOOL_DEFAULT, id, level));
       }},
      {"CreateSurface, no device: fails",
       [&] {
         reset();
         refused(Mgr().CreateSurface(nullptr, 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, id));
       }},
      {"CreateRenderTarget, no device: fails",
       [&] {
         reset();
         refused(Mgr().CreateRenderTarget(nullptr, 4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, false, id));
       }},
      {"CreateSwapChain, no device: fails",
       [&] {
         reset();
         // The window handle is a non-null dummy, which leaves the device as the null argument
         // under test.
         refused(Mgr().CreateSwapChain(nullptr, HWND(1), false, 4, 4, id));
       }},
      {"CreateFastFont, no device: fails",
       [&] {
         reset();
         refused(Mgr().CreateFastFont(nullptr, 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc256, id));
       }},
      {"CreateSprite, no device: fails",
       [&] {
         reset();
         refused(Mgr().CreateSprite(nullptr, id));
       }},
      {"CreateTextureFromStream, no stream: fails",
       [&] {
         reset();
         // The device is the valid one here, so the refusal has to come from the missing stream.
         refused(Mgr().CreateTextureFromStream(Device.get(), nullptr, 0, 0, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                               id));
       }},
      {"CreateAnimatedTextureFromStream, no stream: fails",
       [&] {
         reset();
         refused(Mgr().CreateAnimatedTextureFromStream(Device.get(), nullptr, 8, 4, 4, 2, 100, 1, 0, D3DFMT_A8R8G8B8,
                                                       D3DPOOL_MANAGED, id));
       }},
      {"CreateTextureFromFileInMemory, no data of a size: fails",
       [&] {
         reset();
         // The size of 64 promises bytes that the null pointer does not have; code that trusted
         // the size alone would read from null.
         refused(Mgr().CreateTextureFromFileInMemory(Device.get(), 0, 0, nullptr, 64, D3DFMT_A8R8G8B8, 1,
                                                     D3DPOOL_MANAGED, id));
       }},
      {"AddSurfaceFromHWImage, no picture: S_FALSE, the ID unchanged",
       [&] {
         id = 7;
         // S_FALSE is a success code, so the refused helper, which wants FAILED and an ID of -1,
         // does not fit. The start value 7 differs from both 0 and -1 and so shows any write to
         // the ID.
         EXPECT_EQ(Mgr().AddSurfaceFromHWImage(nullptr, id), S_FALSE);
         EXPECT_EQ(id, 7);
       }},
      {"device events of no device: no record is touched",
       [&] {
         Mgr().OnLostDevice(nullptr);
         Mgr().OnResetDevice(nullptr);
         Mgr().ScaleFactorChanged(nullptr);
         Mgr().DestroyDevice(nullptr);
         EXPECT_EQ(Counts(), before);
       }},
      {"SetOutOfMemoryEvent, nil: no callback",
       [&] {
         Mgr().SetOutOfMemoryEvent(nullptr);
         reset();
         // A normal creation after clearing the callback shows that the manager works with none
         // set. The texture is deleted again because the next row compares the counts with the
         // baseline.
         EXPECT_EQ(Mgr().CreateTexture(Device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), S_OK);
         Mgr().DeleteTexture(id);
       }},
      {"a texture pool, no device: -1",
       [&] {
         EXPECT_EQ(Mgr().GetTexturePool("nil")->GetTexture(nullptr, 4, 4, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, 0), -1);
         // The pool was fetched by this name in the line above; it is removed before the counts
         // are compared.
         Mgr().DestroyTexturePool("nil");
         EXPECT_EQ(Counts(), before);
       }},
  });
}

// The device and the device manager.
TEST_F(NilEntriesTest, DeviceAndManager) {
  TZRDirectX &d = *Device;
  int32_t surface = -1, other = -1;
  // The two targets differ in size, 8 x 8 and 4 x 4, so the StretchRect row without rectangles has
  // to scale one whole surface to the other.
  ASSERT_EQ(Mgr().CreateRenderTarget(&d, 8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, false, surface), S_OK);
  ASSERT_EQ(Mgr().CreateRenderTarget(&d, 4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, false, other), S_OK);
  RunRows({
      {"StretchRectToSurface, no destination: 0, nothing copied",
       [&] { EXPECT_EQ(d.StretchRectToSurface(nullptr, surface, nullptr, nullptr, D3DTEXF_LINEAR), 0); }},
      {"StretchRect, no rectangles: the whole surfaces",
       [&] { EXPECT_EQ(d.StretchRect(surface, nullptr, other, nullptr, D3DTEXF_LINEAR), S_OK); }},
      {"CreateSurfaceFromZRImage, no picture: -1", [&] { EXPECT_EQ(d.CreateSurfaceFromZRImage(nullptr), -1); }},
      {"CreateBitmapFromSurface, no surface: no bitmap",
       [&] { EXPECT_EQ(d.CreateBitmapFromSurface(static_cast<IDirect3DSurface9 *>(nullptr), 4, 4), nullptr); }},
      {"CreateBitmapFromZRImage, no picture: no bitmap",
       [&] { EXPECT_EQ(d.CreateBitmapFromZRImage(nullptr, 4, 4), nullptr); }},
      {"UploadImage, no surface or no picture: D3DERR_INVALIDCALL",
       [&] { EXPECT_EQ(TZRDirectX::UploadImage(nullptr, nullptr), D3DERR_INVALIDCALL); }},
      {"FillSurface, no surface: nothing", [&] { d.FillSurface(nullptr, 0xFF000000); }},
      {"RegisterDeviceEvent, empty handlers: an entry that is skipped",
       [&] {
         d.RegisterDeviceEvent({}, {}, {}, {});
         // The scale change comes between registering and unregistering, while the entry with
         // empty handlers is still in the list.
         d.UpdateScaleFactor(1.5);
         d.UnRegisterDeviceEvent({}, {}, {}, {});
         // The same four empty handlers must find and remove the entry again; one left behind
         // would show here.
         EXPECT_TRUE(d.DeviceEvents().empty());
       }},
      {"D3DXFontDrawText, no font: 0", [&] { EXPECT_EQ(D3DXFontDrawText(nullptr, nullptr, "x", 0, 0xFFFFFFFF), 0); }},
      {"AddDirectX, no device: refused, the list unchanged",
       [&] {
         EXPECT_THROW(DirectXManager->AddDirectX(nullptr, true), EArgumentException);
         // The count is 0 although the fixture has a live device: that device was constructed
         // directly and is not in the manager's list.
         EXPECT_EQ(DirectXManager->Count(), 0);
         EXPECT_EQ(DirectXManager->Primary(), nullptr);
       }},
      {"GetDirectXByControl, DeleteDirectX, no control: the device of no control (none here)",
       [&] {
         EXPECT_THROW(DirectXManager->GetDirectXByControl(nullptr), Exception);
         // The cast gives the null a control type, so the choice of overload does not hang on a
         // bare nullptr.
         DirectXManager->DeleteDirectX(static_cast<TWinControl *>(nullptr));
         EXPECT_EQ(DirectXManager->Count(), 0);
       }},
  });
  // Both surfaces belong to the fixture's device and are deleted before TearDown destroys it.
  Mgr().DeleteSurface(surface);
  Mgr().DeleteSurface(other);
}

// The object renderers and the path routines: no device means the image, no image the device; neither, or a
// path of nil with points, draws nothing.
TEST_F(NilEntriesTest, RenderersAndPaths) {
  TZRMemImage mask;
  CreateMemImage(mask, 16, 16);
  TZRDirectXObjectRenderer screen(nullptr);
  TZRDirectXTransformedRenderer transformed(nullptr);
  const TZRColorArray colors{1, 2};
  RunRows({
      {"a renderer of no device: every slot draws nothing",
       [&] {
         screen.RenderLine({1, 1}, {5, 5}, 1);
         transformed.RenderLine({1, 1}, {5, 5}, 1);
       }},
      {"RenderPath, no device and no image: nothing",
       [&] {
         // The path is real, three default vertices, so the only things missing are the device and
         // the image.
         const std::vector<TZRScreenVertex> path(3);
         RenderPath(nullptr, 2, false, path.data(), 3, 1, nullptr, 0, false);
       }},
      {"RenderPath and RenderPathColors, no path with points: nothing",
       [&] {
         // The count of 3 with a null path claims points that do not exist. The four calls
         // alternate between a device without an image and the mask without a device, so both
         // kinds of target meet the null path.
         RenderPath(Device.get(), 2, false, nullptr, 3, 1, nullptr, 1, true);
         RenderPathColors(nullptr, 2, false, nullptr, 3, colors, &mask, 0, false);
         RenderPath_T(Device.get(), 2, false, nullptr, 3, 1, nullptr, 1);
         RenderPathColors_T(nullptr, 2, true, nullptr, 3, colors, &mask, 0);
         EXPECT_EQ(mask.GetValue(1, 1, 0), 0u);
       }},
      {"path slots, no path with points: nothing",
       [&] {
         screen.RenderPolygonPathColor(Device.get(), 2, false, nullptr, 3, colors, nullptr, 1);
         transformed.RenderPolygonPath(nullptr, 2, false, nullptr, 3, 1, &mask, 0);
       }},
  });
}

// Stored forms, the branding store and the image link.
TEST_F(NilEntriesTest, StoredFormsBrandingAndImageLink) {
  RunRows({
      {"TZRDXRect::LoadFromZRData, no data: refused, the rectangle unchanged",
       [] {
         // Four different values, so a field that was cleared or swapped would show in the
         // comparison.
         TZRDXRect r(1, 2, 3, 4);
         EXPECT_THROW(r.LoadFromZRData(nullptr), EArgumentException);
         EXPECT_EQ(r, TZRDXRect(1, 2, 3, 4));
       }},
      {"TZRMemImage::LoadFromZRData, no data: refused, the image unchanged",
       [] {
         TZRMemImage m;
         // A size other than 0 matters: an empty container loads as an image of width 0, so null
         // data treated like an empty container would show as a changed width.
         CreateMemImage(m, 4, 4);
         EXPECT_THROW(m.LoadFromZRData(nullptr), EArgumentException);
         EXPECT_EQ(m.FWidth, 4);
         EXPECT_EQ(m.FHeight, 4);
       }},
      {"a branding store of no tree: the empty store",
       [] {
         ZRPtr<TZRClientOEMHandler> store = new TZRClientOEMHandler(ZRPtr<IZRData>(), false);
         EXPECT_EQ(store->TextCount(), 0);
         // Null is accepted here and means an empty store, unlike the rectangle and the image
         // above, which throw for it.
         store->LoadFromZRData(nullptr);
         EXPECT_EQ(store->TextCount(), 0);
         // Nothing is asserted after these two calls; the row passes if they neither raise nor
         // fault.
         store->AssignImage(nullptr, "CompanyLogo");
         store->SetBaseFooterAndLogo(nullptr, nullptr);
       }},
      {"a branding picture of no store and no tree or no file: a picture without data",
       [] {
         TZRClientOEMHandler::TZRPicture fromTree(nullptr, ZRPtr<IZRData>());
         EXPECT_EQ(fromTree.Stream(), nullptr);
         TZRClientOEMHandler::TZRPicture fromFile(nullptr, "Logo", "no such file.bmp");
         EXPECT_EQ(fromFile.Stream(), nullptr);
       }},
      {"RequestTexture, no device: the link's error, no texture",
       [this] {
         ZRPtr<TZRVCLImageLink> link = new TZRVCLImageLink();
         // The provider does have "Dot", so the request below can fail only for want of a device,
         // not of a picture.
         link->AddLink(ZRPtr<IZRVCLImageRequest>(new TOnePicture()), iltBasic);
         const int32_t textures = Mgr().TextureCount();
         // Written as try and catch because the message is compared as well as the type.
         // ADD_FAILURE catches the case where nothing is thrown.
         try {
           link->RequestTexture("Dot", nullptr, D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
           ADD_FAILURE() << "no error";
         } catch (const EZRVCLImageLinkException &e) {
           EXPECT_EQ(std::string(e.what()), "TZRVCLImageLink.RequestTexture(). Failed to create texture. Image: Dot");
         }
         EXPECT_EQ(Mgr().TextureCount(), textures);
       }},
      {"AddLink, no provider: refused, no collection",
       [] {
         ZRPtr<TZRVCLImageLink> link = new TZRVCLImageLink();
         EXPECT_THROW(link->AddLink(nullptr, iltBasic), EArgumentException);
         EXPECT_TRUE(link->BuiltInCollectionID(iltBasic).IsEmpty());
       }},
  });
}

// The video processor, the picture data of a copy and the glyph-cache font.
TEST_F(NilEntriesTest, VideoProcessorImageDataAndFont) {
  int32_t source = -1, dest = -1;
  // The formats match those given to the processor below: YV12 for the source, X8R8G8B8 for the
  // render target.
  ASSERT_EQ(Mgr().CreateSurface(Device.get(), 8, 8, D3DFMT_YV12, D3DPOOL_DEFAULT, source), S_OK);
  ASSERT_EQ(Mgr().CreateRenderTarget(Device.get(), 8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, false, dest), S_OK);
  // Borrowed pointers: the manager's records own the surfaces, so these are good only until the
  // DeleteSurface calls at the end.
  IDirect3DSurface9 *sourceSurface = Mgr().GetSurface(source)->Surface.Get();
  IDirect3DSurface9 *destSurface = Mgr().GetSurface(dest)->Surface.Get();
  const TRect rect = Rect(0, 0, 4, 4);
  auto service = std::make_shared<SoftD3D9::TFakeVideoService>();
  service->Devices.resize(1);
  int blits = 0;
  // Counts the blits that reach the fake service. The lambda holds a reference to the local
  // counter, so the service must be uninstalled before this test returns.
  service->OnBlt = [&](IDirect3DSurface9 *, const DXVA2_VideoProcessBltParams &, const DXVA2_VideoSample &) {
    ++blits;
    return S_OK;
  };
  // Installed before the processor is constructed, so that its constructor already meets the fake
  // service.
  SoftD3D9::SetFakeVideoService(service);
  TZRDXVAVideoProcessor processor(Device->D3DDevice(), D3DFMT_X8R8G8B8, D3DFMT_YV12);
  ASSERT_TRUE(processor.IsSupported());
  RunRows({
      {"a video processor of no device: none, nothing raised",
       [] { EXPECT_FALSE(TZRDXVAVideoProcessor(nullptr, D3DFMT_X8R8G8B8, D3DFMT_YV12).IsSupported()); }},
      {"ProcessBlt, no source (a rectangle given): S_FALSE, nothing blitted, the blit settings unchanged",
       [&] {
         const RECT before = processor.BltParams.TargetRect;
         EXPECT_EQ(processor.ProcessBlt(nullptr, &rect, destSurface, &rect, nullptr), S_FALSE);
         EXPECT_EQ(processor.BltParams.TargetRect.right, before.right);
       }},
      {"ProcessBlt, no destination (a rectangle given): S_FALSE, nothing blitted",
       [&] { EXPECT_EQ(processor.ProcessBlt(sourceSurface, &rect, nullptr, &rect, nullptr), S_FALSE); }},
      {"ProcessBlt, no colour-space data: the previous values stay",
       [&] {
         // Covers the two refused rows above, which share this counter. This row must stay after
         // them and before any other row that blits; its own blit then brings the count to exactly
         // 1.
         EXPECT_EQ(blits, 0) << "no refused blit reached the processor";
         const UINT range = processor.BltParams.DestFormat.NominalRange;
         EXPECT_EQ(processor.ProcessBlt(sourceSurface, nullptr, destSurface, nullptr, nullptr), S_OK);
         EXPECT_EQ(processor.BltParams.DestFormat.NominalRange, range);
         EXPECT_EQ(blits, 1);
       }},
      {"FillFromImage, no picture: the values stay",
       [] {
         TZRAdditionalImageData data;
         // Both fields get a value first, so that a call which reset them would be noticed.
         data.RotationType = rt90;
         data.ColorSpaceData.InputRange = 1;
         data.FillFromImage(nullptr);
         data.ColorSpaceData.FillFromImage(nullptr);
         EXPECT_EQ(data.RotationType, rt90);
         EXPECT_EQ(data.ColorSpaceData.InputRange, 1u);
       }},
      {"a glyph-cache font of no device: not valid, draws nothing, a reset without a device keeps it so",
       [] {
         // The previous factory is kept and put back at the end of the row, since the setting
         // outlives this test.
         const TZRFastDirectXFontFactory old = SetFastDirectXFontFactory(nullptr);
         RegisterFastDirectXFont();
         ZRPtr<IZRFastDirectXFont> font =
             NewFastDirectXFont(nullptr, 12, 400, false, 1, 0, 0, 0, u"Arial", ifc256);
         // A null font is accepted as an answer too; the checks apply only when an object was
         // returned.
         if (font) {
           EXPECT_FALSE(font->IsValid());
           EXPECT_TRUE(FAILED(font->DrawText("x", TZRDXRect(0, 0, 10, 10), 0xFFFFFFFF, 0, 1, 0)));
           font->OnLostDevice();
           font->OnResetDevice(nullptr);
           EXPECT_FALSE(font->IsValid());
         }
         SetFastDirectXFontFactory(old);
       }},
  });
  // Must come before the test returns, as the callback of the service refers to the local blit
  // counter.
  SoftD3D9::SetFakeVideoService(nullptr);
  Mgr().DeleteSurface(source);
  Mgr().DeleteSurface(dest);
}

// The image shader of a device: no picture uploads nothing.
TEST_F(NilEntriesTest, ImageShader) {
  // The shader is given the device by reference; as a local it is gone before TearDown destroys
  // the device.
  TZRImageShader shader(*Device, false, TSize{8, 8}, D3DFMT_X8R8G8B8);
  RunRows({
      {"Update, no picture: nothing rebuilt", [&] { EXPECT_FALSE(shader.Update(nullptr, D3DFMT_X8R8G8B8, false)); }},
  });
}

} // namespace

} // namespace nil_entries_test
