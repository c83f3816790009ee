// The driver table with real driver libraries: the test libraries FakeDriverA.so and FakeDriverB.so report
// every message to the hooks below and complain about any message the driver protocol forbids.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/vfw/DriversFile.h"
#include "platform/vfw/Vfw.h"
#include "tests/AllocFailure.h"
#include "tests/vfw/FakeDriver.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// One driver message as FakeDriverHook saw it, or a marker set by Mark. Handle and parameters are
// kept as plain integers, so a record can still be compared after the driver has closed.
struct TRecord {
  std::string Tag;
  DWORD_PTR Id;
  uintptr_t Handle;
  UINT Msg;
  LPARAM L1;
  LPARAM L2;
};

// Marks a point in the record sequence that is no driver message.
constexpr UINT MarkerMsg = 0xFFFFFFFFu;

// Guards gRecords and gViolations, which drivers may append to from several threads. It is not
// recursive, so code that holds it must not call Mark, Records or anything built on them.
// gOverride is read without it, so set that only while no other thread sends messages.
std::mutex gLock;
std::vector<TRecord> gRecords;
// Filled by FakeDriverViolation; TearDown fails the test if anything is left in it.
std::vector<std::string> gViolations;
// Replaces a driver's answer when it returns nonzero; runs outside gLock, so it may call the driver again.
std::function<int(const TFakeDriverCall &, LRESULT &)> gOverride;

// Puts a point of the test's own code into the message order. The tag makes the marker show up in
// Messages(ATag), where its position can be compared with that of real messages.
void Mark(const std::string &ATag) {
  std::lock_guard g(gLock);
  gRecords.push_back({ATag, 0, 0, MarkerMsg, 0, 0});
}

// Returns a copy, so callers can walk it without the lock while other threads go on recording.
std::vector<TRecord> Records() {
  std::lock_guard g(gLock);
  return gRecords;
}

// Keeps arrival order and includes the markers set under the same tag.
std::vector<UINT> Messages(const std::string &ATag) {
  std::vector<UINT> out;
  for (auto &r : Records())
    if (r.Tag == ATag) out.push_back(r.Msg);
  return out;
}

// Message, driver ID, handle, lParam1, lParam2 of one tag's records.
using TCall = std::tuple<UINT, DWORD_PTR, uintptr_t, LPARAM, LPARAM>;
std::vector<TCall> Calls(const std::string &ATag) {
  std::vector<TCall> out;
  for (auto &r : Records())
    if (r.Tag == ATag) out.emplace_back(r.Msg, r.Id, r.Handle, r.L1, r.L2);
  return out;
}

// Takes a fresh copy of the records each time, so a loop that polls it sees what other threads
// have added since.
size_t CountOf(const std::string &ATag, UINT AMsg) {
  size_t n = 0;
  for (UINT m : Messages(ATag))
    n += m == AMsg;
  return n;
}

// H gives the unsigned form stored in TRecord::Handle and P the signed form of L1 and L2, so
// expected values compare without further casts.
uintptr_t H(const void *p) {
  return reinterpret_cast<uintptr_t>(p);
}
LPARAM P(const void *p) {
  return reinterpret_cast<LPARAM>(p);
}

const std::string FakeDir = FAKE_DRIVER_DIR;
const std::string FakeA = FakeDir + "/FakeDriverA.so";
const std::string FakeB = FakeDir + "/FakeDriverB.so";
// Together with ICTYPE_VIDEO this code is looked up as the key vidc.KRV1 in the drivers file.
const FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');

// RTLD_NOLOAD makes dlopen succeed only for a library that is already in the process. Success also
// adds a reference, which must be given back at once, or the probe itself would keep the library
// loaded.
bool IsLoaded(const std::string &APath) {
  void *h = dlopen(APath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// The file the library of an open driver was loaded from.
std::string LoadedFrom(HDRVR AHandle) {
  // The module handle carries no path, so a symbol known to be in the library is looked up and
  // dladdr names the file that holds it. The canonical form matches the paths from CopyDriver; a
  // handle without a module gives an empty string.
  HMODULE module = DrvGetModuleHandle(AHandle);
  if (!module) return {};
  void *symbol = dlsym(module, "FakeDriverTag");
  Dl_info info{};
  if (!symbol || !dladdr(symbol, &info)) return {};
  return fs::canonical(info.dli_fname).string();
}

// Calls the library's own FakeDriverTag function. Copies of driver A also answer "A", so only
// LoadedFrom can tell them apart.
std::string TagOf(HDRVR AHandle) {
  HMODULE module = DrvGetModuleHandle(AHandle);
  auto tag = module ? reinterpret_cast<const char *(*)()>(dlsym(module, "FakeDriverTag")) : nullptr;
  return tag ? tag() : "";
}

} // namespace

// Called for each driver message. The record is made before gOverride runs, so a message whose
// override throws is still recorded. A return of 0 lets the driver's own answer stand; nonzero
// puts AResult in its place.
extern "C" __attribute__((visibility("default"))) int FakeDriverHook(const TFakeDriverCall *ACall,
                                                                     LRESULT *AResult) {
  {
    // The inner block releases the lock before the override is called. An override that sends
    // another message comes back into this function on the same thread and would otherwise block
    // on itself.
    std::lock_guard g(gLock);
    gRecords.push_back(
        {ACall->Tag, ACall->DriverId, H(ACall->Handle), ACall->Msg, ACall->LParam1, ACall->LParam2});
  }
  return gOverride ? gOverride(*ACall, *AResult) : 0;
}

// Only collects the complaint, with its tag and message number. The test goes on and TearDown
// reports the whole list, whichever thread the complaint came from.
extern "C" __attribute__((visibility("default"))) void FakeDriverViolation(const char *ATag,
                                                                           const char *AWhat, UINT AMsg) {
  std::lock_guard g(gLock);
  gViolations.push_back(std::string(ATag) + ": " + AWhat + " (message " + std::to_string(AMsg) + ")");
}

// Gives each test its own temporary folder as drivers file location and system folder, and empty
// records. After each test it requires that the drivers made no complaint and that neither library
// is still loaded, so a test has to close each handle it opened.
class VfwTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the six X characters in place with the
    // name it chose.
    char pattern[] = "/tmp/korvane-vfw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    // Never the machine's own configuration.
    setenv("KORVANE_VFW_DRIVERS", (FDir + "/drivers32").c_str(), 1);
    // Neither the system folder nor the drivers file exists yet; a test creates what it needs with
    // Write or CopyDriver.
    setenv("KORVANE_SYSTEM_DIR", (FDir + "/system").c_str(), 1);
    std::lock_guard g(gLock);
    gRecords.clear();
    gViolations.clear();
    gOverride = nullptr;
  }

  void TearDown() override {
    // Overrides often capture locals of the test body by reference, and those are gone by now,
    // above all when an ASSERT left the body early. Dropping the override first keeps a late
    // message from reaching them.
    gOverride = nullptr;
    EXPECT_THAT(gViolations, ::testing::IsEmpty());
    EXPECT_FALSE(IsLoaded(FakeA));
    EXPECT_FALSE(IsLoaded(FakeB));
    fs::remove_all(FDir);
  }

  // Binary mode keeps CR LF and other bytes exactly as the test gives them. Missing parent folders
  // are created, so AName may be a path such as "system/drivers32"; an existing file is replaced.
  void Write(const std::string &AName, const std::string &AText) {
    fs::create_directories(fs::path(FDir + "/" + AName).parent_path());
    std::ofstream(FDir + "/" + AName, std::ios::binary) << AText;
  }

  // A copy of driver A under another name.
  std::string CopyDriver(const std::string &AName) {
    // The target must not exist yet, since copy_file throws rather than overwrite. The path comes
    // back canonical so that it compares equal to LoadedFrom.
    std::string to = FDir + "/" + AName;
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(FakeA, to);
    return fs::canonical(to).string();
  }

  std::string FDir;
};

