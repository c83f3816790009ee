// The glyph-cache font across calls: a text that runs out of memory half way (while its glyphs are cached or
// the cache grows), a reset that does, and the same layout asked for again and again, after each kind of
// other use of the font.
#include <gtest/gtest.h>

#include <functional>

#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/SoftD3D9.h"
#include "tests/AllocFailure.h"
#include "tests/display/DisplayTestUtil.h"
#include "tests/display/TextTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace fast_font_states_test {
using namespace DisplayTest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

constexpr int kHeight = 16;

// A layout as text: block, scale, validity and every row.
std::string Describe(const TZRTextInfo &AInfo) {
  std::string r = std::string(AInfo.Valid ? "valid" : "invalid") + " (" + std::to_string(AInfo.Rect.FLeft) + "," +
                  std::to_string(AInfo.Rect.FTop) + "," + std::to_string(AInfo.Rect.FRight) + "," +
                  std::to_string(AInfo.Rect.FBottom) + ") x" + std::to_string(AInfo.Scale);
  for (const TZRTextInfoRow &row : AInfo.Rows)
    r += " [" + row.Text + " " + std::to_string(row.Width) + "x" + std::to_string(row.Height) + "]";
  return r;
}

// 150 distinct printable characters: more than the 144 cells of a 256-texel cache of 20-texel cells.
std::string GrowingText() {
  std::string s;
  for (char c = 0x21; s.size() < 94; ++c) s += c;
  for (char32_t c = 0xC0; s.size() < 94 + 2 * 56; ++c) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

class FastFontStatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    FOldFeatures = VideoFeatures;
    // One doubling is possible, from 256 to 512.
    VideoFeatures.MaxTextureSize = TPoint{512, 512};
    Device = MakeSmallDevice(96, 48);
    ASSERT_TRUE(Device);
  }
  void TearDown() override { VideoFeatures = FOldFeatures; }

  ZRPtr<TZRFastDirectXFont> MakeFont() {
    return new TZRFastDirectXFont(Device.Get(), FHeight, 400, false, DEFAULT_CHARSET, 0, 0, 0, u"Arial", ifc256);
  }
  // What AFont draws of AText at the top left of a fresh target.
  std::vector<uint32_t> Drawn(TZRFastDirectXFont &AFont, const std::string &AText) {
    TTextTarget target(Device.Get(), 96, 48);
    EXPECT_EQ(AFont.DrawText(AText, TZRDXRect(0, 0, 96, 48), 0xFFFFFFFF, DT_WORDBREAK, 1, 0), S_OK);
    return target.Pixels();
  }

  ZRPtr<IDirect3DDevice9> Device;
  TZRVideoFeatures FOldFeatures;
  int32_t FHeight = kHeight;
};

