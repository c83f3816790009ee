// A device made with D3DCREATE_MULTITHREADED serves several threads at once: each call runs under the
// device lock, so resources made, filled, copied and read on different threads stay consistent. The render pool
// and scenes rasterised in bands on it, under ThreadSanitizer too.
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/D3D9Pool.h"
#include "platform/win/DebugOutput.h"
#include "tests/d3d9/D3D9TestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace thread_test {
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

namespace {

// Many small triangles over the whole target in one scene.
std::vector<d3d9test::TLVertex> ThreadSceneTriangles(int ACount) {
  std::vector<d3d9test::TLVertex> v;
  uint32_t s = 12345;
  auto next = [&s] { return (s = s * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; i < ACount; ++i) {
    const float x = float(next() % 260) - 10, y = float(next() % 200) - 10;
    const D3DCOLOR c = 0x80000000u | (next() & 0xFFFFFF);
    v.push_back(TL(x, y, c));
    v.push_back(TL(x + float(next() % 40), y + float(next() % 30), c));
    v.push_back(TL(x - float(next() % 20), y + float(next() % 50), c));
  }
  return v;
}

// Those triangles through the stencil, and a picture over them.
std::vector<uint32_t> ThreadSceneRender(int AThreads, DWORD AFlags) {
  SoftD3D9::TRenderPool::SetThreads(AThreads);
  TDevice d(240, 180, AFlags);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  d.Dev->SetFVF(kTLFVF);
  const std::vector<TLVertex> v = ThreadSceneTriangles(300);
  d.Dev->BeginScene();
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF203040, 1, 0);
  d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 150, v.data(), sizeof(TLVertex));
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  d.Dev->SetRenderState(D3DRS_STENCILREF, 1);
  d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 150, v.data() + 450, sizeof(TLVertex));
  // A faded picture over the target, as the custom layers draw one: a linear texture on a fan of two.
  ZRPtr<IDirect3DTexture9> picture;
  d.Dev->CreateTexture(37, 23, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, picture.ReleaseAndGetAddressOf(), nullptr);
  D3DLOCKED_RECT lr{};
  if (picture && picture->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x] = uint32_t(x * 7 << 16 | y * 11 << 8 | (x ^ y) * 5);
    picture->UnlockRect(0);
  }
  d.Dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  d.Dev->SetTexture(0, picture.Get());
  d.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d.Dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d.Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d.Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  const std::vector<TLVertex> quad = {TL(3.5f, 2.25f, 0xA0FFFFFF, 0, 0), TL(236.5f, 2.25f, 0xA0FFFFFF, 1, 0),
                                      TL(236.5f, 177.75f, 0xA0FFFFFF, 1, 1), TL(3.5f, 177.75f, 0xA0FFFFFF, 0, 1)};
  d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad.data(), sizeof(TLVertex));
  d.Dev->SetTexture(0, nullptr);
  d.Dev->EndScene();
  return Pixels(d.BackBuffer().Get());
}

} // namespace

// The render pool: every task of a run runs once, runs asked for by several threads take turns, a run asked
// for inside a task runs there, and the workers end with the last user.
TEST(D3D9Threads, RenderPoolRunsEachTaskOnce) {
  SoftD3D9::TRenderPool::SetThreads(4);
  SoftD3D9::TRenderPool::AddUser();
  std::atomic<int> failures{0};
  auto caller = [&](int ASeed) {
    for (int run = 0; run < 200; ++run) {
      const int n = 1 + (run * 7 + ASeed) % 37;
      std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
      std::vector<int> rows(64, 0);
      SoftD3D9::TRenderPool::Run(n, [&](int i) {
        hits[size_t(i)].fetch_add(1);
        // Nested: runs on this thread.
        if (i == 0) SoftD3D9::TRenderPool::RunRows(64, size_t(1) << 20, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) ++rows[size_t(y)];
          });
      });
      for (auto &h : hits) failures += h.load() != 1;
      for (int r : rows) failures += r != 1;
    }
  };
  std::thread a(caller, 1), b(caller, 2);
  caller(3);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(SoftD3D9::TRenderPool::RunningWorkers(), 3);
  SoftD3D9::TRenderPool::RemoveUser();
  EXPECT_EQ(SoftD3D9::TRenderPool::RunningWorkers(), 0);
  SoftD3D9::TRenderPool::SetThreads(0);
}

// A task that throws ends alone: every other task of the run still runs once, and the run answers false with one
// debug line for all its failures; on the workers, on the calling thread alone, and in a run asked for inside a
// task.
TEST(D3D9Threads, ARunWithFailedTasksRunsTheOthersAndSaysSo) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  const TDebugOutputSink previous = SetDebugOutputSink([&](std::string_view ALine) {
    std::lock_guard<std::mutex> l(linesMutex);
    lines.emplace_back(ALine);
  });
  SoftD3D9::TRenderPool::AddUser();
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    SoftD3D9::TRenderPool::SetThreads(threads);
    lines.clear();
    std::vector<std::atomic<int>> hits(23);
    const bool ok = SoftD3D9::TRenderPool::Run(23, [&](int i) {
      hits[size_t(i)].fetch_add(1);
      if (i % 5 == 2) throw std::runtime_error("task " + std::to_string(i) + " failed");
    });
    EXPECT_FALSE(ok);
    for (auto &h : hits) EXPECT_EQ(h.load(), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("5 of 23"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" failed"), std::string::npos) << lines[0];

    lines.clear();
    bool inner = true;
    EXPECT_TRUE(SoftD3D9::TRenderPool::Run(2, [&](int i) {
      if (i == 0) inner = SoftD3D9::TRenderPool::Run(3, [](int j) {
                    if (j == 1) throw std::bad_alloc();
                  });
    }));
    EXPECT_FALSE(inner);
    EXPECT_EQ(lines.size(), 1u);
    lines.clear();
    EXPECT_TRUE(SoftD3D9::TRenderPool::RunRows(64, size_t(1) << 20, [](int, int) {}));
    EXPECT_TRUE(lines.empty());
  }
  SoftD3D9::TRenderPool::RemoveUser();
  SoftD3D9::TRenderPool::SetThreads(0);
  SetDebugOutputSink(previous);
}

// A scene in bands on four threads, and two devices rendering at once from two threads, each as on one thread.
TEST(D3D9Threads, ScenesInBandsOnThePool) {
  const std::vector<uint32_t> one = ThreadSceneRender(1, D3DCREATE_MIXED_VERTEXPROCESSING);
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(ThreadSceneRender(4, D3DCREATE_MIXED_VERTEXPROCESSING), one);
  std::vector<uint32_t> other;
  std::thread t([&] { other = ThreadSceneRender(4, D3DCREATE_MULTITHREADED); });
  const std::vector<uint32_t> here = ThreadSceneRender(4, D3DCREATE_MULTITHREADED);
  t.join();
  EXPECT_EQ(here, one);
  EXPECT_EQ(other, one);
  SoftD3D9::TRenderPool::SetThreads(0);
}

} // namespace thread_test