// Follows one handle from load to free. The expected calls show that the driver ID is 0 up to and
// including DRV_OPEN, is the driver's own ID for messages and DRV_CLOSE, and is 0 again for
// DRV_DISABLE and DRV_FREE. DRV_LOAD alone carries no handle.
TEST_F(VfwTest, OpenSendCloseRunsTheDriverSequenceWithItsIds) {
  int openArg = 0;
  HDRVR h = OpenDriver("FakeDriverA.so", nullptr, P(&openArg));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(IsLoaded(FakeA));
  EXPECT_EQ(TagOf(h), "A");
  // A compressor's 32-bit -1 reaches the caller unchanged, zero-extended.
  EXPECT_EQ(SendDriverMessage(h, DRV_USER + 1, 11, 22), LRESULT(4294967295));
  EXPECT_NE(CloseDriver(h, 33, 44), 0);
  EXPECT_FALSE(IsLoaded(FakeA));

  const DWORD_PTR id = FakeDriverFirstId;
  EXPECT_THAT(Calls("A"),
              ElementsAre(TCall{DRV_LOAD, 0, 0, 0, 0}, TCall{DRV_ENABLE, 0, H(h), 0, 0},
                          TCall{DRV_OPEN, 0, H(h), 0, P(&openArg)}, TCall{DRV_USER + 1, id, H(h), 11, 22},
                          TCall{DRV_CLOSE, id, H(h), 33, 44}, TCall{DRV_DISABLE, 0, H(h), 0, 0},
                          TCall{DRV_FREE, 0, H(h), 0, 0}));
}

// Opens driver A three times, by plain name and by full path, and driver B once. Each open has its
// own handle, but those of one library share a module, which goes only with the last of them.
TEST_F(VfwTest, OpensOfOneLibraryShareOneLoadAndTheLastCloseFreesIt) {
  int arg = 0;
  HDRVR host = OpenDriver("FakeDriverA.so", nullptr, 0); // an open without arguments, as a host's
  HDRVR a1 = OpenDriver(FakeA.c_str(), nullptr, P(&arg));
  HDRVR a2 = OpenDriver("FakeDriverA.so", nullptr, P(&arg));
  HDRVR b = OpenDriver("FakeDriverB.so", nullptr, P(&arg));
  ASSERT_TRUE(host && a1 && a2 && b);
  EXPECT_TRUE(host != a1 && a1 != a2 && a2 != b && host != b);
  EXPECT_EQ(DrvGetModuleHandle(host), DrvGetModuleHandle(a1));
  EXPECT_EQ(DrvGetModuleHandle(a1), DrvGetModuleHandle(a2));
  EXPECT_NE(DrvGetModuleHandle(a1), DrvGetModuleHandle(b));
  EXPECT_EQ(TagOf(b), "B");

  // One message through each handle shows which ID it carries. The open without arguments has ID 1
  // and uses up none of the numbered IDs, so the other two get FakeDriverFirstId and the one after
  // it.
  for (HDRVR h : {host, a1, a2})
    SendDriverMessage(h, DRV_USER + 5, 0, 0);
  std::vector<DWORD_PTR> ids;
  for (auto &r : Records())
    if (r.Msg == DRV_USER + 5) ids.push_back(r.Id);
  EXPECT_THAT(ids, ElementsAre(1, FakeDriverFirstId, FakeDriverFirstId + 1));

  // Closed in another order than opened, and without the last handle: a2 must still hold the
  // library, with neither DRV_DISABLE nor DRV_FREE sent so far.
  EXPECT_NE(CloseDriver(a1, 0, 0), 0);
  EXPECT_NE(CloseDriver(host, 0, 0), 0);
  EXPECT_TRUE(IsLoaded(FakeA));
  EXPECT_EQ(CountOf("A", DRV_DISABLE) + CountOf("A", DRV_FREE), 0u);
  EXPECT_NE(CloseDriver(a2, 0, 0), 0);
  EXPECT_FALSE(IsLoaded(FakeA));
  EXPECT_TRUE(IsLoaded(FakeB));
  EXPECT_NE(CloseDriver(b, 0, 0), 0);

  // Load, enable, disable and free belong to the library and come once despite three opens of A;
  // open and close belong to the handle and come three times.
  for (const char *tag : {"A", "B"})
    for (UINT msg : {DRV_LOAD, DRV_ENABLE, DRV_DISABLE, DRV_FREE})
      EXPECT_EQ(CountOf(tag, msg), 1u) << tag << msg;
  EXPECT_EQ(CountOf("A", DRV_OPEN), 3u);
  EXPECT_EQ(CountOf("A", DRV_CLOSE), 3u);
}

