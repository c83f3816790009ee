// What the call fuzzer drives beside the lists: private and default heaps with their blocks and the heap memory
// stream, interface pools of a caller's objects, memory blocks with their views and pools. See CallsFuzz.cpp.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "fuzz/lists/CallsFrame.h"

namespace lists_fuzz {

// ---- Heaps, their blocks and the heap memory stream ---------------------------------------------------------

// A size for a heap: mostly small, sometimes an edge (negative ones are refused). A positive size too large for a
// fuzzing step (the heap would serve it) answers nullopt.
inline std::optional<int32_t> HeapSize(TChoices &AIn) {
  const int32_t size = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 300);
  if (size > (1 << 20)) return std::nullopt;
  return size;
}
inline uint8_t Fill(uintptr_t ASeed, int32_t AAt) { return uint8_t((ASeed * 131 + uint32_t(AAt) * 7) >> 3); }

class THeapSlot;
// The slot whose heap call is being made: the failure procedure of the heaps acts on it.
inline thread_local THeapSlot *tHeapCall = nullptr;

// One heap (private, or the default one) with the blocks taken from it, each filled with a pattern that must
// survive every other call; a stream and a bound block over it.
class THeapSlot final : public TModelled {
public:
  ZRPtr<IZRHeap> Heap;
  TZRHeap *Private = nullptr; // the private heap, while the slot holds it
  struct TBlock {
    void *Ptr;
    int32_t Size;
    uintptr_t Seed;
  };
  std::vector<TBlock> Blocks;
  std::unique_ptr<TZRHeapMemoryStream> Stream;
  std::vector<int16_t> StreamBytes; // -1: not known (a stream is created with undefined contents)
  int32_t StreamPosition = 0;
  TZRHeapMem Bound; // a block bound to its heap, taken from the stream by ReleaseMem
  TArm FailureArm;
  uintptr_t Seeds = 1;
  int FailNext = 0; // the private heap's allocations still to fail (as it was told to)

  // One allocation the private heap is asked for: whether it fails as told.
  bool Attempt() {
    if (!Private || FailNext <= 0) return false;
    --FailNext;
    return true;
  }
  // What a call that asks the heap for ASize bytes (a positive size; 0 asks nothing) expects.
  TExpect AskFor(int64_t ASize) {
    if (ASize == 0) return TExpect::Takes;
    const bool fails = Attempt();
    return ASize < 0 || fails ? TExpect::Refuses : TExpect::Takes;
  }

  explicit THeapSlot(std::string AName) { Name = std::move(AName); }
  ~THeapSlot() override { Finish(); }

  bool Alive() const override { return Heap != nullptr; }
  std::string State() override {
    std::string r = "blocks " + std::to_string(Blocks.size());
    if (Private) r += " heap count " + std::to_string(Private->BlockCount());
    if (Stream) r += " stream " + std::to_string(Stream->GetSize()) + "@" + std::to_string(Stream->GetPosition());
    for (const TBlock &b : Blocks) r += " " + Hex(b.Ptr) + ":" + std::to_string(b.Size);
    return r + " bound " + std::to_string(Bound.FSize);
  }
  void Resync() override {}
  void Check(bool) override {
    for (const TBlock &b : Blocks)
      for (int32_t k = 0; k < b.Size; k += b.Size > 4096 ? 97 : 1)
        RULE(static_cast<uint8_t *>(b.Ptr)[k] == Fill(b.Seed, k), Name + ": a block's bytes changed");
    // The blocks of the slot, its stream's and its bound block are all the private heap holds.
    if (Private)
      RULE(Private->BlockCount() == Blocks.size() + (Stream && Stream->HeapMem().FPtr ? 1 : 0) + (Bound.FPtr ? 1 : 0),
           Name + ": the heap counts other blocks than it gave");
    if (Stream) {
      RULE(Stream->GetSize() == int64_t(StreamBytes.size()), Name + ": the stream's size differs");
      RULE(Stream->GetPosition() == StreamPosition, Name + ": the stream's position differs");
      const uint8_t *p = static_cast<const uint8_t *>(Stream->HeapMem().FPtr);
      for (size_t k = 0; k < StreamBytes.size(); ++k)
        if (StreamBytes[k] >= 0) RULE(p[k] == uint8_t(StreamBytes[k]), Name + ": the stream's bytes changed");
    }
  }
  void Forget() override {}

  void FillBlock(TBlock &ABlock) {
    for (int32_t k = 0; k < ABlock.Size; ++k) static_cast<uint8_t *>(ABlock.Ptr)[k] = Fill(ABlock.Seed, k);
  }

  // What the heaps' failure procedure does for a refused call of this slot's heap.
  void FailureDeed() {
    const TDeed d = FailureArm.Take();
    Act(Flags, d, [&] {
      switch (d) {
      case TDeed::ReadBack:
        if (Private) Private->BlockCount();
        break;
      case TDeed::AddEntry:
      case TDeed::Reenter: {
        // Calls into the heap that refuses: a small block, taken and given back.
        if (!Heap) break;
        Attempt();
        void *p = Heap->AllocMem(8);
        Heap->FreeMem(p);
        break;
      }
      case TDeed::DropOwner:
      case TDeed::RemoveSelf:
        if (!gShared && Heap && Blocks.empty() && !Stream && !Bound.FPtr) {
          // The last reference to the heap, when nothing of the slot's lives on it.
          Flags.Changed = true;
          Private = nullptr;
          FailNext = 0;
          ZRPtr<IZRHeap> drop = std::move(Heap);
          drop.Reset();
        }
        break;
      case TDeed::Raise: RaiseDeed();
      default: break;
      }
    });
  }

