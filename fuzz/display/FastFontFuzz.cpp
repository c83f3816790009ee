// Any text (labels and on-screen texts come from stream metadata: outside input) with any format, rectangle,
// scale and first cache size is laid out and drawn by the glyph-cache font on a small software device.
//
// The layout is valid exactly when the text is well-formed UTF-8; it has one to 128 rows whose texts are
// pieces of the text in order; rows and block have finite, non-negative sizes; drawing a valid layout
// succeeds and nothing is written outside the target. The same text drawn by its rectangle draws the same
// pixels; so does the layout drawn again after the device was lost and reset (and nothing while it is lost);
// the font's cells fit its texture, and its cache saves as a bitmap and a picture file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/D3D9.h"

namespace {

[[noreturn]] void Fail(const char *AWhat) {
  std::fprintf(stderr, "display_fast_font: %s\n", AWhat);
  std::abort();
}

struct TInput {
  const uint8_t *Data;
  size_t Size;
  size_t Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
};

bool WellFormedUtf8(const std::string &AText) {
  for (size_t i = 0; i < AText.size();) {
    const uint8_t b = uint8_t(AText[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > AText.size()) return false;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((uint8_t(AText[i + k]) & 0xC0) != 0x80) return false;
      c = c << 6 | (uint8_t(AText[i + k]) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// A 64 x 48 target inside a 96 x 80 surface: drawing is confined to the viewport, so the frame around it
// must keep its fill.
struct TTarget {
  ZRPtr<IDirect3DDevice9> Device;
  ZRPtr<IDirect3DSurface9> Surface;
  TTarget() {
    ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 96;
    pp.BackBufferHeight = 80;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, Device.ReleaseAndGetAddressOf());
    if (!Device) Fail("no device");
    Device->CreateRenderTarget(96, 80, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                               Surface.ReleaseAndGetAddressOf(), nullptr);
    Device->SetRenderTarget(0, Surface.Get());
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TTarget target;
  VideoFeatures.MaxTextureSize = TPoint{512, 512};
  TInput in{data, size};
  const uint32_t format = uint32_t(in.Byte()) | uint32_t(in.Byte()) << 8;
  const TZRDXRect rect(float(int8_t(in.Byte())), float(int8_t(in.Byte())), float(int8_t(in.Byte()) * 2),
                       float(int8_t(in.Byte())));
  const float scale = float(in.Byte()) / 32.0f;
  const uint8_t options = in.Byte();
  const int32_t height = 6 + options % 24;
  const std::string text(reinterpret_cast<const char *>(data + in.Pos), size - in.Pos);

  ZRPtr<TZRFastDirectXFont> font =
      new TZRFastDirectXFont(target.Device.Get(), height, (options & 0x80) ? 700 : 400, false, 1, 0, 0, 0,
                             (options & 0x40) ? u"DejaVu Sans" : u"Arial", (options & 0x20) ? ifc512 : ifc256);
  const TZRTextInfo info = font->GetTextInfo(text, rect, format, scale);
  if (info.Valid != WellFormedUtf8(text)) Fail("validity differs from the text's well-formedness");
  if (!info.Valid) return 0;
  if (info.Rows.empty() || info.Rows.size() > TZRFastDirectXFont::MaxRows) Fail("row count");
  size_t at = 0;
  float height_sum = 0;
  for (const TZRTextInfoRow &row : info.Rows) {
    const size_t found = text.find(row.Text, at);
    if (found == std::string::npos) Fail("row text is not the next piece of the text");
    at = found + row.Text.size();
    if (!std::isfinite(row.Width) || !std::isfinite(row.Height) || row.Width < 0 || row.Height < 0)
      Fail("row size");
    height_sum += row.Height;
  }
  if (!std::isfinite(info.Rect.GetWidth()) || info.Rect.GetWidth() < 0 ||
      std::fabs(info.Rect.GetHeight() - height_sum) > 0.01f * (1 + height_sum))
    Fail("block size");

  IDirect3DDevice9 *d = target.Device.Get();
  d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1, 0);
  D3DVIEWPORT9 vp{16, 16, 64, 48, 0, 1};
  d->SetViewport(&vp);
  d->BeginScene();
  const HRESULT hr = font->DrawText(text, info, 0xFFFFFFFF, options & 1 ? ZRFastFontLinearFilter : 0);
  d->EndScene();
  if (FAILED(hr)) Fail("drawing a valid layout failed");
  D3DLOCKED_RECT lr{};
  if (FAILED(target.Surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) Fail("lock");
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) {
      if (x >= 16 && x < 80 && y >= 16 && y < 64) continue;
      if (static_cast<const uint32_t *>(lr.pBits)[y * (lr.Pitch / 4) + x] != 0xFF123456) Fail("drawn outside");
    }
  // What the layout drew inside the viewport.
  std::vector<uint32_t> drawn;
  for (int y = 16; y < 64; ++y)
    for (int x = 16; x < 80; ++x) drawn.push_back(static_cast<const uint32_t *>(lr.pBits)[y * (lr.Pitch / 4) + x]);
  target.Surface->UnlockRect();
  auto inside = [&] {
    D3DLOCKED_RECT l{};
    if (FAILED(target.Surface->LockRect(&l, nullptr, D3DLOCK_READONLY))) Fail("lock");
    std::vector<uint32_t> v;
    for (int y = 16; y < 64; ++y)
      for (int x = 16; x < 80; ++x) v.push_back(static_cast<const uint32_t *>(l.pBits)[y * (l.Pitch / 4) + x]);
    target.Surface->UnlockRect();
    return v;
  };
  auto redraw = [&](bool AByRect) {
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1, 0);
    d->BeginScene();
    const HRESULT r = AByRect ? font->DrawText(text, rect, 0xFFFFFFFF, format, scale, options & 1 ? ZRFastFontLinearFilter : 0)
                              : font->DrawText(text, info, 0xFFFFFFFF, options & 1 ? ZRFastFontLinearFilter : 0);
    d->EndScene();
    return r;
  };

  // A font made over a device is sound, its cells fit its texture, and it answers as the font interface.
  if (!font->IsValid() || !font.As<IZRFastDirectXFont>()) Fail("a font over a device is not valid");
  const TSize cell = font->CharSize();
  if (cell.cx < 1 || cell.cy < 1 || cell.cx > font->TexWidth() || cell.cy > font->TexWidth() ||
      font->TexWidth() > VideoFeatures.MaxTextureSize.Get().x)
    Fail("a glyph cell does not fit the cache texture, or the texture is larger than the device takes");
  // Laid out and drawn in one call, the text is the layout drawn.
  if (FAILED(redraw(true)) || inside() != drawn) Fail("drawing by rectangle is not drawing its layout");
  // A device lost and reset: the font builds its cache again and draws as before; lost, it draws nothing.
  font->OnLostDevice();
  if (SUCCEEDED(redraw(false)) && !text.empty() && info.Rect.GetWidth() > 0) Fail("a font of a lost device drew");
  font->OnResetDevice(d);
  if (FAILED(redraw(false))) Fail("a font after a reset does not draw");
  // At its own size each pixel centre meets the centre of a texel of its glyph's cell, so the pixels do not
  // depend on where the cache put the cells. Scaled, an edge pixel may sample the cell beside (whichever glyph
  // the cache put there): only the drawing is asked for.
  if (info.Scale == 1.0f && inside() != drawn) Fail("a font after a reset draws other than before");
  // Its cache saved as a bitmap of the glyphs and a picture of the texture, once an input in a few.
  if (size % 5 == 0) {
    const std::string base = "/tmp/korvane-fast-font-" + std::to_string(getpid());
    font->SaveToFile(base);
    for (const char *ext : {".bmp", ".png"}) {
      const std::string path = base + ext;
      FILE *f = std::fopen(path.c_str(), "rb");
      if (!f) Fail("the cache is not saved");
      unsigned char head[8] = {};
      const size_t got = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
      std::remove(path.c_str());
      const bool bmp = ext[1] == 'b';
      if (got < 2 || (bmp ? head[0] != 'B' || head[1] != 'M' : std::memcmp(head, "\x89PNG", 4) != 0))
        Fail("a saved cache file is not of its kind");
    }
  }
  return 0;
}
