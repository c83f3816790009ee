// The main window with the built codec library and fake players (QT_QPA_PLATFORM=offscreen): the library is
// found only through the drivers file under the branding's company name (none here: "VideoCodec.so"), the
// INI's step flag, the command line's file, the time label and the look of the start screen and the footer.
// Bad input goes through the real players: each file the user might open by mistake gives the boxes that
// name it and say why, and the window keeps working.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "display/ZRClientOEMHandler.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/DebugOutput.h"
#include "tests/ToolRun.h"
#include "tests/viewer/FakePlayers.h"
#include "tests/viewer/PictureClock.h"
#include "tests/viewer/PictureGate.h"
#include "viewer/MainFrm.h"
#include "viewer/ZRAviPlayer.h"
#include "viewer/ZRMediaPlayer.h"
#include "viewer/ZRSelectCamerasDlg.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace main_form_test {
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
  // The main window, shown, with the real player pool (and the command line ALine).
  static std::unique_ptr<TMainForm> RealForm(const TZRViewerSettings &ASettings,
                                             const TZRViewerCommandLine &ALine = TZRViewerCommandLine{}) {
    auto form = std::make_unique<TMainForm>(ASettings, ALine, [](TZRPlayerPoolConfig AConfig) {
      return std::unique_ptr<IZRPlayerPool>(std::make_unique<TZRMediaPlayerMgr>(std::move(AConfig)));
    });
    if (form->Created()) form->show();
    return form;
  }
  // The display once the export in ADir has loaded (its players ready), or nil where it did not load.
  static TZRVideoDisplay *LoadedExport(TMainForm &AForm, const fs::path &ADir) {
    if (!AForm.DoLoadFromFile((ADir / "export.zrv").string())) return nullptr;
    if (!PumpUntil([&] { return !AForm.VideoDisplay()->Loading(); })) return nullptr;
    return AForm.VideoDisplay();
  }
  // Real players: the codec library under both of its driver names, krv1dec from the suite's registry, no sound.
  void UseTheRealCodec() {
    WriteDrivers("vidc.KRV1=" + std::string(CODEC_LIBRARY) + "\nVideoCodec.so=" + CODEC_LIBRARY + "\n");
    setenv("KORVANE_AUDIO_SINK", "fakesink", 1);
    setenv("GST_REGISTRY", GST_REGISTRY_FILE, 1);
  }
  std::unique_ptr<TMainForm> Form(const TZRViewerSettings &ASettings, const TZRViewerCommandLine &ALine) {
    return std::make_unique<TMainForm>(ASettings, ALine, [this](TZRPlayerPoolConfig AConfig) {
      Config = std::move(AConfig);
      return FourFakePlayers(Config, Pool);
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

// The built viewer, started as a user starts it: before the main window it starts the units on its GUI thread
// (the process's first thread), which the runtime names "Main"; its start-up line tells the program's data
// folder, the thread pool, the delayed-procedure thread (a thread of the process) and the fatal-error handler.
// The codec library it opens starts on the same thread, as a library: with its own pool, without a
// delayed-procedure thread.
TEST_F(MainForm, TheProgramStartsItsUnitsAndTheCodecsOnItsGUIThread) {
  const fs::path errors = Dir / "viewer-stderr.txt";
  // The suite's drivers file, keys and folders; debug output on. The first entry of a name is the one read.
  std::vector<std::string> env = {"KORVANE_DEBUG=1", "QT_QPA_PLATFORM=offscreen", "KORVANE_AUDIO_SINK=fakesink",
                                  std::string("GST_REGISTRY=") + GST_REGISTRY_FILE};
  for (char **e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KORVANE_VIEWER;
  char *argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Each module names its decoders right after its runtime has started: two such lines, the viewer's and the
  // codec's, and both starts are over.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::ifstream in(errors);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    size_t decoders = 0;
    for (size_t at = text.find("; Video decoders: "); at != std::string::npos; at = text.find("; Video decoders: ", at + 1))
      ++decoders;
    if (decoders >= 2 || waitpid(pid, nullptr, WNOHANG) != 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::set<std::string> threads;
  std::error_code ec;
  for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    threads.insert(t.path().filename().string());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  const std::string gui = "\\{" + std::to_string(pid) + "\\}; Main; Start-up: ";
  const fs::path viewer = fs::canonical(KORVANE_VIEWER), codec = fs::canonical(CODEC_LIBRARY);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(gui + "(.*) as a program; data folder (.*); thread pool ready; "
                                                          "delayed-procedure thread ([0-9]+); fatal-error handler installed\n")))
      << text;
  EXPECT_EQ(m[1], viewer.string());
  EXPECT_EQ(m[2], viewer.parent_path().string() + "/");
  EXPECT_NE(m[3], std::to_string(pid));
  EXPECT_TRUE(threads.count(m[3])) << "no thread " << m[3] << " in the viewer";
  ASSERT_TRUE(std::regex_search(text, m, std::regex(gui + "(.*) as a library; data folder (.*); thread pool ready; "
                                                          "no delayed-procedure thread; fatal-error handler installed\n")))
      << text;
  EXPECT_EQ(m[1], codec.string());
  EXPECT_EQ(m[2], codec.parent_path().string() + "/");
}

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

TEST_F(MainForm, TheCommandLineFileOpensAndPlaysAndTheTimeLabelShowsHoursOfALongRecording) {
  auto form = Form({}, ParseViewerCommandLine({(Dir / "one.avi").string()}));
  ASSERT_TRUE(form->Created());
  form->show();
  EXPECT_TRUE(PumpUntil([&] { return Pool && Pool->PlayerCount() > 0; }));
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
  EXPECT_EQ(Child<QLabel>(*form, "TimeLabel")->text(), QString("0:00:00 / 1:05:00"));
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

  // The command line's file opens once: the window shown again opens nothing.
  form->hide();
  form->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(player.Loads, 1);
  EXPECT_EQ(player.State, TZRPlayerGraphState::Stopped);
}

namespace {

// Lightness as the eye takes it (Rec. 601 luma), 0 to 255.
int MainFormLuma(QRgb AColor) {
  return (299 * qRed(AColor) + 587 * qGreen(AColor) + 114 * qBlue(AColor)) / 1000;
}

// A footer button as drawn: the luma of its face (beside the icon) and the greatest luma difference from it
// inside the icon's square, and the lightest luma there.
struct TButtonLook {
  int Face = 0, Contrast = 0, Lightest = 0;
};
TButtonLook LookOf(QToolButton *AButton) {
  const QImage img = AButton->grab().toImage();
  TButtonLook look;
  look.Face = MainFormLuma(img.pixel(4, img.height() / 2));
  for (int y = 8; y < 40; ++y)
    for (int x = 8; x < 40; ++x) {
      const int l = MainFormLuma(img.pixel(x, y));
      look.Contrast = std::max(look.Contrast, std::abs(l - look.Face));
      look.Lightest = std::max(look.Lightest, l);
    }
  return look;
}

} // namespace

class MainFormGlyphs : public TWidgetSuite {};

TEST_F(MainFormGlyphs, TheLoadButtonsFolderIsOneClosedOutline) {
  const QImage img = FooterImage(6).pixmap(32, 32).toImage();
  ASSERT_EQ(img.size(), QSize(32, 32));
  // The middle of each side of the folder's body, and of its tab.
  for (const QPoint &at : {QPoint(4, 17), QPoint(22, 11), QPoint(28, 18), QPoint(16, 26), QPoint(8, 8)})
    EXPECT_GT(img.pixelColor(at).alpha(), 128) << at.x() << "," << at.y();
  EXPECT_EQ(img.pixelColor(16, 18).alpha(), 0); // the outline is not filled
}

// The transport glyphs are upright: each is its own mirror image about the middle row, its triangle pointing
// straight left or right.
TEST_F(MainFormGlyphs, TheTransportGlyphsAreTheirOwnMirrorImagesUpAndDown) {
  const struct {
    const char *Name;
    int32_t Index;
  } glyphs[] = {{"play", 0}, {"stop", 1}, {"pause", 2}, {"previous", 3}, {"next", 4}};
  for (const auto &g : glyphs) {
    SCOPED_TRACE(g.Name);
    const QImage img = FooterImage(g.Index).pixmap(32, 32).toImage();
    ASSERT_EQ(img.size(), QSize(32, 32));
    int drawn = 0, uneven = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        drawn += img.pixelColor(x, y).alpha() > 0;
        uneven += std::abs(img.pixelColor(x, y).alpha() - img.pixelColor(x, 31 - y).alpha()) > 8;
      }
    EXPECT_GT(drawn, 20);
    EXPECT_EQ(uneven, 0);
  }
}

TEST(MainFormColours, CaptionTextReadsOnAnyBackground) {
  const struct {
    QColor Background;
    bool LightText;
  } cases[] = {{Qt::black, true},
               {Qt::white, false},
               {QColor(0, 0, 128), true},
               {QColor(255, 255, 0), false},
               {QColor(128, 128, 128), false},
               {QColor(100, 100, 100), true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Background.name().toStdString());
    const QColor text = ContrastingTextColor(c.Background);
    EXPECT_GE(std::abs(MainFormLuma(text.rgb()) - MainFormLuma(c.Background.rgb())), 100);
    EXPECT_EQ(MainFormLuma(text.rgb()) > 128, c.LightText);
  }
}

TEST_F(MainForm, StartScreenCaptionReadsAndButtonsShowDisabledCheckedAndPressed) {
  auto form = Form({"", true}, {}); // the step buttons shown
  ASSERT_TRUE(form->Created());
  form->show();
  QApplication::processEvents();

  // Nothing loaded: the branding names no background, so the video area is black, and the caption is
  // drawn in a colour that reads on it.
  const QImage area = Child<QWidget>(*form, "VideoParentPanel")->grab().toImage();
  const int background = MainFormLuma(area.pixel(2, 2));
  int text = 0;
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x)
      text += std::abs(MainFormLuma(area.pixel(x, y)) - background) >= 100;
  EXPECT_GE(text, 100) << "\"Add Files to View\" does not read on its background";

  // Disabled buttons draw their icons dark; an enabled one light.
  auto *play = Child<QToolButton>(*form, "PlayButton");
  auto *stop = Child<QToolButton>(*form, "StopButton");
  auto *layouts = Child<QToolButton>(*form, "LayoutsButton");
  auto *load = Child<QToolButton>(*form, "LoadButton");
  const TButtonLook enabled = LookOf(load);
  EXPECT_GE(enabled.Lightest, 0xC0);
  auto *back = Child<QToolButton>(*form, "StepBackwardButton");
  auto *forward = Child<QToolButton>(*form, "StepForwardButton");
  for (QToolButton *b : {play, stop, layouts, back, forward}) {
    SCOPED_TRACE(b->objectName().toStdString());
    ASSERT_TRUE(b->isVisibleTo(form.get()));
    ASSERT_FALSE(b->isEnabled());
    const TButtonLook disabled = LookOf(b);
    EXPECT_GE(disabled.Contrast, 20) << "a disabled icon still shows";
    EXPECT_LE(disabled.Lightest, enabled.Lightest - 80) << "a disabled button looks like an enabled one";
  }

  // Loaded and playing: Play is down, and its icon reads on the down face, as it does pressed.
  const TButtonLook up = LookOf(load);
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "one.avi").string()));
  form->DoPlayPause();
  ASSERT_TRUE(play->isChecked());
  const TButtonLook checked = LookOf(play);
  EXPECT_GE(checked.Contrast, 100);
  EXPECT_GE(std::abs(checked.Face - up.Face), 20) << "a button that is down looks like one that is up";
  form->DoPlayPause(); // paused: the Play image again, still down
  EXPECT_GE(LookOf(play).Contrast, 100);
  play->setDown(true);
  EXPECT_GE(LookOf(play).Contrast, 100) << "the pressed Play button hides its icon";
  play->setDown(false);
  form->DoStop();
  ASSERT_TRUE(stop->isChecked());
  EXPECT_GE(LookOf(stop).Contrast, 100);
}

