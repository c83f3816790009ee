// Settings trees come from files a user can edit: any stream-form tree loads into a settings tree of
// every value kind without failing, and what the settings then save compares equal with them, also
// after a trip through the stream form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/ZRClasses.h"
#include "runtime/ZRClassesSettings.h"
#include "runtime/data/ZRData.h"

namespace {
template <class T> ZRPtr<IZRSynchronizedCustomZRDataObject> Member(T *AObject) {
  return ZRPtr<IZRSynchronizedCustomZRDataObject>(AObject);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ZRPtr<IZRData> tree = NewZRData();
  try {
    tree->LoadFromBuffer(data, static_cast<int32_t>(size));
  } catch (const EZRDataException &) {
    return 0;
  }
  bool enabled = true, flag = false;
  int32_t count = 7;
  std::string dir = "dir", name = "name";
  ZRPtr<IZRPackedZRDataObject> section(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stCS, "Section"));
  section->Add({Member(TZRInterfacedObject::Create<TZRTSBooleanRef>(&enabled, stNoSynch, "Enabled")),
                Member(TZRInterfacedObject::Create<TZRTSIntegerRef>(&count, stUREW, "Count")),
                Member(TZRInterfacedObject::Create<TZRTSTextRef>(&dir, stMREW, "Dir")),
                Member(TZRInterfacedObject::Create<TZRTSStringRef>(&name, stNRCS, "Name"))});
  ZRPtr<IZRPackedZRDataObject> nested(
      TZRInterfacedObject::Create<TZRPackedZRDataObject>(stNoSynch, "Nested"));
  nested->Add(Member(TZRInterfacedObject::Create<TZRTSBooleanRef>(&flag, stNoSynch, "Flag")), nullptr);
  section->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(nested), nullptr);
  ZRPtr<IZRPackedCustomZRDataObject> root(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stMREW));
  root->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(section),
            Member(TZRInterfacedObject::Create<TZRTSText>(std::string(), stCS, "Top")));

  root->LoadFromZRDataIfGiven(tree);
  root->LoadFromZRData(tree);
  ZRPtr<IZRData> saved = root->SaveToZRData();
  if (!root->IsEqualWithZRData(saved)) abort();
  ZRPtr<IZRData> reread = NewZRData();
  reread->LoadFromBytes(saved->SaveToBytes());
  if (!root->IsEqualWithZRData(reread)) abort();
  return 0;
}
