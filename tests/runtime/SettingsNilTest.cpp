// A nil at each entry of the settings objects that takes an object, a container or a variable: it has its
// meaning (a pack's second member may be left out, an empty listener is no listener) or is refused with
// EArgumentException before anything changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/ZRClasses.h"
#include "runtime/ZRClassesSettings.h"
#include "runtime/data/ZRData.h"

namespace settings_nil_test {
namespace {

using TMember = ZRPtr<IZRSynchronizedCustomZRDataObject>;

ZRPtr<IZRTSInteger> NewInteger(const char *AName, int32_t AValue) {
  return ZRPtr<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(AValue, stCS, AName));
}

// A named pack "P" holding the integer "a" = 1, a plain pack holding the integer "b" = 2, and "c" outside.
struct TTree {
  ZRPtr<IZRTSInteger> A = NewInteger("a", 1), B = NewInteger("b", 2);
  ZRPtr<IZRTSInteger> C = NewInteger("c", 3); // in no pack
  ZRPtr<IZRPackedZRDataObject> Named{TZRInterfacedObject::Create<TZRPackedZRDataObject>(stMREW, "P")};
  ZRPtr<IZRPackedCustomZRDataObject> Plain{TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stNRCS)};
  TTree() {
    Named->Add(TMember(A), nullptr);
    Plain->Add(TMember(B), nullptr);
  }
  // What the tree holds, as a caller sees it.
  std::string State() {
    ZRPtr<IZRData> d = NewZRData();
    Named->SaveToZRData(d);
    Plain->SaveToZRData(d);
    return std::to_string(d->GetCount()) + ":" + std::to_string(d->ReadZRData("P")->GetCount()) + ":" +
           std::to_string(A->GetValue()) + ":" + std::to_string(B->GetValue());
  }
};

TEST(SettingsNil, EachEntryGivesItsMeaningOrRefusesBeforeAnythingChanges) {
  const ZRPtr<IZRData> none;
  const struct {
    const char *Entry;
    std::function<void(TTree &)> Call;
  } refused[] = {
      {"pack Add(nil, member)", [](TTree &t) { t.Plain->Add(nullptr, TMember(t.C)); }},
      {"pack Add({member, nil})", [](TTree &t) { t.Plain->Add(TZRSynchronizedObjArray{TMember(t.C), nullptr}); }},
      {"named pack Add({nil})", [](TTree &t) { t.Named->Add(TZRSynchronizedObjArray{nullptr}); }},
      {"value LoadFromZRData(nil)", [&](TTree &t) { t.A->LoadFromZRData(none); }},
      {"value LoadFromZRData(nil, default)", [&](TTree &t) { t.A->LoadFromZRData(none, 9); }},
      {"value LoadFromZRDataIfGiven(nil)", [&](TTree &t) { t.A->LoadFromZRDataIfGiven(none); }},
      {"value SaveToZRData(nil)", [&](TTree &t) { t.A->SaveToZRData(none); }},
      {"value IsEqualWithZRData(nil)", [&](TTree &t) { t.A->IsEqualWithZRData(none); }},
      {"pack LoadFromZRData(nil)", [&](TTree &t) { t.Plain->LoadFromZRData(none); }},
      {"pack LoadFromZRDataIfGiven(nil)", [&](TTree &t) { t.Plain->LoadFromZRDataIfGiven(none); }},
      {"pack SaveToZRData(nil)", [&](TTree &t) { t.Plain->SaveToZRData(none); }},
      {"pack IsEqualWithZRData(nil)", [&](TTree &t) { t.Plain->IsEqualWithZRData(none); }},
      {"named pack LoadFromZRData(nil)", [&](TTree &t) { t.Named->LoadFromZRData(none); }},
      {"named pack LoadFromZRDataIfGiven(nil)", [&](TTree &t) { t.Named->LoadFromZRDataIfGiven(none); }},
      {"named pack SaveToZRData(nil)", [&](TTree &t) { t.Named->SaveToZRData(none); }},
      {"named pack IsEqualWithZRData(nil)", [&](TTree &t) { t.Named->IsEqualWithZRData(none); }},
      {"empty pack LoadFromZRData(nil)", [&](TTree &) {
         ZRPtr<IZRPackedCustomZRDataObject>(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS))
             ->LoadFromZRData(none);
       }},
      {"CreateFromZRData(name, nil)", [&](TTree &) { TZRTSText::CreateFromZRData("t", none, stCS); }},
      {"pack CreateFromZRData(nil)", [&](TTree &) {
         TZRSynchronizedCustomZRDataObject::CreateFromZRData<TZRPackedZRDataObject>(none, stCS, "Q");
       }},
      {"Ref variant of no variable", [](TTree &) {
         ZRPtr<IZRTSBoolean>(TZRInterfacedObject::Create<TZRTSBooleanRef>(static_cast<bool *>(nullptr), stCS, "b"));
       }},
      {"Ref text of no variable", [](TTree &) {
         ZRPtr<IZRTSText>(TZRInterfacedObject::Create<TZRTSTextRef>(static_cast<std::string *>(nullptr), stCS, "t"));
       }},
      {"shared nil critical section", [](TTree &) {
         ZRPtr<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, ZRPtr<IZRCriticalSection>(), "i"));
       }},
      {"shared nil MREW lock", [](TTree &) {
         ZRPtr<IZRPackedCustomZRDataObject>(
             TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(ZRPtr<IZRMREWSynchronizer>()));
       }},
  };
  for (const auto &row : refused) {
    SCOPED_TRACE(row.Entry);
    TTree tree;
    const std::string before = tree.State();
    EXPECT_THROW(row.Call(tree), EArgumentException);
    EXPECT_EQ(tree.State(), before);
    EXPECT_FALSE(tree.C->GetOnSyncObjectChange()); // no listener installed on a member refused with a nil
  }

  // The nils that have a meaning: a left-out second member, and an empty listener (no listener).
  TTree tree;
  const ZRPtr<IZRTSInteger> c = NewInteger("c", 3);
  tree.Plain->Add(TMember(c), nullptr);
  EXPECT_TRUE(c->GetOnSyncObjectChange());
  tree.Plain->SetOnSyncObjectChange({});
  c->SetValue(4);
  EXPECT_EQ(tree.Plain->SaveToZRData()->ReadInteger("c", 0), 4);
}

} // namespace
} // namespace settings_nil_test
