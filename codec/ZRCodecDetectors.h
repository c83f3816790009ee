// The detectors of one decompressing codec instance: one display detector per detector GUID the instance has
// met in its frames (in the order first met, never removed), one settings object per detector the user has
// switched on (a detector is visible exactly while it has one), and the saved settings trees that switch a
// detector on when it is first met. Also the detector-state tree ("DetectorStates": one settings tree per
// visible detector, named by the GUID's text) and the per-user settings file that keeps it between sessions.
//
// The frame road, on the rendering thread: UpDateDetectors after the picture is uploaded, RenderDetectors
// inside the scene (or DrawFrameInfos for both); FramesJumped first when the stream jumped (a seek, a
// replay), after which every detector but the privacy masks starts again as if first met at the next frame. A
// detector's info that changes class gets a new display detector of the new class (and, when visible, new
// settings of the new class), so no settings object is ever handed to a detector of another class. One
// detector's failure is logged and never keeps the others from updating or drawing.
//
// Threads. The frame road (the calls of the rendering thread, one render at a time) holds a render lock of its
// own for its whole work; the calls of other threads (a menu built or clicked on the host's GUI thread, an
// export saving or loading states, visibility switched) never take it, so none of them waits for a render in
// progress. They meet the render only under a short list lock, which guards the list of entries, the saved
// trees and which settings object an entry has; nothing else is done while it is held. A render takes a
// snapshot of the entries at its start and draws from it: every entry holds its detector and its settings by
// shared ownership, so an entry replaced or switched off meanwhile keeps what the render uses alive until the
// render lets go of it, and a detector always goes on the rendering thread. Settings objects, once an entry
// holds them, are never changed in place by another thread: a menu click changes a copy, which replaces them
// and is drawn from the next render on. The parts of settings that a detector's drawing writes (the layer
// lists it learns from its infos) guard themselves, so another thread may read settings while they are drawn.
//
// The settings file: "KorvaneVideoCodecSettings.zrd" in "Codec" under the codec's per-user settings folder
// ($XDG_CONFIG_HOME, else $HOME/.config, then the library's name prefix), read at the instance's creation and
// written at its destruction when it rendered a frame. The file is merged by detector GUID: an instance writes
// only the states of the detectors that were switched or changed in it (by the user's menu, or a host), so the
// cameras of one viewer, each with an instance of its own, never undo each other's choices: the one destroyed
// last writes back nothing it merely loaded. The states of detectors an instance never met or never changed
// stay as the file holds them; without a readable file (the first start, a damaged one) the instance's states
// make it whole. The write replaces the file atomically, and the read, the merge and the write hold an advisory
// lock on "KorvaneVideoCodecSettings.zrd.lock" beside it, so instances of two processes (two viewers closed at
// once) keep each other's changes too. The lock is taken only when there is something to write, and waited for
// half a second at most (the runner thread waits, and with it every camera and the host's teardown): a process
// that holds it longer is taken as stuck, and the file is written without it, with a "[SETTINGS]" debug line,
// so the user's change is kept and nothing hangs. Without a per-user folder (neither XDG_CONFIG_HOME nor HOME
// is set) nothing is read or written. When there is no per-user file, a read-only fallback in the system folder
// ($KORVANE_SYSTEM_DIR, else /etc/korvane) is read. A damaged file is ignored: the instance starts with every
// detector off.
//
// Privacy masks fail closed. Their infos draw after every other detector, so nothing an object under a zone
// brings (its box, label, type, path or plate text) shows through. A frame whose privacy record cannot be drawn
// (a class or version no info answers for, a record of another class under the privacy-mask ID, zones that
// cannot be read whole, a zone drawing that fails) covers the whole picture, draws no other detector and
// writes one debug line per instance; the state holds until a frame mentions the privacy masks again, as the
// detectors keep their last info.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/ZRDisplayDetector.h"
#include "display/ZRDirectX.h"
#include "runtime/data/ZRData.h"
#include "video/ZRVideoMonitoring.h"

