// The branding store when an allocation fails: each edit and each load either happens whole or raises and
// leaves the store as it was (a picture or sound whose data cannot be read is kept without data, or skipped,
// as for an unreadable file).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "BrandingTestUtil.h"
#include "display/ZRClientOEMHandler.h"
#include "tests/AllocFailure.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace branding_failures_test {
using namespace DisplayTest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

// Everything a store answers, entry by entry in order.
std::vector<std::string> Contents(TZRClientOEMHandler &AStore) {
  // Walks each list by index but fetches the values by name, so both ways of access must agree
  // with a snapshot taken earlier. Order counts too: an entry that came back in another place
  // makes two snapshots differ.
  std::vector<std::string> r;
  for (int32_t i = 0; i < AStore.TextCount(); ++i)
    r.push_back("text " + AStore.GetTextName(i) + "=" + AStore.GetText(AStore.GetTextName(i)));
  for (int32_t i = 0; i < AStore.ColorCount(); ++i)
    r.push_back("colour " + AStore.GetColorName(i) + "=" + std::to_string(AStore.GetColor(AStore.GetColorName(i))));
  for (int32_t i = 0; i < AStore.SoundCount(); ++i) {
    TMemoryStream *s = AStore.GetSoundStream(AStore.GetSoundName(i));
    // A missing stream gives "none" and an empty one "0", so lost data is told apart from data of
    // no length. Only the size is recorded, not the bytes.
    r.push_back("sound " + AStore.GetSoundName(i) + "=" + (s ? std::to_string(s->Bytes().size()) : "none"));
  }
  for (int32_t i = 0; i < AStore.PictureCount(); ++i) {
    const std::string name = AStore.GetPictureName(i);
    TMemoryStream *s = AStore.GetImageStream(name);
    const TSize size = AStore.GetImageStreamSize(name);
    r.push_back("picture " + name + "=" + (s ? std::to_string(s->Bytes().size()) : "none") + " " +
                std::to_string(size.cx) + "x" + std::to_string(size.cy) +
                (AStore.GetImage(name) ? " bitmap " + std::to_string(*static_cast<uint32_t *>(AStore.GetImage(name)->ScanLine(0))) : "") +
                (AStore.GetPictureResCheck(name) ? " checked" : ""));
  }
  return r;
}

// Gives each test a filled store in its own temporary folder, and FTree, the saved form from which
// the store can be put back.
class BrandingFailuresTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = MakeTempFolder();
    SetDataFolder(FDir + "/Data");
    VideoFeatures = TZRVideoFeatures{};
    auto write = [this](const std::string &AName, const std::vector<uint8_t> &ABytes) {
      tool_run::WriteText(Path(AName), std::string(ABytes.begin(), ABytes.end()));
    };
    // The files differ in ways Contents can see: the pictures in width and colour, the sounds in
    // length (40 and 24 bytes).
    write("logo.bmp", MakeBmp(3, 2, 0xFF336699));
    write("other.bmp", MakeBmp(4, 2, 0xFF00FF00));
    write("chime.wav", std::vector<uint8_t>(40, 7));
    write("bell.wav", std::vector<uint8_t>(24, 9));
    FStore = new TZRClientOEMHandler(ZRPtr<IZRData>(), false);
    FStore->AddText("CompanyName", "Acme");
    FStore->AddText("Motto", "first");
    // Four colours fill the list's first storage, so that one more makes it grow.
    FStore->AddColor("Splitter", 0xABCDEF);
    FStore->AddColor("Footer", 7);
    FStore->AddColor("MainLightColor", 8);
    FStore->AddColor("ViewerBackground", 0x123456);
    FStore->AddSound("Chime", Path("chime.wav"));
    FStore->AddPicture("CompanyLogo", Path("logo.bmp"));
    FStore->AddPicture("Trash", Path("other.bmp"));
    FStore->SetPictureResCheck("CompanyLogo", true);
    // Saved only after the last entry and flag are in place, since reloading this tree must give
    // back exactly the starting contents.
    FTree = FStore->SaveToZRData();
  }
  void TearDown() override {
    FStore = nullptr;
    SetDataFolder("");
  }
  std::string Path(const std::string &AName) const { return FDir + "/" + AName; }

  std::string FDir;
  ZRPtr<TZRClientOEMHandler> FStore;
  ZRPtr<IZRData> FTree;
};