  void Create(TChoices &AIn) {
    if (AIn.Bool()) {
      TTrail::Note(Name + " = the default heap");
      Heap = GetDefaultZRHeap();
      Private = nullptr;
      RULE(Heap == TZRDefaultHeap::GetDefaultHeap(), Name + ": two default heaps");
      RULE(Heap.As<IZRHeap>() && !Heap.As<IZRMemPool>(), Name + ": the default heap answers wrong for an interface");
      return;
    }
    const int32_t size = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 1 << 16);
    TTrail::Note(Name + " = CreateZRHeap(" + std::to_string(size) + ")");
    tHeapCall = this;
    const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { Heap = CreateZRHeap(size); });
    tHeapCall = nullptr;
    if (size < 0) RULE(r.Raised && !Heap, "CreateZRHeap took a negative size");
    Private = Heap ? static_cast<TZRHeap *>(dynamic_cast<TZRHeap *>(Heap.Get())) : nullptr;
    if (Heap) RULE(Heap.As<IZRHeap>() && !Heap.As<IZRMemPool>(), Name + ": the heap answers wrong for an interface");
  }

  template <class Call, class Then>
  void HeapCall(TChoices &AIn, const std::string &AName, TExpect AExpect, Call &&ACall, Then &&AThen) {
    tHeapCall = this;
    Do(AIn, *this, AName, AExpect, ACall, AThen);
    tHeapCall = nullptr;
  }

  void Step(TChoices &AIn) {
    if (!Heap) {
      Create(AIn);
      return;
    }
    const int32_t nb = int32_t(Blocks.size());
    switch (AIn.Pick(16)) {
    case 0: {
      const std::optional<int32_t> size = HeapSize(AIn);
      if (!size) break;
      void *p = reinterpret_cast<void *>(uintptr_t(1));
      HeapCall(AIn, "AllocMem(" + std::to_string(*size) + ")", AskFor(*size),
               [&] { p = Heap->AllocMem(*size); }, [&] {
                 RULE((*size == 0) == (p == nullptr), Name + ": AllocMem answered nil for a size, or memory for none");
                 if (!p) return;
                 TBlock b{p, *size, Seeds++};
                 FillBlock(b);
                 Blocks.push_back(b);
               });
      break;
    }
    case 1: {
      // A block of the slot, or nil (which grows from nothing).
      const int k = nb > 0 && !AIn.Chance(5) ? AIn.Pick(nb) : -1;
      const std::optional<int32_t> size = HeapSize(AIn);
      if (!size) break;
      void *p = k >= 0 ? Blocks[size_t(k)].Ptr : nullptr;
      const TExpect expect = k >= 0 && *size == 0 ? TExpect::Takes : AskFor(*size);
      const bool refused = expect == TExpect::Refuses;
      HeapCall(AIn, "ReallocMem(" + (k >= 0 ? Hex(p) : std::string("nil")) + ", " + std::to_string(*size) + ")",
               expect, [&] { Heap->ReallocMem(p, *size); }, [&] {
                 if (k < 0) {
                   if (!p) return;
                   TBlock b{p, *size, Seeds++};
                   FillBlock(b);
                   Blocks.push_back(b);
                   return;
                 }
                 TBlock &b = Blocks[size_t(k)];
                 if (*size == 0) {
                   RULE(p == nullptr, Name + ": ReallocMem to 0 kept a block");
                   Blocks.erase(Blocks.begin() + k);
                   return;
                 }
                 // The first bytes stay; the added ones are filled anew.
                 b.Ptr = p;
                 for (int32_t at = 0; at < std::min(b.Size, *size); at += b.Size > 4096 ? 97 : 1)
                   RULE(static_cast<uint8_t *>(p)[at] == Fill(b.Seed, at), Name + ": ReallocMem lost the first bytes");
                 const int32_t old = b.Size;
                 b.Size = *size;
                 for (int32_t at = old; at < b.Size; ++at) static_cast<uint8_t *>(p)[at] = Fill(b.Seed, at);
               });
      if (refused && k >= 0) RULE(p == Blocks[size_t(k)].Ptr, Name + ": a refused ReallocMem changed the block");
      break;
    }
    case 2: {
      const int k = nb > 0 && !AIn.Chance(6) ? AIn.Pick(nb) : -1;
      HeapCall(AIn, "FreeMem(" + (k >= 0 ? Hex(Blocks[size_t(k)].Ptr) : std::string("nil")) + ")", TExpect::Takes,
               [&] { Heap->FreeMem(k >= 0 ? Blocks[size_t(k)].Ptr : nullptr); }, [&] {
                 if (k >= 0) Blocks.erase(Blocks.begin() + k);
               });
      break;
    }
    case 3:
      if (Private) {
        const int count = 1 + AIn.Pick(3);
        TTrail::Note(Name + ": the next " + std::to_string(count) + " allocations of the heap fail");
        Private->FailNextAllocationsForTesting(count);
        FailNext = count;
      }
      break;
    case 4:
      TTrail::Note(Name + ": arm the failure procedure");
      FailureArm.Pick(AIn);
      break;
    case 5: {
      // A stream over a block of this heap (a nil heap is refused), with undefined contents at first.
      const int32_t size = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 64);
      if (size > (1 << 20)) break;
      const bool nil = AIn.Chance(8);
      std::unique_ptr<TZRHeapMemoryStream> made;
      const TExpect expect = nil ? TExpect::Refuses : AskFor(size);
      HeapCall(AIn, "new stream(" + std::string(nil ? "nil" : "heap") + ", " + std::to_string(size) + ")", expect,
         [&] { made = std::make_unique<TZRHeapMemoryStream>(nil ? nullptr : Heap, size); }, [&] {
           Stream = std::move(made);
           StreamBytes.assign(size_t(size), -1);
           StreamPosition = 0;
         });
      break;
    }
    case 6: {
      if (!Stream) break;
      // A caller's buffer, or nil, with a count that may not fit it.
      std::vector<uint8_t> data = AIn.Bytes(48);
      const bool nil = AIn.Chance(8);
      const int32_t count = AIn.Chance(4) ? AIn.Int() : int32_t(data.size());
      if (!nil && (count < 0 || size_t(count) > data.size())) break; // a count past the buffer is the caller's fault
      int32_t written = -1;
      const int64_t end = int64_t(StreamPosition) + count;
      const bool takes = count <= 0 || (!nil && end <= INT32_MAX);
      const bool grows = takes && count > 0 && end > int64_t(StreamBytes.size());
      const TExpect expect = !takes ? TExpect::Refuses : grows ? AskFor(end) : TExpect::Takes;
      HeapCall(AIn, "Write(" + std::string(nil ? "nil" : "buffer") + ", " + std::to_string(count) + ")", expect,
         [&] { written = Stream->Write(nil ? nullptr : data.data(), count); }, [&] {
           if (count <= 0) {
             RULE(written == 0, Name + ": Write of nothing answered a count");
             return;
           }
           RULE(written == count, Name + ": Write answered another count");
           if (size_t(end) > StreamBytes.size()) StreamBytes.resize(size_t(end), -1);
           for (int32_t k = 0; k < count; ++k) StreamBytes[size_t(StreamPosition + k)] = data[size_t(k)];
           StreamPosition = int32_t(end);
         });
      break;
    }
    case 7: {
      if (!Stream) break;
      const bool nil = AIn.Chance(8);
      const int32_t count = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 64);
      if (!nil && (count < 0 || count > 4096)) break;
      std::vector<uint8_t> into(nil ? 0 : size_t(count));
      int32_t read = -1;
      const int32_t left = int32_t(StreamBytes.size()) - StreamPosition;
      const bool takes = count <= 0 || !nil;
      Do(AIn, *this, "Read(" + std::string(nil ? "nil" : "buffer") + ", " + std::to_string(count) + ")",
         takes ? TExpect::Takes : TExpect::Refuses, [&] { read = Stream->Read(nil ? nullptr : into.data(), count); },
         [&] {
           const int32_t expected = std::max(0, std::min(count, left));
           RULE(read == expected, Name + ": Read answered another count");
           for (int32_t k = 0; k < read; ++k)
             if (StreamBytes[size_t(StreamPosition + k)] >= 0)
               RULE(into[size_t(k)] == uint8_t(StreamBytes[size_t(StreamPosition + k)]), Name + ": Read gave other bytes");
           StreamPosition += read;
         });
      break;
    }
    case 8: {
      if (!Stream) break;
      const int64_t offset = AIn.Chance(3) ? AIn.Int64() : int64_t(AIn.IntIn(-8, 80));
      const uint16_t origin = uint16_t(AIn.EnumValue(0, 2)); // the stream takes the origin as a 16-bit number
      int64_t at = -1;
      Do(AIn, *this, "Seek(" + std::to_string(offset) + ", " + std::to_string(origin) + ")", TExpect::Takes,
         [&] { at = Stream->Seek(offset, origin); }, [&] {
           const int64_t size = int64_t(StreamBytes.size());
           int64_t pos = StreamPosition;
           auto plus = [offset](int64_t ABase) {
             int64_t r;
             return __builtin_add_overflow(ABase, offset, &r) ? INT64_MAX : r;
           };
           if (origin == 0) pos = offset;
           if (origin == 1) pos = plus(StreamPosition);
           if (origin == 2) pos = plus(size);
           pos = std::clamp<int64_t>(pos, 0, size);
           RULE(at == pos, Name + ": Seek answered another position");
           StreamPosition = int32_t(pos);
         });
      break;
    }
    case 9: {
      if (!Stream) break;
      const int64_t size = AIn.Chance(4) ? AIn.Int64() : int64_t(AIn.IntIn(0, 80));
      if (size > (1 << 20) && size <= INT32_MAX) break;
      const bool refused = size < 0 || size > INT32_MAX;
      const TExpect expect =
          refused ? TExpect::Refuses : size == int64_t(StreamBytes.size()) ? TExpect::Takes
                  : StreamBytes.empty() || size > 0 ? AskFor(size) : TExpect::Takes;
      HeapCall(AIn, "SetSize(" + std::to_string(size) + ")", expect,
         [&] { Stream->SetSize(size); }, [&] {
           StreamBytes.resize(size_t(size), -1);
           StreamPosition = std::min<int64_t>(StreamPosition, size);
         });
      break;
    }
    case 10: {
      if (!Stream) break;
      TMemoryStream copy;
      Do(AIn, *this, "SaveToStream", TExpect::Takes, [&] { Stream->SaveToStream(copy); }, [&] {
        RULE(copy.GetSize() == int64_t(StreamBytes.size()), Name + ": SaveToStream wrote another size");
        for (size_t k = 0; k < StreamBytes.size(); ++k)
          if (StreamBytes[k] >= 0) RULE(copy.Bytes()[k] == uint8_t(StreamBytes[k]), Name + ": SaveToStream wrote other bytes");
      });
      break;
    }
    case 11: {
      if (!Stream) break;
      // The stream hands its block over; the block bound before is freed.
      Do(AIn, *this, "ReleaseMem", TExpect::Takes, [&] { Bound = Stream->ReleaseMem(); }, [&] {
        RULE(Bound.FSize == int32_t(StreamBytes.size()), Name + ": ReleaseMem handed out another size");
        RULE(Stream->GetSize() == 0, Name + ": the stream kept its block");
        StreamBytes.clear();
        // The position is left as it was; a look at it (GetPosition seeks) puts it at the end of the now empty
        // stream.
        StreamPosition = 0;
      });
      break;
    }
    case 12: {
      const std::optional<int32_t> size = HeapSize(AIn);
      if (!size) break;
      const int32_t before = Bound.FSize;
      const TExpect expect = *size == before ? TExpect::Takes : Bound.FPtr && *size == 0 ? TExpect::Takes : AskFor(*size);
      HeapCall(AIn, "bound block Realloc(" + std::to_string(*size) + ")", expect,
         [&] {
           if (!Bound.FHeap) Bound = TZRHeapMem(Heap);
           Bound.Realloc(*size);
         },
         [&] { RULE(Bound.FSize == *size, Name + ": the bound block has another size"); });
      break;
    }
    case 13:
      Do(AIn, *this, "bound block FreeMem", TExpect::Takes, [&] { Bound.FreeMem(); },
         [&] { RULE(Bound.FPtr == nullptr && Bound.FSize == 0, Name + ": FreeMem kept the block"); });
      break;
    case 14:
      Do(AIn, *this, "let go of the stream", TExpect::Takes, [&] { Stream.reset(); }, [&] {
        StreamBytes.clear();
        StreamPosition = 0;
      });
      break;
    default:
      // The heap goes when the slot lets go of it (a private heap frees every block it still holds).
      Finish();
      break;
    }
  }

  void Finish() {
    TTrail::Note(Name + ": let go of the heap");
    FailureArm = TArm();
    Stream.reset();
    Bound.Destroy();
    if (!Private)
      for (const TBlock &b : Blocks) Heap->FreeMem(b.Ptr); // the default heap frees nothing by itself
    Blocks.clear();
    StreamBytes.clear();
    StreamPosition = 0;
    Private = nullptr;
    Heap = nullptr;
    FailNext = 0;
  }
};