namespace {

std::string MainFormFileText(const fs::path &APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A descriptor naming ANames, written with zrdtool from its JSON form.
bool MainFormDescriptor(const fs::path &AFile, const std::vector<std::string> &ANames, const fs::path &ADir) {
  std::string json = R"([{"name":"Files","type":"ZRData","value":[)";
  for (size_t i = 0; i < ANames.size(); ++i)
    json += std::string(i ? "," : "") +
            R"({"name":"","type":"ZRData","value":[{"name":"FileName","type":"Text","value":")" + ANames[i] +
            R"("}]})";
  json += "]}]";
  std::ofstream(ADir / "descriptor.json") << json;
  return tool_run::RunTool(ZRDTOOL, {"build", ADir / "descriptor.json", AFile}, ADir).ExitCode == 0;
}

// Empty files of ANames in ADir: the camera selection offers only cameras whose files are there (the fake
// players read none of them).
void MainFormFilesThere(const fs::path &ADir, const std::vector<std::string> &ANames) {
  for (const std::string &name : ANames) std::ofstream(ADir / name).flush();
}

} // namespace

TEST_F(MainForm, BadInputNamesTheFileAndWhyAndTheWindowKeepsWorking) {
  UseTheRealCodec();
  const fs::path bad = Dir / "bad";
  fs::remove_all(bad);
  fs::create_directories(bad / "folder.avi");
  const tool_run::TRun gen = tool_run::RunTool(KRV1GEN,
                                               {"--out", bad / "rec", "--cameras", "2", "--seconds", "2",
                                                "--fps", "10", "--size", "160x120", "--codec", "mpeg4"},
                                               Dir.string());
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  const std::string good = MainFormFileText(bad / "rec/camera1.avi");
  const std::string zrv = MainFormFileText(bad / "rec/export.zrv");
  std::mt19937 random(35);
  std::string noise(4096, '\0');
  for (char &c : noise)
    c = static_cast<char>(random());
  auto write = [&](const std::string &AName, const std::string &ABytes) {
    std::ofstream(bad / AName, std::ios::binary) << ABytes;
    return (bad / AName).string();
  };
  auto descriptor = [&](const std::string &AName, const std::vector<std::string> &ANames) {
    EXPECT_TRUE(MainFormDescriptor(bad / AName, ANames, Dir)) << AName;
    return (bad / AName).string();
  };
  // camera1.avi beside the descriptors, so that a name inside the folder plays.
  write("camera1.avi", good);

  struct TBadInput {
    const char *What;
    std::string File;
    bool Loads;
    std::vector<std::vector<std::string>> Boxes; // each box's fragments, in order
    bool PlayToTheEnd = false;
    // An export that cannot be read, or a recording that cannot be loaded at all, is told before the load starts:
    // what was loaded stays so.
    bool KeepsWhatWasLoaded = false;
  };
  const std::string readable = "The file is not a readable export descriptor";
  const std::string checkSum = "The file is damaged: its check sum does not match its contents.";
  const std::string damaged = "The file is damaged, or it is not a recording the viewer can play.";
  const std::string folderText = "This is a folder, not a file.";
  const std::string empty = write("empty.zrv", ""), noisy = write("noise.zrv", noise),
                    halfZrv = write("half.zrv", zrv.substr(0, zrv.size() / 2));
  const std::string outside = descriptor("outside.zrv", {"../camera1.avi", "/etc/passwd"});
  const std::string partly = descriptor("partly.zrv", {"sub/../camera1.avi", "camera1.avi"});
  const std::string missing = descriptor("missing.zrv", {"gone1.avi", "gone2.avi"});
  const std::string none = descriptor("none.zrv", {});
  const std::string emptyAvi = write("empty.avi", ""), noiseAvi = write("noise.avi", noise),
                    headAvi = write("head.avi", good.substr(0, 100)),
                    cutAvi = write("cut.avi", good.substr(0, good.size() * 3 / 10)),
                    noiseMp4 = write("noise.mp4", noise);
  const std::string gone = (bad / "gone.avi").string(), folder = (bad / "folder.avi").string();
  const TBadInput cases[] = {
      {"an empty export", empty, false, {{readable, empty, "too short to hold an export descriptor"}}, false,
       true},
      {"an export of random bytes", noisy, false, {{readable, noisy, checkSum}}, false, true},
      {"an export cut in half", halfZrv, false, {{readable, halfZrv, checkSum}}, false, true},
      {"names outside the export's folder",
       outside,
       false,
       {{"The export cannot be played", outside, "../camera1.avi", "/etc/passwd"}}},
      {"one name outside, one inside",
       partly,
       true,
       {{"Some cameras of the export are left out", partly, "sub/../camera1.avi"}}},
      {"an export of missing files",
       missing,
       false,
       {{"File not found !", (bad / "gone1.avi").string()},
        {"File not found !", (bad / "gone2.avi").string()}}},
      {"an export without files",
       none,
       false,
       {{"The export names no recording to play:\n", none, "Its list of recordings (\"Files\") is empty."}},
       false,
       true},
      {"a missing recording", gone, false, {{"File not found !", gone}}, false, true},
      {"a folder", folder, false, {{"Error opening video !", folder, folderText}}, false, true},
      {"an empty recording", emptyAvi, false, {{"Error opening video !", emptyAvi, "The file is empty.\n"}}, false,
       true},
      {"a recording of random bytes", noiseAvi, false, {{"Error opening video !", noiseAvi, damaged + "\n"}}, false,
       true},
      {"a recording cut inside its header", headAvi, false, {{"Error opening video !", headAvi, damaged + "\n"}},
       false, true},
      {"an mp4 of random bytes", noiseMp4, false, {{"Error opening video !", noiseMp4, damaged + "\n"}}, false,
       true},
      {"a recording cut short", cutAvi, true, {{"The recording ends early", cutAvi, "cut short"}}, true},
  };
  // Files the user may not read. Root reads any file of its own, so there a link to a kernel switch that takes
  // only writes stands for one (where the system has such a switch).
  const std::string noPermission = "You have no permission to read the file.";
  std::vector<TBadInput> locked;
  for (const std::string name : {"locked.zrv", "locked.avi"}) {
    const bool isExport = name.ends_with(".zrv");
    const std::string file = write(name, isExport ? zrv : good);
    fs::permissions(file, fs::perms::none);
    if (std::ifstream(file).is_open()) {
      fs::remove(file);
      for (const char *only : {"/proc/sys/vm/drop_caches", "/proc/sys/vm/compact_memory"})
        if (fs::is_regular_file(only) && !std::ifstream(only).is_open()) {
          fs::create_symlink(only, file);
          break;
        }
    }
    if (!fs::is_regular_file(file) || std::ifstream(file).is_open()) continue;
    if (isExport)
      locked.push_back({"an export the user may not read", file, false, {{noPermission, file}}, false, true});
    else
      locked.push_back(
          {"a recording the user may not read", file, false, {{"Error opening video !", file, noPermission}}, false, true});
  }
  EXPECT_FALSE(locked.empty()) << "no file the user may not read could be made";

  auto form = RealForm(TZRViewerSettings{});
  ASSERT_TRUE(form->Created());
  std::vector<TBadInput> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), locked.begin(), locked.end());
  for (const TBadInput &c : all) {
    SCOPED_TRACE(c.What);
    Boxes.clear();
    const bool loaded = c.KeepsWhatWasLoaded ? form->VideoDisplay() != nullptr : c.Loads;
    // The players load while the GUI runs on; a load none of whose cameras opened leaves nothing loaded.
    form->DoLoadFromFile(c.File);
    EXPECT_TRUE(PumpUntil([&] { return !form->VideoDisplay() || !form->VideoDisplay()->Loading(); }));
    EXPECT_EQ(form->VideoDisplay() != nullptr, loaded);
    if (c.PlayToTheEnd) {
      form->DoPlayPause();
      EXPECT_TRUE(PumpUntil([&] { return Boxes.size() >= c.Boxes.size(); }));
    }
    ASSERT_EQ(Boxes.size(), c.Boxes.size()) << ::testing::PrintToString(Boxes);
    // Each box opens with what is wrong in the user's words; the file and the details follow, in order.
    for (size_t i = 0; i < c.Boxes.size(); ++i) {
      size_t at = 0;
      for (const std::string &fragment : c.Boxes[i]) {
        const size_t found = Boxes[i].find(fragment, at);
        EXPECT_NE(found, std::string::npos) << "\"" << fragment << "\" in order in:\n" << Boxes[i];
        if (found == std::string::npos) break;
        if (at == 0) {
          EXPECT_EQ(found, 0u) << Boxes[i];
        }
        at = found + fragment.size();
      }
      // No name from inside the program.
      EXPECT_EQ(Boxes[i].find("TZRData"), std::string::npos) << Boxes[i];
    }
    EXPECT_EQ(Child<QToolButton>(*form, "PlayButton")->isEnabled(), loaded);
  }

  // After all of them a good export still plays, in both panels, and says nothing.
  Boxes.clear();
  ASSERT_TRUE(form->DoLoadFromFile((bad / "rec/export.zrv").string()));
  form->DoPlayPause();
  ASSERT_EQ(form->VideoDisplay()->PanelCount(), 2);
  EXPECT_TRUE(PumpUntil([&] {
    return form->VideoDisplay()->Panel(0)->Player()->GetPosition() > 300 &&
           form->VideoDisplay()->Panel(1)->Player()->GetPosition() > 300;
  }));
  EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
  // While it plays, a recording that cannot be loaded is told as an export that cannot be read is, and neither
  // ends what plays.
  TZRVideoDisplay *playing = form->VideoDisplay();
  for (const std::string &file : {noiseAvi, gone, headAvi, noisy}) {
    SCOPED_TRACE(file);
    Boxes.clear();
    EXPECT_FALSE(form->DoLoadFromFile(file));
    EXPECT_EQ(Boxes.size(), 1u);
    ASSERT_EQ(form->VideoDisplay(), playing);
    EXPECT_EQ(playing->PlayerState(), TPlayerState::psPlay);
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(playing->Panel(i)->Player()->GetState(), TZRPlayerGraphState::Playing);
  }
  // A whole header and no picture after it cannot be played at all, which shows only once it is loaded: it is
  // tried on a player apart up to its first picture, its box comes, and what plays plays on. A recording that
  // plays takes the display's place once it has shown its first picture.
  const std::string headerOnly = write("header-only.avi", good.substr(0, 300));
  Boxes.clear();
  EXPECT_TRUE(form->DoLoadFromFile(headerOnly));
  ASSERT_TRUE(PumpUntil([&] { return !Boxes.empty(); }));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  ASSERT_EQ(Boxes.size(), 1u) << ::testing::PrintToString(Boxes);
  EXPECT_EQ(Boxes[0].rfind("Error opening video !\n" + headerOnly + "\n", 0), 0u) << Boxes[0];
  EXPECT_NE(Boxes[0].find(TZRAviPlayer::NoPictureText), std::string::npos) << Boxes[0];
  ASSERT_EQ(form->VideoDisplay(), playing);
  EXPECT_EQ(playing->PlayerState(), TPlayerState::psPlay);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(playing->Panel(i)->Player()->GetState(), TZRPlayerGraphState::Playing);
  EXPECT_EQ(Child<QToolButton>(*form, "PlayButton")->property("image").toInt(), 2);
  Boxes.clear();
  EXPECT_TRUE(form->DoLoadFromFile((bad / "camera1.avi").string()));
  ASSERT_TRUE(PumpUntil([&] { return form->VideoDisplay() != playing && !form->VideoDisplay()->Loading(); }));
  EXPECT_EQ(form->VideoDisplay()->PanelCount(), 1);
  EXPECT_NE(form->VideoDisplay()->Panel(0)->Player()->GetState(), TZRPlayerGraphState::Uninitialised);
  EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
  // What is chosen last loads: an export chosen while a recording is still being tried takes the display, and the
  // try comes to nothing.
  form->DoPlayPause();
  EXPECT_TRUE(form->DoLoadFromFile((bad / "camera1.avi").string()));
  ASSERT_TRUE(form->DoLoadFromFile((bad / "rec/export.zrv").string()));
  form->DoPlayPause();
  ASSERT_TRUE(PumpUntil([&] {
    TZRVideoDisplay *d = form->VideoDisplay();
    return d && !d->Loading() && d->PanelCount() == 2 && d->Panel(1)->Player()->GetPosition() > 300;
  }));
  EXPECT_EQ(form->VideoDisplay()->PanelCount(), 2);
  form->DoStop();
  form.reset();

  // A folder named on the command line, without an extension ("KorvaneViewer FOLDER"), is told as a folder too.
  Boxes.clear();
  form = RealForm(TZRViewerSettings{}, ParseViewerCommandLine({bad.string()}));
  ASSERT_TRUE(form->Created());
  EXPECT_TRUE(PumpUntil([&] { return !Boxes.empty() && !form->VideoDisplay(); }));
  EXPECT_EQ(Boxes, std::vector<std::string>{"Error opening video !\n" + bad.string() + "\n" + folderText});
  EXPECT_FALSE(Child<QToolButton>(*form, "PlayButton")->isEnabled());
}

