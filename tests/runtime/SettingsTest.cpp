// Synchronized values and the data-bound settings objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/ZRClasses.h"
#include "runtime/ZRClassesSettings.h"
#include "runtime/data/ZRData.h"

namespace {

// Counts change reports; optionally runs a check inside the listener.
struct ChangeCounter {
  std::atomic<int> Count{0};
  ZRPtr<IZRSynchronizedObject> LastSender;
  std::function<void()> Inside;

  static void On(void *ASelf, const ZRPtr<IZRSynchronizedObject> &ASender) {
    auto *self = static_cast<ChangeCounter *>(ASelf);
    self->Count.fetch_add(1);
    self->LastSender = ASender;
    if (self->Inside) self->Inside();
  }
  TZROnSyncObjectChange Listener() { return {&On, this}; }
};

template <class T> ZRPtr<T> Make(T *AObject) { return ZRPtr<T>(AObject); }

TEST(SynchronizedValue, OnlyARealChangeIsReportedAndAfterTheLockIsReleased) {
  for (TZRSynchronType kind : {stNoSynch, stNRCS, stUREW, stCS, stMREW}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ZRPtr<IZRTSInteger> value =
        Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(7, kind, "Value"));
    ChangeCounter changes;
    // Another thread can write the value from inside the listener only once the lock is released; a
    // lock still held shows as the test's time-out.
    changes.Inside = [&] { std::thread([&] { value->InterlockedExchange(value->GetValue() + 100); }).join(); };
    value->SetOnSyncObjectChange(changes.Listener());
    value->SetValue(7);
    EXPECT_EQ(changes.Count.load(), 0);
    value->SetValue(8);
    EXPECT_EQ(changes.Count.load(), 1);
    EXPECT_EQ(changes.LastSender.Get(), static_cast<IZRSynchronizedObject *>(value.Get()));
    EXPECT_EQ(value->GetValue(), 108);
  }
}

TEST(SynchronizedValue, UnknownLockKindIsRefused) {
  try {
    ZRPtr<IZRTSBoolean> b(
        TZRInterfacedObject::Create<TZRTSBoolean>(false, static_cast<TZRSynchronType>(5), "x"));
    FAIL() << "made with lock kind 5";
  } catch (const Exception &e) {
    EXPECT_STREQ(e.what(), "Invalid SynchronType");
  }
}

TEST(SynchronizedValue, NoCallerCanDestroyAValueThatMayStillBeReferenced) {
  // A value on the stack, in a unique_ptr or in a shared_ptr would be destroyed by its owner whatever
  // references to it remain; only the last release may destroy it.
  const auto mayBeDestroyedDirectly = []<class T>(const char *AName, T *) {
    EXPECT_FALSE(std::is_destructible_v<T>) << AName;
  };
  mayBeDestroyedDirectly("TZRTSString", static_cast<TZRTSString *>(nullptr));
  mayBeDestroyedDirectly("TZRTSText", static_cast<TZRTSText *>(nullptr));
  mayBeDestroyedDirectly("TZRTSInteger", static_cast<TZRTSInteger *>(nullptr));
  mayBeDestroyedDirectly("TZRTSBoolean", static_cast<TZRTSBoolean *>(nullptr));
  mayBeDestroyedDirectly("TZRTSStringRef", static_cast<TZRTSStringRef *>(nullptr));
  mayBeDestroyedDirectly("TZRTSTextRef", static_cast<TZRTSTextRef *>(nullptr));
  mayBeDestroyedDirectly("TZRTSIntegerRef", static_cast<TZRTSIntegerRef *>(nullptr));
  mayBeDestroyedDirectly("TZRTSBooleanRef", static_cast<TZRTSBooleanRef *>(nullptr));
}

TEST(SynchronizedValue, IntegerOperations) {
  ZRPtr<IZRTSInteger> value = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(41, stCS, "n"));
  ChangeCounter changes;
  value->SetOnSyncObjectChange(changes.Listener());
  EXPECT_EQ(value->InterlockedIncrement(), 42);
  EXPECT_EQ(value->InterlockedDecrement(), 41);
  EXPECT_EQ(value->InterlockedExchange(-5), 41);
  EXPECT_EQ(value->ToString(), "-5");
  EXPECT_EQ(changes.Count.load(), 0); // the interlocked operations report nothing
  // At the ends of the range the value wraps, and so does the answer.
  value->InterlockedExchange(INT32_MAX);
  EXPECT_EQ(value->InterlockedIncrement(), INT32_MIN);
  EXPECT_EQ(value->InterlockedDecrement(), INT32_MAX);
  EXPECT_EQ(value->GetValue(), INT32_MAX);
  value->InterlockedExchange(-5);

  struct RangeCase {
    int32_t Start, Expected;
    int Reports;
  };
  for (const RangeCase &c : {RangeCase{0, 1, 1}, RangeCase{11, 10, 1}, RangeCase{5, 5, 0}, RangeCase{1, 1, 0},
                             RangeCase{10, 10, 0}}) {
    value->InterlockedExchange(c.Start);
    changes.Count = 0;
    EXPECT_EQ(value->InRange(1, 10), c.Start == c.Expected);
    value->EnsureRange(1, 10);
    EXPECT_EQ(value->GetValue(), c.Expected) << c.Start;
    EXPECT_EQ(changes.Count.load(), c.Reports) << c.Start;
  }
}