TEST_F(BrandingFailuresTest, EachEditAndLoadHappensWholeOrNotAtAll) {
  TZRClientOEMHandler &store = *FStore;
  const std::vector<std::string> original = Contents(store);
  // Built by a second store that is gone after the block; the tree alone serves the LoadFromZRData
  // case, whose contents differ from the starting ones.
  ZRPtr<IZRData> otherTree;
  {
    ZRPtr<TZRClientOEMHandler> other = new TZRClientOEMHandler(ZRPtr<IZRData>(), false);
    other->AddText("CompanyName", "Other");
    other->AddColor("ViewerBackground", 0x123456);
    other->AddSound("Bell", Path("bell.wav"));
    other->AddPicture("people", Path("other.bmp"));
    otherTree = other->SaveToZRData();
  }
  // Each Op runs many times and builds its arguments inside the call, so allocations for the
  // strings and paths passed in are failed as well as those of the store. The long names exceed
  // the short-string buffer, which makes keeping them need memory.
  struct TCase {
    const char *Name;
    std::function<void()> Op;
  };
  const TCase cases[] = {
      {"AddText", [&] { store.AddText("Extra", std::string(64, 'x')); }},
      {"AddColor", [&] { store.AddColor("A colour named at length, beyond short strings", 1); }},
      {"AddSound", [&] { store.AddSound("Bell", Path("bell.wav")); }},
      {"AddPicture", [&] { store.AddPicture("people", Path("other.bmp")); }},
      {"RemoveText", [&] { store.RemoveText("CompanyName"); }},
      {"RemovePicture", [&] { store.RemovePicture("CompanyLogo"); }},
      {"RemovePictureByIndex", [&] { store.RemovePictureByIndex(1); }},
      {"ChangeText", [&] { store.ChangeText("Motto", "A slogan longer than any short string", std::string(80, 'y')); }},
      {"ChangeColor", [&] { store.ChangeColor("Footer", "A footer colour named at length", 9); }},
      {"ChangeSound", [&] { store.ChangeSound("Chime", Path("bell.wav")); }},
      {"ChangeSoundName", [&] { store.ChangeSoundName("Chime", "A chime named at length, beyond short strings"); }},
      {"ChangePictureName", [&] { store.ChangePictureName("Trash", "A bin named at length, beyond short strings"); }},
      {"ChangePicture", [&] { store.ChangePicture("Trash", Path("logo.bmp"), false); }},
      {"ClearColors", [&] { store.ClearColors(); }},
      {"LoadFromZRData", [&] { store.LoadFromZRData(otherTree); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // What the edit makes when nothing fails.
    c.Op();
    // The yardstick for the runs below that do not raise. It is taken before the reload, which
    // must restore the start exactly or the later comparisons would mean nothing.
    const std::vector<std::string> whole = Contents(store);
    store.LoadFromZRData(FTree);
    ASSERT_EQ(Contents(store), original);
    // Runs the edit again for successive values of n, failing the nth allocation each time; the
    // returned hit tells whether the edit got as far as that allocation.
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      bool raised = false, hit = false;
      {
        // Confined to this block so that the failure is no longer armed when Contents and
        // LoadFromZRData run below, as both may allocate.
        TFailNthAllocation f(n);
        // Running out of memory may surface as either exception type, and both count as a clean
        // refusal. Any other exception leaves the lambda and fails the test.
        try {
          c.Op();
        } catch (const std::bad_alloc &) {
          raised = true;
        } catch (const EOutOfMemory &) {
          raised = true;
        }
        hit = f.Hit();
      }
      SCOPED_TRACE("allocation " + std::to_string(n));
      // After a raise the store must already equal the original, so no reload is needed before the
      // next n. Without a raise, whether allocation n was never reached or its failure was
      // absorbed, the full result is required and then undone.
      if (raised) {
        EXPECT_EQ(Contents(store), original);
      } else {
        EXPECT_EQ(Contents(store), whole) << "the edit did not happen whole";
        store.LoadFromZRData(FTree);
        EXPECT_EQ(Contents(store), original);
      }
      return hit;
    });
    // A case in which no allocation failed would pass without testing anything, so even the
    // removals and ClearColors must have at least one.
    EXPECT_GT(failures, 0u);
    // A fatal assertion in a called function leaves only that function, so the loop has to check
    // for one itself before going on to the next case.
    if (HasFatalFailure()) return;
  }
}

} // namespace

} // namespace branding_failures_test