namespace {

// The time of day a caption's first line ends with ("... hh:mm:ss", with a day-half designator after it in a
// locale that counts 12 hours), in seconds on a 12-hour dial, so that both forms compare alike; -1 when it has
// none.
int32_t MainFormCaptionSeconds(const QString &ACaption) {
  static const QRegularExpression time("(\\d{1,2})\\D(\\d\\d)\\D(\\d\\d)\\D*$");
  const QRegularExpressionMatch m = time.match(ACaption.section('\n', 0, 0));
  if (!m.hasMatch()) return -1;
  return m.captured(1).toInt() % 12 * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
}

} // namespace

// Each camera's caption is that of the picture it shows: its seconds from the recording's start are those of the
// clock drawn into the picture, while playing at 1x, on steps, after Stop (the first picture), on steps from
// there and after a seek while stopped. The codec draws pictures ahead of the screen, so its caption of the moment
// would run ahead of the picture.
TEST_F(MainForm, TheCaptionShownIsThatOfThePictureShown) {
  UseTheRealCodec();
  const fs::path rec = Dir / "captions";
  fs::remove_all(rec);
  const tool_run::TRun gen = tool_run::RunTool(
      KRV1GEN, {"--out", rec, "--cameras", "2", "--seconds", "14", "--fps", "10", "--size", "320x240", "--objects", "1",
                "--start", "2024-05-01T10:00:00Z"},
      Dir.string());
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  auto form = RealForm(TZRViewerSettings{"", true});
  ASSERT_TRUE(form->Created());
  TZRVideoDisplay *loaded = LoadedExport(*form, rec);
  ASSERT_NE(loaded, nullptr);
  TZRVideoDisplay &display = *loaded;
  ASSERT_EQ(display.PanelCount(), 2);
  auto clock = [&](int32_t APanel) { return PictureClockTenths(display.Panel(APanel)->Surface()->LastFrame()); };
  auto caption = [&](int32_t APanel) { return MainFormCaptionSeconds(display.Panel(APanel)->CaptionLabel()->text()); };
  auto both = [&](const std::function<bool(int32_t)> &AClock) { return AClock(clock(0)) && AClock(clock(1)); };
  // The first pictures give the time of day the recordings start at (in the local time zone).
  ASSERT_TRUE(PumpUntil([&] { return both([](int32_t c) { return c == 0; }) && caption(0) >= 0 && caption(1) >= 0; }));
  const int32_t start[2] = {caption(0), caption(1)};

  // Each panel's picture with its caption, once a picture is new.
  std::vector<std::string> wrong;
  int32_t checked = 0;
  const TZRPlayerFrame *seen[2] = {nullptr, nullptr};
  auto look = [&](const char *AWhen) {
    for (int32_t i = 0; i < 2; ++i) {
      const TZRPlayerFrame *frame = display.Panel(i)->Surface()->Frame();
      if (frame == seen[i]) continue;
      seen[i] = frame;
      const int32_t tenths = clock(i), seconds = caption(i);
      ++checked;
      if (tenths < 0 || seconds < 0 || (seconds - start[i] + 43200) % 43200 != tenths / 10)
        wrong.push_back(std::string(AWhen) + ": panel " + std::to_string(i) + " shows " + std::to_string(tenths / 10.0) +
                        " s under \"" + display.Panel(i)->CaptionLabel()->text().toStdString() + "\"");
    }
  };
  // Runs the GUI until both pictures' clocks meet ADone, looking at every new picture.
  auto until = [&](const char *AWhen, const std::function<bool(int32_t)> &ADone) {
    return PumpUntil([&] {
      look(AWhen);
      return both(ADone);
    });
  };

  form->DoPlayPause();
  EXPECT_TRUE(until("playing", [](int32_t c) { return c >= 105; }));
  EXPECT_GE(checked, 40) << "too few pictures were shown while playing";
  form->DoPlayPause();
  auto *step = Child<QToolButton>(*form, "StepForwardButton");
  for (int n = 0; n < 3; ++n) {
    const int32_t before = clock(0);
    step->click();
    EXPECT_TRUE(until("stepping", [&](int32_t c) { return c > before; }));
  }
  form->DoStop();
  EXPECT_TRUE(until("stopped", [](int32_t c) { return c == 0; }));
  for (int n = 1; n <= 2; ++n) {
    step->click();
    EXPECT_TRUE(until("stepping from the stop", [&](int32_t c) { return c == n; }));
  }
  form->DoStop();
  EXPECT_TRUE(until("stopped again", [](int32_t c) { return c == 0; }));
  // Half of the bar: 7 s.
  auto *bar = Child<QProgressBar>(*form, "ProgressBar");
  SendMouse(bar, QEvent::MouseButtonPress, QPointF(bar->width() / 2.0, 2));
  EXPECT_TRUE(until("seeked while stopped", [](int32_t c) { return c >= 65 && c <= 75; }));
  look("seeked while stopped");
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << checked << " pictures under another's caption:\n"
                             << ::testing::PrintToString(wrong);
  form->DoStop();
}