inline void OnHeapFailure(const char *, const void *, int64_t, int32_t) {
  if (THeapSlot *slot = tHeapCall) slot->FailureDeed();
}

// ---- Interface pools -------------------------------------------------------------------------------------------

class TPoolSlot;

class IFuzzThingPool : public virtual IZRInterfacePool {
public:
  static constexpr TGUID IID = TGUID::Parse("{6C1B0E2A-9D41-4F0B-8E7A-3B5C2D1F4A90}");
  virtual ZRPtr<IInterface> GetThing() = 0;
};

// Every pooled object alive: a pool that frees an object twice, or hands out a freed one, is found here.
inline std::mutex gThingLock;
inline std::map<const void *, uint64_t> gLiveThings;
inline uint64_t gThingsMade = 0;

// A caller's pooled object, whose set-up and clearing act on its pool.
class TThing final : public TZRInterfacedPoolObject {
public:
  TThing(ZRPtr<IZRInterfacePool> APool, TPoolSlot *ASlot) : TZRInterfacedPoolObject(std::move(APool)), Slot(ASlot) {
    TOwnAllocations own;
    std::lock_guard g(gThingLock);
    Id = ++gThingsMade;
    gLiveThings[this] = Id;
  }
  ZR_INTERFACE_TABLE(TZRInterfacedPoolObject)
  void InitPoolObject() override;
  void ClearPoolObject() override;
  TPoolSlot *Slot;
  uint64_t Id = 0;

protected:
  ~TThing() override {
    TOwnAllocations own;
    std::lock_guard g(gThingLock);
    auto it = gLiveThings.find(this);
    RULE(it != gLiveThings.end() && it->second == Id, "a pooled object was destroyed twice");
    gLiveThings.erase(it);
  }
};
inline bool ThingAlive(const void *AThing, uint64_t AId) {
  std::lock_guard g(gThingLock);
  auto it = gLiveThings.find(AThing);
  return it != gLiveThings.end() && it->second == AId;
}