TEST_F(VfwTest, ARefusedLoadOrOpenFailsTheOpenAndUnloadsTheLibrary) {
  // Refused is the message answered with 0, and Expected is all the driver may see in that
  // attempt. A refused open gets no DRV_CLOSE, because there is nothing open to close.
  struct TCase {
    const char *Name;
    UINT Refused;
    std::vector<UINT> Expected;
  } cases[] = {
      // A driver that could not start gets nothing more.
      {"load refused", DRV_LOAD, {DRV_LOAD}},
      {"open refused", DRV_OPEN, {DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_DISABLE, DRV_FREE}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::lock_guard g(gLock);
      // Both cases run in one test, so the records of the previous case must go or the counts
      // below would include them.
      gRecords.clear();
    }
    UINT refused = c.Refused;
    // Returning 1 makes the 0 in result the driver's answer; other messages return 0 here and keep
    // the answer the driver gave.
    gOverride = [refused](const TFakeDriverCall &call, LRESULT &result) {
      if (call.Msg != refused) return 0;
      result = 0;
      return 1;
    };
    int arg = 0;
    EXPECT_EQ(OpenDriver("FakeDriverA.so", nullptr, P(&arg)), nullptr);
    EXPECT_FALSE(IsLoaded(FakeA));
    EXPECT_THAT(Messages("A"), ElementsAreArray(c.Expected));

    // Nothing of the failed attempt stays behind: the next open loads the library afresh.
    gOverride = nullptr;
    HDRVR h = OpenDriver("FakeDriverA.so", nullptr, P(&arg));
    ASSERT_NE(h, nullptr);
    // One DRV_LOAD comes from the refused attempt and one from this open. A library kept from the
    // failed attempt would have left the count at 1.
    EXPECT_EQ(CountOf("A", DRV_LOAD), 2u);
    CloseDriver(h, 0, 0);
  }
}

// A second open is refused while the first handle lives. The final sequence has two DRV_OPEN but
// one DRV_CLOSE, and the library is disabled only when the first handle closes.
TEST_F(VfwTest, ARefusedOpenKeepsTheLibraryForItsOtherOpens) {
  int arg = 0;
  HDRVR first = OpenDriver("FakeDriverA.so", nullptr, P(&arg));
  ASSERT_NE(first, nullptr);
  gOverride = [](const TFakeDriverCall &call, LRESULT &result) {
    if (call.Msg != DRV_OPEN) return 0;
    result = 0;
    return 1;
  };
  EXPECT_EQ(OpenDriver("FakeDriverA.so", nullptr, P(&arg)), nullptr);
  gOverride = nullptr;
  EXPECT_TRUE(IsLoaded(FakeA));
  // The first handle must still reach the driver and get its usual answer, 32-bit -1 zero-extended
  // to 4294967295.
  EXPECT_EQ(SendDriverMessage(first, DRV_USER, 0, 0), LRESULT(4294967295));
  EXPECT_EQ(CountOf("A", DRV_DISABLE), 0u);
  CloseDriver(first, 0, 0);
  EXPECT_THAT(Messages("A"), ElementsAre(DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_OPEN, DRV_USER, DRV_CLOSE,
                                         DRV_DISABLE, DRV_FREE));
}

