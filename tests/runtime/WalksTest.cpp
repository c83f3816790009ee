// Walks that call out while they go over a list: a settings pack calls each member in turn, and each
// member's change reaches the pack's listener. Whatever a callee does to the list or to the walker (lets
// go of another member's forwarding, of its own listener, of the last reference to the pack, or adds a
// member), the walk calls nothing it should no longer call, touches no freed memory, and the pack lives
// until its walk is over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/ZRClasses.h"
#include "runtime/ZRClassesSettings.h"
#include "runtime/data/ZRData.h"

namespace walks_test {
namespace {

// A member that runs the test's action whenever the pack calls it.
class TActing : public TZRTSInteger {
public:
  TActing(int32_t AValue, std::string AName, std::function<void(TActing &)> *AAct)
      : TZRTSInteger(AValue, stCS, std::move(AName)), FAct(AAct) {}
  int Calls = 0;

  void SetToDefault() override {
    Act();
    TZRTSInteger::SetToDefault();
  }

protected:
  ~TActing() override = default;
  bool DoIsEmpty() override {
    Act();
    return TZRTSInteger::DoIsEmpty();
  }
  void DoLoadFromZRData(IZRData &AData, int32_t AIndex) override {
    Act();
    TZRTSInteger::DoLoadFromZRData(AData, AIndex);
  }
  void DoSaveToZRData(IZRData &AData, std::string_view AName) override {
    Act();
    TZRTSInteger::DoSaveToZRData(AData, AName);
  }
  bool DoIsEqualWithZRData(IZRData &AData, std::string_view AName) override {
    Act();
    return TZRTSInteger::DoIsEqualWithZRData(AData, AName);
  }

private:
  void Act() {
    ++Calls;
    if (*FAct) (*FAct)(*this);
  }
  std::function<void(TActing &)> *FAct;
};

struct TReports {
  int Count = 0;
  std::function<void()> Inside;
  static void On(void *ASelf, const ZRPtr<IZRSynchronizedObject> &) {
    auto *self = static_cast<TReports *>(ASelf);
    ++self->Count;
    if (self->Inside) self->Inside();
  }
  TZROnSyncObjectChange Listener() { return {&On, this}; }
};

TEST(Walks, APackWalkSurvivesWhatItsCalleesDo) {
  const struct {
    const char *Name;
    // Runs the walk on the pack; the data holds "m0".."m2" = 10, 11, 12.
    std::function<void(IZRPackedCustomZRDataObject &, const ZRPtr<IZRData> &)> Walk;
    bool Reports; // the walk changes the members, so their changes reach the pack's listener
  } walks[] = {
      {"LoadFromZRData", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &d) { p.LoadFromZRData(d); }, true},
      {"LoadFromZRDataIfGiven",
       [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &d) { p.LoadFromZRDataIfGiven(d); }, true},
      {"SetToDefault", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &) { p.SetToDefault(); }, true},
      {"SaveToZRData", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &) { p.SaveToZRData(NewZRData()); },
       false},
      {"IsEqualWithZRData",
       [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &d) { (void)p.IsEqualWithZRData(d); }, false},
      {"IsEmpty", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &) { (void)p.IsEmpty(); }, false},
  };
  enum TDeed { DropsAnothersForwarding, DropsItsOwnListener, DropsThePack, AddsAMember };
  for (const auto &walk : walks) {
    for (TDeed deed : {DropsAnothersForwarding, DropsItsOwnListener, DropsThePack, AddsAMember}) {
      SCOPED_TRACE(std::string(walk.Name) + " / deed " + std::to_string(deed));
      std::function<void(TActing &)> act;
      std::vector<ZRPtr<TActing>> members;
      ZRPtr<IZRPackedCustomZRDataObject> pack(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS));
      ZRPtr<IZRData> data = NewZRData();
      for (int i = 0; i < 3; ++i) {
        members.emplace_back(TZRInterfacedObject::Create<TActing>(i + 1, "m" + std::to_string(i), &act));
        pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(members.back().Get()), nullptr);
        data->WriteInteger("m" + std::to_string(i), 10 + i);
      }
      TReports reports;
      pack->SetOnSyncObjectChange(reports.Listener());
      IZRPackedCustomZRDataObject *walker = pack.Get();
      ZRPtr<TActing> added;
      bool done = false;
      // The deed is done once, by the first member the walk calls.
      act = [&](TActing &) {
        if (done) return;
        done = true;
        switch (deed) {
        case DropsAnothersForwarding: members[2]->SetOnSyncObjectChange({}); break;
        case DropsItsOwnListener: pack->SetOnSyncObjectChange({}); break;
        case DropsThePack: pack = nullptr; break;
        case AddsAMember:
          added = ZRPtr<TActing>(TZRInterfacedObject::Create<TActing>(7, "added", &act));
          walker->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(added.Get()), nullptr);
          break;
        }
      };
      walk.Walk(*walker, data);
      act = nullptr;
      // Every member the walk began with was called; the walk stops early only where its answer is known
      // (a comparison or an emptiness test that fails at the first member).
      EXPECT_GE(members[0]->Calls, 1);
      if (walk.Reports) {
        for (const auto &m : members) EXPECT_EQ(m->Calls, 1);
        // A report reaches the pack's listener only while it is set and only from members still
        // forwarding to the pack; a pack let go of during its walk still reports until the walk ends.
        const int expected = deed == DropsItsOwnListener ? 0 : deed == DropsAnothersForwarding ? 2 : 3;
        EXPECT_EQ(reports.Count, expected);
      }
      if (deed == AddsAMember) {
        ASSERT_TRUE(pack);
        EXPECT_TRUE(added->GetOnSyncObjectChange()); // a member of the pack from now on
        EXPECT_EQ(pack->SaveToZRData()->ReadInteger("added", 0), 7);
      }
      if (deed == DropsThePack) {
        // The pack went at the end of its walk: no member still forwards to it.
        for (const auto &m : members) EXPECT_FALSE(m->GetOnSyncObjectChange());
      }
    }
  }
}

} // namespace
} // namespace walks_test