// Cameras of 1 s and 4 s play; once the shorter one has ended, a change made while playing puts it on its last
// picture again, from which it ends once more. It is still one camera that has ended: the display plays on until
// the longer camera reaches its own end.
TEST_F(MainForm, ACameraThatEndsAgainWhilePlayingCountsOnce) {
  UseTheRealCodec();
  const fs::path rec = Dir / "ends";
  fs::remove_all(rec);
  const tool_run::TRun gen = tool_run::RunTool(KRV1GEN,
                                               {"--out", rec, "--cameras", "2", "--seconds", "4", "--first-camera-seconds",
                                                "1", "--fps", "10", "--size", "320x240", "--objects", "1"},
                                               Dir.string());
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  auto form = RealForm(TZRViewerSettings{});
  ASSERT_TRUE(form->Created());
  auto *bar = Child<QProgressBar>(*form, "ProgressBar");
  const struct {
    const char *What;
    std::function<void()> Change;
  } changes[] = {
      {"a click on the bar at 50 %",
       [&] { SendMouse(bar, QEvent::MouseButtonPress, QPointF(bar->width() / 2.0, 2)); }},
      {"a change of rate", [&] { Child<QSlider>(*form, "RateControlTrackBar")->setValue(2); }},
  };
  for (const auto &c : changes) {
    SCOPED_TRACE(c.What);
    Boxes.clear();
    TZRVideoDisplay *loaded = LoadedExport(*form, rec);
    ASSERT_NE(loaded, nullptr);
    TZRVideoDisplay &display = *loaded;
    ASSERT_EQ(display.PanelCount(), 2);
    auto longer = [&] { return PictureClockTenths(display.Panel(1)->Surface()->LastFrame()); };
    form->DoPlayPause();
    // A second after the shorter camera's end.
    ASSERT_TRUE(PumpUntil([&] { return longer() >= 20; }));
    c.Change();
    ASSERT_EQ(display.PlayerState(), TPlayerState::psPlay);
    int32_t furthest = longer();
    ASSERT_TRUE(PumpUntil([&] {
      furthest = std::max(furthest, longer());
      return display.PlayerState() == TPlayerState::psStop;
    }));
    EXPECT_GE(furthest, 35) << "the display stopped with the longer camera at " << furthest / 10.0 << " s of 4 s";
    EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
  }
}

namespace {

// An export of four cameras of eight seconds in ADir, ten frames a second with a key frame each second, whose
// cameras ADamaged (numbers from 1) have an index damaged from their third second on: every index entry from
// the 31st sample on claims more bytes than the file holds.
::testing::AssertionResult DamagedExport(const fs::path &ADir, const std::vector<int> &ADamaged) {
  fs::remove_all(ADir);
  const tool_run::TRun gen = tool_run::RunTool(KRV1GEN,
                                               {"--out", ADir, "--cameras", "4", "--seconds", "8", "--fps",
                                                "10", "--size", "160x120", "--codec", "mpeg4"},
                                               ADir.parent_path().string());
  if (gen.ExitCode != 0) return ::testing::AssertionFailure() << gen.Err;
  for (const int camera : ADamaged) {
    const fs::path file = ADir / ("camera" + std::to_string(camera) + ".avi");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t index = bytes.rfind("idx1");
    if (index == std::string::npos) return ::testing::AssertionFailure() << "no index in " << file;
    for (size_t size = index + 8 + 30 * 16 + 12; size + 4 <= bytes.size(); size += 16)
      bytes.replace(size, 4, "\xf0\xff\xff\x7f", 4);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  return ::testing::AssertionSuccess();
}

} // namespace

// An export of four cameras whose first camera's index is damaged from its third second on: that camera says where
// it stops and holds its last picture there, as at its end. The time label and the bar follow a camera that goes
// on, and every camera obeys Pause and Play together: the damaged one never plays again on its own, it counts as
// ended when the others end, and all rewind then.
TEST_F(MainForm, ADamagedFirstCameraLeavesTheTimeToTheOthersAndObeysTheTransport) {
  UseTheRealCodec();
  const fs::path rec = Dir / "damaged";
  ASSERT_TRUE(DamagedExport(rec, {1}));
  const std::string first = (rec / "camera1.avi").string();
  auto form = RealForm(TZRViewerSettings{});
  ASSERT_TRUE(form->Created());
  TZRVideoDisplay *display = LoadedExport(*form, rec);
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(display->PanelCount(), 4);
  auto *label = Child<QLabel>(*form, "TimeLabel");
  auto *bar = Child<QProgressBar>(*form, "ProgressBar");
  auto states = [&] {
    std::vector<TZRPlayerGraphState> r;
    for (int32_t i = 0; i < display->PanelCount(); ++i) r.push_back(display->Panel(i)->Player()->GetState());
    return r;
  };
  auto all = [](TZRPlayerGraphState AState) { return std::vector<TZRPlayerGraphState>(4, AState); };
  auto picture = [&](int32_t AIndex) { return PictureClockTenths(display->Panel(AIndex)->Surface()->LastFrame()); };
  // The label's place in seconds, of a length of eight; -1 for any other text.
  auto labelSeconds = [&] {
    const QRegularExpressionMatch m = QRegularExpression("^00:(\\d\\d) / 00:08$").match(label->text());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };

  form->DoPlayPause();
  ASSERT_TRUE(PumpUntil([&] { return !Boxes.empty(); }));
  EXPECT_EQ(Boxes, std::vector<std::string>{"The recording is damaged and cannot be played on:\n" + first +
                                            "\nIt stops at 0:03 of 0:08."});
  ASSERT_TRUE(PumpUntil([&] { return labelSeconds() >= 5; })) << label->text().toStdString();
  EXPECT_GE(bar->value(), 60);
  EXPECT_NEAR(display->Panel(0)->Player()->GetPosition(), 3000, 100);

  form->DoPlayPause();
  EXPECT_EQ(states(), all(TZRPlayerGraphState::Paused));
  const int32_t held = picture(0);
  EXPECT_GE(held, 25);
  EXPECT_LE(held, 30);
  // A click on the bar past the damage: the others go there, the damaged camera stays at its end.
  SendMouse(bar, QEvent::MouseButtonPress, QPointF(bar->width() * 0.75, 2));
  auto settled = [&] {
    for (int32_t i = 0; i < display->PanelCount(); ++i)
      if (display->Panel(i)->Player()->Settling()) return false;
    return true;
  };
  ASSERT_TRUE(PumpUntil([&] { return settled() && picture(1) == 60; })) << picture(1);
  EXPECT_EQ(labelSeconds(), 6) << label->text().toStdString();
  EXPECT_TRUE(display->Panel(0)->Player()->HeldAtDamage());
  EXPECT_EQ(picture(0), held);
  EXPECT_EQ(states(), all(TZRPlayerGraphState::Paused));
  form->DoPlayPause();
  EXPECT_EQ(states(), all(TZRPlayerGraphState::Playing));
  int32_t furthest = 0, damagedFurthest = held;
  ASSERT_TRUE(PumpUntil([&] {
    furthest = std::max(furthest, picture(1));
    damagedFurthest = std::max(damagedFurthest, picture(0));
    return display->PlayerState() == TPlayerState::psStop;
  })) << "the display never ended; the label reads " << label->text().toStdString();
  EXPECT_GE(furthest, 75);
  EXPECT_EQ(damagedFurthest, held) << "the damaged camera played again";
  EXPECT_EQ(states(), all(TZRPlayerGraphState::Stopped));
  EXPECT_EQ(label->text(), QString("00:00 / 00:08"));
  EXPECT_EQ(Boxes.size(), 1u) << ::testing::PrintToString(Boxes);
}

// Two cameras of an export damaged alike stop together: one box names both recordings and where each stops.
TEST_F(MainForm, CamerasThatStopAtDamageTogetherAreToldInOneBox) {
  UseTheRealCodec();
  const fs::path rec = Dir / "damaged-two";
  ASSERT_TRUE(DamagedExport(rec, {1, 3}));
  auto form = RealForm(TZRViewerSettings{});
  ASSERT_TRUE(form->Created());
  TZRVideoDisplay *display = LoadedExport(*form, rec);
  ASSERT_NE(display, nullptr);
  form->DoPlayPause();
  ASSERT_TRUE(PumpUntil([&] { return !Boxes.empty(); }));
  // Until both are held: a second box would have come by then.
  ASSERT_TRUE(PumpUntil([&] {
    return display->Panel(0)->Player()->HeldAtDamage() && display->Panel(2)->Player()->HeldAtDamage();
  }));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(Boxes, std::vector<std::string>{"The recordings are damaged and cannot be played on:\n" +
                                            (rec / "camera1.avi").string() + "\nIt stops at 0:03 of 0:08.\n" +
                                            (rec / "camera3.avi").string() + "\nIt stops at 0:03 of 0:08."});
  form->DoStop();
}

// The same export played at 11x, the rate given at 00:02 once the damage is known (the camera found nothing
// to play past it before), or as the damaged camera looks for a key frame past the damage: the time label and
// the bar tell only places that cameras show, the damaged camera holds at its stop (it never plays on alone,
// from a place of its own), every camera takes the rate, and the display ends with them all.
TEST_F(MainForm, ARateChangeBesideADamagedCameraTellsOnlyPlacesTheCamerasAreAt) {
  UseTheRealCodec();
  const fs::path rec = Dir / "damaged-rate";
  ASSERT_TRUE(DamagedExport(rec, {1}));
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "a rate change at 00:02, the damage met before"
                       : "a rate change as the camera searches");
    auto form = RealForm(TZRViewerSettings{});
    ASSERT_TRUE(form->Created());
    TZRVideoDisplay *display = LoadedExport(*form, rec);
    ASSERT_NE(display, nullptr);
    auto *label = Child<QLabel>(*form, "TimeLabel");
    auto *bar = Child<QProgressBar>(*form, "ProgressBar");
    auto *rate = Child<QSlider>(*form, "RateControlTrackBar");
    auto picture = [&](int32_t AIndex) {
      return PictureClockTenths(display->Panel(AIndex)->Surface()->LastFrame());
    };
    auto settling = [&] {
      for (int32_t i = 0; i < display->PanelCount(); ++i)
        if (display->Panel(i)->Player()->Settling()) return true;
      return false;
    };
    bool rateGiven = false;
    if (known) {
      form->DoPlayPause();
      ASSERT_TRUE(PumpUntil([&] { return !Boxes.empty(); }));
      // To the end from 00:07, and again from the start.
      SendMouse(bar, QEvent::MouseButtonPress, QPointF(bar->width() * 0.9, 2));
      ASSERT_TRUE(PumpUntil([&] { return display->PlayerState() == TPlayerState::psStop; }));
      form->DoPlayPause();
      ASSERT_TRUE(PumpUntil([&] { return label->text() == "00:02 / 00:08"; })) << label->text().toStdString();
      rate->setValue(11);
      rateGiven = true;
    } else {
      // The rate comes right behind the start of the search, before its first seek has its picture.
      SetDebugOutputSink([&](std::string_view ALine) {
        if (ALine.find("looking for the next key frame") != std::string_view::npos)
          QMetaObject::invokeMethod(
              rate,
              [&] {
                rate->setValue(11);
                rateGiven = true;
              },
              Qt::QueuedConnection);
      });
      form->DoPlayPause();
    }
    int32_t damagedAtRate = -1, damagedLowest = 1000, damagedHighest = -1;
    std::string wrong;
    ASSERT_TRUE(PumpUntil([&] {
      if (display->PlayerState() == TPlayerState::psStop) return true;
      if (!rateGiven || settling() || !wrong.empty()) return false;
      if (damagedAtRate < 0) damagedAtRate = picture(0);
      damagedLowest = std::min(damagedLowest, picture(0));
      damagedHighest = std::max(damagedHighest, picture(0));
      // The place the label tells lies among the pictures shown, give or take the key frames' spacing and the
      // ticks of the label at 11x.
      const QRegularExpressionMatch m = QRegularExpression("^00:(\\d\\d) / 00:08$").match(label->text());
      int32_t lowest = 1000, highest = -1;
      for (int32_t i = 0; i < display->PanelCount(); ++i)
        lowest = std::min(lowest, picture(i)), highest = std::max(highest, picture(i));
      const int32_t told = m.hasMatch() ? m.captured(1).toInt() * 10 : -100;
      if (told < lowest - 10 || told > highest + 30)
        wrong = label->text().toStdString() + " with pictures at " + std::to_string(picture(0)) + " " +
                std::to_string(picture(1)) + " " + std::to_string(picture(2)) + " " +
                std::to_string(picture(3));
      return false;
    })) << "the display never ended; the label reads " << label->text().toStdString();
    SetDebugOutputSink(nullptr);
    EXPECT_EQ(wrong, "");
    ASSERT_TRUE(rateGiven);
    // Held at its stop: no picture before the one it held when the rate came, none past the damage.
    EXPECT_GE(damagedLowest, damagedAtRate);
    EXPECT_LE(damagedHighest, 30);
    for (int32_t i = 0; i < display->PanelCount(); ++i)
      EXPECT_EQ(display->Panel(i)->Player()->GetRate(), 11) << i;
    EXPECT_EQ(label->text(), QString("00:00 / 00:08"));
    EXPECT_LE(Boxes.size(), 1u) << ::testing::PrintToString(Boxes);
    Boxes.clear();
  }
}