TEST(SynchronizedValue, TextsAndBooleansAsText) {
  // The 8-bit string holds ANSI bytes; as text it is converted.
  ZRPtr<IZRTSString> ansi =
      Make<IZRTSString>(TZRInterfacedObject::Create<TZRTSString>("caf\xE9", stUREW, "s"));
  EXPECT_EQ(ansi->ToString(), "caf\xC3\xA9");
  EXPECT_EQ(ansi->Length(), 4);
  ansi->SetLength(2);
  EXPECT_EQ(ansi->GetValue(), "ca");
  ZRPtr<IZRTSBoolean> flag =
      Make<IZRTSBoolean>(TZRInterfacedObject::Create<TZRTSBoolean>(true, stNoSynch, "b"));
  EXPECT_EQ(flag->ToString(), "True");
  EXPECT_FALSE(flag->IsEmpty());
  flag->SetToDefault();
  EXPECT_EQ(flag->ToString(), "False");
  EXPECT_TRUE(flag->IsEmpty());
}

// A text's length and cut go by its characters: a cut never leaves part of one, which the stored UTF-16
// item would hold as U+FFFD.
TEST(SynchronizedValue, TextLengthAndCutCountCharacters) {
  const struct {
    const char *Value;
    int32_t Length;
    int32_t NewLength;
    std::string Cut;
    const char *Stored = nullptr; // the stored text, when not Cut
  } cases[] = {
      {"\xC3\xA9t\xC3\xA9", 3, 1, "\xC3\xA9"},                       // "été"
      {"\xC3\xA9t\xC3\xA9", 3, 2, "\xC3\xA9t"},
      {"a\xE2\x82\xAC" "b", 3, 2, "a\xE2\x82\xAC"},                    // a three-byte character kept whole
      {"\xF0\x9F\x98\x80x", 2, 1, "\xF0\x9F\x98\x80"},                // a four-byte one
      {"\xC3\xA9", 1, 3, std::string("\xC3\xA9\0\0", 4)},              // padded by whole characters
      {"a\xC3" "b", 3, 2, "a\xC3", "a\xEF\xBF\xBD"},                  // a malformed byte is one character
      {"\xC3\xA9t\xC3\xA9", 3, -1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Value);
    ZRPtr<IZRTSText> text = Make<IZRTSText>(TZRInterfacedObject::Create<TZRTSText>(c.Value, stMREW, "t"));
    EXPECT_EQ(text->Length(), c.Length);
    text->SetLength(c.NewLength);
    EXPECT_EQ(text->GetValue(), c.Cut);
    EXPECT_EQ(text->Length(), std::max(c.NewLength, 0));
    EXPECT_EQ(text->SaveToZRData()->ReadText("t", "?"), c.Stored ? std::string(c.Stored) : c.Cut);
  }
}

TEST(SettingsValue, SavesComparesAndLoadsItsItem) {
  ZRPtr<IZRTSInteger> max =
      Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(1000, stMREW, "MaxListLength"));
  ZRPtr<IZRData> saved = max->SaveToZRData();
  EXPECT_EQ(saved->GetDataTypeByName("MaxListLength"), dtInteger);
  EXPECT_EQ(saved->ReadInteger("MaxListLength", 0), 1000);
  EXPECT_TRUE(max->IsEqualWithZRData(saved));
  EXPECT_FALSE(max->IsEqualWithZRData(NewZRData()));
  // A missing item compares as the type's zero value.
  ZRPtr<IZRTSInteger> zero =
      Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, stMREW, "MaxListLength"));
  EXPECT_TRUE(zero->IsEqualWithZRData(NewZRData()));

  ZRPtr<IZRTSBoolean> flag =
      Make<IZRTSBoolean>(TZRInterfacedObject::Create<TZRTSBoolean>(true, stCS, "Enabled"));
  flag->LoadFromZRData(NewZRData());
  EXPECT_FALSE(flag->GetValue()); // missing: the default
  flag->LoadFromZRData(NewZRData(), true);
  EXPECT_TRUE(flag->GetValue()); // missing: the caller's default
  EXPECT_FALSE(flag->LoadFromZRDataIfGiven(NewZRData()));

  ZRPtr<IZRData> data = NewZRData();
  data->WriteText("Dir", "/var/\xC3\xA9t\xC3\xA9");
  data->WriteString("Name", "abc");
  ZRPtr<IZRTSText> dir = TZRTSText::CreateFromZRData("Dir", data, stNRCS);
  EXPECT_EQ(dir->GetValue(), "/var/\xC3\xA9t\xC3\xA9");
  ZRPtr<IZRTSString> name = TZRTSString::CreateFromZRData("Name", data, stNRCS);
  EXPECT_EQ(name->GetValue(), "abc");
  EXPECT_TRUE(TZRTSInteger::CreateFromZRData("Missing", data, stNoSynch)->IsEmpty());
}

