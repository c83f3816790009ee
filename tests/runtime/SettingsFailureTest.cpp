// Synchronized values and settings packs with each allocation of a changing operation failing: the value,
// its outside variable and the pack's members stay as they were, and the value's lock is free again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "runtime/ZRClassesSettings.h"
#include "runtime/data/ZRData.h"
#include "tests/AllocFailure.h"

namespace settings_failure_test {

using test_support::ExpectFailedAllocationsChangeNothing;

// Whether another thread can take the value's write lock (a lock left held keeps it waiting; the deadline
// is only there to turn that into a failure instead of a hang).
bool LockIsFree(IZRSynchronizedObject &AValue) {
  auto other = std::async(std::launch::async, [&] {
    AValue.GetSynchronizer()->BeginWrite();
    AValue.GetSynchronizer()->EndWrite();
  });
  return other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

const std::string kLong(200, 'x'); // too long for the short-text buffer, so storing it allocates

TEST(SettingsFailures, ATextWriteOrLoadThatRaisesKeepsTheValueAndFreesTheLock) {
  for (TZRSynchronType kind : {stNoSynch, stNRCS, stUREW, stCS, stMREW}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::string outside = "old";
    ZRPtr<IZRTSText> ref(TZRInterfacedObject::Create<TZRTSTextRef>(&outside, kind, "Name"));
    ZRPtr<IZRTSString> own(TZRInterfacedObject::Create<TZRTSString>(std::string("old"), kind, "Name"));
    ZRPtr<IZRData> data = NewZRData();
    data->WriteText("Name", kLong);
    for (IZRTSValue<std::string> *value : {static_cast<IZRTSValue<std::string> *>(ref.Get()),
                                           static_cast<IZRTSValue<std::string> *>(own.Get())}) {
      int reports = 0;
      value->SetOnSyncObjectChange({[](void *ACount, const ZRPtr<IZRSynchronizedObject> &) { ++*static_cast<int *>(ACount); },
                                    &reports});
      auto unchanged = [&] {
        EXPECT_EQ(value->GetValue(), "old");
        EXPECT_EQ(outside, "old");
        EXPECT_EQ(reports, 0);
        EXPECT_TRUE(LockIsFree(*value));
      };
      EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { value->SetValue(kLong); }, unchanged), 0u);
      EXPECT_EQ(value->GetValue(), kLong);
      value->SetValue("old");
      reports = 0;
      EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { value->LoadFromZRData(data); }, unchanged), 0u);
      EXPECT_EQ(value->GetValue(), data->ReadText("Name", ""));
      EXPECT_EQ(reports, 1);
      outside = "old";
    }
  }
}

ZRPtr<IZRSynchronizedCustomZRDataObject> NewMember(const char *AName) {
  return ZRPtr<IZRSynchronizedCustomZRDataObject>(
      TZRInterfacedObject::Create<TZRTSInteger>(1, stNoSynch, AName));
}

// An Add that raises adds no member and installs no listener.
TEST(SettingsFailures, APackAddThatRaisesAddsNothing) {
  ZRPtr<IZRPackedCustomZRDataObject> pack(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS));
  pack->Add(NewMember("first"), nullptr);
  const TZRSynchronizedObjArray three = {NewMember("a"), NewMember("b"), NewMember("c")};
  const ZRPtr<IZRSynchronizedCustomZRDataObject> d = NewMember("d"), e = NewMember("e");
  auto members = [&] { return pack->SaveToZRData()->GetNames(); };
  auto unchanged = [&] {
    EXPECT_EQ(members(), std::vector<std::string>{"first"});
    for (const auto &m : {three[0], three[1], three[2], d, e}) EXPECT_FALSE(m->GetOnSyncObjectChange());
  };
  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { pack->Add(three); }, unchanged), 0u);
  EXPECT_EQ(members(), (std::vector<std::string>{"first", "a", "b", "c"}));
  // A pack that has grown once has room: grow it past its room again, two at a time.
  for (int i = 0; i < 3; ++i) pack->Add(NewMember(("f" + std::to_string(i)).c_str()), nullptr);
  const std::vector<std::string> before = members();
  uint64_t failures = ExpectFailedAllocationsChangeNothing([&] { pack->Add(d, e); }, [&] {
    EXPECT_EQ(members(), before);
    EXPECT_FALSE(d->GetOnSyncObjectChange());
    EXPECT_FALSE(e->GetOnSyncObjectChange());
  });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(members().size(), before.size() + 2);
  EXPECT_TRUE(e->GetOnSyncObjectChange());
}