TEST_F(VfwTest, LibrariesThatAreNoDriversOrMissingDoNotOpen) {
  EXPECT_EQ(OpenDriver("NoDriverProc.so", nullptr, 0), nullptr);
  // This file exists and can be loaded, but it has no DriverProc, so the failed open must unload
  // it again. TearDown checks only drivers A and B, hence the check here.
  EXPECT_FALSE(IsLoaded(FakeDir + "/NoDriverProc.so"));
  EXPECT_EQ(OpenDriver("Missing.so", nullptr, 0), nullptr);
  EXPECT_EQ(OpenDriver("", nullptr, 0), nullptr);
  EXPECT_EQ(OpenDriver(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(OpenDriver((FakeDir + "/Missing.so").c_str(), nullptr, 0), nullptr);
}

// Passes handles that name no open driver to the Drv and IC calls: a closed one, null, an
// arbitrary number, all bits set, and a live one with bit 32 added. For a live handle 5 the last
// would be 0x100000005, so a look-up that cut it to 32 bits would wrongly find the driver.
TEST_F(VfwTest, StaleAndForeignHandlesReachNoDriver) {
  HDRVR h = OpenDriver("FakeDriverA.so", nullptr, 0);
  ASSERT_NE(h, nullptr);
  CloseDriver(h, 0, 0);
  // A value whose low 32 bits name an open driver is still no handle of it.
  HDRVR live = OpenDriver("FakeDriverB.so", nullptr, 0);
  ASSERT_NE(live, nullptr);
  // The count is taken after the live driver's open. If it is unchanged after the loop, no bad
  // handle sent a message to any driver, the live one included.
  size_t recorded = Records().size();
  for (HDRVR bad :
       {h, HDRVR(nullptr), reinterpret_cast<HDRVR>(uintptr_t(0x12345)),
        reinterpret_cast<HDRVR>(~uintptr_t(0)), reinterpret_cast<HDRVR>(H(live) | (uintptr_t(1) << 32))}) {
    EXPECT_EQ(SendDriverMessage(bad, DRV_USER, 0, 0), 0);
    EXPECT_EQ(CloseDriver(bad, 0, 0), 0);
    EXPECT_EQ(DrvGetModuleHandle(bad), nullptr);
    // HIC and HDRVR carry the same handle value, so the same bad values serve both families. They
    // differ in how they refuse: 0 or null here, ICERR_BADHANDLE from the IC calls, and 0 bytes
    // from ICGetInfo.
    HIC hic = reinterpret_cast<HIC>(bad);
    EXPECT_EQ(ICSendMessage(hic, ICM_GETSTATE, 0, 0), ICERR_BADHANDLE);
    EXPECT_EQ(ICClose(hic), ICERR_BADHANDLE);
    EXPECT_EQ(ICDecompressEnd(hic), ICERR_BADHANDLE);
    ICINFO info{};
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 0u);
  }
  EXPECT_EQ(Records().size(), recorded);
  EXPECT_NE(CloseDriver(live, 0, 0), 0);
}

TEST_F(VfwTest, LoadingAndFreeing100TimesLeavesNothingLoaded) {
  int arg = 0;
  for (int i = 0; i < 100; ++i) {
    HDRVR h = OpenDriver("FakeDriverA.so", nullptr, P(&arg));
    ASSERT_NE(h, nullptr) << i;
    ASSERT_NE(CloseDriver(h, 0, 0), 0) << i;
    ASSERT_FALSE(IsLoaded(FakeA)) << i;
  }
  EXPECT_EQ(CountOf("A", DRV_LOAD), 100u);
  EXPECT_EQ(CountOf("A", DRV_FREE), 100u);
  // A second check that does not rest on dlopen: the kernel's list of mappings must no longer name
  // the library. The file is read to its end through iterators because files under /proc report no
  // useful size.
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("FakeDriverA.so"), std::string::npos);
}

// Writes one drivers file per case and checks which library ICOpen loads, if any, and which ICOPEN
// the driver receives.
TEST_F(VfwTest, ICOpenFindsTheCompressorThroughTheDriversFile) {
  const std::string copied = CopyDriver("Copied.so");
  const std::string nested = CopyDriver("sub/Copied.so");
  // Named like the program folder's driver B, but a copy of A: the drivers file's folder is searched first.
  const std::string shadow = CopyDriver("FakeDriverB.so");
  // Seen from the drivers file's folder, this path leads back to a copy that does exist. The
  // refusal therefore comes from the form of the value and not from a missing file; the same holds
  // for sub/Copied.so, which opens by its absolute path.
  const std::string parentEscape = "../" + fs::path(FDir).filename().string() + "/Copied.so";
  struct TCase {
    const char *Name;
    std::string Text;     // no file at all when empty
    std::string Expected; // the library that opens; none when empty
  } cases[] = {
      {"exact key", "vidc.KRV1=Copied.so\n", copied},
      {"key in other case, section header, blanks, CR LF",
       "; drivers\r\n[Drivers32]\r\n  VIDC.krv1 = Copied.so \r\n", copied},
      {"first of two entries", "vidc.KRV1=Copied.so\nvidc.KRV1=FakeDriverA.so\n", copied},
      {"drivers folder before program folder", "vidc.KRV1=FakeDriverB.so\n", shadow},
      {"program folder", "vidc.KRV1=FakeDriverA.so\n", fs::canonical(FakeA).string()},
      {"absolute path", "vidc.KRV1=" + nested + "\n", nested},
      {"no drivers file", "", ""},
      {"entry missing", "vidc.XVID=Copied.so\n", ""},
      {"entry in another section", "[other]\nvidc.KRV1=Copied.so\n", ""},
      {"folder part", "vidc.KRV1=sub/Copied.so\n", ""},
      {"parent folder", "vidc.KRV1=" + parentEscape + "\n", ""},
      {"dot dot", "vidc.KRV1=..\n", ""},
      {"empty value", "vidc.KRV1=\n", ""},
  };
  // Copied while DRV_OPEN is being handled, so the test does not depend on the structure living
  // any longer. The override reads lParam2 unchecked, which works because the opens in this test
  // all come through ICOpen and bring an ICOPEN.
  ICOPEN received{};
  gOverride = [&received](const TFakeDriverCall &call, LRESULT &) {
    if (call.Msg == DRV_OPEN) received = *reinterpret_cast<const ICOPEN *>(call.LParam2);
    return 0;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes the file of the previous case; otherwise the case without a drivers file would still
    // find entries.
    fs::remove(FDir + "/drivers32");
    if (!c.Text.empty()) Write("drivers32", c.Text);
    received = ICOPEN{};
    HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
    if (c.Expected.empty()) {
      EXPECT_EQ(hic, nullptr);
      continue;
    }
    ASSERT_NE(hic, nullptr);
    EXPECT_EQ(LoadedFrom(reinterpret_cast<HDRVR>(hic)), c.Expected);
    // With 8-byte pointers and LRESULT, five DWORDs are padded from 20 to 24 bytes, three 8-byte
    // fields reach 48, and a last DWORD is padded to 56.
    EXPECT_EQ(received.dwSize, 56u);
    EXPECT_EQ(received.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(received.fccHandler, KRV1);
    EXPECT_EQ(received.dwVersion, ICVERSION);
    EXPECT_EQ(received.dwFlags, ICMODE_DECOMPRESS);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    EXPECT_FALSE(IsLoaded(c.Expected));
  }
}

TEST_F(VfwTest, TheSystemFolderHoldsTheDriversFileAndOpenDriverTakesItsAliases) {
  // Without this variable the drivers file is looked for in the system folder. SetUp sets it again
  // for the next test.
  unsetenv("KORVANE_VFW_DRIVERS");
  const std::string copied = CopyDriver("system/Copied.so");
  Write("system/drivers32", "vidc.KRV1=Copied.so\n[codecs]\nmine=FakeDriverB.so\n");

  HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  EXPECT_EQ(LoadedFrom(reinterpret_cast<HDRVR>(hic)), copied);
  ICClose(hic);

  // OpenDriver looks its name up as a key, ignoring case, in the drivers32 section when no section
  // is given. The first entry stands before any header and so belongs to that section.
  HDRVR alias = OpenDriver("VIDC.krv1", nullptr, 0);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(LoadedFrom(alias), copied);
  CloseDriver(alias, 0, 0);

  // The second argument names the section, again in any case. Without it the same key is not
  // found, since it stands only under [codecs].
  HDRVR sectioned = OpenDriver("mine", "CODECS", 0);
  ASSERT_NE(sectioned, nullptr);
  EXPECT_EQ(TagOf(sectioned), "B");
  CloseDriver(sectioned, 0, 0);
  EXPECT_EQ(OpenDriver("mine", nullptr, 0), nullptr);
}

// Finds the file that holds OpenDriver itself, puts a driver copy next to it and opens that by
// name alone. The process ID in the name keeps test runs at the same time from using the same
// file.
TEST_F(VfwTest, ALibraryBesideTheDriverTableIsFoundByPlainName) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&OpenDriver), &info), 0);
  const fs::path beside =
      fs::canonical(info.dli_fname).parent_path() / ("vfw-test-" + std::to_string(getpid()) + ".so");
  fs::copy_file(FakeA, beside, fs::copy_options::overwrite_existing);
  HDRVR h = OpenDriver(beside.filename().c_str(), nullptr, 0);
  // If the open failed, LoadedFrom gives an empty string and the comparison fails here.
  EXPECT_EQ(LoadedFrom(h), beside.string());
  CloseDriver(h, 0, 0);
  // The copy lies outside the test's folder, so TearDown would not remove it.
  fs::remove(beside);
  EXPECT_FALSE(IsLoaded(beside.string()));
}