namespace {

TZRLayoutsForm *MainFormPicker() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *picker = dynamic_cast<TZRLayoutsForm *>(w)) return picker;
  return nullptr;
}

} // namespace

// A load none of whose cameras opens its recording (each said so in its box) leaves nothing loaded: the footer
// and the video area are as at start, whether the cameras fail while the load runs or later, and whatever
// played before.
TEST_F(MainForm, ALoadWhoseCamerasAllFailLeavesNothingLoaded) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "two.zrv", {"a.avi", "b.avi"}, Dir));
  const struct {
    const char *What;
    std::string File;
    bool Later;
  } cases[] = {{"a recording", (Dir / "one.avi").string(), false},
               {"an export of two", (Dir / "two.zrv").string(), false},
               {"an export of two whose cameras fail after the load", (Dir / "two.zrv").string(), true}};
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  form->show();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    // Playing an export of two before.
    for (auto &p : Pool->Players) p->Fails = false;
    ASSERT_TRUE(form->DoLoadFromFile((Dir / "two.zrv").string()));
    form->DoPlayPause();
    Pool->Players[0]->Duration = 60000;
    form->TimerTimer();
    ASSERT_FALSE(Child<QLabel>(*form, "TimeLabel")->text().isEmpty());

    for (auto &p : Pool->Players) {
      p->Fails = true;
      p->FailsLater = c.Later;
    }
    const bool loaded = form->DoLoadFromFile(c.File);
    if (c.Later) {
      EXPECT_TRUE(loaded);
      form->DoPlayPause(); // as after a load from the command line
      for (int32_t i = 0; i < Pool->PlayerCount(); ++i) Pool->Players[size_t(i)]->FailNow();
      EXPECT_TRUE(PumpUntil([&] { return form->VideoDisplay() == nullptr; }));
    } else {
      EXPECT_FALSE(loaded);
    }
    EXPECT_EQ(form->VideoDisplay(), nullptr);
    EXPECT_EQ(Pool->PlayerCount(), 0);
    for (const char *name : {"PlayButton", "StopButton", "LayoutsButton"}) {
      auto *b = Child<QToolButton>(*form, name);
      EXPECT_FALSE(b->isEnabled()) << name;
      EXPECT_FALSE(b->isChecked()) << name;
    }
    EXPECT_EQ(Child<QToolButton>(*form, "PlayButton")->property("image").toInt(), 0);
    EXPECT_FALSE(Child<QProgressBar>(*form, "ProgressBar")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(*form, "TimeLabel")->text().isEmpty());
    EXPECT_FALSE(Child<QWidget>(*form, "RateControlPanel")->isVisibleTo(form.get()));
    EXPECT_FALSE(Child<QWidget>(*form, "VideoPanel")->isVisibleTo(form.get()));
    QLabel *caption = nullptr;
    for (QLabel *l : Child<QWidget>(*form, "VideoParentPanel")->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
      if (l->text() == "Add Files to View") caption = l;
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->isVisibleTo(form.get()));
  }
}

// The time label and the progress follow the one timeline, which spans the longest camera (here the second), and
// a click on the bar seeks every camera to one moment.
TEST_F(MainForm, TheTimeLabelAndTheBarSpanTheLongestCamera) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "two.zrv", {"a.avi", "b.avi"}, Dir));
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  form->show();
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "two.zrv").string()));
  TFakePlayer &shorter = *Pool->Players[0], &longer = *Pool->Players[1];
  shorter.Duration = 30000;
  shorter.Position = 29999;
  longer.Duration = 60000;
  longer.Position = 45000;
  form->TimerTimer();
  EXPECT_EQ(Child<QLabel>(*form, "TimeLabel")->text(), QString("00:45 / 01:00"));
  auto *bar = Child<QProgressBar>(*form, "ProgressBar");
  EXPECT_EQ(bar->value(), 75);
  bar->resize(1000, bar->height());
  SendMouse(bar, QEvent::MouseButtonPress, QPointF(400, 2));
  EXPECT_EQ(shorter.Position, 24000);
  EXPECT_EQ(longer.Position, 24000);
}