// What a value or a pack answers against a container, and whether it is empty: a pack answers for every
// member, and a missing item compares as the type's zero value.
TEST(SettingsValue, ComparesWithAContainerAndTellsEmptinessByEveryMember) {
  using TMember = ZRPtr<IZRSynchronizedCustomZRDataObject>;
  const auto integer = [](const char *AName, int32_t AValue) {
    return TMember(TZRInterfacedObject::Create<TZRTSInteger>(AValue, stCS, AName));
  };
  const auto boolean = [](bool AValue) { return TMember(TZRInterfacedObject::Create<TZRTSBoolean>(AValue, stCS, "b")); };
  const auto pack = [&](int32_t AFirst, int32_t ALast) {
    ZRPtr<IZRPackedCustomZRDataObject> p(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stMREW));
    p->Add(integer("a", AFirst), integer("z", ALast));
    return TMember(p);
  };
  const auto items = [](std::vector<std::pair<const char *, int32_t>> AItems) {
    ZRPtr<IZRData> d = NewZRData();
    for (const auto &[name, value] : AItems) d->WriteInteger(name, value);
    return d;
  };
  ZRPtr<IZRData> withTrue = NewZRData();
  withTrue->WriteBoolean("b", true);
  const struct {
    const char *What;
    TMember Object;
    ZRPtr<IZRData> Data;
    bool Equal, Empty;
  } cases[] = {
      {"Boolean False, item missing", boolean(false), NewZRData(), true, true},
      {"Boolean True, item missing", boolean(true), NewZRData(), false, false},
      {"Boolean True, item True", boolean(true), withTrue, true, false},
      {"pack, the first member differs", pack(1, 2), items({{"a", 5}, {"z", 2}}), false, false},
      {"pack, the last member differs", pack(1, 2), items({{"a", 1}, {"z", 3}}), false, false},
      {"pack, every member equal", pack(1, 2), items({{"a", 1}, {"z", 2}}), true, false},
      {"pack, only the first member set", pack(1, 0), items({{"a", 1}}), true, false},
      {"pack, only the last member set", pack(0, 2), items({{"z", 2}}), true, false},
      {"pack, no member set", pack(0, 0), NewZRData(), true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Object->IsEqualWithZRData(c.Data), c.Equal);
    EXPECT_EQ(c.Object->IsEmpty(), c.Empty);
  }
}

TEST(SettingsValue, RefVariantWorksOnTheOutsideVariable) {
  int32_t size = 5;
  std::string dir = "old";
  ZRPtr<IZRTSInteger> sizeValue =
      Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSIntegerRef>(&size, stNoSynch, "Size"));
  ZRPtr<IZRTSText> dirValue =
      Make<IZRTSText>(TZRInterfacedObject::Create<TZRTSTextRef>(&dir, stNoSynch, "Dir"));
  EXPECT_EQ(sizeValue->GetValue(), 5); // the variable's content is the value
  ZRPtr<IZRData> data = NewZRData();
  data->WriteInteger("Size", 50);
  data->WriteText("Dir", "new");
  ChangeCounter changes;
  sizeValue->SetOnSyncObjectChange(changes.Listener());
  sizeValue->LoadFromZRData(data);
  dirValue->LoadFromZRData(data);
  EXPECT_EQ(size, 50);
  EXPECT_EQ(dir, "new");
  EXPECT_EQ(changes.Count.load(), 1); // loading a different value is a change
  EXPECT_EQ(sizeValue->InterlockedIncrement(), 51);
  EXPECT_EQ(size, 51);

  ZRPtr<IZRData> debug = dirValue->GetDebugData();
  EXPECT_EQ(debug->ReadText("ClassName", ""), "TZRTSTextRef");
  EXPECT_EQ(debug->ReadZRData("SaveToZRData")->ReadText("Dir", ""), "new");
}

// A named pack of two values and a nested named pack.
struct CameraLog {
  bool Enabled = true;
  int32_t SizeInMBs = 7;
  int32_t Depth = 3;
  ZRPtr<IZRPackedZRDataObject> Pack =
      Make<IZRPackedZRDataObject>(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stNoSynch, "CameraLog"));
  ZRPtr<IZRPackedZRDataObject> Inner =
      Make<IZRPackedZRDataObject>(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stCS, "Inner"));
  CameraLog() {
    Inner->Add(Make<IZRSynchronizedCustomZRDataObject>(
                   TZRInterfacedObject::Create<TZRTSIntegerRef>(&Depth, stNoSynch, "Depth")),
               nullptr);
    Pack->Add({Make<IZRSynchronizedCustomZRDataObject>(
                   TZRInterfacedObject::Create<TZRTSBooleanRef>(&Enabled, stNoSynch, "Enabled")),
               Make<IZRSynchronizedCustomZRDataObject>(
                   TZRInterfacedObject::Create<TZRTSIntegerRef>(&SizeInMBs, stNoSynch, "SizeInMBs")),
               ZRPtr<IZRSynchronizedCustomZRDataObject>(Inner)});
  }
};

