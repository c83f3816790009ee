// A device made with D3DCREATE_MULTITHREADED serves several threads at once: each call runs under the
// device lock, so resources made, filled, copied and read on different threads stay consistent.
#include <atomic>
#include <thread>

#include "tests/d3d9/D3D9TestUtil.h"

using namespace d3d9test;

TEST(D3D9Threads, ConcurrentResourcesCopiesAndDraws) {
  TDevice d(64, 64, D3DCREATE_MULTITHREADED);
  SoftD3D9::SetRecording(d.Dev.Get(), true);
  std::atomic<int> failures{0};
  auto worker = [&](int id) {
    const D3DCOLOR colour = 0xFF000000u | uint32_t(40 * (id + 1)) << 16 | uint32_t(id * 17);
    for (int i = 0; i < 30; ++i) {
      ZRPtr<IDirect3DSurface9> src, rt;
      if (d.Dev->CreateOffscreenPlainSurface(16, 16, i % 2 ? D3DFMT_YV12 : D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                             src.ReleaseAndGetAddressOf(), nullptr) != D3D_OK ||
          d.Dev->CreateRenderTarget(32, 32, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, rt.ReleaseAndGetAddressOf(),
                                    nullptr) != D3D_OK) {
        ++failures;
        continue;
      }
      d.Dev->ColorFill(src.Get(), nullptr, colour);
      if (d.Dev->StretchRect(src.Get(), nullptr, rt.Get(), nullptr, D3DTEXF_LINEAR) != D3D_OK) ++failures;
      auto px = Pixels(rt.Get());
      // Through YV12 the colour comes back within the conversion's rounding.
      uint32_t got = px[17 * 32 + 9];
      for (int sh = 0; sh < 24; sh += 8)
        if (std::abs(int((got >> sh) & 0xFF) - int((colour >> sh) & 0xFF)) > (i % 2 ? 3 : 0)) ++failures;
    }
  };
  auto drawer = [&] {
    for (int i = 0; i < 60; ++i) {
      d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, i % 2);
      if (d.Draw(D3DPT_TRIANGLEFAN, {TL(0, 0, 0x80FF0000), TL(40, 0, 0x80FF0000), TL(40, 40, 0x80FF0000),
                                    TL(0, 40, 0x80FF0000)}) != D3D_OK)
        ++failures;
      d.Dev->TestCooperativeLevel();
      SoftD3D9::TakeRecording(d.Dev.Get());
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 3; ++id) threads.emplace_back(worker, id);
  threads.emplace_back(drawer);
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(SoftD3D9::LiveDefaultPoolObjects(d.Dev.Get()), 0);
}
