// ID3DXFont over the font service: the layout and the glyph atlas come from platform/text, the pages
// become A8R8G8B8 textures (coverage as alpha, colour white), and every glyph is drawn as a texel-exact
// quad modulated by the text colour, with the device's own states saved and restored around it. Text
// drawn through a sprite that has a transform other than the identity goes through that transform: the
// glyph quads turn and move, and their texels are point-sampled like any textured triangle.
#include <vector>

#include "platform/d3d9/D3DX9.h"
#include "platform/text/AtlasFont.h"

namespace {

struct TFontVertex {
  float X, Y, Z, Rhw;
  D3DCOLOR Color;
  float U, V;
};
constexpr DWORD kFontFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// True when the parts of a sprite transform that move text in its plane leave it where it is.
bool LeavesTextInPlace(const D3DXMATRIX &AM) {
  return AM._11 == 1 && AM._12 == 0 && AM._21 == 0 && AM._22 == 1 && AM._41 == 0 && AM._42 == 0;
}

class TD3DXFont : public TInterfacedObject, public virtual ID3DXFont {
public:
  TD3DXFont(IDirect3DDevice9 *ADevice, std::unique_ptr<TAtlasFont> AFont)
      : FDevice(ADevice), FFont(std::move(AFont)) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, ID3DXFont)

  HRESULT GetDevice(IDirect3DDevice9 **ppDevice) override {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = FDevice.Get();
    FDevice->AddRef();
    return D3D_OK;
  }

  INT DrawTextW(ID3DXSprite *pSprite, LPCWSTR pString, INT Count, RECT *pRect, DWORD Format,
                D3DCOLOR Color) override {
    if (!pString) return 0;
    std::vector<TAtlasQuad> quads;
    INT height = FFont->DrawText(pString, Count, pRect, Format, quads);
    if ((Format & DT_CALCRECT) || quads.empty()) return height;
    if (FAILED(SyncTextures())) return 0;
    D3DXMATRIX transform;
    const bool moved = pSprite && SUCCEEDED(pSprite->GetTransform(&transform)) && !LeavesTextInPlace(transform);
    if (FAILED(DrawQuads(quads, Color, moved ? &transform : nullptr))) return 0;
    return height;
  }

  HRESULT PreloadCharacters(UINT First, UINT Last) override {
    if (First > Last) return D3D_OK;
    FFont->PreloadCharacters(First, Last);
    return SyncTextures();
  }

  // The pages live in the managed pool, which survives a reset.
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }

private:
  // Makes a texture for every page and uploads what changed since the last call; after the atlas was
  // emptied every page is uploaded again.
  HRESULT SyncTextures() {
    TGlyphAtlas &atlas = FFont->Atlas();
    const int32_t size = atlas.PageSize();
    bool all = atlas.Generation() != FGeneration;
    FGeneration = atlas.Generation();
    for (size_t p = 0; p < atlas.PageCount(); ++p) {
      RECT dirty = atlas.TakeDirtyRect(p);
      if (p >= FPages.size()) {
        ZRPtr<IDirect3DTexture9> tex;
        HRESULT hr = FDevice->CreateTexture(UINT(size), UINT(size), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                            tex.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr)) return hr;
        FPages.push_back(tex);
        dirty = RECT{0, 0, size, size};
      } else if (all) {
        dirty = RECT{0, 0, size, size};
      }
      if (dirty.right <= dirty.left || dirty.bottom <= dirty.top) continue;
      D3DLOCKED_RECT lr;
      HRESULT hr = FPages[p]->LockRect(0, &lr, &dirty, 0);
      if (FAILED(hr)) return hr;
      const uint8_t *coverage = atlas.PageCoverage(p);
      for (LONG y = dirty.top; y < dirty.bottom; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + size_t(y - dirty.top) * lr.Pitch);
        const uint8_t *src = coverage + size_t(y) * size;
        for (LONG x = dirty.left; x < dirty.right; ++x) row[x - dirty.left] = uint32_t(src[x]) << 24 | 0x00FFFFFFu;
      }
      FPages[p]->UnlockRect(0);
    }
    return D3D_OK;
  }

  // ATransform (nil: none) takes the quads from the text's space, where a glyph's pixels are unit squares
  // from their top-left corners, to the target's.
  HRESULT DrawQuads(const std::vector<TAtlasQuad> &AQuads, D3DCOLOR AColor, const D3DXMATRIX *ATransform) {
    ZRPtr<IDirect3DStateBlock9> saved;
    HRESULT hr = FDevice->CreateStateBlock(D3DSBT_ALL, saved.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // The caller's states come back on every way out: a draw that runs out of memory part way leaves no font
    // page bound and none of the text's states behind.
    struct TRestore {
      IDirect3DStateBlock9 *Saved;
      ~TRestore() { Saved->Apply(); }
    } restore{saved.Get()};
    IDirect3DDevice9 *d = FDevice.Get();
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetFVF(kFontFVF);

    const float inv = 1.0f / float(FFont->Atlas().PageSize());
    // Quads grouped by page, two triangles each; pixel centres lie at integers, so a quad from
    // (left - 0.5, top - 0.5) covers exactly the pixels of its destination rectangle. A transform maps the
    // corners first, so a whole-pixel move keeps every glyph texel-exact.
    const auto corner = [ATransform, AColor](LONG AX, LONG AY, float AU, float AV) {
      const float x = float(AX), y = float(AY);
      if (!ATransform) return TFontVertex{x - 0.5f, y - 0.5f, 0, 1, AColor, AU, AV};
      const D3DXMATRIX &m = *ATransform;
      return TFontVertex{x * m._11 + y * m._21 + m._41 - 0.5f, x * m._12 + y * m._22 + m._42 - 0.5f, 0, 1, AColor,
                         AU, AV};
    };
    for (size_t p = 0; p < FPages.size() && SUCCEEDED(hr); ++p) {
      std::vector<TFontVertex> v;
      for (const TAtlasQuad &q : AQuads) {
        if (q.Page != p) continue;
        float u0 = float(q.U) * inv, v0 = float(q.V) * inv;
        float u1 = float(q.U + (q.Dest.right - q.Dest.left)) * inv;
        float v1 = float(q.V + (q.Dest.bottom - q.Dest.top)) * inv;
        TFontVertex a = corner(q.Dest.left, q.Dest.top, u0, v0), b = corner(q.Dest.right, q.Dest.top, u1, v0);
        TFontVertex c = corner(q.Dest.right, q.Dest.bottom, u1, v1), e = corner(q.Dest.left, q.Dest.bottom, u0, v1);
        v.insert(v.end(), {a, b, c, a, c, e});
      }
      if (v.empty()) continue;
      d->SetTexture(0, FPages[p].Get());
      hr = d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof(TFontVertex));
    }
    return hr;
  }

  ZRPtr<IDirect3DDevice9> FDevice;
  std::unique_ptr<TAtlasFont> FFont;
  std::vector<ZRPtr<IDirect3DTexture9>> FPages;
  uint64_t FGeneration = 0;
};

} // namespace

HRESULT D3DXCreateFontW(IDirect3DDevice9 *pDevice, INT Height, UINT Width, UINT Weight, UINT MipLevels, BOOL Italic,
                        DWORD CharSet, DWORD OutputPrecision, DWORD Quality, DWORD PitchAndFamily,
                        LPCWSTR pFaceName, ID3DXFont **ppFont) {
  if (!pDevice || !ppFont) return D3DERR_INVALIDCALL;
  *ppFont = nullptr;
  std::unique_ptr<TAtlasFont> font =
      TAtlasFont::Create(Height, Width, Weight, Italic, CharSet, OutputPrecision, Quality, PitchAndFamily, pFaceName);
  if (!font) return D3DXERR_INVALIDDATA;
  auto *obj = new TD3DXFont(pDevice, std::move(font));
  obj->AddRef();
  *ppFont = obj;
  return D3D_OK;
}