TEST(SettingsPack, NamedPackLoadsAndSavesItsNestedContainer) {
  CameraLog log;
  ZRPtr<IZRData> data = NewZRData();
  data->WriteInteger("Other", 1);
  EXPECT_FALSE(log.Pack->LoadFromZRDataIfGiven(data));
  EXPECT_TRUE(log.Enabled); // nothing loaded
  EXPECT_EQ(data->GetCount(), 1);

  log.Pack->LoadFromZRData(data);
  ASSERT_TRUE(data->Exists("CameraLog")); // added, empty
  EXPECT_EQ(data->GetDataTypeByName("CameraLog"), dtZRData);
  EXPECT_FALSE(log.Enabled);
  EXPECT_EQ(log.SizeInMBs, 0);
  EXPECT_EQ(log.Depth, 0);

  log.SizeInMBs = 50;
  log.Depth = 2;
  ZRPtr<IZRData> old = data->ReadZRData("CameraLog");
  old->WriteText("Stale", "x");
  log.Pack->SaveToZRData(data);
  ZRPtr<IZRData> saved = data->ReadZRData("CameraLog");
  EXPECT_FALSE(saved->Exists("Stale")); // written anew
  EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"Enabled", "SizeInMBs", "Inner"}));
  EXPECT_EQ(saved->ReadZRData("Inner")->ReadInteger("Depth", 0), 2);
  EXPECT_TRUE(log.Pack->IsEqualWithZRData(data));
  EXPECT_EQ(log.Pack->ToString(), "");

  CameraLog other;
  EXPECT_FALSE(other.Pack->IsEqualWithZRData(data));
  EXPECT_TRUE(other.Pack->LoadFromZRDataIfGiven(data));
  EXPECT_EQ(other.SizeInMBs, 50);
  EXPECT_EQ(other.Depth, 2);
  EXPECT_TRUE(other.Pack->IsEqualWithZRData(data));

  other.Pack->SetToDefault();
  EXPECT_TRUE(other.Pack->IsEmpty());
  EXPECT_EQ(other.Depth, 0);
}

TEST(SettingsPack, EmptyPackIsEmptyAndEqualToAnything) {
  ZRPtr<IZRPackedCustomZRDataObject> pack =
      Make<IZRPackedCustomZRDataObject>(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stMREW));
  ZRPtr<IZRData> data = NewZRData();
  data->WriteInteger("x", 1);
  EXPECT_TRUE(pack->IsEmpty());
  EXPECT_TRUE(pack->IsEqualWithZRData(data));
  EXPECT_FALSE(pack->LoadFromZRDataIfGiven(data));
}

TEST(SettingsPack, AddingByArrayOrOneByOneGivesTheSameMembersAndForwarding) {
  for (bool asArray : {false, true}) {
    SCOPED_TRACE(asArray);
    ZRPtr<IZRTSInteger> a = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, stCS, "a"));
    ZRPtr<IZRTSInteger> b = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, stCS, "b"));
    ZRPtr<IZRTSInteger> own = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, stCS, "own"));
    ChangeCounter ownChanges, packChanges;
    own->SetOnSyncObjectChange(ownChanges.Listener());
    ZRPtr<IZRPackedZRDataObject> pack =
        Make<IZRPackedZRDataObject>(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stMREW, "Pack"));
    pack->SetOnSyncObjectChange(packChanges.Listener());
    if (asArray) {
      pack->Add({ZRPtr<IZRSynchronizedCustomZRDataObject>(a), ZRPtr<IZRSynchronizedCustomZRDataObject>(b),
                 ZRPtr<IZRSynchronizedCustomZRDataObject>(own)});
    } else {
      pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(a), ZRPtr<IZRSynchronizedCustomZRDataObject>(b));
      pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(own), nullptr);
    }
    a->SetValue(1);
    b->SetValue(2);
    own->SetValue(3); // a member with a listener keeps it
    EXPECT_EQ(packChanges.Count.load(), 2);
    EXPECT_EQ(packChanges.LastSender.Get(), static_cast<IZRSynchronizedObject *>(pack.Get()));
    EXPECT_EQ(ownChanges.Count.load(), 1);

    ZRPtr<IZRData> nested = pack->SaveToZRData()->ReadZRData("Pack");
    EXPECT_EQ(nested->GetNames(), (std::vector<std::string>{"a", "b", "own"}));
    EXPECT_EQ(nested->ReadInteger("b", 0), 2);
  }
}