class TThingPool final : public TZRTypedPool<TThing, IFuzzThingPool> {
public:
  TThingPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity, TPoolSlot *ASlot)
      : TZRTypedPool(std::move(AHeap), AMaxCapacity), Slot(ASlot) {}
  ZRPtr<IInterface> GetThing() override { return ZRPtr<IInterface>(static_cast<IInterface *>(NewObject(Slot))); }
  using TZRInterfacePool::AcquireObject;
  TPoolSlot *Slot;
};

// One pool of the caller's objects, with the objects the program holds and the model of the idle ones.
class TPoolSlot final : public TModelled {
public:
  ZRPtr<TThingPool> Pool; // the scene's reference
  TThingPool *Raw = nullptr; // the pool while the slot has it
  bool IsShutdown = false;
  int32_t Max = 0;
  struct THeld {
    ZRPtr<IInterface> Ref;
    const TThing *Thing;
    uint64_t Id;
  };
  std::vector<THeld> Held;
  std::vector<std::pair<const TThing *, uint64_t>> Idle; // last is the one returned most recently
  TArm InitArm, ClearArm;

  explicit TPoolSlot(std::string AName) { Name = std::move(AName); }

  bool Alive() const override { return Raw != nullptr; }
  std::string State() override {
    std::string r = "idle " + std::to_string(Raw->IdleCount()) + " held";
    for (const THeld &h : Held) r += " " + std::to_string(h.Id);
    return r + (IsShutdown ? " shut down" : "");
  }
  void Resync() override {
    // What the handlers did to the idle objects is not foreseen: the count is read back, identities forgotten.
    Idle.assign(size_t(Raw->IdleCount()), {nullptr, 0});
    for (auto it = Held.begin(); it != Held.end();)
      it = it->Ref ? it + 1 : Held.erase(it);
  }
  void Check(bool AExact) override {
    RULE(Raw->IdleCount() <= std::max(Max, 0), Name + ": more idle objects than the pool keeps");
    if (AExact) RULE(Raw->IdleCount() == int32_t(Idle.size()), Name + ": the pool keeps another number of objects");
    if (IsShutdown) RULE(Raw->IdleCount() == 0, Name + ": a pool that was shut down keeps objects");
    // An entry whose reference a handler let go of is no longer held (Resync drops it).
    for (const THeld &h : Held)
      if (h.Ref) RULE(ThingAlive(h.Thing, h.Id), Name + ": the program holds a freed object");
    for (const auto &[t, id] : Idle)
      if (t) RULE(ThingAlive(t, id), Name + ": the pool keeps a freed object");
  }
  void Forget() override {}

  // -- Handlers

  void ThingDeed(TDeed ADeed, bool AInit) {
    Act(Flags, ADeed, [&] {
      switch (ADeed) {
      case TDeed::ReadBack:
        if (Raw) Raw->IdleCount();
        break;
      case TDeed::RemoveOther:
        // The program lets go of another object it holds (which goes back to the pool meanwhile).
        for (THeld &h : Held)
          if (h.Ref) {
            Flags.Changed = true;
            ZRPtr<IInterface> drop = std::move(h.Ref);
            drop.Reset();
            break;
          }
        break;
      case TDeed::DropOwner:
        // The owner shuts the pool down and lets go of it.
        if (!gShared && Pool) {
          Flags.Changed = true;
          IsShutdown = true;
          ZRPtr<TThingPool> drop = std::move(Pool);
          Raw = nullptr; // the pool lives on while objects hold it; the slot no longer uses it
          drop->Shutdown();
        }
        break;
      case TDeed::AddEntry:
        if (Raw && Pool && !IsShutdown) {
          Flags.Changed = true;
          ZRPtr<TThingPool> hold(Raw);
          ZRPtr<IInterface> got = hold->GetThing();
          TOwnAllocations own;
          Held.push_back({got, static_cast<const TThing *>(dynamic_cast<TThing *>(got.Get())), 0});
          Held.back().Id = static_cast<const TThing *>(Held.back().Thing)->Id;
        }
        break;
      case TDeed::Reenter:
        if (Raw && Pool && !AInit) {
          Flags.Changed = true;
          ZRPtr<TThingPool> hold(Raw);
          ZRPtr<IInterface> got = hold->Acquire(In().Bool());
          if (got) {
            TOwnAllocations own;
            const TThing *t = dynamic_cast<TThing *>(got.Get());
            Held.push_back({got, t, t->Id});
          }
        }
        break;
      case TDeed::Raise: RaiseDeed();
      default: break;
      }
    });
  }

