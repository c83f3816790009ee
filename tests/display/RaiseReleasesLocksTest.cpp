// Calls that raise half way while they hold a lock: the glyph-cache font's vertex buffer, and the resource
// manager's lock while a picture's facts are copied into its new surface. However the call ends, the lock is
// left, so that later drawing works and other threads can still use the manager.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/text/Graphics.h"
#include "tests/AllocFailure.h"
#include "tests/display/DisplayTestUtil.h"
#include "tests/display/TextTestUtil.h"
#include "video/ZRImage.h"
#include "video/ZRMMFContainer.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace raise_releases_locks_test {
using namespace DisplayTest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

// ---- The glyph-cache font --------------------------------------------------------------------------------------

// A vertex buffer that counts the locks it holds; it draws through the software buffer it wraps.
class TCountedVertexBuffer : public TInterfacedObject, public IDirect3DVertexBuffer9 {
public:
  explicit TCountedVertexBuffer(ZRPtr<IDirect3DVertexBuffer9> AInner) : Inner(std::move(AInner)) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DVertexBuffer9, IDirect3DResource9)
  HRESULT GetDevice(IDirect3DDevice9 **p) override { return Inner->GetDevice(p); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT o, UINT s, void **p, DWORD f) override {
    const HRESULT hr = Inner->Lock(o, s, p, f);
    if (SUCCEEDED(hr)) ++Held;
    return hr;
  }
  HRESULT Unlock() override {
    const HRESULT hr = Inner->Unlock();
    if (SUCCEEDED(hr)) --Held;
    return hr;
  }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC *p) override { return Inner->GetDesc(p); }
  ZRPtr<IDirect3DVertexBuffer9> Inner;
  int Held = 0;

protected:
  ~TCountedVertexBuffer() override = default;
};

// A device whose vertex buffers count their locks (the last one made is Buffer).
class TCountingLocksDevice : public TOutOfMemoryDevice {
public:
  using TOutOfMemoryDevice::TOutOfMemoryDevice;
  ZRPtr<TCountedVertexBuffer> Buffer;
  HRESULT CreateVertexBuffer(UINT l, DWORD u, DWORD f, D3DPOOL p, IDirect3DVertexBuffer9 **v, HANDLE *s) override {
    ZRPtr<IDirect3DVertexBuffer9> inner;
    const HRESULT hr = Inner()->CreateVertexBuffer(l, u, f, p, inner.ReleaseAndGetAddressOf(), s);
    if (FAILED(hr)) return hr;
    Buffer = new TCountedVertexBuffer(inner);
    Buffer->AddRef();
    *v = Buffer.Get();
    return hr;
  }
  HRESULT SetStreamSource(UINT n, IDirect3DVertexBuffer9 *b, UINT o, UINT s) override {
    auto *counted = dynamic_cast<TCountedVertexBuffer *>(b);
    return Inner()->SetStreamSource(n, counted ? counted->Inner.Get() : b, o, s);
  }
};

class RaiseReleasesLocksFontTest : public ::testing::Test {
protected:
  void SetUp() override {
    FOldFeatures = VideoFeatures;
    VideoFeatures.MaxTextureSize = TPoint{8192, 8192};
    Device = MakeSmallDevice(96, 48);
    ASSERT_TRUE(Device);
    Counting = new TCountingLocksDevice(Device);
  }
  void TearDown() override { VideoFeatures = FOldFeatures; }
  ZRPtr<TZRFastDirectXFont> MakeFont() {
    return new TZRFastDirectXFont(Counting.Get(), 16, 400, false, DEFAULT_CHARSET, 0, 0, 0, u"Arial", ifc256);
  }

  ZRPtr<IDirect3DDevice9> Device;
  ZRPtr<TCountingLocksDevice> Counting;
  TZRVideoFeatures FOldFeatures;
};