TEST(SettingsPack, ChangesOfNestedMembersReachTheRoot) {
  int32_t depth = 0;
  ZRPtr<IZRTSInteger> member =
      Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSIntegerRef>(&depth, stNoSynch, "Depth"));
  ZRPtr<IZRPackedZRDataObject> inner =
      Make<IZRPackedZRDataObject>(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stNoSynch, "Inner"));
  ZRPtr<IZRPackedCustomZRDataObject> root =
      Make<IZRPackedCustomZRDataObject>(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stNoSynch));
  inner->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(member), nullptr);
  root->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(inner), nullptr);
  ChangeCounter rootChanges;
  root->SetOnSyncObjectChange(rootChanges.Listener());
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("Inner")->WriteInteger("Depth", 4);
  root->LoadFromZRData(data); // the load under the root's write lock reports without waiting on it
  EXPECT_EQ(depth, 4);
  EXPECT_EQ(rootChanges.Count.load(), 1);
  EXPECT_EQ(rootChanges.LastSender.Get(), static_cast<IZRSynchronizedObject *>(root.Get()));
}

TEST(SettingsPack, MemberOutlivingItsPackForgetsThePacksListener) {
  ZRPtr<IZRTSInteger> member = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, stCS, "m"));
  ChangeCounter kept;
  ZRPtr<IZRTSInteger> withOwn = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, stCS, "o"));
  withOwn->SetOnSyncObjectChange(kept.Listener());
  {
    ZRPtr<IZRPackedCustomZRDataObject> pack =
        Make<IZRPackedCustomZRDataObject>(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS));
    pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(member), ZRPtr<IZRSynchronizedCustomZRDataObject>(withOwn));
    EXPECT_TRUE(static_cast<bool>(member->GetOnSyncObjectChange()));
  }
  EXPECT_FALSE(static_cast<bool>(member->GetOnSyncObjectChange()));
  member->SetValue(1); // nothing left to call
  withOwn->SetValue(1);
  EXPECT_EQ(kept.Count.load(), 1);
}

// A member of a caller's own make: the settings interface without the library's base, keeping its listener
// itself and reporting each change of its value to it.
class TForeignInteger : public TZRInterfacedObject, public virtual IZRSynchronizedCustomZRDataObject {
public:
  explicit TForeignInteger(std::string AName) : FName(std::move(AName)) {}
  ZR_INTERFACE_TABLE(TZRInterfacedObject, IZRSynchronizedObject, IZRSynchronizedCustomZRDataObject)

  void Set(int32_t AValue) {
    if (AValue == FValue) return;
    FValue = AValue;
    if (FListener) FListener(ZRPtr<IZRSynchronizedObject>(this));
  }
  std::string ToString() override { return std::to_string(FValue); }
  bool IsEmpty() override { return FValue == 0; }
  void SetToDefault() override { Set(0); }
  ZRPtr<IZRUniversalSynchronizer> GetSynchronizer() override { return nullptr; }
  void GetSynchMethods(TThreadMethod &, TThreadMethod &, TThreadMethod &, TThreadMethod &) override {}
  TZROnSyncObjectChange GetOnSyncObjectChange() override { return FListener; }
  void SetOnSyncObjectChange(const TZROnSyncObjectChange &AValue) override { FListener = AValue; }
  bool LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) override {
    if (!AData->Exists(FName)) return false;
    LoadFromZRData(AData);
    return true;
  }
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override { Set(AData->ReadInteger(FName, 0)); }
  ZRPtr<IZRData> SaveToZRData() override {
    ZRPtr<IZRData> data = NewZRData();
    SaveToZRData(data);
    return data;
  }
  void SaveToZRData(const ZRPtr<IZRData> &AData) override { AData->WriteInteger(FName, FValue); }
  bool IsEqualWithZRData(const ZRPtr<IZRData> &AData) override { return AData->ReadInteger(FName, 0) == FValue; }

private:
  std::string FName;
  int32_t FValue = 0;
  TZROnSyncObjectChange FListener;
};

// A foreign member without a listener takes the pack's, so its changes, by itself or through a load of the
// pack, reach the pack's listener, and it lets go of that listener when the pack goes; one with a listener keeps
// its own.
TEST(SettingsPack, ForeignMembersReportToThePackOrKeepTheirListener) {
  ZRPtr<TForeignInteger> bare(TZRInterfacedObject::Create<TForeignInteger>("bare"));
  ZRPtr<TForeignInteger> withOwn(TZRInterfacedObject::Create<TForeignInteger>("own"));
  ChangeCounter ownChanges, packChanges;
  withOwn->SetOnSyncObjectChange(ownChanges.Listener());
  {
    ZRPtr<IZRPackedCustomZRDataObject> pack =
        Make<IZRPackedCustomZRDataObject>(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS));
    pack->SetOnSyncObjectChange(packChanges.Listener());
    pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(bare), ZRPtr<IZRSynchronizedCustomZRDataObject>(withOwn));
    bare->Set(5);
    EXPECT_EQ(packChanges.Count.load(), 1);
    EXPECT_EQ(packChanges.LastSender.Get(), static_cast<IZRSynchronizedObject *>(pack.Get()));
    withOwn->Set(6);
    EXPECT_EQ(ownChanges.Count.load(), 1);
    EXPECT_EQ(packChanges.Count.load(), 1);

    ZRPtr<IZRData> data = NewZRData();
    data->WriteInteger("bare", 7);
    data->WriteInteger("own", 6);
    pack->LoadFromZRData(data);
    EXPECT_EQ(bare->ToString(), "7");
    EXPECT_EQ(packChanges.Count.load(), 2);
    EXPECT_EQ(pack->SaveToZRData()->GetNames(), (std::vector<std::string>{"bare", "own"}));
    packChanges.LastSender = nullptr;
  }
  EXPECT_FALSE(static_cast<bool>(bare->GetOnSyncObjectChange()));
  const TZROnSyncObjectChange kept = withOwn->GetOnSyncObjectChange();
  EXPECT_TRUE(kept.Proc == ownChanges.Listener().Proc && kept.Data == ownChanges.Listener().Data);
  withOwn->Set(8);
  EXPECT_EQ(ownChanges.Count.load(), 2);
}