// A length of an hour or more shows hours in both times, and the label grows to fit them, keeping its place
// left of what follows it; below an hour it is back to its own width.
TEST_F(MainForm, TheTimeLabelGrowsToFitHours) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "one.zrv", {"a.avi"}, Dir));
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  form->show();
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "one.zrv").string()));
  TFakePlayer &player = *Pool->Players[0];
  auto *label = Child<QLabel>(*form, "TimeLabel");
  const int right = label->geometry().right(), width = label->width();
  const struct {
    int32_t PositionMs, DurationMs;
    const char *Text;
  } cases[] = {{86399000, 90000000, "23:59:59 / 25:00:00"}, {45000, 60000, "00:45 / 01:00"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    player.Duration = c.DurationMs;
    player.Position = c.PositionMs;
    form->TimerTimer();
    ASSERT_EQ(label->text(), QString(c.Text));
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_EQ(label->geometry().right(), right);
  }
  EXPECT_EQ(label->width(), width);
}

// The time label and the bar tell the place of the picture shown wherever that place changes, not only on the
// timer's ticks (which stop with Stop): once loaded, after Stop, after a click on the bar while stopped and while
// paused, after steps, and at the end, where the camera rewinds. The real players end their seeks and steps once
// the picture has come, and the readouts follow then.
TEST_F(MainForm, TheTimeLabelAndTheBarTellThePlaceOfThePictureShown) {
  UseTheRealCodec();
  const fs::path rec = Dir / "readouts";
  fs::remove_all(rec);
  const tool_run::TRun gen = tool_run::RunTool(
      KRV1GEN, {"--out", rec, "--cameras", "1", "--seconds", "20", "--fps", "10", "--size", "160x120"}, Dir.string());
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  auto form = RealForm(TZRViewerSettings{"", true}); // with the step buttons
  ASSERT_TRUE(form->Created());
  TZRVideoDisplay *display = LoadedExport(*form, rec);
  ASSERT_NE(display, nullptr);
  IZRAviPlayer *player = display->Panel(0)->Player();
  ASSERT_NE(player, nullptr);
  auto *label = Child<QLabel>(*form, "TimeLabel");
  auto *bar = Child<QProgressBar>(*form, "ProgressBar");
  auto shown = [&] {
    const TZRPlayerFrame *frame = display->Panel(0)->Surface()->Frame();
    return frame ? frame->PositionMs : -1;
  };
  // Once the player has settled with a picture from AFromMs to AToMs, the label and the bar tell its place.
  auto tells = [&](const char *AWhen, int64_t AFromMs, int64_t AToMs) {
    SCOPED_TRACE(AWhen);
    ASSERT_TRUE(PumpUntil([&] { return !player->Settling() && shown() >= AFromMs && shown() <= AToMs; }))
        << "the picture is at " << shown() << " ms";
    EXPECT_EQ(label->text().toStdString(), FormatTimeLabel(shown(), player->GetDuration()));
    EXPECT_EQ(bar->value(), ProgressPercent(shown(), player->GetDuration()));
  };
  auto clickBar = [&](double AFraction) {
    bar->resize(1000, bar->height());
    SendMouse(bar, QEvent::MouseButtonPress, QPointF(1000 * AFraction, 2));
  };
  auto play = [&](int64_t AUntilMs) {
    form->DoPlayPause();
    ASSERT_TRUE(PumpUntil([&] { return shown() >= AUntilMs; }));
  };

  tells("loaded", 0, 0);
  play(5000);
  form->DoStop();
  tells("stopped", 0, 0);
  clickBar(0.5);
  tells("a click on the bar while stopped", 10000, 10000);
  Child<QToolButton>(*form, "StepBackwardButton")->click();
  tells("a step backward", 9700, 9800);
  for (int i = 0; i < 3; ++i) Child<QToolButton>(*form, "StepForwardButton")->click();
  tells("steps forward", 10000, 10100);
  play(12500);
  form->DoPlayPause();
  clickBar(0.25);
  tells("a click on the bar while paused", 5000, 5000);
  clickBar(0.95);
  tells("a click near the end", 19000, 19000);
  form->DoPlayPause();
  ASSERT_TRUE(PumpUntil([&] { return display->PlayerState() == TPlayerState::psStop; }));
  tells("at the end", 0, 0);
  EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
}

// A new load starts only once its export is read and its cameras are chosen: an export that cannot be read and a
// cancelled camera selection leave what plays playing, with its time; a load that starts takes the time of what
// played away at once, before its players have loaded.
TEST_F(MainForm, ANewLoadKeepsWhatPlaysUntilItStarts) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "two.zrv", {"a.avi", "b.avi"}, Dir));
  ASSERT_TRUE(MainFormDescriptor(Dir / "five.zrv", {"a.avi", "b.avi", "c.avi", "d.avi", "e.avi"}, Dir));
  MainFormFilesThere(Dir, {"a.avi", "b.avi", "c.avi", "d.avi", "e.avi"});
  std::ofstream(Dir / "broken.zrv") << "not an export";
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  form->show();
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "two.zrv").string()));
  form->DoPlayPause();
  TZRVideoDisplay *playing = form->VideoDisplay();
  Pool->Players[0]->Duration = 60000;
  Pool->Players[0]->Position = 5000;
  form->TimerTimer();
  auto *time = Child<QLabel>(*form, "TimeLabel");
  ASSERT_EQ(time->text(), QString("00:05 / 01:00"));
  // The camera selection, answered as soon as it shows.
  auto answerSelection = [](bool AAccept) {
    QTimer::singleShot(0, [AAccept] {
      auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr) << "no camera selection";
      AAccept ? dialog->accept() : dialog->reject();
    });
  };
  const struct {
    const char *What;
    fs::path File;
    bool Selects; // the selection shows, and is cancelled; otherwise a box says why
  } kept[] = {{"an export that cannot be read", Dir / "broken.zrv", false},
              {"a cancelled camera selection", Dir / "five.zrv", true}};
  for (const auto &c : kept) {
    SCOPED_TRACE(c.What);
    Boxes.clear();
    if (c.Selects) answerSelection(false);
    EXPECT_FALSE(form->DoLoadFromFile(c.File.string()));
    EXPECT_EQ(Boxes.size(), c.Selects ? 0u : 1u);
    EXPECT_EQ(form->VideoDisplay(), playing);
    EXPECT_EQ(Pool->PlayerCount(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Pool->Players[size_t(i)]->State, TZRPlayerGraphState::Playing);
    EXPECT_TRUE(Child<QToolButton>(*form, "PlayButton")->isChecked());
    EXPECT_EQ(time->text(), QString("00:05 / 01:00"));
  }

  for (auto &p : Pool->Players) p->HoldLoads = true;
  answerSelection(true);
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "five.zrv").string()));
  EXPECT_TRUE(time->text().isEmpty()) << "the time of what played stays while the new export loads";
  EXPECT_FALSE(Child<QToolButton>(*form, "PlayButton")->isEnabled());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Pool->Players[size_t(i)]->FinishLoad(true));
  EXPECT_EQ(form->VideoDisplay()->PanelCount(), 4);
  EXPECT_TRUE(Child<QToolButton>(*form, "PlayButton")->isEnabled());
}

// A play asked for while the players load starts them once the display is shown; a stop after it calls it off.
TEST_F(MainForm, APlayAskedForWhileThePlayersLoadWaitsForThemAndAStopCallsItOff) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "two.zrv", {"a.avi", "b.avi"}, Dir));
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "play, then stop" : "play");
    for (auto &p : Pool->Players) p->HoldLoads = true;
    ASSERT_TRUE(form->DoLoadFromFile((Dir / "two.zrv").string()));
    form->DoPlayPause();
    if (stop) form->DoStop();
    ASSERT_TRUE(form->VideoDisplay()->Loading());
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Pool->Players[size_t(i)]->FinishLoad(true));
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(Pool->Players[size_t(i)]->State,
                stop ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Playing);
    EXPECT_EQ(Child<QToolButton>(*form, "PlayButton")->property("image").toInt(), stop ? 0 : 2);
  }
}

// Of two cameras one cannot open its recording: the other plays, the time is its own, and its end stops the
// display (the camera that failed counts as stopped).
TEST_F(MainForm, ACameraThatFailedCountsAsStoppedAndTellsNoTime) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "two.zrv", {"a.avi", "b.avi"}, Dir));
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  Pool->Players[0]->Fails = true;
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "two.zrv").string()));
  EXPECT_TRUE(Child<QToolButton>(*form, "LayoutsButton")->isEnabled());
  form->DoPlayPause();
  TFakePlayer &playing = *Pool->Players[1];
  ASSERT_EQ(playing.State, TZRPlayerGraphState::Playing);
  playing.Position = 5000;
  playing.Duration = 60000;
  form->TimerTimer();
  EXPECT_EQ(Child<QLabel>(*form, "TimeLabel")->text(), QString("00:05 / 01:00"));
  Config.OnVideoStopped(playing);
  EXPECT_EQ(playing.State, TZRPlayerGraphState::Stopped);
  EXPECT_EQ(Child<QToolButton>(*form, "PlayButton")->property("image").toInt(), 0);
}