// A draw whose decoding of a row runs out of memory while the vertex buffer is locked: the buffer is left
// unlocked and the caller's states are back, and the next draw of the same layout gives the pixels of a font
// that never failed. The rows are of two- and three-byte characters, the second longer than the first, so the
// draw grows its code buffer for each with the buffer locked.
TEST_F(RaiseReleasesLocksFontTest, ADrawThatRunsOutOfMemoryLeavesTheVertexBufferAndStates) {
  const std::string text = "\xC3\xA9t\xC3\xA9\r\n\xE2\x82\xAC\xC3\xA0 \xC3\xA7\xC3\xA0 \xE2\x82\xAC\xC3\xA9";
  const TZRDXRect box(0, 0, 96, 48);
  std::vector<uint32_t> expected;
  {
    auto reference = MakeFont();
    TTextTarget target(Device.Get(), 96, 48);
    ASSERT_EQ(reference->DrawText(text, reference->GetTextInfo(text, box, 0, 1), 0xFFFFFFFF, 0), S_OK);
    expected = target.Pixels();
  }
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    auto font = MakeFont();
    const TZRTextInfo info = font->GetTextInfo(text, box, 0, 1);
    EXPECT_EQ(info.Rows.size(), 2u);
    TTextTarget target(Device.Get(), 96, 48);
    Device->SetRenderState(D3DRS_ALPHAREF, 17);
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        font->DrawText(text, info, 0xFFFFFFFF, 0);
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    EXPECT_EQ(Counting->Buffer->Held, 0) << "the vertex buffer is still locked";
    DWORD alphaRef = 0;
    Device->GetRenderState(D3DRS_ALPHAREF, &alphaRef);
    EXPECT_EQ(alphaRef, 17u) << "the caller's states are not back";
    Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    EXPECT_EQ(font->DrawText(text, info, 0xFFFFFFFF, 0), S_OK);
    EXPECT_EQ(target.Pixels(), expected);
    return hit && !HasFailure();
  });
  EXPECT_GT(failures, 0u);
}

// ---- The resource manager --------------------------------------------------------------------------------------

class RaiseReleasesLocksMgrTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 64, 48, true}});
    Device = NewDevice();
    ASSERT_TRUE(Device->Valid()) << Device->Errors();
  }
  void TearDown() override {
    Device.reset();
    TEngineTest::TearDown();
  }

  // Another thread makes and deletes a surface on the manager. A lock the call left held fails here within a
  // generous deadline instead of hanging the run: this thread, its holder, then leaves it once so that the
  // other thread can end.
  void ExpectUsableFromAnotherThread() {
    std::promise<int32_t> made;
    std::future<int32_t> result = made.get_future();
    std::thread other([&] {
      int32_t id = -1;
      Mgr().CreateSurface(Device.get(), 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, id);
      const int32_t madeID = id;
      if (id >= 0) Mgr().DeleteSurface(id);
      made.set_value(madeID);
    });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the manager's lock is still held: another thread waited 30 s for it";
      Mgr().UnLock();
      if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the other thread never ended";
        other.detach();
        return;
      }
    }
    other.join();
    EXPECT_GE(result.get(), 0);
  }

  std::unique_ptr<TZRDirectX> Device;
};

// The creations from a picture, with a picture kept in a memory-mapped store (which has no frame to tell its
// colour facts: asking raises) and with every allocation of an ordinary picture failing in turn.
TEST_F(RaiseReleasesLocksMgrTest, ACreationFromAPictureThatRaisesLeavesTheManagersLock) {
  const ZRPtr<IZRImage> picture = CreateImageBySizeInPixels(zrpfYV12, 8, 4);
  const ZRPtr<IZRImage> stored = CreateMMFImage(picture, NewMMFContainer(1000));
  struct TCase {
    const char *Name;
    std::function<void(const ZRPtr<IZRImage> &)> Create;
  } cases[] = {
      {"surface", [&](const ZRPtr<IZRImage> &AImage) { Device->CreateSurfaceFromZRImage(AImage); }},
      {"bitmap", [&](const ZRPtr<IZRImage> &AImage) { Device->CreateBitmapFromZRImage(AImage, 4, 2); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_ANY_THROW(c.Create(stored));
    ExpectUsableFromAnotherThread();
    if (HasFailure()) return;
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          c.Create(picture);
        } catch (const std::bad_alloc &) {
        }
        hit = f.Hit();
      }
      SCOPED_TRACE("allocation " + std::to_string(n));
      ExpectUsableFromAnotherThread();
      return hit && !HasFailure();
    });
    EXPECT_GT(failures, 0u);
  }
}

} // namespace

} // namespace raise_releases_locks_test