// Waits for a state with a generous deadline.
template <class P> bool Within(P APredicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A pack let go of on one thread while another thread changes one of its members: a change reaches the pack
// while it lives, and never once it is going; the member then reports to no one.
TEST(SettingsPack, ReleasedWhileAMemberChangesOnAnotherThread) {
  for (TZRSynchronType kind : {stNoSynch, stNRCS, stUREW, stCS, stMREW}) {
    SCOPED_TRACE(static_cast<int>(kind));
    for (int round = 0; round < 40; ++round) {
      ZRPtr<IZRTSInteger> member = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, kind, "m"));
      ZRPtr<IZRPackedCustomZRDataObject> pack =
          Make<IZRPackedCustomZRDataObject>(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(kind));
      pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(member), nullptr);
      if (round % 2) {
        // The pack's listener taken from the member and given back again is the pack's as before.
        const TZROnSyncObjectChange packs = member->GetOnSyncObjectChange();
        member->SetOnSyncObjectChange({});
        member->SetOnSyncObjectChange(packs);
      }
      std::atomic<int> reports{0}; // counted only: a listener that kept the sender would keep the pack
      pack->SetOnSyncObjectChange(
          {[](void *AReports, const ZRPtr<IZRSynchronizedObject> &) { static_cast<std::atomic<int> *>(AReports)->fetch_add(1); },
           &reports});
      std::atomic<int> sets{0};
      std::atomic<bool> stop{false};
      std::thread setter([&] {
        for (int32_t i = 1; !stop.load(); ++i) {
          member->SetValue(i);
          sets.fetch_add(1);
        }
      });
      ASSERT_TRUE(Within([&] { return reports.load() > 0; }));
      pack = nullptr;
      const int setsThen = sets.load();
      EXPECT_TRUE(Within([&] { return sets.load() > setsThen + 20; }));
      stop = true;
      setter.join();
      EXPECT_FALSE(static_cast<bool>(member->GetOnSyncObjectChange()));
    }
  }
}

// A pack never holds itself, directly or through packs below it: such an Add is refused and adds nothing, and
// the walks still end.
TEST(SettingsPack, AnAddThatWouldMakeAPackHoldItselfIsRefused) {
  using TMember = ZRPtr<IZRSynchronizedCustomZRDataObject>;
  const auto named = [](const char *AName) {
    return ZRPtr<IZRPackedCustomZRDataObject>(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stNRCS, AName));
  };
  ZRPtr<IZRPackedCustomZRDataObject> outer = named("outer"), middle = named("middle"), inner = named("inner");
  ZRPtr<IZRTSInteger> value(TZRInterfacedObject::Create<TZRTSInteger>(1, stCS, "v"));
  inner->Add(TMember(value), nullptr);
  middle->Add(TMember(inner), nullptr);
  outer->Add(TMember(middle), nullptr);
  const std::string saved = outer->SaveToZRData()->SaveToString();
  const struct {
    const char *What;
    std::function<void()> Add;
  } cases[] = {
      {"a pack into itself", [&] { outer->Add(TMember(outer), nullptr); }},
      {"a pack into itself as the second member", [&] { inner->Add(TMember(value), TMember(inner)); }},
      {"a pack into itself in an array", [&] { middle->Add({TMember(value), TMember(middle)}); }},
      {"a pack into a pack below it", [&] { inner->Add(TMember(outer), nullptr); }},
      {"a pack into the pack it holds", [&] { middle->Add({TMember(outer)}); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Add();
      ADD_FAILURE() << "added";
    } catch (const EArgumentException &e) {
      EXPECT_EQ(e.Message(), "TZRPackedCustomZRDataObject.Add: a pack cannot hold itself");
    }
    EXPECT_EQ(outer->SaveToZRData()->SaveToString(), saved); // nothing added, and the walk ends
  }
  inner->Add(TMember(named("beside")), nullptr); // a pack that holds none of them is welcome
}