// The detector ID under which a frame's privacy masks arrive.
constexpr TGUID PrivacyMaskDetectorID = TGUID::Parse("{260F0651-F471-4558-958D-349A9ACA2897}");

// The record stands for privacy masks: it comes under PrivacyMaskDetectorID, or its "Class" is the privacy-mask
// class (whatever its version).
bool IsPrivacyMaskRecord(const TGUID &ADetectorID, const ZRPtr<IZRData> &ARecord);
// The record has content: "Empty" is missing or False; a flag that cannot be read counts as content.
bool RecordHasContent(const ZRPtr<IZRData> &ARecord);

// The name of the settings file.
inline constexpr const char *CodecSettingsFileName = "KorvaneVideoCodecSettings.zrd";
// The display name of a detector whose record names none.
inline constexpr const char *SUnknownDetector = "Unknown detector";

// Where the settings file is read from and written to. Either name may be empty (nothing there).
struct TZRCodecSettingsFiles {
  std::string UserFile;     // read and written
  std::string FallbackFile; // read only, when UserFile does not exist
};
// The codec's files: UserFile in "Codec" under CodecSettingsRoot (empty without a per-user folder),
// FallbackFile in the system folder. Nothing at all without a per-user folder.
TZRCodecSettingsFiles CodecSettingsFiles();

// Tests: called while a save of the settings file holds its lock (or has given up waiting for it), after the
// file was read and merged and before it is replaced (null: nothing).
using TCodecSettingsSaveHook = void (*)();
void SetCodecSettingsSaveHook(TCodecSettingsSaveHook AHook);
// Tests: called on the saving thread each time a save finds the lock held by another, before it waits a little
// and tries again (null: nothing).
using TCodecSettingsLockBusyHook = void (*)();
void SetCodecSettingsLockBusyHook(TCodecSettingsLockBusyHook AHook);

class TZRCodecDetectors {
public:
  struct TEntry {
    std::shared_ptr<TZRBaseDisplayDetector> Detector;
    // The class name the detector was made for: an info of another class gets a new detector.
    std::string Class;
    // The settings while the detector is visible, else nil. Never changed in place by another thread than
    // the rendering one (see ChangeDetectorSettings).
    std::shared_ptr<TZRBaseDisplayDetectorSettings> Settings;
    // The line the settings belong to: a new number each time the detector is switched on or gets settings
    // of another class; the copies that replace its settings keep it.
    uint64_t SettingsLine = 0;
    // The frames jumped since the detector last met one: it draws nothing, and the next frame with an info
    // for it meets a display detector made anew.
    bool Renew = false;
    // Switched on or off, or one of its options changed, in this instance: its state replaces the file's.
    bool Changed = false;
  };
  // A change of a copy of a detector's settings.
  using TSettingsChange = std::function<void(TZRBaseDisplayDetectorSettings &ACopy)>;

  TZRCodecDetectors() = default;
  ~TZRCodecDetectors();
  TZRCodecDetectors(const TZRCodecDetectors &) = delete;
  TZRCodecDetectors &operator=(const TZRCodecDetectors &) = delete;

  // ---- The frame road (rendering thread) ----

