// What a caller's own code may do while a container calls it: a stream of the caller's (read by a load or a
// raw-data write, written by a save or a raw-data read) and a data pool of the caller's (asked for nested
// containers) that call back into the container under work, raise, or let go of their reference to it. The
// container stays sound: nothing freed is touched, a raise leaves the state a failure names, and the
// container can be saved and read back afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/zrdata/ZRDataTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace callback_test {
using namespace zrdata_test;

namespace {

// A plain stream that runs the caller's hook before each read and each write.
class THookedStream : public TPlainStream {
public:
  using TPlainStream::TPlainStream;
  int32_t Read(void *ABuffer, int32_t ACount) override {
    if (OnCall) OnCall();
    return TPlainStream::Read(ABuffer, ACount);
  }
  int32_t Write(const void *ABuffer, int32_t ACount) override {
    if (OnCall) OnCall();
    return TPlainStream::Write(ABuffer, ACount);
  }
  std::function<void()> OnCall;
};

struct THandlerError : std::runtime_error {
  THandlerError() : std::runtime_error("handler") {}
};

// What the hooks do to the container under work.
enum class THook { Reads, Writes, Clears, Raises, DropsItsReference };
const THook kHooks[] = {THook::Reads, THook::Writes, THook::Clears, THook::Raises, THook::DropsItsReference};
const char *HookName(THook AHook) {
  switch (AHook) {
  case THook::Reads: return "reads";
  case THook::Writes: return "writes";
  case THook::Clears: return "clears";
  case THook::Raises: return "raises";
  default: return "drops its reference";
  }
}

// A hook for container AData; AHeld is the hook's own reference, which DropsItsReference lets go of.
std::function<void()> Hook(THook AHook, IZRData *AData, ZRPtr<IZRData> &AHeld, int &ACalls) {
  return [=, &AHeld, &ACalls] {
    ++ACalls;
    switch (AHook) {
    case THook::Reads:
      AData->GetCount();
      AData->GetStreamSize();
      AData->SaveToBytes();
      AData->ReadInteger("n", 0);
      break;
    case THook::Writes:
      // New items: the item array grows and moves.
      for (int i = 0; i < 5; ++i) AData->AddString(std::string(100, 'h'));
      break;
    case THook::Clears: AData->Clear(); break;
    case THook::Raises: throw THandlerError();
    case THook::DropsItsReference: AHeld = nullptr; break;
    }
  };
}

// Sound: the form that saving writes reads back to the same tree.
void ExpectSound(IZRData &AData, const std::string &ACase) {
  const TBytes bytes = AData.SaveToBytes();
  EXPECT_EQ(static_cast<int32_t>(bytes.size()), AData.GetStreamSize()) << ACase;
  EXPECT_EQ(TreeDifference(*Parse(bytes), AData), "") << ACase;
}

// A sample whose every kind of payload is read through the stream.
TBytes Sample() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("n", 1);
  d->WriteString("s", std::string(100, 's'));
  d->WriteText("t", "text");
  d->WriteRawData("r", TBytes(50, 7));
  d->WriteVarArray("v", {TVarRec(1), TVarRec::Ansi("a")});
  d->WriteInt16Array("a", TInt16Array{1, 2});
  d->WriteZRData("c")->WriteString("inner", std::string(100, 'i'));
  d->WriteGUID("g", TGUID{});
  return d->SaveToBytes();
}

TEST(ZRDataCallbacks, AStreamThatCallsBackWhileALoadReadsIt) {
  const TBytes sample = Sample();
  const ZRPtr<IZRData> expected = Parse(sample);
  for (const THook hook : kHooks) {
    const std::string name = HookName(hook);
    ZRPtr<IZRData> d = NewZRData();
    d->WriteInteger("old", 1);
    ZRPtr<IZRData> held = d;
    int calls = 0;
    THookedStream in(sample);
    in.OnCall = Hook(hook, d.Get(), held, calls);
    bool raised = false;
    try {
      d->LoadFromStream(in);
    } catch (const THandlerError &) {
      raised = true;
    }
    EXPECT_GT(calls, 0) << name;
    switch (hook) {
    case THook::Raises:
      EXPECT_TRUE(raised) << name;
      EXPECT_EQ(d->GetCount(), 0) << "a failed load leaves the container empty";
      break;
    case THook::Reads:
    case THook::DropsItsReference: EXPECT_EQ(TreeDifference(*d, *expected), "") << name; break;
    default: break; // the hook's own items mingle with the loaded ones
    }
    ExpectSound(*d, name);
  }
}

TEST(ZRDataCallbacks, AStreamThatCallsBackWhileRawDataIsWrittenFromIt) {
  for (const THook hook : kHooks) {
    const std::string name = HookName(hook);
    ZRPtr<IZRData> d = NewZRData();
    d->WriteString("r", "old");
    ZRPtr<IZRData> held = d;
    int calls = 0;
    THookedStream in(TBytes(40, 3));
    in.OnCall = Hook(hook, d.Get(), held, calls);
    bool raised = false;
    try {
      d->WriteRawData("r", in, 40);
    } catch (const THandlerError &) {
      raised = true;
    }
    EXPECT_EQ(calls, 1) << name;
    if (hook == THook::Raises) {
      EXPECT_TRUE(raised);
      EXPECT_EQ(d->ReadString("r", ""), "old") << "the stream is read before the item is touched";
    } else {
      EXPECT_EQ(d->ReadRawData("r"), TBytes(40, 3)) << name;
    }
    ExpectSound(*d, name);
  }
}