// A pack class that adds its members when it is made, so that making it from a tree loads them.
class TLogPack : public TZRPackedZRDataObject {
public:
  explicit TLogPack(const TZRSyncLock &ALock) : TZRPackedZRDataObject(ALock, "CameraLog") {
    Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(Enabled), ZRPtr<IZRSynchronizedCustomZRDataObject>(SizeInMBs));
  }
  const ZRPtr<IZRTSBoolean> Enabled{TZRInterfacedObject::Create<TZRTSBoolean>(true, stNoSynch, "Enabled")};
  const ZRPtr<IZRTSInteger> SizeInMBs{TZRInterfacedObject::Create<TZRTSInteger>(7, stNoSynch, "SizeInMBs")};
};

TEST(SettingsPack, MadeFromADataTree) {
  ZRPtr<IZRData> data = NewZRData();
  ZRPtr<IZRData> section = data->WriteZRData("CameraLog");
  section->WriteBoolean("Enabled", false);
  section->WriteInteger("SizeInMBs", 50);
  ZRPtr<TLogPack> pack = TZRSynchronizedCustomZRDataObject::CreateFromZRData<TLogPack>(data, stCS);
  EXPECT_FALSE(pack->Enabled->GetValue());
  EXPECT_EQ(pack->SizeInMBs->GetValue(), 50);
  EXPECT_TRUE(pack->IsEqualWithZRData(data));

  // A tree without the pack's name: every member takes its default (not its initial value), and the
  // tree gains the empty nested container.
  ZRPtr<IZRData> bare = NewZRData();
  ZRPtr<TLogPack> defaults = TZRSynchronizedCustomZRDataObject::CreateFromZRData<TLogPack>(bare, stNoSynch);
  EXPECT_FALSE(defaults->Enabled->GetValue());
  EXPECT_EQ(defaults->SizeInMBs->GetValue(), 0);
  EXPECT_EQ(bare->GetDataTypeByName("CameraLog"), dtZRData);

  // A class's further constructor arguments follow the lock.
  ZRPtr<IZRData> other = NewZRData();
  ZRPtr<TZRPackedZRDataObject> plain =
      TZRSynchronizedCustomZRDataObject::CreateFromZRData<TZRPackedZRDataObject>(other, stMREW, "Plain");
  EXPECT_EQ(plain->GetZRDataName(), "Plain");
  EXPECT_EQ(other->GetDataTypeByName("Plain"), dtZRData);
}

// An integer that records, while it stores a new value, whether a given lock is held.
class TLockProbe : public TZRTSInteger {
public:
  TLockProbe(const TZRSyncLock &ALock, std::function<bool()> AHeld) : TZRTSInteger(0, ALock, "n"), FHeld(std::move(AHeld)) {}
  bool HeldWhileStoring = false;

protected:
  void DoSetValue(const void *AValue) override {
    HeldWhileStoring = FHeld();
    TZRTSInteger::DoSetValue(AValue);
  }

private:
  std::function<bool()> FHeld;
};

// What AAsk answers on another thread (a re-entrant lock is never taken for its own holder).
bool OnOtherThread(const std::function<bool()> &AAsk) {
  bool answer = false;
  std::thread([&] { answer = AAsk(); }).join();
  return answer;
}