  // For each detector of the frame's list, in list order: a detector is empty unless the frame has a record
  // for it whose Boolean "Empty" is False (missing: False). A new non-empty detector with an info gets a
  // display detector (named by the record's "DisplayName", else "Unknown detector") on ADirectX and, when a
  // saved tree exists for it, is switched on with that tree. An empty known detector loses its info; a known
  // one is updated with the frame's info and ASourceSurface. Detectors the frame does not mention keep their
  // last info. Each detector the frame meets is told AFrameTime (the frame's time; 0 when it has none) as
  // its TimeStamp first.
  void UpDateDetectors(int32_t ASourceSurface, TZRVideoFrameMotionInfos &AMotionInfos, TZRDirectX *ADirectX,
                       TUTCTime AFrameTime = 0);
  // The next frame does not follow the last one met (the stream was sought, restarted or skipped ahead): what
  // the detectors remember of earlier frames (a tracker's paths, a plate held on screen) must not be drawn
  // with it. Every detector but the privacy masks, whose zones keep covering, drops its info and draws
  // nothing until a frame brings it one; that frame meets a display detector made anew, as a detector first
  // met there would be (same display name, settings kept).
  void FramesJumped();
  // Draws, in list order, every detector with an info that is visible or whose info is not checkable, each
  // with the rendering data of APanel (render-target pixels) and AZoomRect and its settings (nil when not
  // visible), as the entries stand when the drawing starts.
  void RenderDetectors(TZRDirectX *ADirectX, const TZRDXRect &APanel, const TZRDXRect &AZoomRect);
  // UpDateDetectors, then RenderDetectors: a frame's visible infos drawn.
  void DrawFrameInfos(int32_t ASourceSurface, TZRVideoFrameMotionInfos &AMotionInfos, TZRDirectX *ADirectX,
                      const TZRDXRect &APanel, const TZRDXRect &AZoomRect);
  // Some detector's info is not checkable (drawn although not switched on); for the privacy-mask detector
  // only when its info has zones to draw. A frame whose privacy masks cover the whole picture counts too.
  bool HasNonCheckableDetector();
  bool HasDisplayDetector(const TGUID &ADetectorID);

  // ---- Privacy (rendering thread) ----

  // The last frame that mentioned privacy masks brought a record that cannot be drawn: the whole picture is
  // covered and no other detector draws.
  bool PrivacyCoversWholePicture();
  // The whole picture is covered, or some detector's privacy info has zones.
  bool PrivacyMasksInForce();
  // Blanks, in ASurface (a lockable copy of the decoded picture), what the privacy infos of the detectors
  // cover, or all of it when the whole picture is covered; false when some part could not be written.
  bool BlankPrivacyZones(IDirect3DSurface9 *ASurface, std::optional<TZRRotationType> AShownTurn);
  // Hands ASourceSurface to the info of every detector: the surface they copy pictures of the frame from.
  void SetSourceSurface(int32_t ASourceSurface);

  // ---- Visibility, settings and states (any thread; none waits for a render) ----

  // Nothing unless AApply. Off: the settings go. On, for a known detector that is not visible: new settings
  // of its class, loaded from ASaved when given. A known detector counts as changed in this instance.
  void SetDetectorVisible(const TGUID &ADetectorID, bool AVisible, bool AApply, const ZRPtr<IZRData> &ASaved);
  bool IsDetectorVisible(const TGUID &ADetectorID);
  // Copy-on-write change of the settings of the detector ADetectorID, still visible with settings of line
  // ASettingsLine: AChange runs, outside every lock, on a copy of its settings as they are now, and the copy
  // replaces them (the next render draws with it, and the detector counts as changed in this instance) unless
  // the detector was switched off, switched on anew or given settings of another class meanwhile. A display
  // detector made anew after a jump keeps its settings and their line, so a change asked for before the jump
  // reaches it. False when the copy was not taken. AChange may take as long as it likes (a modal dialog):
  // renders go on with the settings they have, and the detector it was asked for lives until AChange returns.
  bool ChangeDetectorSettings(const TGUID &ADetectorID, uint64_t ASettingsLine, const TSettingsChange &AChange);
  // "DetectorStates" with one tree per visible detector, in list order; what was built so far when something
  // fails.
  ZRPtr<IZRData> SaveDetectorStates();
  // Replaces the saved trees by those of AStates' "DetectorStates" (an item whose name is not a GUID ends the
  // load, the items before it stay). Existing detectors are not changed: the trees apply when a detector is
  // met.
  void LoadDetectorStates(const ZRPtr<IZRData> &AStates);
  std::vector<std::pair<TGUID, ZRPtr<IZRData>>> SavedDetectorStates();
  bool UpdateDetectorCalled() const { return FUpdateDetectorCalled.load(std::memory_order_acquire); }