TEST(ZRDataCallbacks, AStreamThatCallsBackWhileItIsWritten) {
  for (const THook hook : kHooks) {
    const std::string name = HookName(hook);
    // Reading a block to a stream: the hook may take the block out of the container meanwhile.
    ZRPtr<IZRData> d = NewZRData();
    d->WriteRawData("r", TBytes(300, 5));
    ZRPtr<IZRData> held = d;
    int calls = 0;
    THookedStream out{TBytes()};
    out.OnCall = Hook(hook, d.Get(), held, calls);
    if (hook == THook::Raises) {
      EXPECT_THROW(d->ReadRawData("r", out), THandlerError);
    } else {
      EXPECT_EQ(d->ReadRawData("r", out), 300) << name;
      EXPECT_EQ(out.Bytes(), TBytes(300, 5)) << name;
    }
    ExpectSound(*d, name);

    // Saving: the form is complete before the stream is written, so it is the tree as it was.
    ZRPtr<IZRData> s = Parse(Sample());
    held = s;
    THookedStream saved{TBytes()};
    saved.OnCall = Hook(hook, s.Get(), held, calls);
    if (hook == THook::Raises) {
      EXPECT_THROW(s->SaveToStream(saved), THandlerError);
    } else {
      s->SaveToStream(saved);
      EXPECT_EQ(saved.Bytes(), Sample()) << name;
    }
    ExpectSound(*s, name);
  }
}

// A caller's pool whose hook runs each time a container is asked of it.
class THookedPool : public TZRTypedPool<TZRData, IZRDataPool> {
public:
  THookedPool() : TZRTypedPool(GetDefaultZRHeap(), 16), FMemPool(CreateZRMemPool(GetDefaultZRHeap(), 16)) {}
  ZRPtr<IZRData> GetZRData() override {
    if (OnGet) OnGet();
    return ZRPtr<IZRData>(NewObject());
  }
  ZRPtr<IZRMemPool> GetZRMemPool() override { return FMemPool; }
  // The blocks' pool goes with it, as a data pool's does.
  void Shutdown() override {
    TZRTypedPool::Shutdown();
    FMemPool->Shutdown();
  }
  std::function<void()> OnGet;

private:
  ZRPtr<IZRMemPool> FMemPool;
};

TEST(ZRDataCallbacks, APoolThatCallsBackWhileItGivesANestedContainer) {
  const TBytes sample = Sample();
  ZRPtr<IZRData> other = Parse(sample);
  using TOperation = std::function<void(IZRData &)>;
  const struct {
    const char *Name;
    TOperation Run;
    bool Loads; // a failure leaves the container empty instead of as it was
    int Adds;   // items the operation adds beside those a hook adds (-1: it replaces what was there)
  } operations[] = {
      {"LoadFromBytes", [&](IZRData &d) { d.LoadFromBytes(sample); }, true, -1},
      {"WriteZRData", [](IZRData &d) { d.WriteZRData("w"); }, false, 1},
      {"ReadZRData (absent)", [](IZRData &d) { d.ReadZRData("absent"); }, false, 1},
      {"AddZRData", [](IZRData &d) { d.AddZRData(); }, false, 1},
      {"AddZRDatas", [](IZRData &d) { d.AddZRDatas({nullptr, nullptr}); }, false, 2},
      {"SetZRDataAt", [](IZRData &d) { d.SetZRDataAt(0, nullptr); }, false, 0},
      {"Assign", [&](IZRData &d) { d.Assign(other); }, false, -1},
      {"AppendDataFrom", [&](IZRData &d) { d.AppendDataFrom(other); }, false, -1},
      {"Clone", [](IZRData &d) { d.Clone(); }, false, 0},
      {"ExtractData", [](IZRData &d) { d.ExtractData("n"); }, false, 0},
  };
  for (const auto &op : operations) {
    for (const THook hook : kHooks) {
      const std::string name = std::string(op.Name) + ", hook " + HookName(hook);
      auto *hooked = new THookedPool;
      ZRPtr<IZRDataPool> pool(hooked);
      {
        ZRPtr<IZRData> d = pool->GetZRData();
        d->WriteInteger("n", 1);
        const TBytes before = d->SaveToBytes();
        ZRPtr<IZRData> held = d;
        int calls = 0;
        hooked->OnGet = Hook(hook, d.Get(), held, calls);
        bool raised = false;
        try {
          op.Run(*d);
        } catch (const THandlerError &) {
          raised = true;
        } catch (const EZRDataException &) {
          // A hook that clears the container leaves an index it was given out of bounds.
          EXPECT_EQ(hook, THook::Clears) << name;
        }
        hooked->OnGet = nullptr;
        EXPECT_GT(calls, 0) << name;
        if (hook == THook::Raises) {
          EXPECT_TRUE(raised) << name;
          if (op.Loads) EXPECT_EQ(d->GetCount(), 0) << name;
          else EXPECT_EQ(d->SaveToBytes(), before) << name << ": a failure leaves the container as it was";
        }
        if (hook == THook::Writes && op.Adds >= 0) {
          EXPECT_EQ(d->GetCount(), 1 + 5 * calls + op.Adds) << name << ": the hook's items and the operation's are kept";
        }
        ExpectSound(*d, name);
      }
      pool->Shutdown();
    }
  }
}

} // namespace

} // namespace callback_test