// The layout picker offers the layouts of what is loaded: a new load, and a load that fails, close it; Escape in
// the main window closes it too.
TEST_F(MainForm, TheLayoutPickerClosesOnANewLoadAndOnEscape) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "two.zrv", {"a.avi", "b.avi"}, Dir));
  ASSERT_TRUE(MainFormDescriptor(Dir / "four.zrv", {"a.avi", "b.avi", "c.avi", "d.avi"}, Dir));
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  form->show();
  auto *layouts = Child<QToolButton>(*form, "LayoutsButton");
  TZRLayoutsForm *picker = MainFormPicker();
  ASSERT_NE(picker, nullptr);

  ASSERT_TRUE(form->DoLoadFromFile((Dir / "two.zrv").string()));
  layouts->click();
  ASSERT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->Buttons().size(), 2u);
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "four.zrv").string()));
  EXPECT_FALSE(picker->isVisible()) << "the picker still offers the layouts of two cameras";
  // Four cameras are all shown: there are none to choose among.
  EXPECT_FALSE(Child<QToolButton>(*form, "ReselectCamerasButton")->isVisible());
  layouts->click();
  ASSERT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->Buttons().size(), 3u);

  SendKey(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(picker->isVisible());

  layouts->click();
  ASSERT_TRUE(picker->isVisible());
  for (auto &p : Pool->Players) p->Fails = true;
  EXPECT_FALSE(form->DoLoadFromFile((Dir / "four.zrv").string()));
  EXPECT_FALSE(picker->isVisible());
}

// An older codec library without the zoom calls: the window says once that it is deprecated and goes on; the
// tray-icon switch is turned off, the captions are the library's, and a wheel turn over a camera shows 100 %.
TEST_F(MainForm, AnOlderCodecIsNamedDeprecatedOnceAndTheViewerGoesOn) {
  WriteDrivers(std::string("VideoCodec.so=") + OLD_CODEC_LIBRARY + "\n");
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  EXPECT_EQ(Boxes,
            (std::vector<std::string>{"The installed Korvane Video Codec is deprecated.\r\nTo use all Viewer "
                                      "features, please install the latest Korvane Video Codec."}));
  EXPECT_TRUE(form->Codec().IsDeprecated());
  void *library = dlopen(OLD_CODEC_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the library is not loaded";
  const auto trayIconSwitch = reinterpret_cast<int (*)()>(dlsym(library, "OldCodecTrayIconSwitch"));
  ASSERT_NE(trayIconSwitch, nullptr);
  EXPECT_EQ(trayIconSwitch(), 0);
  dlclose(library);

  form->show();
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "one.avi").string()));
  form->TimerTimer();
  TZRVideoPanel &panel = *form->VideoDisplay()->Panel(0);
  EXPECT_EQ(panel.CaptionLabel()->text(), QString("Old codec\ncamera 0"));
  SendWheel(panel.Surface(), 120, QPointF(20, 20));
  TZRZoomOverlayForm *overlay = form->VideoDisplay()->ZoomOverlay();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->text(), QString("100%"));
  EXPECT_EQ(Boxes.size(), 1u);
}

// The rate bar asks every camera for its rate; where none reaches it, the bar goes back to the highest rate
// any reached, rounded halves to even, and the label tells the rate of the bar.
TEST_F(MainForm, TheRateBarGoesBackToTheRateReached) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "two.zrv", {"a.avi", "b.avi"}, Dir));
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "two.zrv").string()));
  auto *bar = Child<QSlider>(*form, "RateControlTrackBar");
  QLabel *label = Child<QWidget>(*form, "RateControlPanel")->findChild<QLabel *>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QString("Playback Rate (1x)"));
  const struct {
    double Max0, Max1;
    int Bar;
  } cases[] = {{16, 16, 16}, {2, 4, 4}, {2.5, 1, 2}, {3.5, 2, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Bar);
    bar->setValue(1);
    Pool->Players[0]->MaxRate = c.Max0;
    Pool->Players[1]->MaxRate = c.Max1;
    bar->setValue(16);
    EXPECT_EQ(bar->value(), c.Bar);
    EXPECT_EQ(label->text(), QString("Playback Rate (%1x)").arg(c.Bar));
  }
}

// The step buttons come with recordings that are all ".mp4", exactly so written.
TEST_F(MainForm, StepButtonsComeWithRecordingsThatAreAllMp4) {
  const struct {
    std::vector<std::string> Files; // one: opened alone; more: through an export
    bool Steps;
  } cases[] = {{{"a.mp4", "b.mp4"}, true},
               {{"a.mp4", "b.MP4"}, false},
               {{"a.mp4", "b.avi"}, false},
               {{"one.mp4"}, true},
               {{"one.avi"}, false}};
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Files));
    fs::path file = Dir / c.Files[0];
    if (c.Files.size() > 1) {
      file = Dir / "steps.zrv";
      ASSERT_TRUE(MainFormDescriptor(file, c.Files, Dir));
    }
    ASSERT_TRUE(form->DoLoadFromFile(file.string()));
    for (const char *name : {"StepForwardButton", "StepBackwardButton"}) {
      auto *b = Child<QToolButton>(*form, name);
      EXPECT_EQ(b->isVisibleTo(form.get()), c.Steps) << name;
      EXPECT_TRUE(b->isEnabled()) << name;
    }
  }
}

// "/filters" on the command line brings the filter button once something is loaded, and the button tells each
// camera's filters; beside a file name (two parameters) it opens nothing, nor does it alone.
TEST_F(MainForm, FiltersOnTheCommandLineShowTheFilterButtonOnceLoaded) {
  const std::string file = (Dir / "one.avi").string();
  const struct {
    std::vector<std::string> Params;
    bool Filters, Opens;
  } cases[] = {{{file, "/filters"}, true, false}, {{"/filters"}, true, false}, {{file}, false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Params));
    Boxes.clear();
    auto form = Form({}, ParseViewerCommandLine(c.Params));
    ASSERT_TRUE(form->Created());
    auto *button = Child<QToolButton>(*form, "ShowFiltersButton");
    form->show();
    if (c.Opens) {
      EXPECT_TRUE(PumpUntil([&] { return Pool->PlayerCount() > 0; }));
    } else {
      // A file to open would be opened at the first turn of the event loop.
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      EXPECT_EQ(Pool->PlayerCount(), 0);
      EXPECT_EQ(form->VideoDisplay(), nullptr);
      EXPECT_FALSE(button->isVisibleTo(form.get()));
      ASSERT_TRUE(form->DoLoadFromFile(file));
    }
    ASSERT_EQ(button->isVisibleTo(form.get()), c.Filters);
    if (!c.Filters) continue;
    button->click();
    EXPECT_EQ(Boxes, (std::vector<std::string>{"Panel[0]\r\n--------\r\n[0]: fake\r\n\r\n"}));
  }
}

namespace {

// Answers the camera selection once it shows: AAnswer sees the dialog and says whether to select.
void MainFormAnswerSelection(const std::function<bool(TZRSelectCamerasDialog &)> &AAnswer) {
  QTimer::singleShot(0, [AAnswer] {
    auto *dialog = dynamic_cast<TZRSelectCamerasDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no camera selection";
    (AAnswer(*dialog) ? dialog->SelectButton() : dialog->CancelButton())->click();
  });
}

} // namespace

// An export of more than four cameras offers "Select Cameras": the selection shows again with the cameras
// shown ticked; a new choice loads and plays, a cancelled one lets what plays play on.
TEST_F(MainForm, SelectCamerasChoosesAgainAmongTheExportsCameras) {
  std::vector<std::string> names;
  for (int i = 1; i <= 6; ++i) names.push_back("Cam" + std::to_string(i) + "_0001.avi");
  ASSERT_TRUE(MainFormDescriptor(Dir / "six.zrv", names, Dir));
  MainFormFilesThere(Dir, names);
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  form->show();
  MainFormAnswerSelection([](TZRSelectCamerasDialog &) { return true; });
  ASSERT_TRUE(form->DoLoadFromFile((Dir / "six.zrv").string()));
  form->DoPlayPause();
  auto *reselect = Child<QToolButton>(*form, "ReselectCamerasButton");
  ASSERT_TRUE(reselect->isVisibleTo(form.get()));
  auto shown = [&] {
    std::vector<std::string> r;
    for (int32_t i = 0; i < form->VideoDisplay()->PanelCount(); ++i)
      r.push_back(fs::path(form->VideoDisplay()->Panel(i)->URL()).filename().string());
    return r;
  };
  auto playing = [&] {
    for (int32_t i = 0; i < Pool->PlayerCount(); ++i)
      if (Pool->Players[size_t(i)]->State != TZRPlayerGraphState::Playing) return false;
    const int image = Child<QToolButton>(*form, "PlayButton")->property("image").toInt();
    return Pool->PlayerCount() == 4 && image == 2; // "PlayPause": playing
  };
  ASSERT_EQ(shown(), (std::vector<std::string>(names.begin(), names.begin() + 4)));

  std::vector<std::string> ticked;
  auto tickedIn = [&](QTreeWidget *ATree) {
    ticked.clear();
    for (int i = 0; i < ATree->topLevelItemCount(); ++i)
      if (QTreeWidgetItem *item = ATree->topLevelItem(i); item->checkState(0) == Qt::Checked)
        ticked.push_back(item->text(0).toStdString());
  };
  MainFormAnswerSelection([&](TZRSelectCamerasDialog &ADialog) {
    QTreeWidget *tree = ADialog.CamerasVST();
    tickedIn(tree);
    tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    tree->topLevelItem(4)->setCheckState(0, Qt::Checked);
    return true;
  });
  reselect->click();
  EXPECT_EQ(ticked, (std::vector<std::string>{"Cam1", "Cam2", "Cam3", "Cam4"}));
  EXPECT_EQ(shown(), (std::vector<std::string>(names.begin() + 1, names.begin() + 5)));
  EXPECT_TRUE(playing());

  TZRVideoDisplay *before = form->VideoDisplay();
  MainFormAnswerSelection([&](TZRSelectCamerasDialog &ADialog) {
    tickedIn(ADialog.CamerasVST());
    return false;
  });
  reselect->click();
  EXPECT_EQ(ticked, (std::vector<std::string>{"Cam2", "Cam3", "Cam4", "Cam5"}));
  EXPECT_EQ(form->VideoDisplay(), before);
  EXPECT_EQ(shown(), (std::vector<std::string>(names.begin() + 1, names.begin() + 5)));
  EXPECT_TRUE(playing());
}