TEST(SynchronizedValue, ValuesAndPacksMadeWithOneLockLockTogether) {
  struct Case {
    const char *Name;
    TZRSyncLock Lock;
    std::function<bool()> Held;
  };
  const auto nrcs = MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>();
  const auto urew = MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>();
  const ZRPtr<IZRCriticalSection> cs(new TZRCriticalSection(0));
  // Counting writers needs the statistics; without them the lock keeps no count.
  const ZRPtr<IZRMREWSynchronizer> mrew(new TZRMREWSynchronizer(RWFlag(rwGenerateStats)));
  const Case cases[] = {
      {"NRCS", nrcs,
       [nrcs] {
         return OnOtherThread([nrcs] {
           if (!nrcs->TryEnter()) return true;
           nrcs->Leave();
           return false;
         });
       }},
      {"UREW", urew,
       [urew] {
         return OnOtherThread([urew] {
           if (!urew->TryBeginWrite()) return true;
           urew->EndWrite();
           return false;
         });
       }},
      {"CS", cs, [cs] { return OnOtherThread([cs] { return cs->IsLocked(); }); }},
      {"MREW", mrew, [mrew] { return mrew->IsWriting(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<TLockProbe> probe(TZRInterfacedObject::Create<TLockProbe>(c.Lock, c.Held));
    ZRPtr<IZRTSText> text(TZRInterfacedObject::Create<TZRTSText>("", c.Lock, "t"));
    bool flag = false;
    ZRPtr<IZRTSBoolean> ref(TZRInterfacedObject::Create<TZRTSBooleanRef>(&flag, c.Lock, "f"));
    ZRPtr<IZRPackedZRDataObject> pack(TZRInterfacedObject::Create<TZRPackedZRDataObject>(c.Lock, "p"));
    ASSERT_FALSE(c.Held());
    probe->SetValue(1);
    EXPECT_TRUE(probe->HeldWhileStoring);
    // Each of the others takes the same lock for its writes.
    for (const ZRPtr<IZRSynchronizedObject> &other :
         {ZRPtr<IZRSynchronizedObject>(text), ZRPtr<IZRSynchronizedObject>(ref), ZRPtr<IZRSynchronizedObject>(pack)}) {
      other->GetSynchronizer()->BeginWrite();
      EXPECT_TRUE(c.Held());
      other->GetSynchronizer()->EndWrite();
      EXPECT_FALSE(c.Held());
      // The same through the value's own bound operations.
      TThreadMethod beginRead, endRead, beginWrite, endWrite;
      other->GetSynchMethods(beginRead, endRead, beginWrite, endWrite);
      ASSERT_TRUE(beginRead && endRead && beginWrite && endWrite);
      beginWrite();
      EXPECT_TRUE(c.Held());
      endWrite();
      EXPECT_FALSE(c.Held());
      beginRead();
      endRead();
      EXPECT_FALSE(c.Held());
    }
    // A walk that changes members reports to the pack's listener once the pack's lock is released, so the
    // listener may read the pack (with the non-recursive kind a read under the walk's lock never returns).
    ZRPtr<IZRTSInteger> member(TZRInterfacedObject::Create<TZRTSInteger>(0, stNoSynch, "m"));
    pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(member), nullptr);
    std::vector<bool> heldInReports;
    std::function<void()> inReport = [&] {
      heldInReports.push_back(c.Held());
      if (!heldInReports.back()) (void)pack->IsEmpty();
    };
    pack->SetOnSyncObjectChange({[](void *AInReport, const ZRPtr<IZRSynchronizedObject> &) {
                                   (*static_cast<std::function<void()> *>(AInReport))();
                                 },
                                 &inReport});
    ZRPtr<IZRData> data = NewZRData();
    data->WriteZRData("p")->WriteInteger("m", 5);
    pack->LoadFromZRData(data);
    pack->SetToDefault();
    pack->LoadFromZRDataIfGiven(data);
    EXPECT_EQ(heldInReports, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(member->GetValue(), 5);
    // The same for a report that a load of the pack makes through another pack, which holds the pack and a
    // value of both (the value reports to the outer pack, where it was added first).
    ZRPtr<IZRPackedCustomZRDataObject> outer(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS));
    ZRPtr<IZRTSInteger> both(TZRInterfacedObject::Create<TZRTSInteger>(0, stNoSynch, "b"));
    outer->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(both), ZRPtr<IZRSynchronizedCustomZRDataObject>(pack));
    pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(both), nullptr);
    pack->SetOnSyncObjectChange({});
    heldInReports.clear();
    inReport = [&] {
      heldInReports.push_back(c.Held());
      if (!heldInReports.back()) (void)outer->IsEmpty(); // reads the pack too
    };
    outer->SetOnSyncObjectChange({[](void *AInReport, const ZRPtr<IZRSynchronizedObject> &) {
                                    (*static_cast<std::function<void()> *>(AInReport))();
                                  },
                                  &inReport});
    data->ReadZRData("p")->WriteInteger("b", 6);
    pack->LoadFromZRData(data);
    EXPECT_EQ(heldInReports, std::vector<bool>{false});
    EXPECT_EQ(both->GetValue(), 6);
  }
  // A value with a lock of its own stores without taking the shared one.
  ZRPtr<TLockProbe> apart(TZRInterfacedObject::Create<TLockProbe>(stCS, cases[2].Held));
  apart->SetValue(1);
  EXPECT_FALSE(apart->HeldWhileStoring);
}

// Readers that take no lock must see the old or the new text, never one being replaced or freed.
TEST(SynchronizedValue, UnlockedReadersSeeWholeTexts) {
  for (TZRSynchronType kind : {stNoSynch, stUREW}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string a(200, 'a'), b(300, 'b');
    ZRPtr<IZRTSText> text = Make<IZRTSText>(TZRInterfacedObject::Create<TZRTSText>(a, kind, "t"));
    ZRPtr<IZRTSInteger> count = Make<IZRTSInteger>(TZRInterfacedObject::Create<TZRTSInteger>(0, kind, "n"));
    std::atomic<int> bad{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; i < 4000; ++i) {
        text->SetValue(i % 2 ? a : b);
        count->SetValue(i);
      }
      stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
      readers.emplace_back([&] {
        while (!stop.load()) {
          std::string v = text->GetValue();
          if (v != a && v != b) bad.fetch_add(1);
          const int32_t n = text->Length();
          if ((n != 200 && n != 300) || text->IsEmpty()) bad.fetch_add(1);
          if (count->GetValue() < 0) bad.fetch_add(1);
        }
      });
    writer.join();
    for (auto &t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
  }
}

} // namespace