  void Create(TChoices &AIn) {
    const int heap = AIn.Pick(5);
    Max = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 5);
    if (Max > 5000) Max = AIn.Bool() ? 5000 : Max; // a limit past the room reserved at creation
    TTrail::Note(Name + " = new pool (heap " + std::to_string(heap) + ", max " + std::to_string(Max) + ")");
    ZRPtr<IZRHeap> h = heap == 0 ? nullptr : heap == 1 ? CreateZRHeap(4096) : GetDefaultZRHeap();
    TThingPool *made = nullptr;
    const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { made = new TThingPool(h, Max, this); });
    if (!h) RULE(r.Raised, "a pool took a nil heap");
    if (r.Raised) return;
    Pool = made;
    Raw = made;
    IsShutdown = false;
    Held.clear();
    Idle.clear();
  }

  void Step(TChoices &AIn) {
    if (!Raw) {
      Create(AIn);
      return;
    }
    TThingPool &pool = *Raw;
    auto nothing = [] {};
    switch (AIn.Pick(9)) {
    case 0: {
      // An object: the idle one returned last (set up again), or a new one.
      ZRPtr<IInterface> got;
      const bool reuse = !IsShutdown && !Idle.empty();
      const auto top = reuse ? Idle.back() : std::pair<const TThing *, uint64_t>{nullptr, 0};
      Do(AIn, *this, "GetThing", TExpect::Takes, [&] { got = pool.GetThing(); }, [&] {
        const TThing *t = dynamic_cast<TThing *>(got.Get());
        RULE(t != nullptr, Name + ": GetThing gave no object");
        if (!Flags.Changed && top.first) RULE(t == top.first && t->Id == top.second, Name + ": GetThing did not reuse the object returned last");
        if (!Flags.Changed && reuse) Idle.pop_back();
        if (!Flags.Changed && !IsShutdown)
          RULE(t->Pool().Get() == static_cast<IZRInterfacePool *>(&pool), Name + ": an object names another pool");
        Held.push_back({got, t, t->Id});
      });
      break;
    }
    case 1: {
      const bool reinit = AIn.Bool();
      ZRPtr<IInterface> got;
      const auto top = !IsShutdown && !Idle.empty() ? Idle.back() : std::pair<const TThing *, uint64_t>{nullptr, 0};
      Do(AIn, *this, std::string("Acquire(") + (reinit ? "set up" : "as it is") + ")", TExpect::Takes,
         [&] { got = pool.Acquire(reinit); }, [&] {
           if (IsShutdown || (Idle.empty() && !Flags.Changed)) RULE(!got, Name + ": Acquire gave an object it did not keep");
           if (!got) return;
           const TThing *t = dynamic_cast<TThing *>(got.Get());
           RULE(t != nullptr, Name + ": Acquire gave an object of another kind");
           if (!Flags.Changed && top.first) RULE(t == top.first, Name + ": Acquire did not give the object returned last");
           if (!Flags.Changed && !Idle.empty()) Idle.pop_back();
           Held.push_back({got, t, t->Id});
         });
      break;
    }
    case 2: {
      // The program lets go of an object: it goes back to the pool (idle) when there is room and the pool runs,
      // else it is freed.
      if (Held.empty()) break;
      const int k = AIn.Pick(int(Held.size()));
      THeld h = Held[size_t(k)];
      Held.erase(Held.begin() + k);
      int32_t refs = 0;
      if (h.Ref) {
        h.Ref->AddRef();
        refs = h.Ref->Release();
      }
      const bool last = refs == 1;
      const bool kept = !IsShutdown && int32_t(Idle.size()) < Max;
      Do(AIn, *this, "let go of object " + std::to_string(h.Id), TExpect::Takes, [&] { h.Ref.Reset(); }, [&] {
        if (!last || Flags.Changed) return;
        if (kept) {
          RULE(ThingAlive(h.Thing, h.Id), Name + ": an object the pool had room for was freed");
          Idle.push_back({h.Thing, h.Id});
        } else {
          RULE(!ThingAlive(h.Thing, h.Id), Name + ": an object the pool had no room for was kept");
        }
      });
      break;
    }
    case 3:
      Do(AIn, *this, "Release(nil)", TExpect::Refuses, [&] { pool.Release(static_cast<TZRInterfacedPoolObject *>(nullptr)); },
         nothing);
      break;
    case 4: {
      const std::vector<std::pair<const TThing *, uint64_t>> idle = Idle;
      Do(AIn, *this, "Shutdown", TExpect::Takes, [&] { pool.Shutdown(); }, [&] {
        IsShutdown = true;
        for (const auto &[t, id] : idle)
          if (t) RULE(!ThingAlive(t, id), Name + ": Shutdown kept an idle object");
        Idle.clear();
      });
      if (!IsShutdown && Raw) {
        IsShutdown = true; // a Shutdown that raised (a clearing handler) has shut the pool down all the same
        Resync();
      }
      break;
    }
    case 5:
      TTrail::Note(Name + ": arm a handler");
      (AIn.Bool() ? InitArm : ClearArm).Pick(AIn);
      break;
    case 6: {
      int32_t idle = -1;
      ZRPtr<IZRHeap> heap;
      Do(AIn, *this, "IdleCount, GetHeap, MaxCapacity", TExpect::Takes, [&] {
        idle = pool.IdleCount();
        heap = pool.GetHeap();
      }, [&] {
        RULE(heap != nullptr, Name + ": the pool has no heap");
        RULE(pool.MaxCapacity() == Max, Name + ": the pool's limit changed");
        const ZRPtr<IZRInterfacePool> self(static_cast<IZRInterfacePool *>(&pool));
        RULE(self.As<IFuzzThingPool>().Get() != nullptr && !self.As<IZRHeap>(),
             Name + ": the pool answers wrong for an interface");
        (void)idle;
      });
      break;
    }
    case 7:
      // An object made without a pool goes when its last reference does.
      {
        TTrail::Note(Name + ": an object without a pool");
        const TThing *t = nullptr;
        uint64_t id = 0;
        {
          ZRPtr<IInterface> own(static_cast<IInterface *>(TZRInterfacedPoolObject::Create<TThing>(nullptr, nullptr)));
          t = dynamic_cast<TThing *>(own.Get());
          id = t->Id;
        }
        RULE(!ThingAlive(t, id), "an object without a pool outlived its last reference");
      }
      // A unit's process-wide pool slot, here for one scope: made on first use, the same pool after; its end
      // shuts the pool down (the idle object goes) and lets go of it.
      {
        TTrail::Note(Name + ": a default pool slot for one scope");
        const TThing *t = nullptr;
        uint64_t id = 0;
        {
          TZRDefaultPool<IFuzzThingPool> slot;
          IFuzzThingPool *made = slot.Get([] { return new TThingPool(GetDefaultZRHeap(), 2, nullptr); });
          RULE(slot.Get([]() -> IFuzzThingPool * { return nullptr; }) == made, "a default pool slot made a second pool");
          {
            ZRPtr<IInterface> thing = made->GetThing();
            t = dynamic_cast<TThing *>(thing.Get());
            id = t->Id;
          }
          RULE(ThingAlive(t, id), "a default pool slot's pool freed an object it had room for");
        }
        RULE(!ThingAlive(t, id), "a default pool slot's end kept its pool's idle object");
      }
      break;
    default:
      Finish();
      break;
    }
  }

  // The owner lets go: everything the program holds, then the pool, shut down first.
  void Finish() {
    TTrail::Note(Name + ": let go of the pool");
    InitArm = ClearArm = TArm();
    for (THeld &h : Held) callfuzz::Run(0, [&] { h.Ref.Reset(); });
    Held.clear();
    if (Raw) callfuzz::Run(0, [&] { Raw->Shutdown(); });
    Pool = nullptr;
    Raw = nullptr;
    Idle.clear();
    IsShutdown = false;
  }
};

