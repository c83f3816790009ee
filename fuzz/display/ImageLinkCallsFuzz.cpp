// The image link's pictures and links, in any order and with any values: a provider's picture made of pixels
// of any size (counts that do not match it among them) or of file bytes (a PNG and a BMP of known pixels, cut,
// damaged or any bytes), read back, converted under any side limit against a model, and saved as bytes that
// decode again to the same picture; the dummy link, which answers every call with nothing; both links'
// interfaces; and the real link's textures of such pictures, their first level read back against the picture,
// each refusal its own exception that leaves no texture behind.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/display/LiveRecords.h"
#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVCLImageLink.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/wic/WICImage.h"
#include "platform/win/SysUtils.h"
#include "runtime/ZRLockGuard.h"

using namespace callfuzz;

namespace {

constexpr int kMaxCalls = 64;
constexpr int kDeviceSide = 64;
// The side limit of pictures from outside in this program (the device's texture limit, fuzzdevice's features).
constexpr int32_t kMaxSide = 512;

const TGUID kOtherIID = TGUID::Parse("{5B0C6E3A-1D2F-4A8B-9C7D-6E5F4A3B2C1D}");

// A BMP file of 32-bit pixels (ARGB, rows from the top), written here as the file format says.
std::vector<uint8_t> BmpOf(int32_t AWidth, int32_t AHeight, const std::vector<uint32_t> &APixels) {
  const size_t data = size_t(AWidth) * size_t(AHeight) * 4;
  std::vector<uint8_t> f(54 + data);
  auto put = [&f](size_t AAt, uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) f[AAt + size_t(i)] = uint8_t(AValue >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put(2, uint32_t(f.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, uint32_t(AWidth), 4);
  put(22, uint32_t(-AHeight), 4); // top-down
  put(26, 1, 2);
  put(28, 32, 2);
  put(34, uint32_t(data), 4);
  for (size_t i = 0; i < APixels.size(); ++i) put(54 + 4 * i, APixels[i], 4);
  return f;
}

std::vector<uint32_t> PixelsOf(TChoices &AIn, size_t ACount) {
  std::vector<uint32_t> p(ACount);
  const uint32_t base = AIn.U32();
  for (size_t i = 0; i < ACount; ++i) p[i] = AIn.Chance(4) ? AIn.U32() : base ^ uint32_t(i * 0x01030507u);
  return p;
}

std::string Size(int32_t W, int32_t H) { return std::to_string(W) + "x" + std::to_string(H); }

// A picture the input makes, with what the program knows of it: the pixels it must convert to (when known).
struct TPicture {
  ZRPtr<TWICImage> Image;
  bool Known = false; // the conversion's answer is known: KnownWidth x KnownHeight, KnownPixels
  int32_t KnownWidth = 0, KnownHeight = 0;
  std::vector<uint32_t> KnownPixels;
  bool Opaque = false; // only the colour channels are known (a BMP's alpha is the reader's)
};

TPicture MakePicture(TChoices &AIn) {
  TPicture p;
  switch (AIn.Pick(4)) {
  case 0: {
    // Pixels: of the size, or a count that does not match it.
    const int32_t w = AIn.Chance(8) ? AIn.Int() : AIn.IntIn(0, 24);
    const int32_t h = AIn.Chance(8) ? AIn.Int() : AIn.IntIn(0, 24);
    const bool sized = w >= 0 && h >= 0 && int64_t(w) * h <= 1024;
    const size_t count = sized && !AIn.Chance(6) ? size_t(w) * size_t(h) : size_t(AIn.Pick(40));
    std::vector<uint32_t> pixels = PixelsOf(AIn, count);
    TTrail::Note("TWICImage pixels " + Size(w, h) + " count " + std::to_string(count));
    p.Image = new TWICImage(w, h, pixels);
    CALLFUZZ_RULE(p.Image->Width() == w && p.Image->Height() == h && p.Image->Pixels() == pixels &&
                      p.Image->Encoded().empty() && p.Image->Empty() == pixels.empty(),
                  "a pixel picture does not read back as made");
    p.Known = !pixels.empty() && w > 0 && h > 0 && uint64_t(pixels.size()) == uint64_t(w) * uint64_t(h);
    p.KnownWidth = w;
    p.KnownHeight = h;
    p.KnownPixels = std::move(pixels);
    break;
  }
  case 1:
  case 2: {
    // A BMP of known pixels, whole, or cut or damaged (then only what a decoder must keep to is checked).
    const int32_t w = AIn.IntIn(1, 12), h = AIn.IntIn(1, 12);
    const bool sane = w > 0 && h > 0 && w <= 600 && h <= 600;
    std::vector<uint32_t> pixels = PixelsOf(AIn, sane ? size_t(w) * size_t(h) : 0);
    std::vector<uint8_t> bytes = sane ? BmpOf(w, h, pixels) : std::vector<uint8_t>{'B', 'M'};
    const int damage = AIn.Pick(4);
    if (damage == 1 && !bytes.empty()) bytes.resize(size_t(AIn.Pick(int(bytes.size()))));
    if (damage == 2 && !bytes.empty()) bytes[size_t(AIn.Pick(int(bytes.size())))] ^= uint8_t(1 + AIn.Byte() % 255);
    TTrail::Note("TWICImage BMP " + Size(w, h) + " damage " + std::to_string(damage) + ", " +
                 std::to_string(bytes.size()) + " bytes");
    p.Image = new TWICImage(bytes);
    if (sane && damage == 0) {
      p.Known = true;
      p.Opaque = true;
      p.KnownWidth = w;
      p.KnownHeight = h;
      p.KnownPixels = std::move(pixels);
      CALLFUZZ_RULE(p.Image->Width() == w && p.Image->Height() == h, "a BMP's size is not its header's");
    }
    CALLFUZZ_RULE(p.Image->Encoded() == bytes && p.Image->Pixels().empty() && p.Image->Empty() == bytes.empty() &&
                      p.Image->SaveToBytes() == bytes,
                  "a file picture does not read back as made, or does not save as its own bytes");
    break;
  }
  default: {
    std::vector<uint8_t> bytes = AIn.Bytes(AIn.Chance(4) ? 512 : 64);
    TTrail::Note("TWICImage bytes, " + std::to_string(bytes.size()));
    p.Image = new TWICImage(bytes);
    CALLFUZZ_RULE(p.Image->Encoded() == bytes && p.Image->Empty() == bytes.empty() &&
                      p.Image->SaveToBytes() == bytes,
                  "a file picture does not read back as made, or does not save as its own bytes");
    break;
  }
  }
  // A file picture's size is its header's, within the decoder's side limit, or none (0 x 0) for bytes that
  // are no picture.
  const int32_t w = p.Image->Width(), h = p.Image->Height();
  if (!p.Image->Encoded().empty())
    CALLFUZZ_RULE((w == 0 && h == 0) || (w > 0 && h > 0 && w <= int32_t(WIC::kMaxImageSide) &&
                                         h <= int32_t(WIC::kMaxImageSide)),
                  "a file picture of " + Size(w, h));
  return p;
}

bool SameColours(const std::vector<uint32_t> &A, const std::vector<uint32_t> &B, bool AColoursOnly) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if ((AColoursOnly ? (A[i] ^ B[i]) & 0xFFFFFF : A[i] ^ B[i]) != 0) return false;
  return true;
}

// The conversion under a side limit: the known pixels when they fit it; else false with the outputs untouched.
void ConvertCall(TChoices &AIn, const TPicture &P) {
  const int32_t limit = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 32);
  TTrail::Note("ConvertToBGRA limit " + std::to_string(limit));
  int32_t w = -7, h = -9;
  std::vector<uint32_t> pixels{0xDEADBEEF};
  bool ok = false;
  const TOutcome r =
      Expected(AIn, "ConvertToBGRA", TExpect::Takes, [&] { ok = P.Image->ConvertToBGRA(limit, w, h, pixels); });
  if (r.Raised) return;
  if (!ok) {
    CALLFUZZ_RULE(w == -7 && h == -9 && pixels == std::vector<uint32_t>{0xDEADBEEF},
                  "a conversion that failed wrote its outputs");
    CALLFUZZ_RULE(!P.Known || P.KnownWidth > limit || P.KnownHeight > limit,
                  "a picture that fits the limit " + std::to_string(limit) + " did not convert");
    return;
  }
  CALLFUZZ_RULE(w > 0 && h > 0 && w <= limit && h <= limit && pixels.size() == size_t(w) * size_t(h),
                "a conversion answers " + Size(w, h) + " with " + std::to_string(pixels.size()) +
                    " pixels under the limit " + std::to_string(limit));
  if (P.Known)
    CALLFUZZ_RULE(w == P.KnownWidth && h == P.KnownHeight && SameColours(pixels, P.KnownPixels, P.Opaque),
                  "a conversion does not answer the picture's pixels");
  else
    CALLFUZZ_RULE(P.Image->Pixels().empty() && w == P.Image->Width() && h == P.Image->Height(),
                  "a file picture converts to another size than its header's");
}

// Saved and read again: the same picture, whatever form it had.
void SaveCall(TChoices &AIn, const TPicture &P) {
  TTrail::Note("SaveToBytes");
  std::vector<uint8_t> bytes;
  const TOutcome r = Expected(AIn, "SaveToBytes", TExpect::Takes, [&] { bytes = P.Image->SaveToBytes(); });
  if (r.Raised) return;
  if (!P.Image->Encoded().empty()) {
    CALLFUZZ_RULE(bytes == P.Image->Encoded(), "a file picture does not save as its own bytes");
    return;
  }
  if (!P.Known) {
    CALLFUZZ_RULE(bytes.empty(), "a picture whose pixels do not match its size saved bytes");
    return;
  }
  ZRPtr<TWICImage> again(new TWICImage(bytes));
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  CALLFUZZ_RULE(again->Width() == P.KnownWidth && again->Height() == P.KnownHeight &&
                    again->ConvertToBGRA(kMaxSide * 4, w, h, pixels) && SameColours(pixels, P.KnownPixels, true),
                "the saved picture " + Size(P.KnownWidth, P.KnownHeight) + " does not decode to its pixels");
}

// ---- Links ---------------------------------------------------------------------------------------------------

// The picture every provider of the program answers (the input's latest), unless it answers none.
ZRPtr<TWICImage> gPicture;

class TProvider : public TInterfacedObject, public IZRVCLImageRequest {
public:
  explicit TProvider(bool ANone) : None(ANone) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVCLImageRequest)
  ZRPtr<TWICImage> GetWICImage(const std::string &) override { return None ? nullptr : gPicture; }
  TBitmap *GetBitmap(const std::string &) override { return nullptr; }
  const bool None;

protected:
  ~TProvider() override = default;
};