// A plain pack's members write into the caller's container itself: a save that raises part way (a member added
// after others were written) leaves that container as it was, never with some members written.
TEST(SettingsFailures, APlainPackSaveThatRaisesLeavesTheContainerAsItWas) {
  auto text = [](const char *AName) {
    return ZRPtr<IZRSynchronizedCustomZRDataObject>(TZRInterfacedObject::Create<TZRTSText>(kLong, stNoSynch, AName));
  };
  ZRPtr<IZRPackedCustomZRDataObject> pack(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS));
  pack->Add({NewMember("a"), text("b"), text("c")});

  ZRPtr<IZRData> data = NewZRData();
  data->WriteInteger("before", 1);
  data->WriteInteger("a", 7);
  data->WriteInteger("after", 3);
  const TBytes before = data->SaveToBytes();

  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { pack->SaveToZRData(data); },
                                                 [&] { EXPECT_EQ(data->SaveToBytes(), before); }),
            0u);
  EXPECT_EQ(data->GetNames(), (std::vector<std::string>{"before", "a", "after", "b", "c"}));
  EXPECT_EQ(data->ReadInteger("a", 0), 1);
  EXPECT_EQ(data->ReadText("c", ""), kLong);
}

// A named pack saves into a container of its own and puts it in place whole: a save that raises part way
// leaves the caller's item of that name (and everything around it) as it was, never half filled.
TEST(SettingsFailures, ANamedPackSaveThatRaisesLeavesTheOldItem) {
  auto named = [](const char *AName) {
    return ZRPtr<IZRPackedZRDataObject>(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stCS, AName));
  };
  auto text = [](const char *AName) {
    return ZRPtr<IZRSynchronizedCustomZRDataObject>(TZRInterfacedObject::Create<TZRTSText>(kLong, stNoSynch, AName));
  };
  ZRPtr<IZRPackedZRDataObject> inner = named("Inner");
  inner->Add(text("t"), NewMember("i"));
  ZRPtr<IZRPackedZRDataObject> pack = named("Section");
  pack->Add({NewMember("a"), ZRPtr<IZRSynchronizedCustomZRDataObject>(inner), text("b")});

  ZRPtr<IZRData> data = NewZRData();
  data->WriteInteger("before", 1);
  ZRPtr<IZRData> old = data->WriteZRData("Section");
  old->WriteInteger("a", 7);
  old->WriteInteger("kept", 2);
  data->WriteInteger("after", 3);
  const TBytes before = data->SaveToBytes();

  EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { pack->SaveToZRData(data); },
                                                 [&] { EXPECT_EQ(data->SaveToBytes(), before); }),
            0u);
  EXPECT_EQ(data->GetNames(), (std::vector<std::string>{"before", "Section", "after"}));
  ZRPtr<IZRData> saved = data->ReadZRData("Section");
  EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"a", "Inner", "b"}));
  EXPECT_EQ(saved->ReadInteger("a", 0), 1);
  EXPECT_EQ(saved->ReadZRData("Inner")->ReadText("t", ""), kLong);
}

// A named pack loading from, or comparing with, a container that lacks its name adds the empty nested
// container only when the call completes: one that raises leaves the caller's container as it was.
TEST(SettingsFailures, ANamedPackLoadOrCompareThatRaisesAddsNoNestedContainer) {
  ZRPtr<IZRPackedZRDataObject> pack(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stCS, "Section"));
  pack->Add(NewMember("a"), ZRPtr<IZRSynchronizedCustomZRDataObject>(
                                TZRInterfacedObject::Create<TZRTSText>(kLong, stNoSynch, "t")));
  for (bool load : {true, false}) {
    SCOPED_TRACE(load ? "LoadFromZRData" : "IsEqualWithZRData");
    ZRPtr<IZRData> data = NewZRData();
    data->WriteInteger("other", 1);
    const TBytes before = data->SaveToBytes();
    EXPECT_GT(ExpectFailedAllocationsChangeNothing(
                  [&] {
                    if (load) pack->LoadFromZRData(data);
                    else (void)pack->IsEqualWithZRData(data);
                  },
                  [&] { EXPECT_EQ(data->SaveToBytes(), before); }),
              0u);
    EXPECT_EQ(data->GetNames(), (std::vector<std::string>{"other", "Section"}));
  }
}

} // namespace settings_failure_test