inline void TThing::InitPoolObject() {
  if (Slot) Slot->ThingDeed(Slot->InitArm.Take(), true);
}
inline void TThing::ClearPoolObject() {
  if (Slot) Slot->ThingDeed(Slot->ClearArm.Take(), false);
}

// ---- Memory blocks, their views and pools -----------------------------------------------------------------------

// A folder of the process's own for the blocks' files, emptied before each input (so that no input finds the
// files of another) and removed when the process ends.
inline std::string gFileDir;
inline const char *const kFileNames[] = {"a", "b", "missing/c"};
inline void EmptyFileDir() {
  if (gFileDir.empty()) return;
  for (const char *name : kFileNames) std::remove((gFileDir + "/" + name).c_str());
}
inline void RemoveFileDir() {
  EmptyFileDir();
  if (!gFileDir.empty()) rmdir(gFileDir.c_str());
}

// The blocks of one memory pool (its own, on a private or the default heap, or the process-wide one), each with
// the bytes it shows: a heap block owns them, a view shows a slice of the block that owns them. The program keeps
// to the blocks' rule: a block that views show is not shrunk below their end, nor made a view itself.
class TMemSlot final : public TModelled {
public:
  ZRPtr<IZRMemPool> Pool;
  bool IsDefault = false;
  struct TBlock {
    ZRPtr<IZRMem> Mem;
    std::shared_ptr<std::vector<uint8_t>> Bytes; // the bytes of the block that owns them
    int32_t Offset = 0;                           // a view's first byte in them
    int32_t Size = 0;                             // a view's size (a heap block's is Bytes->size())
    bool View = false;
    int32_t Shown() const { return View ? Size : int32_t(Bytes->size()); }
  };
  std::vector<TBlock> Blocks;
  IZRMem *LastReturned = nullptr; // the block that went back to the pool last, when nothing else came and went

  explicit TMemSlot(std::string AName) { Name = std::move(AName); }

  bool Alive() const override { return Pool != nullptr; }
  TZRInterfacePool *PoolObject() const { return dynamic_cast<TZRInterfacePool *>(Pool.Get()); }
  // The blocks the program holds. (A refused GetZRMem(size) leaves the block it made idle in the pool, for reuse:
  // the pool's idle count is not part of what a refusal keeps.)
  std::string State() override {
    std::string r;
    for (const TBlock &b : Blocks) r += " " + Hex(b.Mem.Get()) + (b.View ? "v" : "h") + std::to_string(b.Mem->GetSize());
    return r;
  }
  void Resync() override {}
  void Check(bool) override {
    for (const TBlock &b : Blocks) {
      RULE(b.Mem->GetSize() == b.Shown(), Name + ": a block shows another size");
      const uint8_t *p = static_cast<const uint8_t *>(b.Mem->GetMemory());
      RULE(b.Shown() == 0 || p != nullptr, Name + ": a block with bytes has no memory");
      RULE(b.Mem->GetData() == b.Mem->GetMemory(), Name + ": GetData differs from GetMemory");
      const PCZRMemBuffer buffer = b.Mem->GetMemBuffer();
      RULE(buffer->FData == b.Mem->GetMemory() && buffer->FSize == uint64_t(b.Shown()),
           Name + ": the buffer descriptor differs from the block");
      for (int32_t k = 0; k < b.Shown(); ++k)
        RULE(p[k] == (*b.Bytes)[size_t(b.Offset + k)], Name + ": a block shows other bytes");
      auto *mem = dynamic_cast<TZRMem *>(b.Mem.Get());
      RULE(mem && (mem->MemType() == mtMappedMem) == b.View, Name + ": a block is of another kind");
      // A view's source is the block that owns the bytes (never another view); a heap block has none.
      const ZRPtr<IZRMem> source = mem->Source();
      RULE(!source == !b.View, Name + ": a heap block with a source, or a view without one");
      if (source) {
        auto *owner = dynamic_cast<TZRMem *>(source.Get());
        RULE(owner && owner->MemType() != mtMappedMem, Name + ": a view's source is a view");
        for (const TBlock &o : Blocks)
          if (!o.View && o.Bytes == b.Bytes)
            RULE(o.Mem.Get() == source.Get(), Name + ": a view's source is not the block that owns its bytes");
      }
    }
  }
  void Forget() override {}

  // The end of the views (of the program's blocks) onto ABytes: a block that owns them keeps at least that size.
  int32_t ViewsEnd(const std::shared_ptr<std::vector<uint8_t>> &ABytes) const {
    int32_t end = 0;
    for (const TBlock &b : Blocks)
      if (b.View && b.Bytes == ABytes) end = std::max(end, b.Offset + b.Size);
    return end;
  }
  bool Viewed(const TBlock &ABlock) const { return !ABlock.View && ViewsEnd(ABlock.Bytes) > 0; }