// A layout whose glyph caching or cache growth runs out of memory: it raises, or it ends (a growth that could
// not double the cache falls back to the old size). Either way the font afterwards lays out and draws every
// text as a font that never failed. A large font keeps the cells few (3 x 3 of 75 texels in 256, 6 x 6 after
// the growth), so the walk through every allocation stays short.
TEST_F(FastFontStatesTest, ATextThatRunsOutOfMemoryLeavesTheCacheWhole) {
  FHeight = 60;
  const std::string text = "ABCDEFGHIJKL", small = "Quick";
  const TZRDXRect box(0, 0, 96, 48);
  auto reference = MakeFont();
  ASSERT_EQ(reference->CharSize().cx, 75);
  reference->GetTextInfo(text, box, 0, 1);
  ASSERT_EQ(reference->TexWidth(), 512);
  reference = MakeFont();
  const std::string expected = Describe(reference->GetTextInfo(text, box, DT_WORDBREAK, 1));
  const std::vector<uint32_t> expectedPixels = Drawn(*reference, small);
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    auto font = MakeFont();
    EXPECT_TRUE(font->GetTextInfo("abc", box, 0, 1).Valid);
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        font->GetTextInfo(text, box, DT_WORDBREAK, 1);
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    EXPECT_EQ(Describe(font->GetTextInfo(text, box, DT_WORDBREAK, 1)), expected);
    EXPECT_EQ(Drawn(*font, small), expectedPixels);
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// A reset that runs out of memory leaves the font as a lost one (drawing fails) or whole; the next reset makes
// it whole in any case.
TEST_F(FastFontStatesTest, AResetThatRunsOutOfMemoryIsMadeGoodByTheNext) {
  FHeight = 60; // few cells: a short walk
  auto reference = MakeFont();
  const std::vector<uint32_t> expectedPixels = Drawn(*reference, "abc");
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    auto font = MakeFont();
    font->GetTextInfo("abc", TZRDXRect(), 0, 1);
    font->OnLostDevice();
    bool hit = false;
    {
      TFailNthAllocation f(n);
      EXPECT_NO_THROW(font->OnResetDevice(Device.Get()));
      hit = f.Hit();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    {
      TTextTarget target(Device.Get(), 96, 48);
      const HRESULT hr = font->DrawText("abc", TZRDXRect(0, 0, 96, 48), 0xFFFFFFFF, DT_WORDBREAK, 1, 0);
      EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << hr;
      if (hr == S_OK) {
        EXPECT_EQ(target.Pixels(), expectedPixels);
      }
    }
    font->OnLostDevice();
    font->OnResetDevice(Device.Get());
    EXPECT_EQ(Drawn(*font, "abc"), expectedPixels);
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// The same layout asked for twice and four times in a row, and again after each kind of other use of the
// font (another text, another format and scale, a text that grows the cache, a lost and reset device, a text
// that evicts glyphs at the largest size): always the same answer, and the same pixels.
TEST_F(FastFontStatesTest, TheSameLayoutEveryTimeWhateverCameBetween) {
  const std::string text = "Wrap these words\r\nand a second line";
  const TZRDXRect box(5, 6, 90, 48);
  const uint32_t format = DT_WORDBREAK | DT_CENTER | DT_VCENTER;
  auto font = MakeFont();
  const std::string first = Describe(font->GetTextInfo(text, box, format, 1));
  const std::vector<uint32_t> firstPixels = Drawn(*font, text);
  struct TEdit {
    const char *Name;
    std::function<void()> Do;
  };
  const TEdit edits[] = {
      {"nothing", [] {}},
      {"another text", [&] { font->GetTextInfo("xyz 123", TZRDXRect(0, 0, 10, 10), 0, 1); }},
      {"another format and scale", [&] { font->GetTextInfo(text, TZRDXRect(0, 0, 20, 20), DT_RIGHT, 2.5f); }},
      {"laid out in the font's own record",
       [&] { font->LayoutText("a\r\nb\r\nc\r\nd", TZRDXRect(0, 0, 10, 10), 0, 1); }},
      {"drawn", [&] { Drawn(*font, "other"); }},
      {"a text that grows the cache", [&] { font->GetTextInfo(GrowingText(), TZRDXRect(), 0, 1); }},
      {"lost and reset",
       [&] {
         font->OnLostDevice();
         font->OnResetDevice(Device.Get());
       }},
      {"a text that evicts at the largest size",
       [&] {
         std::string many;
         for (char32_t c = 0x400; c < 0x400 + 700; ++c) {
           many += char(0xE0 | (c >> 12));
           many += char(0x80 | ((c >> 6) & 0x3F));
           many += char(0x80 | (c & 0x3F));
         }
         font->GetTextInfo(many, TZRDXRect(), 0, 1);
       }},
  };
  for (const TEdit &e : edits) {
    SCOPED_TRACE(e.Name);
    e.Do();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Describe(font->GetTextInfo(text, box, format, 1)), first) << "call " << i;
      EXPECT_EQ(Describe(font->LayoutText(text, box, format, 1)), first) << "call " << i;
    }
    EXPECT_EQ(Drawn(*font, text), firstPixels);
  }
}

// A text draws through the font's own vertex buffer; once drawn, the caller's stream source is bound again,
// so that the buffer is not held by the device after the font has gone: a device still holding a default-pool
// object cannot be reset. Whether the caller had a buffer bound or none.
TEST_F(FastFontStatesTest, ADrawGivesTheCallersStreamSourceBack) {
  const int live = SoftD3D9::LiveDefaultPoolObjects(Device.Get());
  ZRPtr<IDirect3DSurface9> backBuffer;
  ASSERT_EQ(Device->GetRenderTarget(0, backBuffer.ReleaseAndGetAddressOf()), S_OK);
  ZRPtr<IDirect3DVertexBuffer9> own;
  ASSERT_EQ(Device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, own.ReleaseAndGetAddressOf(), nullptr), S_OK);
  for (IDirect3DVertexBuffer9 *callers : {static_cast<IDirect3DVertexBuffer9 *>(nullptr), own.Get()}) {
    SCOPED_TRACE(callers ? "a buffer bound" : "no buffer bound");
    Device->SetStreamSource(0, callers, 0, callers ? 16 : 0);
    {
      auto font = MakeFont();
      ASSERT_FALSE(Drawn(*font, "Abc").empty());
      Device->SetRenderTarget(0, backBuffer.Get()); // the drawing's target goes
      ZRPtr<IDirect3DVertexBuffer9> bound;
      UINT offset = 0, stride = 0;
      Device->GetStreamSource(0, bound.ReleaseAndGetAddressOf(), &offset, &stride);
      EXPECT_EQ(bound.Get(), callers) << "the font's buffer is still bound";
      EXPECT_EQ(stride, callers ? 16u : 0u);
    }
    EXPECT_EQ(SoftD3D9::LiveDefaultPoolObjects(Device.Get()), live) << "the gone font's objects are still alive";
  }
  Device->SetStreamSource(0, nullptr, 0, 0);
}

// The glyphs' coverage decides what a text lights, whatever stage arguments the caller left on the device.
TEST_F(FastFontStatesTest, TheCallersStageArgumentsDoNotChangeTheText) {
  auto font = MakeFont();
  const std::vector<uint32_t> plain = Drawn(*font, "Abc");
  for (const auto &[state, value] : {std::pair{D3DTSS_ALPHAARG1, D3DTA_DIFFUSE}, std::pair{D3DTSS_COLORARG1, D3DTA_DIFFUSE},
                                     std::pair{D3DTSS_ALPHAARG2, D3DTA_TEXTURE}, std::pair{D3DTSS_COLORARG2, D3DTA_TEXTURE}}) {
    SCOPED_TRACE(state);
    DWORD before = 0;
    Device->GetTextureStageState(0, state, &before);
    Device->SetTextureStageState(0, state, value);
    EXPECT_EQ(Drawn(*font, "Abc"), plain);
    Device->SetTextureStageState(0, state, before);
  }
}

// A construction that runs out of memory, wherever it does, raises and leaves nothing behind: its GDI device
// context, font and bitmap are plain handles that no destructor frees (the sanitizer's exit check finds what is
// left); one that completes gives a font that draws.
TEST_F(FastFontStatesTest, AConstructionThatRunsOutOfMemoryLeavesNothing) {
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<TZRFastDirectXFont> font;
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        font = MakeFont();
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    if (!hit) {
      EXPECT_TRUE(font && font->IsValid());
      EXPECT_FALSE(Drawn(*font, "Abc").empty());
    }
    return hit;
  });
  EXPECT_GT(failures, 3u);
}

} // namespace

} // namespace fast_font_states_test