// An interface asked of a link: its own and IInterface answer the object with a reference more, another
// nothing, a nil slot E_POINTER.
void QueryCall(TChoices &AIn, const ZRPtr<IZRVCLImageLink> &ALink, TInterfacedObject *AObject) {
  const int which = AIn.Pick(4);
  const TGUID iid = which == 0 ? IZRVCLImageLink::IID : which == 1 ? IInterface::IID
                    : which == 2 ? IZRVCLImageRequest::IID : kOtherIID;
  const bool nilSlot = AIn.Chance(8);
  TTrail::Note("QueryInterface " + std::to_string(which) + (nilSlot ? " into nil" : ""));
  const int32_t refs = AObject->RefCount();
  void *out = reinterpret_cast<void *>(uintptr_t(0x10));
  const HRESULT hr = ALink->QueryInterface(iid, nilSlot ? nullptr : &out);
  if (nilSlot) {
    CALLFUZZ_RULE(hr == E_POINTER && AObject->RefCount() == refs, "a nil slot is not E_POINTER");
    return;
  }
  if (which >= 2) {
    CALLFUZZ_RULE(hr == E_NOINTERFACE && out == nullptr && AObject->RefCount() == refs,
                  "a link answered an interface it does not have");
    return;
  }
  CALLFUZZ_RULE(hr == S_OK && AObject->RefCount() == refs + 1, "a link did not answer its own interface");
  if (which == 0) {
    auto *link = static_cast<IZRVCLImageLink *>(out);
    CALLFUZZ_RULE(link == ALink.Get(), "the link's interface is another object");
    link->Release();
  } else {
    auto *unknown = static_cast<IInterface *>(out);
    CALLFUZZ_RULE(unknown == static_cast<IInterface *>(AObject), "the link's IInterface is another object");
    unknown->Release();
  }
}