TEST_F(VfwTest, ICGetInfoCopiesAtMostTheCallersBytes) {
  Write("drivers32", "vidc.KRV1=FakeDriverA.so\n");
  HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_QUERY);
  ASSERT_NE(hic, nullptr);

  ICINFO info;
  // The fill makes bytes that were never written visible in the checks.
  std::memset(&info, 0xCC, sizeof info);
  // Six DWORDs take 24 bytes, and names of 16, 128 and 128 two-byte characters take 32, 256 and
  // 256: 568 together.
  EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 568u);
  EXPECT_EQ(info.dwSize, 568u);
  EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
  EXPECT_EQ(info.fccHandler, mmioFOURCC('F', 'A', 'K', 'A'));
  EXPECT_EQ(std::u16string(info.szName), u"Fake driver A");
  EXPECT_EQ(Records().back().Msg, ICM_GETINFO);
  EXPECT_EQ(Records().back().L2, 568);

  // The driver writes a whole ICINFO; a caller that asked for less gets only its bytes.
  alignas(ICINFO) unsigned char small[sizeof(ICINFO)];
  // The buffer has room for a whole ICINFO though the call asks for 24 bytes, just the DWORDs
  // before the names. A write past the limit then changes the fill in bytes 24 to 567 and is
  // caught by the loop.
  std::memset(small, 0xCC, sizeof small);
  EXPECT_EQ(ICGetInfo(hic, reinterpret_cast<ICINFO *>(small), 24), 24u);
  EXPECT_EQ(reinterpret_cast<ICINFO *>(small)->fccType, ICTYPE_VIDEO);
  for (size_t i = 24; i < sizeof small; ++i)
    ASSERT_EQ(small[i], 0xCC) << i;
  ICClose(hic);
}

