// The drawing device in each of its states (valid, lost, lost with its monitor away, reset failed, reset done,
// without Direct3D) answering each call that may meet it there.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include "DisplayTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace device_states_test {
using namespace DisplayTest;

namespace {

class DeviceStatesTest : public TEngineTest {
public:
  using TEngineTest::Mgr;
  // The device under test: small, its back buffer not tied to the screen.
  std::unique_ptr<TZRDirectX> Device;
  // A default-pool surface held outside the device makes its reset fail while it lives.
  ZRPtr<IDirect3DSurface9> Held;
  SoftD3D9::TMonitor Unplugged{};
  int Presented = 0;

  void MakeDevice() {
    Device = std::make_unique<TZRDirectX>(nullptr, 0, "table", false, 64, 64, false, false);
    if (Device->D3DDevice())
      SoftD3D9::SetPresentSink(Device->D3DDevice(), [this](IDirect3DSurface9 *, HWND) { ++Presented; });
  }
  void Lose() { SoftD3D9::LoseDevice(Device->D3DDevice()); }

protected:
  void TearDown() override {
    Held = nullptr;
    Device.reset();
    TEngineTest::TearDown();
  }
};

TEST_F(DeviceStatesTest, EveryCallInEveryState) {
  using TStep = std::function<void(DeviceStatesTest &)>;
  const std::map<std::string, TStep> states = {
      {"valid", [](DeviceStatesTest &t) { t.MakeDevice(); }},
      {"lost",
       [](DeviceStatesTest &t) {
         t.MakeDevice();
         t.Lose();
       }},
      {"lost, monitor away",
       [](DeviceStatesTest &t) {
         t.MakeDevice();
         t.Lose();
         t.Unplugged = SoftD3D9::GetMonitors()[0];
         ASSERT_TRUE(SoftD3D9::RemoveMonitor(0));
       }},
      {"reset failed",
       [](DeviceStatesTest &t) {
         t.MakeDevice();
         ASSERT_EQ(t.Device->D3DDevice()->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                           t.Held.ReleaseAndGetAddressOf(), nullptr),
                   D3D_OK);
         t.Lose();
         ASSERT_EQ(t.Device->TestLost(), dxResetFail);
       }},
      {"reset done",
       [](DeviceStatesTest &t) {
         t.MakeDevice();
         t.Lose();
         ASSERT_EQ(t.Device->TestLost(), dxResetOk);
       }},
      {"without Direct3D",
       [](DeviceStatesTest &t) {
         SetDirect3DFactory([](bool) { return ZRPtr<IDirect3D9>(); });
         t.MakeDevice();
         SetDirect3DFactory(nullptr);
       }},
  };
  // Each call answers a text of what it did and what the device says afterwards.
  auto after = [](DeviceStatesTest &t) {
    return std::string(t.Device->Valid() ? " valid" : " invalid") + " presented=" + std::to_string(t.Presented);
  };
  const char *const kLost[] = {"no reset", "reset ok", "reset fail"};
  const std::map<std::string, std::function<std::string(DeviceStatesTest &)>> calls = {
      {"TestLost", [&](DeviceStatesTest &t) { return kLost[t.Device->TestLost()] + after(t); }},
      {"TestLost twice",
       [&](DeviceStatesTest &t) {
         t.Device->TestLost();
         return kLost[t.Device->TestLost()] + after(t);
       }},
      {"Present",
       [&](DeviceStatesTest &t) {
         t.Device->Present(nullptr, nullptr, nullptr, nullptr);
         return "present" + after(t);
       }},
      {"UpdateScaleFactor",
       [&](DeviceStatesTest &t) {
         t.Device->UpdateScaleFactor(2);
         return "scale " + std::to_string(int(t.Device->CurrentScale())) + after(t);
       }},
      {"Lock twice",
       [&](DeviceStatesTest &t) {
         t.Device->Lock();
         t.Device->Lock();
         const int32_t nested = t.Device->LockedResource();
         t.Device->UnLock();
         t.Device->UnLock();
         return "locked " + std::to_string(nested) + ", then " + std::to_string(t.Device->LockedResource()) + after(t);
       }},
      {"texture",
       [&](DeviceStatesTest &t) {
         int32_t id = -1;
         const HRESULT hr = t.Mgr().CreateTexture(t.Device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
         return std::string(hr == D3D_OK && id >= 0 ? "made" : hr == D3DERR_INVALIDCALL ? "refused" : "other") +
                after(t);
       }},
      {"activate unknown target",
       [&](DeviceStatesTest &t) {
         t.Device->ActivateRenderTargetSurface(12345, true);
         t.Device->ClearTarget(0xFF000000);
         return "stack " + std::to_string(t.Device->RenderTargetStackCount()) + after(t);
       }},
  };
  struct TRow {
    const char *State, *Call, *Result;
  };
  const TRow rows[] = {
      {"valid", "TestLost", "no reset valid presented=0"},
      {"valid", "TestLost twice", "no reset valid presented=0"},
      {"valid", "Present", "present valid presented=1"},
      {"valid", "UpdateScaleFactor", "scale 2 valid presented=0"},
      {"valid", "Lock twice", "locked 2, then 0 valid presented=0"},
      {"valid", "texture", "made valid presented=0"},
      {"valid", "activate unknown target", "stack 0 valid presented=0"},
      {"lost", "TestLost", "reset ok valid presented=0"},
      {"lost", "TestLost twice", "no reset valid presented=0"},
      {"lost", "Present", "present valid presented=1"},
      {"lost", "UpdateScaleFactor", "scale 2 valid presented=0"},
      {"lost", "Lock twice", "locked 2, then 0 valid presented=0"},
      {"lost", "texture", "made valid presented=0"},
      {"lost", "activate unknown target", "stack 0 valid presented=0"},
      {"lost, monitor away", "TestLost", "reset fail valid presented=0"},
      {"lost, monitor away", "TestLost twice", "reset fail valid presented=0"},
      {"lost, monitor away", "Present", "present valid presented=0"},
      {"lost, monitor away", "UpdateScaleFactor", "scale 2 valid presented=0"},
      {"lost, monitor away", "Lock twice", "locked 2, then 0 valid presented=0"},
      {"lost, monitor away", "texture", "made valid presented=0"},
      {"lost, monitor away", "activate unknown target", "stack 0 valid presented=0"},
      {"reset failed", "TestLost", "reset fail invalid presented=0"},
      {"reset failed", "TestLost twice", "reset fail invalid presented=0"},
      {"reset failed", "Present", "present invalid presented=0"},
      {"reset failed", "UpdateScaleFactor", "scale 2 invalid presented=0"},
      {"reset failed", "Lock twice", "locked 2, then 0 invalid presented=0"},
      {"reset failed", "texture", "made invalid presented=0"},
      {"reset failed", "activate unknown target", "stack 0 invalid presented=0"},
      {"reset done", "TestLost", "no reset valid presented=0"},
      {"reset done", "TestLost twice", "no reset valid presented=0"},
      {"reset done", "Present", "present valid presented=1"},
      {"reset done", "UpdateScaleFactor", "scale 2 valid presented=0"},
      {"reset done", "Lock twice", "locked 2, then 0 valid presented=0"},
      {"reset done", "texture", "made valid presented=0"},
      {"reset done", "activate unknown target", "stack 0 valid presented=0"},
      {"without Direct3D", "TestLost", "no reset invalid presented=0"},
      {"without Direct3D", "TestLost twice", "no reset invalid presented=0"},
      {"without Direct3D", "Present", "present invalid presented=0"},
      {"without Direct3D", "UpdateScaleFactor", "scale 2 invalid presented=0"},
      {"without Direct3D", "Lock twice", "locked 2, then 0 invalid presented=0"},
      {"without Direct3D", "texture", "refused invalid presented=0"},
      {"without Direct3D", "activate unknown target", "stack 0 invalid presented=0"},
  };
  ASSERT_EQ(std::size(rows), states.size() * calls.size());
  for (const TRow &row : rows) {
    SCOPED_TRACE(std::string(row.State) + ", " + row.Call);
    Presented = 0;
    states.at(row.State)(*this);
    if (HasFatalFailure()) return;
    EXPECT_EQ(calls.at(row.Call)(*this), row.Result);
    // Back to a healthy setting for the next row: the monitor plugged in, nothing held, no device.
    if (std::string(row.State) == "lost, monitor away") SoftD3D9::AddMonitor(Unplugged);
    Held = nullptr;
    Device.reset();
  }
}

// What one handler does when its event comes: raises, calls back into the device, lets go of the device
// through the device manager, or ends the whole engine; a second, plain handler registered after it writes
// down that it ran.
struct THandler {
  std::string Kind; // "raises", "calls back", "lets go", "ends the engine"
  std::vector<std::string> *Log;
  int Depth = 0;
  void Act(TZRDirectX *ADevice, const std::string &AEvent) {
    Log->push_back(AEvent);
    if (Kind == "raises") throw Exception("handler of " + AEvent);
    if (Kind == "lets go") {
      DirectXManager->DeleteDirectX(ADevice->Adapter());
      // The device is still whole while its event runs.
      Log->push_back(ADevice->Name() + " still whole");
    }
    if (Kind == "ends the engine") {
      DestroyDirectXEngine();
      Log->push_back(ADevice->Name() + " still whole");
    }
    if (Kind == "calls back" && Depth++ == 0) {
      if (AEvent == "scale") ADevice->UpdateScaleFactor(3);
      if (AEvent == "reset")
        Log->push_back(std::string("nested test ") + (ADevice->TestLost() == dxNoReset ? "no reset" : "?"));
      ADevice->UnRegisterDeviceEvent({}, {}, {}, {});
      int32_t id = -1;
      DirectXResourceMgr->CreateTexture(ADevice, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
      DirectXResourceMgr->DeleteTexture(id);
    }
  }
  void Lost(TZRDirectX *ADevice) { Act(ADevice, "lost"); }
  void Reset(TZRDirectX *ADevice) { Act(ADevice, "reset"); }
  void Scale(TZRDirectX *ADevice, double) { Act(ADevice, "scale"); }
  void Destroy(TZRDirectX *ADevice) { Act(ADevice, "destroy"); }
};

struct TWitness {
  std::vector<std::string> *Log;
  void Lost(TZRDirectX *) { Log->push_back("witness lost"); }
  void Reset(TZRDirectX *) { Log->push_back("witness reset"); }
  void Scale(TZRDirectX *, double) { Log->push_back("witness scale"); }
  void Destroy(TZRDirectX *) { Log->push_back("witness destroy"); }
};

// Every handler the device calls (loss, reset, scale, destruction), one that raises, one that calls back into
// the device, one that lets go of the device through the device manager and one that ends the engine: the
// device returns soundly, every other handler and the device's own steps still run, and the device ends
// reset, rescaled or freed.
TEST_F(DeviceStatesTest, HandlersThatRaiseCallBackOrLetGoOfTheDevice) {
  for (const char *kind : {"raises", "calls back", "lets go", "ends the engine"}) {
    for (const char *event : {"reset", "scale", "destroy"}) {
      SCOPED_TRACE(std::string(kind) + ", " + event);
      std::vector<std::string> log;
      THandler handler{kind, &log};
      TWitness witness{&log};
      DirectXManager->AddDirectX(new TZRDirectX(nullptr, 0, "DirectX0", false, 64, 64, false, false), true);
      TZRDirectX *device = DirectXManager->GetDirectXByMonitorIndex(0);
      device->RegisterDeviceEvent(MakeDeviceEvent<&THandler::Destroy>(&handler),
                                  MakeDeviceEvent<&THandler::Lost>(&handler),
                                  MakeDeviceEvent<&THandler::Reset>(&handler),
                                  MakeScaleEvent<&THandler::Scale>(&handler));
      device->RegisterDeviceEvent(MakeDeviceEvent<&TWitness::Destroy>(&witness),
                                  MakeDeviceEvent<&TWitness::Lost>(&witness),
                                  MakeDeviceEvent<&TWitness::Reset>(&witness),
                                  MakeScaleEvent<&TWitness::Scale>(&witness));
      const bool raises = std::string(kind) == "raises", letsGo = std::string(kind) == "lets go";
      bool raised = false;
      try {
        if (std::string(event) == "reset") {
          SoftD3D9::LoseDevice(device->D3DDevice());
          EXPECT_EQ(device->TestLost(), dxResetOk);
        } else if (std::string(event) == "scale") {
          device->UpdateScaleFactor(2);
        } else {
          DirectXManager->DeleteDirectX(0);
        }
      } catch (const Exception &e) {
        raised = true;
        EXPECT_NE(std::string(e.what()).find("handler of"), std::string::npos);
      }
      EXPECT_EQ(raised, raises && std::string(event) != "destroy");
      // The handler that follows ran every time, after the first.
      const std::string last = std::string(event) == "destroy" ? "witness destroy" : "witness " + std::string(event);
      EXPECT_NE(std::find(log.begin(), log.end(), last), log.end());
      const bool ended = std::string(kind) == "ends the engine";
      const bool gone = letsGo || ended || std::string(event) == "destroy";
      if (ended) {
        EXPECT_EQ(DirectXManager, nullptr);
        EXPECT_EQ(DirectXResourceMgr, nullptr);
        // Made again for the rows that follow.
        CreateDirectXEngine();
      } else {
        EXPECT_EQ(DirectXManager->Count(), gone ? 0 : 1);
      }
      if (gone) {
        // Freed once its event was over: its destruction handlers ran after the rest.
        EXPECT_EQ(log.back(), "witness destroy");
        continue;
      }
      EXPECT_TRUE(device->Valid());
      EXPECT_FALSE(device->IsDirectXLost());
      if (std::string(event) == "scale")
        EXPECT_EQ(device->CurrentScale(), std::string(kind) == "calls back" ? 3.0 : 2.0);
      DirectXManager->DeleteDirectX(0);
      EXPECT_EQ(DirectXManager->Count(), 0);
    }
  }
}

// Scale factors at and beyond their edges: one that is no number or infinite changes nothing; 0, negative and
// very large ones are taken (the cache holds i times the factor) and every font is made again at a height in
// the integer range.
TEST_F(DeviceStatesTest, ScaleFactorsAtAndBeyondTheirEdges) {
  const TZRFastDirectXFontFactory oldFactory = SetFastDirectXFontFactory(nullptr);
  RegisterFastDirectXFont();
  MakeDevice();
  int32_t calls = 0;
  struct TCounter {
    int32_t *Calls;
    void OnScale(TZRDirectX *, double) { ++*Calls; }
  } counter{&calls};
  Device->RegisterDeviceEvent({}, {}, {}, MakeScaleEvent<&TCounter::OnScale>(&counter));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct TRow {
    double Factor;
    bool Taken;
  };
  for (const TRow row : {TRow{nan, false}, TRow{inf, false}, TRow{-inf, false}, TRow{2, true}, TRow{2 + 1e-13, false},
                         TRow{0, true}, TRow{-1, true}, TRow{1e300, true}, TRow{1, true}}) {
    SCOPED_TRACE(row.Factor);
    const double before = Device->CurrentScale();
    const int32_t callsBefore = calls;
    Device->UpdateScaleFactor(row.Factor);
    EXPECT_EQ(Device->CurrentScale(), row.Taken ? row.Factor : before);
    EXPECT_EQ(calls, callsBefore + (row.Taken ? 1 : 0));
    EXPECT_EQ(Device->ScaleCache()[3], 3 * Device->CurrentScale());
    EXPECT_NE(Mgr().GetFont(Device->DirectXFont()), nullptr);
  }
  Device.reset();
  SetFastDirectXFontFactory(oldFactory);
}

// One of the device's listeners, made on the heap so that freeing it while its record is still called is a
// use of freed memory; every call touches the device, which must still be whole.
struct TWalkListener {
  std::string Name;
  std::vector<std::string> *Log;
  std::function<void(TZRDirectX *)> Act; // run once, at the event under test
  std::string ActOn;
  void Note(TZRDirectX *ADevice, const std::string &AEvent) {
    Log->push_back(Name + "." + AEvent + (ADevice->Adapter() == 0 ? "" : "?"));
    if (AEvent == ActOn && Act) std::exchange(Act, nullptr)(ADevice);
  }
  void Lost(TZRDirectX *ADevice) { Note(ADevice, "lost"); }
  void Reset(TZRDirectX *ADevice) { Note(ADevice, "reset"); }
  void Scale(TZRDirectX *ADevice, double) { Note(ADevice, "scale"); }
  void Destroy(TZRDirectX *ADevice) { Note(ADevice, "destroy"); }
  void Register(TZRDirectX *ADevice) {
    ADevice->RegisterDeviceEvent(MakeDeviceEvent<&TWalkListener::Destroy>(this),
                                 MakeDeviceEvent<&TWalkListener::Lost>(this),
                                 MakeDeviceEvent<&TWalkListener::Reset>(this),
                                 MakeScaleEvent<&TWalkListener::Scale>(this));
  }
  void UnRegister(TZRDirectX *ADevice) {
    ADevice->UnRegisterDeviceEvent(MakeDeviceEvent<&TWalkListener::Destroy>(this),
                                   MakeDeviceEvent<&TWalkListener::Lost>(this),
                                   MakeDeviceEvent<&TWalkListener::Reset>(this),
                                   MakeScaleEvent<&TWalkListener::Scale>(this));
  }
};

// Every walk of the device over its listeners (loss, reset, scale, destruction), with a first listener that
// in turn frees the second, unregisters itself, lets go of the device or registers a fourth: a record removed
// before its turn is not called, the device stays whole to the end of its walk, and a record added during a
// walk is called from the next event on. The device is destroyed at the end of every row, so the log ends with
// the registrations that were left.
TEST_F(DeviceStatesTest, ListenersThatChangeTheListWhileTheDeviceWalksIt) {
  struct TRow {
    const char *Event, *Action, *Log;
  };
  const TRow rows[] = {
      {"lost", "frees another", "A.lost C.lost A.reset C.reset A.destroy C.destroy"},
      {"lost", "unregisters itself", "A.lost B.lost C.lost B.reset C.reset B.destroy C.destroy"},
      {"lost", "lets go", "A.lost B.lost C.lost A.reset B.reset C.reset A.destroy B.destroy C.destroy"},
      {"lost", "adds", "A.lost B.lost C.lost A.reset B.reset C.reset D.reset A.destroy B.destroy C.destroy D.destroy"},
      {"reset", "frees another", "A.lost B.lost C.lost A.reset C.reset A.destroy C.destroy"},
      {"reset", "unregisters itself", "A.lost B.lost C.lost A.reset B.reset C.reset B.destroy C.destroy"},
      {"reset", "lets go", "A.lost B.lost C.lost A.reset B.reset C.reset A.destroy B.destroy C.destroy"},
      {"reset", "adds", "A.lost B.lost C.lost A.reset B.reset C.reset A.destroy B.destroy C.destroy D.destroy"},
      {"scale", "frees another", "A.scale C.scale A.destroy C.destroy"},
      {"scale", "unregisters itself", "A.scale B.scale C.scale B.destroy C.destroy"},
      {"scale", "lets go", "A.scale B.scale C.scale A.destroy B.destroy C.destroy"},
      {"scale", "adds", "A.scale B.scale C.scale A.destroy B.destroy C.destroy D.destroy"},
      {"destroy", "frees another", "A.destroy C.destroy"},
      {"destroy", "unregisters itself", "A.destroy B.destroy C.destroy"},
      {"destroy", "lets go", "A.destroy B.destroy C.destroy"},
      {"destroy", "adds", "A.destroy B.destroy C.destroy"},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE(std::string(row.Event) + ", " + row.Action);
    std::vector<std::string> log;
    auto a = std::make_unique<TWalkListener>(TWalkListener{"A", &log, nullptr, row.Event});
    auto b = std::make_unique<TWalkListener>(TWalkListener{"B", &log, nullptr, ""});
    auto c = std::make_unique<TWalkListener>(TWalkListener{"C", &log, nullptr, ""});
    auto d = std::make_unique<TWalkListener>(TWalkListener{"D", &log, nullptr, ""});
    const std::string action = row.Action;
    a->Act = [&](TZRDirectX *ADevice) {
      if (action == "frees another") {
        b->UnRegister(ADevice);
        b.reset();
      } else if (action == "unregisters itself") {
        a->UnRegister(ADevice);
      } else if (action == "lets go") {
        DirectXManager->DeleteDirectX(ADevice->Adapter());
      } else {
        d->Register(ADevice);
      }
    };
    DirectXManager->AddDirectX(new TZRDirectX(nullptr, 0, "DirectX0", false, 64, 64, false, false), true);
    TZRDirectX *device = DirectXManager->GetDirectXByMonitorIndex(0);
    a->Register(device);
    b->Register(device);
    c->Register(device);
    const std::string event = row.Event;
    if (event == "lost" || event == "reset") {
      SoftD3D9::LoseDevice(device->D3DDevice());
      EXPECT_EQ(device->TestLost(), dxResetOk);
    } else if (event == "scale") {
      device->UpdateScaleFactor(2);
    }
    // Destroyed now unless a listener let go of it during its event.
    DirectXManager->DeleteDirectX(0);
    EXPECT_EQ(DirectXManager->Count(), 0);
    std::string joined;
    for (const std::string &line : log) joined += (joined.empty() ? "" : " ") + line;
    EXPECT_EQ(joined, row.Log);
  }
}

} // namespace

} // namespace device_states_test