void DummyCall(TChoices &AIn, TZRDirectX &ADevice) {
  ZRPtr<TZRVCLDummyImageLink> dummy(new TZRVCLDummyImageLink());
  ZRPtr<IZRVCLImageLink> link(dummy.Get());
  ZRPtr<TProvider> provider(new TProvider(false));
  const auto type = AIn.Enum<TZRVCLImageCollectionType>(iltBasic, iltCustom);
  const std::string name = AIn.Word({"logo", "icon", ""});
  TGUID id = TGUID::Parse("{00000000-0000-0000-0000-000000000001}");
  int32_t textures[3] = {0, 0, 0};
  TBitmap *bitmap = reinterpret_cast<TBitmap *>(uintptr_t(0x10));
  TGUID builtIn = id;
  const int32_t before = DirectXResourceMgr->TextureCount();
  const int32_t providerRefs = provider->RefCount();
  TTrail::Note("the dummy link's calls, type " + std::to_string(int(type)));
  Expected(AIn, "the dummy link's calls", TExpect::Takes, [&] {
    id = link->AddLink(AIn.Nil() ? nullptr : ZRPtr<IZRVCLImageRequest>(provider.Get()), type);
    textures[0] = link->RequestTexture(id, name, &ADevice, D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
    textures[1] = link->RequestTexture(name, &ADevice, D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
    textures[2] = link->RequestTexture(type, name, AIn.Nil() ? nullptr : &ADevice, D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
    bitmap = link->RequestImage(id, name);
    builtIn = link->BuiltInCollectionID(type);
    link->RemoveLink(id);
  });
  CALLFUZZ_RULE(id.IsEmpty() && builtIn.IsEmpty() && bitmap == nullptr && textures[0] == -1 && textures[1] == -1 &&
                    textures[2] == -1,
                "the dummy link answered something");
  CALLFUZZ_RULE(DirectXResourceMgr->TextureCount() == before && provider->RefCount() == providerRefs,
                "the dummy link made a texture or kept its provider");
  QueryCall(AIn, link, dummy.Get());
}

struct TRealLink {
  ZRPtr<TZRVCLImageLink> Object;
  ZRPtr<IZRVCLImageLink> Link;
  std::map<TGUID, bool> Collections; // added and not removed: whether its provider answers no picture
  std::vector<int32_t> Textures;  // handed out, to let go at the end
};

std::string LinkState(const TRealLink &R) {
  std::string s;
  for (int t = 0; t < 2; ++t) s += R.Link->BuiltInCollectionID(TZRVCLImageCollectionType(t)).ToString() + " ";
  return s + std::to_string(DirectXResourceMgr->TextureCount());
}

// The first level of a texture, its size and colours.
bool ReadLevel0(int32_t AID, int32_t &AWidth, int32_t &AHeight, std::vector<uint32_t> &APixels) {
  ZRPtr<IDirect3DTexture9> texture;
  {
    TZRLockGuard lock(*DirectXResourceMgr);
    if (PZRDirectXTexture rec = DirectXResourceMgr->GetTexture(AID)) texture = rec->Texture;
  }
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT locked{};
  if (!texture || FAILED(texture->GetLevelDesc(0, &desc)) || FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
    return false;
  AWidth = int32_t(desc.Width);
  AHeight = int32_t(desc.Height);
  APixels.clear();
  for (UINT y = 0; y < desc.Height; ++y) {
    const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(locked.pBits) + y * locked.Pitch);
    APixels.insert(APixels.end(), row, row + desc.Width);
  }
  texture->UnlockRect(0);
  return true;
}

void RealCall(TChoices &AIn, TZRDirectX &ADevice, TRealLink &R, const TPicture &APicture) {
  switch (AIn.Pick(4)) {
  case 0: {
    ZRPtr<TProvider> provider(new TProvider(AIn.Chance(8)));
    const auto type = AIn.Enum<TZRVCLImageCollectionType>(iltBasic, iltCustom);
    TTrail::Note("AddLink type " + std::to_string(int(type)));
    TGUID id;
    const TOutcome r = Checked(AIn, "AddLink", RefusedIf(type > iltCustom), [&] { return LinkState(R); },
                               [&] { id = R.Link->AddLink(ZRPtr<IZRVCLImageRequest>(provider.Get()), type); });
    if (!r.Raised) R.Collections[id] = provider->None;
    break;
  }
  case 1: {
    if (R.Collections.empty()) break;
    auto it = std::next(R.Collections.begin(), AIn.Pick(int(R.Collections.size())));
    TTrail::Note("RemoveLink");
    R.Link->RemoveLink(it->first);
    R.Collections.erase(it);
    break;
  }
  case 2: QueryCall(AIn, R.Link, R.Object.Get()); break;
  default: {
    // A texture of the collection's picture: the picture's own pixels in its first level.
    const bool known = !R.Collections.empty() && !AIn.Chance(8);
    const auto it = known ? std::next(R.Collections.begin(), AIn.Pick(int(R.Collections.size()))) : R.Collections.end();
    const TGUID id = known ? it->first : TGUID::Parse("{0F0E0D0C-0B0A-0908-0706-050403020100}");
    const bool picture = known && !it->second && !APicture.Image->Empty();
    const D3DFORMAT format = AIn.Chance(8) ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    const std::string name = AIn.Word({"logo", "icon"});
    // The provider of that GUID answers the picture of this call (the program's providers all share it).
    TTrail::Note("RequestTexture" + std::string(known ? "" : " of no collection") + " format " +
                 std::to_string(format));
    int32_t texture = -1;
    std::string className;
    int32_t w = 0, h = 0;
    std::vector<uint32_t> converted;
    const bool converts = APicture.Image->ConvertToBGRA(kMaxSide, w, h, converted);
    // Refused for no collection, no picture or another format; otherwise the picture must convert (or decode
    // through the manager: Either).
    const TExpect expect = !picture || format != D3DFMT_A8R8G8B8 ? TExpect::Refuses
                           : converts                             ? TExpect::Takes
                                                                  : TExpect::Either;
    const TOutcome r = Checked(AIn, "RequestTexture", expect, [&] { return LinkState(R); }, [&] {
      try {
        texture = R.Link->RequestTexture(id, name, &ADevice, D3DPOOL_MANAGED, format);
      } catch (const Exception &e) {
        className = e.ClassName();
        throw;
      }
    });
    if (r.Raised) {
      CALLFUZZ_RULE(r.FailedAlloc || className == "EZRVCLImageLinkException",
                    "a refused request raised " + className + ": " + r.What);
      break;
    }
    CALLFUZZ_RULE(texture >= 0, "a request answered no texture without raising");
    R.Textures.push_back(texture);
    if (!converts) break;
    int32_t tw = 0, th = 0;
    std::vector<uint32_t> pixels;
    CALLFUZZ_RULE(ReadLevel0(texture, tw, th, pixels), "the texture's first level cannot be read");
    CALLFUZZ_RULE(tw == w && th == h && pixels == converted,
                  "the texture " + Size(tw, th) + " does not hold the picture " + Size(w, h));
    break;
  }
  }
}

int64_t LiveTextures() {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetTexture(i); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_image_link", kDeviceSide, kDeviceSide);
  TChoices in(AData, ASize);
  TTrail::Clear();
  CALLFUZZ_RULE(MaxPictureSide() == kMaxSide, "the device's texture limit is not the program's");
  TBalance balance;
  balance.Count("live textures", [] { return LiveTextures(); });
  balance.Start();
  {
    TRealLink real;
    real.Object = new TZRVCLImageLink();
    real.Link = ZRPtr<IZRVCLImageLink>(real.Object.Get());
    TPicture picture = MakePicture(in);
    gPicture = picture.Image;
    for (int calls = 0; calls < kMaxCalls && in.More(); ++calls) {
      switch (in.Pick(6)) {
      case 0:
        picture = MakePicture(in);
        gPicture = picture.Image;
        break;
      case 1: ConvertCall(in, picture); break;
      case 2: SaveCall(in, picture); break;
      case 3: DummyCall(in, *engine.DX); break;
      default: RealCall(in, *engine.DX, real, picture); break;
      }
    }
    TTrail::Note("the textures let go");
    for (int32_t id : real.Textures) DirectXResourceMgr->DeleteTexture(id);
    gPicture = nullptr;
  }
  balance.Check("once the link and its textures were gone");
  return 0;
}