// Calls each helper and compares the message the driver received and the value the caller gets
// back. The override answers every message, so the results depend only on what the helper does
// with the answer.
TEST_F(VfwTest, HelpersSendTheirMessageAndArguments) {
  Write("drivers32", "vidc.KRV1=FakeDriverA.so\n");
  HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
  ASSERT_NE(hic, nullptr);
  // Every message answers the compressor's 32-bit -2, zero-extended as a compressor gives it.
  LRESULT answer = LRESULT(0xFFFFFFFEu);
  // Filled by the override during the call, because lParam1 points to a structure that the helper
  // built.
  ICDECOMPRESS decompress{};
  ICCOMPRESS compress{};
  // Captures by reference, so the later change of answer takes effect without a new override.
  gOverride = [&](const TFakeDriverCall &call, LRESULT &result) {
    if (call.Msg == ICM_DECOMPRESS) decompress = *reinterpret_cast<const ICDECOMPRESS *>(call.LParam1);
    if (call.Msg == ICM_COMPRESS) compress = *reinterpret_cast<const ICCOMPRESS *>(call.LParam1);
    result = answer;
    return 1;
  };
  BITMAPINFOHEADER in{}, out{};
  int window = 0;
  // Result is 64 bits wide to hold both readings of 0xFFFFFFFE: -2 where a helper returns a signed
  // 32-bit status, 4294967294 where it returns a size or the raw answer. The query helpers turn
  // the answer into a yes or no, and only ICERR_OK means yes.
  struct TCase {
    const char *Name;
    std::function<int64_t()> Call;
    UINT Msg;
    LPARAM L1, L2;
    int64_t Result;
  } cases[] = {
      {"ICDecompressQuery", [&] { return ICDecompressQuery(hic, &in, &out); }, ICM_DECOMPRESS_QUERY, P(&in),
       P(&out), -2},
      {"ICDecompressGetFormat", [&] { return ICDecompressGetFormat(hic, &in, &out); },
       ICM_DECOMPRESS_GET_FORMAT, P(&in), P(&out), -2},
      {"ICDecompressGetFormatSize", [&] { return ICDecompressGetFormatSize(hic, &in); },
       ICM_DECOMPRESS_GET_FORMAT, P(&in), 0, -2},
      {"ICDecompressBegin", [&] { return ICDecompressBegin(hic, &in, &out); }, ICM_DECOMPRESS_BEGIN, P(&in),
       P(&out), -2},
      {"ICDecompressEnd", [&] { return ICDecompressEnd(hic); }, ICM_DECOMPRESS_END, 0, 0, -2},
      {"ICCompressQuery", [&] { return ICCompressQuery(hic, &in, &out); }, ICM_COMPRESS_QUERY, P(&in),
       P(&out), -2},
      {"ICCompressGetFormat", [&] { return ICCompressGetFormat(hic, &in, &out); }, ICM_COMPRESS_GET_FORMAT,
       P(&in), P(&out), -2},
      {"ICCompressGetFormatSize", [&] { return ICCompressGetFormatSize(hic, &in); }, ICM_COMPRESS_GET_FORMAT,
       P(&in), 0, -2},
      // A size is unsigned.
      {"ICCompressGetSize", [&] { return ICCompressGetSize(hic, &in, &out); }, ICM_COMPRESS_GET_SIZE, P(&in),
       P(&out), 0xFFFFFFFEll},
      {"ICCompressBegin", [&] { return ICCompressBegin(hic, &in, &out); }, ICM_COMPRESS_BEGIN, P(&in),
       P(&out), -2},
      {"ICCompressEnd", [&] { return ICCompressEnd(hic); }, ICM_COMPRESS_END, 0, 0, -2},
      {"ICAbout", [&] { return ICAbout(hic, &window); }, ICM_ABOUT, P(&window), 0, -2},
      {"ICQueryAbout", [&] { return ICQueryAbout(hic); }, ICM_ABOUT, -1, LPARAM(ICMF_ABOUT_QUERY), FALSE},
      {"ICConfigure", [&] { return ICConfigure(hic, &window); }, ICM_CONFIGURE, P(&window), 0, -2},
      {"ICQueryConfigure", [&] { return ICQueryConfigure(hic); }, ICM_CONFIGURE, -1,
       LPARAM(ICMF_CONFIGURE_QUERY), FALSE},
      // The raw call hands the driver's answer on unchanged.
      {"ICSendMessage", [&] { return ICSendMessage(hic, ICM_GETSTATE, 7, 8); }, ICM_GETSTATE, 7, 8,
       0xFFFFFFFEll},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(), c.Result);
    // The helper's message must be the last one recorded; an extra message sent after it would
    // show up here.
    TRecord last = Records().back();
    EXPECT_EQ(last.Msg, c.Msg);
    EXPECT_EQ(last.L1, c.L1);
    EXPECT_EQ(last.L2, c.L2);
    EXPECT_EQ(last.Id, FakeDriverFirstId);
  }

  answer = ICERR_OK;
  EXPECT_TRUE(ICQueryAbout(hic));
  EXPECT_TRUE(ICQueryConfigure(hic));

  char data[4], bits[4], prev[4];
  BITMAPINFOHEADER prevFormat{};
  EXPECT_EQ(ICDecompress(hic, ICDECOMPRESS_PREROLL, &in, data, &out, bits), ICERR_OK);
  // ICDECOMPRESS takes 48 bytes: flags padded to 8, four pointers up to 40, and ckid padded to 48.
  EXPECT_EQ(Records().back().L2, 48);
  EXPECT_EQ(decompress.dwFlags, ICDECOMPRESS_PREROLL);
  EXPECT_EQ(decompress.lpbiInput, &in);
  EXPECT_EQ(decompress.lpInput, data);
  EXPECT_EQ(decompress.lpbiOutput, &out);
  EXPECT_EQ(decompress.lpOutput, bits);
  // ICDecompress has no parameter for this field, so it must arrive as 0.
  EXPECT_EQ(decompress.ckid, 0u);

  DWORD ckid = 0, flags = 0;
  // The output format and buffer come before the input here, the other way round from
  // ICDecompress; distinct variables for each would expose a swap.
  EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, &out, data, &in, bits, &ckid, &flags, 12, 3000, 7500,
                       &prevFormat, prev),
            ICERR_OK);
  // ICCOMPRESS takes 88 bytes: flags padded to 8, six pointers up to 56, three 4-byte numbers
  // padded to 72, and two more pointers.
  EXPECT_EQ(Records().back().L2, 88);
  EXPECT_EQ(compress.dwFlags, ICCOMPRESS_KEYFRAME);
  EXPECT_EQ(compress.lpbiOutput, &out);
  EXPECT_EQ(compress.lpOutput, data);
  EXPECT_EQ(compress.lpbiInput, &in);
  EXPECT_EQ(compress.lpInput, bits);
  EXPECT_EQ(compress.lpckid, &ckid);
  EXPECT_EQ(compress.lpdwFlags, &flags);
  EXPECT_EQ(compress.lFrameNum, 12);
  EXPECT_EQ(compress.dwFrameSize, 3000u);
  EXPECT_EQ(compress.dwQuality, 7500u);
  EXPECT_EQ(compress.lpbiPrev, &prevFormat);
  EXPECT_EQ(compress.lpPrev, prev);

  // Lets the driver answer its own DRV_CLOSE and the messages after it.
  gOverride = nullptr;
  ICClose(hic);
}

