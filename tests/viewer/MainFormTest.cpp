// The main window with the built codec library and fake players (QT_QPA_PLATFORM=offscreen): the library is
// found only through the drivers file under the branding's company name (none here: "VideoCodec.so"), the
// INI's step flag, the command line's file and the time label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "display/ZRClientOEMHandler.h"
#include "platform/vcl/Dialogs.h"
#include "tests/viewer/FakePlayers.h"
#include "viewer/MainFrm.h"

using namespace viewer_test;
namespace fs = std::filesystem;

namespace {

class MainForm : public TWidgetSuite {
protected:
  void SetUp() override {
    Dir = fs::path(testing::TempDir()) / ("viewer-main-" + std::to_string(::getpid()));
    fs::create_directories(Dir / "Data");
    fs::create_directories(Dir / "system");
    fs::create_directories(Dir / "keys");
    // A stream key of the test's own: the library does not start without one.
    std::ofstream(Dir / "keys" / "StreamKey.txt") << "QWERTYUIOPASDFGHJKLZ";
    setenv("KORVANE_KEY_DIR", (Dir / "keys").c_str(), 1);
    SetDataFolder((Dir / "Data").string() + "/"); // no branding file: the company name is empty
    setenv("KORVANE_SYSTEM_DIR", (Dir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    WriteDrivers(std::string("VideoCodec.so=") + CODEC_LIBRARY + "\n");
    Previous = SetMessageDlgSink([this](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      Boxes.push_back(AMsg);
      return mrOk;
    });
  }
  void TearDown() override {
    SetMessageDlgSink(Previous);
    unsetenv("KORVANE_VFW_DRIVERS");
    FreeClientOEMHandler();
    SetDataFolder("");
  }
  void WriteDrivers(const std::string &AText) {
    std::ofstream(Dir / "drivers32") << AText;
    setenv("KORVANE_VFW_DRIVERS", (Dir / "drivers32").c_str(), 1);
  }
  std::unique_ptr<TMainForm> Form(const TZRViewerSettings &ASettings, const TZRViewerCommandLine &ALine) {
    return std::make_unique<TMainForm>(ASettings, ALine, [this](TZRPlayerPoolConfig AConfig) {
      Config = std::move(AConfig);
      auto pool = std::make_unique<TFakePool>();
      for (int i = 0; i < 4; ++i) pool->Players.push_back(std::make_unique<TFakePlayer>(25.0, i));
      Pool = pool.get();
      return pool;
    });
  }
  template <class T> static T *Child(QWidget &AForm, const char *AName) { return AForm.findChild<T *>(AName); }

  fs::path Dir;
  TMessageDlgSink Previous;
  std::vector<std::string> Boxes;
  TZRPlayerPoolConfig Config;
  TFakePool *Pool = nullptr;
};

} // namespace

TEST_F(MainForm, WithoutADriversEntryTheCodecIsNotInstalled) {
  WriteDrivers("vidc.KRV1=" + std::string(CODEC_LIBRARY) + "\n");
  auto form = Form({}, {});
  EXPECT_FALSE(form->Created());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], " Video Codec is not installed, please install it and try again.");
  EXPECT_EQ(Pool, nullptr);
}

TEST_F(MainForm, OpensTheCodecBindsItsExportsAndTakesTheIniStepFlag) {
  for (const bool steps : {false, true}) {
    Boxes.clear();
    auto form = Form(TZRViewerSettings{"VMR", steps}, {});
    ASSERT_TRUE(form->Created());
    EXPECT_TRUE(Boxes.empty()); // a current library: no "deprecated" box
    EXPECT_FALSE(form->Codec().IsDeprecated());
    EXPECT_NE(form->Codec().Exports().AddInstancePopupItem, nullptr);
    EXPECT_EQ(Config.RendererChoice, "VMR");
    EXPECT_EQ(form->windowTitle(), QString(" Viewer"));
    EXPECT_EQ(Child<QToolButton>(*form, "StepForwardButton")->isVisibleTo(form.get()), steps);
    EXPECT_EQ(Child<QToolButton>(*form, "StepBackwardButton")->isVisibleTo(form.get()), steps);
    EXPECT_FALSE(Child<QToolButton>(*form, "PlayButton")->isEnabled());
  }
}

namespace {

// An icon file of one 32-bit pixel of AColor (ARGB).
std::vector<uint8_t> MainFormOnePixelIcon(uint32_t AColor) {
  std::vector<uint8_t> f;
  auto put = [&f](uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) f.push_back(uint8_t(AValue >> (8 * i)));
  };
  put(0, 2), put(1, 2), put(1, 2);                                 // icon file, one image
  put(1, 1), put(1, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2); // 1 x 1, 32 bits
  put(40 + 4 + 4, 4), put(6 + 16, 4);                              // its size and place
  put(40, 4), put(1, 4), put(2, 4), put(1, 2), put(32, 2);         // the image's header: colour and mask rows
  for (int i = 0; i < 6; ++i) put(0, 4);
  put(AColor, 4); // the pixel
  put(0, 4);      // the mask row: shown
  return f;
}

} // namespace

TEST_F(MainForm, TheWindowIconIsTheBrandingsCompanyIcon) {
  const fs::path file = Dir / "company.ico";
  const std::vector<uint8_t> bytes = MainFormOnePixelIcon(0xFF10C040);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  GetClientOEMHandler()->AddPicture("CompanyIcon", file.string());
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  for (const QIcon &icon : {form->windowIcon(), QApplication::windowIcon()}) {
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(1, 1).toImage().pixel(0, 0), 0xFF10C040u);
  }
}

TEST_F(MainForm, TheCommandLineFileOpensAndPlaysAndTheTimeLabelShowsMinutesOfTheHour) {
  auto form = Form({}, ParseViewerCommandLine({(Dir / "one.avi").string()}));
  ASSERT_TRUE(form->Created());
  form->show();
  for (int i = 0; i < 20 && (!Pool || Pool->PlayerCount() == 0); ++i) QApplication::processEvents();
  ASSERT_NE(Pool, nullptr);
  ASSERT_EQ(Pool->PlayerCount(), 1);
  TFakePlayer &player = *Pool->Players[0];
  EXPECT_EQ(player.Loaded, (Dir / "one.avi").string());
  EXPECT_EQ(player.State, TZRPlayerGraphState::Playing);
  ASSERT_NE(form->VideoDisplay(), nullptr);
  EXPECT_FALSE(Child<QToolButton>(*form, "LayoutsButton")->isEnabled()); // one file
  EXPECT_TRUE(Child<QToolButton>(*form, "StopButton")->isEnabled());

  player.Position = 0;
  player.Duration = 3900000; // 1 h 5 min
  form->TimerTimer();
  EXPECT_EQ(Child<QLabel>(*form, "TimeLabel")->text(), QString("00:00 / 05:00"));
  player.Position = 1950000;
  form->TimerTimer();
  EXPECT_EQ(Child<QProgressBar>(*form, "ProgressBar")->value(), 50);
  player.Duration = 0;
  form->TimerTimer();
  EXPECT_EQ(Child<QProgressBar>(*form, "ProgressBar")->value(), 0);

  // Every player's end stops the display and rewinds it.
  Config.OnVideoStopped(player);
  EXPECT_EQ(player.State, TZRPlayerGraphState::Stopped);
  EXPECT_EQ(player.Position, 0);
}
