// A Qt program hosting the built codec: it plays a krv1gen recording through the video-compression manager
// and opens an instance's menu with ShowInstancePopup on its GUI thread, where a timer picks entries while
// the menu is open. The choices reach the next frames (the tracker's marks, the caption) and the settings
// file written when the instance closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "tests/codec/CodecRecording.h"
#include "tests/ui/QtTestApp.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_qt_host_test {
using namespace codectest;

namespace {

constexpr int32_t kWidth = 320, kHeight = 240;
constexpr const char *kTrackerID = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}";

// The colour of a tracked object's marks, 0xFFFFFF00: red and green full, no blue.
int MarkPixels(const TPicture &APicture) {
  int n = 0;
  for (int32_t y = 0; y < APicture.Height; ++y)
    for (int32_t x = 0; x < APicture.Width; ++x) {
      const uint8_t *p = APicture.Pixel(x, y);
      n += p[0] <= 4 && p[1] >= 251 && p[2] >= 251;
    }
  return n;
}

// Triggers the entry reached through the texts, from the open menu down its sub-menus; false when one is
// missing.
bool Pick(std::initializer_list<const char *> APath) {
  QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
  QAction *found = nullptr;
  for (const char *text : APath) {
    if (!menu) return false;
    found = nullptr;
    for (QAction *a : menu->actions())
      if (a->text() == text) found = a;
    if (!found) return false;
    menu = found->menu();
  }
  found->trigger();
  return true;
}

// Opens instance 0's menu at a point; APick runs while it is open, then the menu closes.
void WithMenuOpen(TCodecHost &AHost, const std::function<void()> &APick) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    APick();
    ran = true;
    if (QWidget *menu = QApplication::activePopupWidget()) menu->close();
  });
  AHost.ShowInstancePopup(0, 40, 40);
  EXPECT_TRUE(ran) << "the menu did not open";
}

} // namespace

TEST(CodecQtHost, MenuChoicesReachTheFramesAndTheSettingsFile) {
  QtTestApp();
  TTempDir dir;
  const std::string key = NewStreamKeyText();
  WriteFile(dir / "keys/StreamKey.txt", key);
  WriteFile(dir / "drivers32", std::string("vidc.KRV1=") + CODEC_LIBRARY + "\n");
  setenv("KORVANE_KEY_DIR", (dir / "keys").c_str(), 1);
  setenv("KORVANE_VFW_DRIVERS", (dir / "drivers32").c_str(), 1);
  setenv("KORVANE_SYSTEM_DIR", (dir / "system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const std::string out = dir / "rec";
  ASSERT_EQ(RunCommand(std::string(KRV1GEN) + " --out " + out +
                       " --cameras 1 --seconds 2 --fps 10 --size 320x240 --codec mpeg4 > /dev/null"),
            0);
  TRecording rec;
  ReadRecording(out + "/camera1.avi", key, rec);
  ASSERT_EQ(rec.Count(), 20u);

  {
    TCodecHost host;
    ASSERT_TRUE(host.Loaded());
    TDecompressor d(kWidth, kHeight, kWidth, kHeight);
    ASSERT_TRUE(d.Ready());
    size_t next = 0;
    auto play = [&](size_t ACount) {
      int marks = 0;
      for (size_t end = next + ACount; next < end; ++next) {
        EXPECT_EQ(d.Decompress(rec.Samples[next]), ICERR_OK);
        marks += MarkPixels(d.Picture());
      }
      return marks;
    };
    EXPECT_EQ(play(4), 0); // the tracker starts switched off
    EXPECT_NE(host.GetCaption(0), "");

    WithMenuOpen(host, [&] {
      // A second opening while the menu is open is ignored: the call returns at once.
      host.ShowInstancePopup(0, 60, 60);
      EXPECT_TRUE(Pick({"Detector Infos", "Tracker"}));
      EXPECT_TRUE(Pick({"Hide Label"}));
    });
    EXPECT_GT(play(4), 0);
    EXPECT_EQ(host.GetCaption(0), "");

    // The tracker's options show once it is on. The root's entries show their pictures: the information
    // mark for "Original video", the picture with a detected object for "Detector Infos", none for the rest.
    WithMenuOpen(host, [] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      std::map<std::string, QImage> pictures;
      for (QAction *a : menu->actions())
        if (!a->isSeparator()) pictures[a->text().toStdString()] = a->icon().pixmap(16, 16).toImage();
      ASSERT_EQ(pictures.count("Original video"), 1u);
      ASSERT_EQ(pictures.count("Detector Infos"), 1u);
      EXPECT_FALSE(pictures["Original video"].isNull());
      EXPECT_FALSE(pictures["Detector Infos"].isNull());
      EXPECT_FALSE(pictures["Original video"] == pictures["Detector Infos"]);
      EXPECT_TRUE(pictures["Hide Label"].isNull());
      EXPECT_TRUE(Pick({"Detector Infos", "Tracker", "Show paths"}));
    });
    play(2);
  }
  // Written when the instance closed: the tracker on, its paths off.
  const std::string file = dir / "config/Korvane/Codec/KorvaneVideoCodecSettings.zrd";
  ASSERT_TRUE(std::filesystem::exists(file));
  ZRPtr<IZRData> states = NewZRDataFromFile(file)->ReadZRData("DetectorStates");
  ASSERT_TRUE(states);
  ZRPtr<IZRData> tracker = states->ReadZRData(kTrackerID);
  ASSERT_TRUE(tracker);
  EXPECT_FALSE(tracker->ReadBoolean("ShowPaths", true));
  EXPECT_TRUE(tracker->ReadBoolean("ShowMask", false));
}

} // namespace codec_qt_host_test