namespace {

// The open dialog while it shows (nil when none does).
QFileDialog *MainFormOpenDialog() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

} // namespace

// Load asks for the file: the dialog offers recordings, exports, and both (chosen at first); a name typed
// without an extension is an export's, which is loaded and played. Cancel loads nothing.
TEST_F(MainForm, LoadAsksForARecordingOrAnExport) {
  ASSERT_TRUE(MainFormDescriptor(Dir / "export.zrv", {"a.avi", "b.avi"}, Dir));
  auto form = Form({}, {});
  ASSERT_TRUE(form->Created());
  form->show();
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    QStringList filters, files;
    QString chosen;
    QTimer::singleShot(0, [&] {
      QFileDialog *dialog = MainFormOpenDialog();
      ASSERT_NE(dialog, nullptr) << "no open dialog";
      filters = dialog->nameFilters();
      chosen = dialog->selectedNameFilter();
      dialog->selectFile(QString::fromStdString((Dir / "export").string()));
      files = dialog->selectedFiles();
      // Only a name that is there is accepted; any other would keep the dialog open with a box of its own.
      if (accept && files.size() == 1 && QFileInfo::exists(files[0]))
        static_cast<QDialog *>(dialog)->accept(); // the file dialog checks the name first
      else
        dialog->reject();
    });
    Child<QToolButton>(*form, "LoadButton")->click();
    EXPECT_EQ(filters,
              (QStringList{"Korvane Video File (*.avi *.mp4)", "Korvane Multiple Export descriptor (*.zrv)",
                           "All Supported File (*.avi *.mp4 *.zrv)"}));
    EXPECT_EQ(chosen, QString("All Supported File (*.avi *.mp4 *.zrv)"));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(QFileInfo(files[0]).canonicalFilePath(),
              QFileInfo(QString::fromStdString((Dir / "export.zrv").string())).canonicalFilePath());
    if (!accept) {
      EXPECT_EQ(form->VideoDisplay(), nullptr);
      continue;
    }
    ASSERT_NE(form->VideoDisplay(), nullptr);
    EXPECT_EQ(form->VideoDisplay()->PanelCount(), 2);
    EXPECT_EQ(Pool->Players[0]->State, TZRPlayerGraphState::Playing);
  }
}

// A play after frame steps seeks every camera to the picture it shows first and starts them together, at one
// moment on one base time, once all of them have their pictures. With the pictures held back (a decoder that
// takes its time) the GUI runs on, and no camera plays while another one's picture is still to come. A pause or a
// stop given while the play waits takes its place: the cameras stay paused, or rewind.
TEST_F(MainForm, PlayAfterStepsStartsTheCamerasTogetherOnceAllHaveTheirPictures) {
  UseTheRealCodec();
  const fs::path rec = Dir / "together";
  fs::remove_all(rec);
  const tool_run::TRun gen = tool_run::RunTool(
      KRV1GEN, {"--out", rec, "--cameras", "2", "--seconds", "10", "--fps", "10", "--size", "160x120"}, Dir.string());
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  auto form = RealForm(TZRViewerSettings{"", true});
  ASSERT_TRUE(form->Created());
  TZRVideoDisplay *loaded = LoadedExport(*form, rec);
  ASSERT_NE(loaded, nullptr);
  TZRVideoDisplay &display = *loaded;
  ASSERT_EQ(display.PanelCount(), 2);
  TZRAviPlayer *players[2];
  for (int32_t i = 0; i < 2; ++i) {
    players[i] = dynamic_cast<TZRAviPlayer *>(display.Panel(i)->Player());
    ASSERT_NE(players[i], nullptr);
  }
  auto shown = [&](int32_t APanel) {
    const TZRPlayerFrame *frame = display.Panel(APanel)->Surface()->Frame();
    return frame ? frame->PositionMs : -1;
  };
  auto settled = [&] { return !players[0]->Settling() && !players[1]->Settling(); };
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  auto *step = Child<QToolButton>(*form, "StepForwardButton");

  const struct {
    const char *What; // given while the play waits
    std::function<void()> Meanwhile;
    TZRPlayerGraphState State;
  } cases[] = {
      {"nothing", nullptr, TZRPlayerGraphState::Playing},
      {"a pause", [&] { form->DoPlayPause(); }, TZRPlayerGraphState::Paused},
      {"a stop", [&] { form->DoStop(); }, TZRPlayerGraphState::Stopped},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    if (display.PlayerState() == TPlayerState::psPlay) form->DoPlayPause();
    step->click();
    ASSERT_TRUE(PumpUntil(settled));
    const int64_t stepped[2] = {shown(0), shown(1)};
    TPictureGate gate0(*players[0]), gate1(*players[1]);
    form->DoPlayPause();
    EXPECT_TRUE(display.StartPending());
    const int before = ticks;
    ASSERT_TRUE(PumpUntil([&] { return ticks > before + 2 && gate0.Holding() && gate1.Holding(); }))
        << "the cameras do not seek to their pictures, or the GUI does not run";
    gate0.Open();
    ASSERT_TRUE(PumpUntil([&] { return !players[0]->Settling(); }));
    EXPECT_NE(players[0]->GetState(), TZRPlayerGraphState::Playing) << "it played before the other had its picture";
    EXPECT_TRUE(display.StartPending());
    if (c.Meanwhile) c.Meanwhile();
    gate1.Open();
    ASSERT_TRUE(PumpUntil(settled));
    for (TZRAviPlayer *p : players) EXPECT_EQ(p->GetState(), c.State);
    EXPECT_FALSE(display.StartPending());
    if (c.State != TZRPlayerGraphState::Playing) continue;
    EXPECT_EQ(players[0]->PipelineBaseTime(), players[1]->PipelineBaseTime());
    // On from the pictures stepped to.
    ASSERT_TRUE(PumpUntil([&] { return shown(0) > stepped[0] && shown(1) > stepped[1]; }));
    for (int32_t i = 0; i < 2; ++i) EXPECT_LE(shown(i), stepped[i] + 1500) << "camera " << i << " jumped";
  }
  EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
  form->DoStop();
}

} // namespace main_form_test

namespace main_form_test {

// The viewer binds every control export a library has, and only those: the built codec has all thirteen, the
// older library the caption, the picture width and the tray-icon switch. A wrapper whose export was not bound
// answers its default, so a lost binding shows as a zoom that never steps (width 0) or a menu that stays empty.
TEST(CodecExports, EveryExportALibraryHasIsBoundAndNoOther) {
  const struct {
    const char *Library;
    std::set<std::string> Has;
    int32_t Width; // what the library tells of instance 0's picture width; -1: not asked
  } cases[] = {
      {CODEC_LIBRARY,
       {"GetCaption", "SetZoomRect", "EnableZoomMode", "ShowInstancePopup", "SetDecompressScale",
        "GetCurrentImageWidth", "GetCurrentImageHeight", "SaveInstancesMotionInfo", "LoadInstancesMotionInfo",
        "SetCreateTrayIconOnLoad", "SetDecompressKeyFrameOnly", "SetInstancePopupMgrEvent", "AddInstancePopupItem"},
       -1},
      {OLD_CODEC_LIBRARY, {"GetCaption", "GetCurrentImageWidth", "SetCreateTrayIconOnLoad"}, 640},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Library);
    void *library = dlopen(c.Library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const TZRCodecExports e = BindCodecExports(library);
    const std::pair<const char *, bool> bound[] = {
        {"GetCaption", e.GetCaption != nullptr},
        {"SetZoomRect", e.SetZoomRect != nullptr},
        {"EnableZoomMode", e.EnableZoomMode != nullptr},
        {"ShowInstancePopup", e.ShowInstancePopup != nullptr},
        {"SetDecompressScale", e.SetDecompressScale != nullptr},
        {"GetCurrentImageWidth", e.GetCurrentImageWidth != nullptr},
        {"GetCurrentImageHeight", e.GetCurrentImageHeight != nullptr},
        {"SaveInstancesMotionInfo", e.SaveInstancesMotionInfo != nullptr},
        {"LoadInstancesMotionInfo", e.LoadInstancesMotionInfo != nullptr},
        {"SetCreateTrayIconOnLoad", e.SetCreateTrayIconOnLoad != nullptr},
        {"SetDecompressKeyFrameOnly", e.SetDecompressKeyFrameOnly != nullptr},
        {"SetInstancePopupMgrEvent", e.SetInstancePopupMgrEvent != nullptr},
        {"AddInstancePopupItem", e.AddInstancePopupItem != nullptr},
    };
    for (const auto &[name, isBound] : bound) EXPECT_EQ(isBound, c.Has.count(name) == 1) << name;
    if (c.Width >= 0) {
      EXPECT_EQ(TZRCodecLink(e).DoGetCurrentImageWidth(0), c.Width);
    }
    dlclose(library);
  }
  EXPECT_EQ(BindCodecExports(nullptr).GetCaption, nullptr);
}

} // namespace main_form_test