// Four threads open, send and close at the same time, two on each library, so loads and frees of
// one library race with opens of it. Forbidden message orders are reported by the drivers and fail
// in TearDown.
TEST_F(VfwTest, ConcurrentOpensMessagesAndClosesKeepTheDriverProtocol) {
  Write("drivers32", "vidc.KRV1=FakeDriverB.so\n");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      int arg = 0;
      for (int i = 0; i < 40; ++i) {
        // Half the threads come through the compressor look-up, onto a second library.
        HDRVR h = t % 2 ? OpenDriver("FakeDriverA.so", nullptr, P(&arg))
                        : reinterpret_cast<HDRVR>(ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS));
        if (!h) {
          ++failures;
          continue;
        }
        for (int k = 0; k < 3; ++k)
          if (SendDriverMessage(h, DRV_USER + 7, k, 0) != LRESULT(4294967295)) ++failures;
        if (!CloseDriver(h, 0, 0)) ++failures;
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  // Two threads with 40 rounds each give 80 opens and closes per library, and three messages a
  // round give 240. The number of loads depends on how the threads overlap, so it only has to
  // match the number of frees.
  for (const char *tag : {"A", "B"}) {
    EXPECT_GE(CountOf(tag, DRV_LOAD), 1u);
    EXPECT_EQ(CountOf(tag, DRV_LOAD), CountOf(tag, DRV_FREE));
    EXPECT_EQ(CountOf(tag, DRV_OPEN), 80u);
    EXPECT_EQ(CountOf(tag, DRV_CLOSE), 80u);
    EXPECT_EQ(CountOf(tag, DRV_USER + 7), 240u);
  }
}

// One thread is held inside a driver message while another closes the same handle. The marker is
// set just before the message returns, so it has to come before DRV_CLOSE in the records.
TEST_F(VfwTest, CloseWaitsForACallStillRunningOnTheHandle) {
  int arg = 0;
  HDRVR h = OpenDriver("FakeDriverA.so", nullptr, P(&arg));
  ASSERT_NE(h, nullptr);
  std::promise<void> entered;
  // Only DRV_USER + 1 is held up. The DRV_USER + 2 messages sent from inside it come back into
  // this override and return at the first line, so they do not nest further. The promise can be
  // set only once, which fits because DRV_USER + 1 is sent once.
  gOverride = [&](const TFakeDriverCall &call, LRESULT &) {
    if (call.Msg != DRV_USER + 1) return 0;
    entered.set_value();
    // Runs on until the close has begun: from then on the handle takes no new calls.
    while (SendDriverMessage(h, DRV_USER + 2, 0, 0) != 0)
      std::this_thread::yield();
    // The closer must now wait for this call: give it ample chance to run ahead (a sound table never does,
    // so this loop always runs to its end there).
    for (int i = 0; i < 100000 && CountOf("A", DRV_CLOSE) == 0; ++i)
      std::this_thread::yield();
    Mark("A");
    return 0;
  };
  std::thread caller([&] { SendDriverMessage(h, DRV_USER + 1, 0, 0); });
  // The closer may start only when the call is known to be inside the driver; otherwise the close
  // could win and the call would never be made.
  entered.get_future().wait();
  std::thread closer([&] { CloseDriver(h, 0, 0); });
  caller.join();
  closer.join();
  gOverride = nullptr;

  std::vector<UINT> messages = Messages("A");
  // A missing marker gives the list's size as its position, which cannot be below that of the
  // close, so the check further down fails as well.
  size_t marker = std::find(messages.begin(), messages.end(), MarkerMsg) - messages.begin();
  size_t close = std::find(messages.begin(), messages.end(), DRV_CLOSE) - messages.begin();
  ASSERT_LT(close, messages.size());
  EXPECT_LT(marker, close) << "the driver was closed while a call ran in it";
  // Nothing but disable and free may follow the close; a DRV_USER + 2 let in too late would appear
  // here.
  EXPECT_THAT(std::vector<UINT>(messages.begin() + close, messages.end()),
              ElementsAre(DRV_CLOSE, DRV_DISABLE, DRV_FREE));
}