  // The entries as they are now, in list order; each keeps its detector and settings alive while it is held.
  std::vector<TEntry> Snapshot();
  // Runs AVisit(entry) for every entry of a snapshot, in list order, under no lock (menus are built so).
  template <class F> void ForEachDetector(F &&AVisit) {
    for (const TEntry &entry : Snapshot())
      AVisit(entry);
  }

  // ---- The settings file ----

  // At the instance's creation: the user file when it exists, else the fallback file; a file that cannot be
  // read is ignored.
  void LoadCodecSettings(const TZRCodecSettingsFiles &AFiles);
  void LoadCodecSettings() { LoadCodecSettings(CodecSettingsFiles()); }
  // At the instance's destruction, only when a frame updated the detectors: the user file merged with the
  // states of the detectors changed in this instance (all of its states when the file cannot be read) and
  // written atomically, under the lock file (waited for a bounded time while another process holds it, then
  // written without it); a readable file and nothing changed leave it untouched, and no lock is taken for
  // them. A failure goes to the process's exception hook.
  void SaveCodecSettings(const TZRCodecSettingsFiles &AFiles);
  void SaveCodecSettings() { SaveCodecSettings(CodecSettingsFiles()); }

private:
  // Under FLock.
  TEntry *Find(const TGUID &ADetectorID);
  ZRPtr<IZRData> SavedTreeOf(const TGUID &ADetectorID) const;
  // Render side (FRenderLock held).
  void UpdateDetector(const TGUID &AID, TZRVideoFrameMotionInfos &AMotionInfos, int32_t ASourceSurface,
                      TZRDirectX *ADirectX, TUTCTime AFrameTime);
  // The detector made anew for AInfo (told AFrameTime), in place of ADetector; visible ones of an info of
  // another class get new settings.
  void ReplaceDetector(const std::shared_ptr<TZRBaseDisplayDetector> &ADetector, const ZRPtr<IZRMotionInfo> &AInfo,
                       int32_t ASourceSurface, TZRDirectX *ADirectX, TUTCTime AFrameTime);
  // Detectors that left the list go once nothing but this list holds them, so they always go here.
  void FreeRetiredDetectors();
  // Switches the detector on (with settings from ASaved when given) or off; AChanged: the instance's own
  // choice, kept in the settings file.
  void ApplyVisible(const TGUID &ADetectorID, bool AVisible, const ZRPtr<IZRData> &ASaved, bool AChanged);
  // After a frame's update: whether its privacy records can be drawn.
  void UpdatePrivacyState(TZRVideoFrameMotionInfos &AMotionInfos);
  static bool IsPrivacyEntry(const TEntry &AEntry);
  // Draws one detector; false when its drawing raised (logged).
  bool DrawEntry(const TEntry &AEntry, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  void SetCoversWholePicture(bool ACovers);
  // AFile's detector states with those of AEntries in place of those of every detector they hold.
  static ZRPtr<IZRData> MergedStates(const ZRPtr<IZRData> &AFile, const std::vector<TEntry> &AEntries);

  // Held by the frame road for its whole work; never taken by the calls of other threads.
  std::recursive_mutex FRenderLock;
  // The list lock: FDetectors (the entries and which detector and settings each holds), FSavedDetectorStates
  // and FNextSettingsLine. Held for a few instructions; no detector or settings code runs under it.
  std::mutex FLock;
  std::vector<TEntry> FDetectors;
  std::vector<std::pair<TGUID, ZRPtr<IZRData>>> FSavedDetectorStates;
  uint64_t FNextSettingsLine = 1;
  std::atomic<bool> FUpdateDetectorCalled{false};
  // Render side.
  std::vector<std::shared_ptr<TZRBaseDisplayDetector>> FRetired;
  bool FUpdateDetectorFirst = true;
  bool FPrivacyCoversAll = false;
  bool FPrivacyCoverLogged = false;
};