  void Create(TChoices &AIn) {
    const int how = AIn.Pick(4);
    const int32_t max = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 4);
    TTrail::Note(Name + " = memory pool (" + std::to_string(how) + ", max " + std::to_string(max) + ")");
    LastReturned = nullptr;
    IsDefault = how == 0;
    if (IsDefault) {
      Pool = GetDefaultZRMemPool();
      return;
    }
    ZRPtr<IZRHeap> heap = how == 1 ? nullptr : how == 2 ? CreateZRHeap(1024) : GetDefaultZRHeap();
    const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { Pool = CreateZRMemPool(heap, max); });
    if (!heap) RULE(r.Raised && !Pool, "a memory pool took a nil heap");
  }

  // A new empty heap block (of this pool, or through the functions that take a pool or none) with a given size.
  void NewBlock(TChoices &AIn) {
    const int how = AIn.Pick(4);
    const int32_t size = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 40);
    if (size > (1 << 20)) return;
    ZRPtr<IZRMem> got;
    IZRMem *const expected = LastReturned;
    Do(AIn, *this, "new block (" + std::to_string(how) + ", " + std::to_string(size) + ")",
       how == 3 && size < 0 ? TExpect::Refuses : TExpect::Takes,
       [&] {
         switch (how) {
         case 0: got = Pool->GetZRMem(); break;
         case 1: got = NewZRMemFromPool(IsDefault && AIn.Bool() ? nullptr : Pool); break;
         case 2: got = IsDefault ? NewZRMem() : Pool->GetZRMem(); break;
         default: got = Pool->GetZRMem(size); break;
         }
       },
       [&] {
         const int32_t shown = how == 3 ? size : 0;
         RULE(got && got->GetSize() == shown, Name + ": a new block has another size");
         RULE(got->GetPool() == Pool, Name + ": a new block belongs to another pool");
         if (how != 3 && expected) RULE(got.Get() == expected, Name + ": the pool did not give back the block returned last");
         RULE(shown > 0 || got->GetMemory() == nullptr, Name + ": an empty new block has memory");
         LastReturned = nullptr;
         TBlock b;
         b.Mem = got;
         b.Bytes = std::make_shared<std::vector<uint8_t>>(size_t(shown));
         if (shown > 0) memcpy(b.Bytes->data(), got->GetMemory(), size_t(shown)); // not cleared: as it is
         Blocks.push_back(b);
       });
  }

  void Step(TChoices &AIn) {
    if (!Pool) {
      Create(AIn);
      return;
    }
    const int nb = int(Blocks.size());
    auto pick = [&]() -> int { return nb > 0 ? AIn.Pick(nb) : -1; };
    switch (AIn.Pick(12)) {
    case 0:
      NewBlock(AIn);
      break;
    case 1: {
      // Resize a block: a heap block on its heap, a view within its source.
      const int k = pick();
      if (k < 0) break;
      TBlock &b = Blocks[size_t(k)];
      const int32_t size = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 48);
      if (size > (1 << 20)) break;
      if (!b.View && size < ViewsEnd(b.Bytes)) break; // the views onto it go first (the caller's rule)
      const bool refused = size != b.Shown() && (size < 0 || (b.View && int64_t(b.Offset) + size > int64_t(b.Bytes->size())));
      Do(AIn, *this, "SetSize(" + Hex(b.Mem.Get()) + ", " + std::to_string(size) + ")", RefusedIf(refused),
         [&] { b.Mem->SetSize(size); }, [&] {
           if (b.View) {
             b.Size = size;
           } else if (size != b.Shown()) {
             const size_t old = b.Bytes->size();
             b.Bytes->resize(size_t(size));
             // Added bytes are not cleared: the model takes them as they are.
             if (size_t(size) > old) memcpy(b.Bytes->data() + old, static_cast<uint8_t *>(b.Mem->GetMemory()) + old, size_t(size) - old);
           }
         });
      break;
    }
    case 2: {
      // The caller writes into a block's memory (a view writes into the bytes it shows).
      const int k = pick();
      if (k < 0 || Blocks[size_t(k)].Shown() == 0) break;
      TBlock &b = Blocks[size_t(k)];
      const uint8_t v = AIn.Byte();
      TTrail::Note(Name + ": write into " + Hex(b.Mem.Get()));
      uint8_t *p = static_cast<uint8_t *>(b.Mem->GetMemory());
      for (int32_t i = 0; i < b.Shown(); ++i) p[i] = (*b.Bytes)[size_t(b.Offset + i)] = uint8_t(v + i);
      break;
    }
    case 3:
    case 4: {
      // A block becomes a view of another block (or of a view, which shows the same bytes), or a new view is made.
      const bool fresh = AIn.Bool();
      const int k = fresh ? -1 : pick();
      if (!fresh && (k < 0 || Viewed(Blocks[size_t(k)]))) break; // a block that views show keeps its bytes
      const int src = AIn.Chance(8) ? -1 : pick();
      const int32_t off = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 24), count = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 24);
      const TBlock *source = src >= 0 ? &Blocks[size_t(src)] : nullptr;
      bool refused = !source || off < 0 || count < 0 || int64_t(off) + count > source->Shown();
      // A block cannot show its own bytes.
      if (!refused && k >= 0 && source->Bytes == Blocks[size_t(k)].Bytes && !Blocks[size_t(k)].View) refused = true;
      ZRPtr<IZRMem> made;
      std::string raised; // the class of the error a refusal raised
      Do(AIn, *this,
         std::string(fresh ? "NewMappedZRMem(" : "Map(" + Hex(Blocks[size_t(k)].Mem.Get()) + ", ") +
             (source ? Hex(source->Mem.Get()) : std::string("nil")) + ", " + std::to_string(off) + ", " + std::to_string(count) + ")",
         RefusedIf(refused),
         [&] {
           try {
             if (fresh)
               made = NewMappedZRMem(source ? source->Mem : nullptr, off, count);
             else
               Blocks[size_t(k)].Mem->Map(source ? source->Mem : nullptr, off, count);
           } catch (const Exception &e) {
             TOwnAllocations own;
             raised = e.ClassName();
             throw;
           }
         },
         [&] {
           TBlock v;
           v.Mem = fresh ? made : Blocks[size_t(k)].Mem;
           v.Bytes = source->Bytes;
           v.Offset = source->Offset + off;
           v.Size = count;
           v.View = true;
           if (fresh) {
             RULE(made->GetPool() == source->Mem->GetPool(), Name + ": a new view belongs to another pool");
             Blocks.push_back(v);
           } else {
             Blocks[size_t(k)] = v;
           }
           LastReturned = nullptr;
         });
      // A refusal raises the blocks' own error (or the heap's, when the call's failed allocation came first).
      if (!raised.empty())
        RULE(refused && (raised == "EZRMem" || raised == "EOutOfMemory"),
             Name + ": Map raised " + raised + ", not the blocks' error");
      break;
    }
    case 5: {
      // The image library's way in: the content replaced by given bytes (a nil block does nothing).
      const int k = AIn.Chance(8) ? -1 : pick();
      std::vector<uint8_t> data = AIn.Bytes(40);
      const bool nilData = AIn.Chance(8);
      const int32_t count = AIn.Chance(5) ? AIn.IntIn(-4, int32_t(data.size())) : int32_t(data.size());
      const bool callback = AIn.Bool();
      TBlock *b = k >= 0 ? &Blocks[size_t(k)] : nullptr;
      if (b && !b->View && std::max(count, 0) < ViewsEnd(b->Bytes)) break; // the caller's rule, as above
      const bool fits = !b || !b->View || (count >= 0 && int64_t(b->Offset) + count <= int64_t(b->Bytes->size()));
      const bool refused = !callback && b && ((nilData && count > 0) || count < 0 || !fits);
      Do(AIn, *this,
         std::string(callback ? "ZRMemWriteCallback(" : "CopyToZRMem(") + (b ? Hex(b->Mem.Get()) : std::string("nil")) +
             ", " + (nilData ? "nil" : "data") + ", " + std::to_string(count) + ")",
         RefusedIf(refused),
         [&] {
           if (callback)
             ZRMemWriteCallback(b ? b->Mem.Get() : nullptr, nilData ? nullptr : data.data(), count);
           else
             CopyToZRMem(b ? b->Mem : nullptr, nilData ? nullptr : data.data(), count);
         },
         [&] {
           if (!b || (nilData && count > 0)) return; // nothing, or ignored by the callback
           const int32_t n = std::max(count, 0);
           if (callback && !fits) {
             // A view that cannot take the bytes is emptied.
             b->Size = 0;
             return;
           }
           if (b->View)
             b->Size = n;
           else
             b->Bytes->resize(size_t(n));
           for (int32_t i = 0; i < n; ++i) (*b->Bytes)[size_t(b->Offset + i)] = data[size_t(i)];
         });
      break;
    }
    case 6: {
      // The program lets go of a block: it goes back to its pool when nothing else holds it.
      const int k = pick();
      if (k < 0) break;
      TBlock b = Blocks[size_t(k)];
      Blocks.erase(Blocks.begin() + k);
      int32_t refs = 0;
      b.Mem->AddRef();
      refs = b.Mem->Release();
      IZRMem *const raw = b.Mem.Get();
      TZRInterfacePool *pool = dynamic_cast<TZRInterfacePool *>(b.Mem->GetPool().Get());
      const bool own = pool == PoolObject();
      const int32_t idleBefore = own ? pool->IdleCount() : -1;
      Do(AIn, *this, "let go of " + Hex(raw), TExpect::Takes, [&] { b.Mem.Reset(); }, [&] {
        LastReturned = nullptr;
        if (!own || refs != 1 || b.View || IsDefault) return;
        if (PoolObject()->IdleCount() == idleBefore + 1) LastReturned = raw;
      });
      break;
    }
    case 7:
    case 8: {
      // A block to and from a file of the process's folder.
      const int k = pick();
      if (k < 0 || gFileDir.empty()) break;
      TBlock &b = Blocks[size_t(k)];
      const std::string file = gFileDir + "/" + kFileNames[AIn.Pick(3)];
      if (AIn.Bool()) {
        const bool refused = file.find("missing") != std::string::npos;
        Do(AIn, *this, "SaveToFile(" + Hex(b.Mem.Get()) + ", " + file + ")", RefusedIf(refused),
           [&] { b.Mem->SaveToFile(file); }, [] {});
      } else {
        if (Viewed(b)) break; // loading replaces the bytes the views show
        std::vector<uint8_t> content;
        bool exists = false;
        if (FILE *f = std::fopen(file.c_str(), "rb")) {
          exists = true;
          int c;
          while ((c = std::fgetc(f)) != EOF) content.push_back(uint8_t(c));
          std::fclose(f);
        }
        const bool fits = !b.View || int64_t(b.Offset) + int64_t(content.size()) <= int64_t(b.Bytes->size());
        Do(AIn, *this, "LoadFromFile(" + Hex(b.Mem.Get()) + ", " + file + ")", RefusedIf(!exists || !fits),
           [&] { b.Mem->LoadFromFile(file); }, [&] {
             if (b.View)
               b.Size = int32_t(content.size());
             else
               b.Bytes->assign(content.begin(), content.end());
             for (size_t i = 0; i < content.size(); ++i) (*b.Bytes)[size_t(b.Offset) + i] = content[i];
           });
      }
      break;
    }
    case 9:
      if (!IsDefault) {
        TZRInterfacePool *pool = PoolObject();
        Do(AIn, *this, "Shutdown", TExpect::Takes, [&] { pool->Shutdown(); }, [&] {
          RULE(pool->IdleCount() == 0, Name + ": a shut down pool keeps blocks");
          LastReturned = nullptr;
        });
      }
      break;
    case 10: {
      // The pool's own look at itself.
      ZRPtr<IZRHeap> heap;
      Do(AIn, *this, "GetHeap", TExpect::Takes, [&] { heap = Pool->GetHeap(); },
         [&] {
           RULE(heap != nullptr, Name + ": a memory pool has no heap");
           RULE(Pool.As<IZRMemPool>() && !Pool.As<IZRHeap>(), Name + ": the pool answers wrong for an interface");
           for (const TBlock &b : Blocks)
             RULE(b.Mem.As<IZRMem>() && !b.Mem.As<IZRHeap>(), Name + ": a block answers wrong for an interface");
         });
      break;
    }
    default:
      Finish();
      break;
    }
  }

  // Lets go of every block, and of the pool (an own one shut down first, so that its idle blocks go).
  void Finish() {
    TTrail::Note(Name + ": let go of the blocks and the pool");
    Blocks.clear();
    if (Pool && !IsDefault) PoolObject()->Shutdown();
    Pool = nullptr;
    LastReturned = nullptr;
  }
};

} // namespace lists_fuzz