// A driver that raises out of a message is answered as one that refuses it: the load or open fails and gives
// back what it took, a message answers 0, and a close still closes; no call raises to its caller, even when
// the line that logs the failure cannot be allocated.
TEST_F(VfwTest, ADriverThatRaisesIsRefusedAndNothingRaisesToTheCaller) {
  // Raising is the message the driver throws from, and Expected is what it sees when no allocation
  // fails as well. A raised close is still followed by disable and free.
  struct TCase {
    const char *Name;
    UINT Raising;
    std::vector<UINT> Expected;
  } cases[] = {
      {"load", DRV_LOAD, {DRV_LOAD}},
      {"open", DRV_OPEN, {DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_DISABLE, DRV_FREE}},
      {"message", DRV_USER, {DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_USER, DRV_CLOSE, DRV_DISABLE, DRV_FREE}},
      {"close", DRV_CLOSE, {DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_USER, DRV_CLOSE, DRV_DISABLE, DRV_FREE}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const UINT raising = c.Raising;
    test_support::ForEachAllocationFailure([&](uint64_t AN) {
      {
        std::lock_guard g(gLock);
        gRecords.clear();
        // Room for all records of a run, so that growing the list is not the allocation made to
        // fail.
        gRecords.reserve(64);
      }
      gOverride = [raising](const TFakeDriverCall &call, LRESULT &) -> int {
        if (call.Msg == raising) throw std::runtime_error("the driver failed");
        return 0;
      };
      int arg = 0;
      bool hit = false;
      HDRVR h = nullptr;
      // Starting values that no expected result matches: sent must become 0 or 4294967295 and
      // closed nonzero, so a call that never stored its result is noticed.
      LRESULT sent = 1;
      LRESULT closed = 0;
      {
        // The failure is armed only for the driver calls in this block; the checks after it
        // allocate freely.
        test_support::TFailNthAllocation f(AN);
        EXPECT_NO_THROW(h = OpenDriver("FakeDriverA.so", nullptr, P(&arg))) << AN;
        if (h) {
          EXPECT_NO_THROW(sent = SendDriverMessage(h, DRV_USER, 0, 0)) << AN;
          EXPECT_NO_THROW(closed = CloseDriver(h, 0, 0)) << AN;
        }
        hit = f.Hit();
      }
      gOverride = nullptr;
      // Holds in each run, whichever allocation failed: no path may leave the library behind.
      EXPECT_FALSE(IsLoaded(FakeA)) << AN;
      if (!hit) {
        // The run that met no failed allocation shows what the raising message alone does.
        EXPECT_THAT(Messages("A"), ElementsAreArray(c.Expected));
        EXPECT_EQ(h != nullptr, raising == DRV_USER || raising == DRV_CLOSE);
        if (h) {
          EXPECT_EQ(sent, raising == DRV_USER ? 0 : LRESULT(4294967295));
          EXPECT_NE(closed, 0);
        }
      }
      std::lock_guard g(gLock);
      // The driver counted the open it raised out of; its complaint of being disabled with it is its own.
      if (raising == DRV_OPEN) gViolations.clear();
      return hit;
    });
  }
}

// An open that cannot allocate fails as a refused one: what it loaded it unloads again, with the driver's
// whole load-to-free sequence, and the next open starts afresh.
TEST_F(VfwTest, AnOpenThatCannotAllocateUnloadsWhatItLoaded) {
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t AN) {
    {
      std::lock_guard g(gLock);
      gRecords.clear();
      gRecords.reserve(64);
    }
    int arg = 0;
    HDRVR h;
    bool hit;
    {
      // Covers the open alone, so a handle that comes back is used and closed under normal
      // conditions.
      test_support::TFailNthAllocation f(AN);
      h = OpenDriver("FakeDriverA.so", nullptr, P(&arg));
      hit = f.Hit();
    }
    // An open may succeed although an allocation failed on its way; the handle must then work like
    // any other.
    if (h) {
      EXPECT_EQ(SendDriverMessage(h, DRV_USER, 0, 0), LRESULT(4294967295)) << AN;
      EXPECT_NE(CloseDriver(h, 0, 0), 0) << AN;
    }
    EXPECT_FALSE(IsLoaded(FakeA)) << AN;
    // Also holds when the open failed before loading anything, with 0 on both sides. The equal
    // open and close counts show that no driver instance was left open.
    EXPECT_EQ(CountOf("A", DRV_LOAD), CountOf("A", DRV_FREE)) << AN;
    EXPECT_EQ(CountOf("A", DRV_OPEN), CountOf("A", DRV_CLOSE)) << AN;
    return hit;
  });
  // With no failed allocation at all the checks above would have shown nothing about failure.
  EXPECT_GT(failures, 0u);
}

// The count belongs to the whole process, so the test starts from whatever it finds. From base 0,
// two inits give 2 and three exits must end at 0, not at -1.
TEST(VfwAVIFile, InitAndExitAreCountedAndNeverGoBelowZero) {
  const LONG base = AVIFileInitCount();
  AVIFileInit();
  AVIFileInit();
  EXPECT_EQ(AVIFileInitCount(), base + 2);
  for (LONG i = 0; i < base + 3; ++i)
    AVIFileExit();
  EXPECT_EQ(AVIFileInitCount(), 0);
}

TEST(VfwDriversFile, ParsesEntriesSectionsAndSkipsWhatIsNoEntry) {
  // The cases fix the parser's rules: entries before any header belong to drivers32, a leading
  // byte order mark is skipped, and only the first equals sign splits. A header without its
  // closing bracket changes nothing, so b stays in One, while [] starts a section with an empty
  // name.
  struct TCase {
    const char *Text;
    std::vector<std::tuple<std::string, std::string, std::string>> Expected; // section, key, value
  } cases[] = {
      {"a=b", {{"drivers32", "a", "b"}}},
      {"\xEF\xBB\xBFkey = value with = sign \r\n", {{"drivers32", "key", "value with = sign"}}},
      {"; comment=x\n# comment=y\n\n   \nno equals sign\n=no key\n", {}},
      {"[ One ]\na=1\n[two\nb=2\n[]\nc=3", {{"One", "a", "1"}, {"One", "b", "2"}, {"", "c", "3"}}},
      {"x=\n", {{"drivers32", "x", ""}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto &e : vfw::ParseDriversFile(c.Text))
      got.emplace_back(e.Section, e.Key, e.Value);
    EXPECT_EQ(got, c.Expected);
  }
  // Section and key are matched in any case and the first match wins. A missing entry gives
  // nullopt, which stays distinct from an entry whose value is empty.
  auto entries = vfw::ParseDriversFile("[Drivers32]\nVidc.Krv1=first\nvidc.krv1=second\n");
  EXPECT_EQ(vfw::FindDriversEntry(entries, "DRIVERS32", "VIDC.KRV1"), "first");
  EXPECT_EQ(vfw::FindDriversEntry(entries, "other", "vidc.krv1"), std::nullopt);
}
