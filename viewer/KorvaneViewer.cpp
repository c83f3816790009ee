// The viewer's entry: the application object first (the codec shows its menus on it, and it takes the user's
// locale, which the runtime's start reads), the units' start on the GUI thread, the Fusion style, the settings,
// then the main window; at the end the units' finish in reverse.
#include <QApplication>
#include <QStyleFactory>

#include "analytics/ZRAnalyticsUnits.h"
#include "codec/ZRCodecCommon.h"
#include "display/ZRDisplayRegistration.h"
#include "platform/ui/GuardedApplication.h"
#include "platform/vcl/Dialogs.h"
#include "runtime/ZRRuntimeUnits.h"
#include "video/ZRVideoUnits.h"
#include "viewer/MainFrm.h"
#include "viewer/ZRMediaPlayer.h"
#include "viewer/ZRModalGuard.h"
#include "viewer/ZRPredefinedLayouts.h"
#include "viewer/ZRViewerSettings.h"

int main(int argc, char **argv) {
  LimitAllocatorArenas();
  TZRGuardedApplication app(argc, argv);
  // The viewer's own copies of the units start as a program's do, in the codec library's order, on this thread,
  // which the runtime names "Main": the runtime (its thread pool and delayed-procedure thread included), the
  // video, display and analytics units, then the viewer's predefined layouts and the KRV1 code with the
  // AVI-file services.
  InitializeRuntimeUnits();
  RegisterVideoUnits();
  RegisterDisplayUnits();
  RegisterAnalyticsUnits();
  CreatePredefinedLayouts();
  InitCodecFourCC();
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setApplicationName("Korvane Viewer");
  // Message boxes of the viewer and its players show on the GUI thread, each under the guard of nested loops; from
  // any other thread they go to the debug output with their default answer.
  SetMessageDlgSink(&ViewerMessageBox);

  // Qt has taken its own options out of argv.
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  const TZRViewerSettings settings = ReadViewerIni(ViewerIniPath());
  int result = 0;
  {
    TMainForm form(settings, ParseViewerCommandLine(params), [](TZRPlayerPoolConfig AConfig) -> std::unique_ptr<IZRPlayerPool> {
      return std::make_unique<TZRMediaPlayerMgr>(std::move(AConfig));
    });
    if (!form.Created()) {
      result = 1;
    } else {
      form.show();
      result = QApplication::exec();
    }
  }
  SetMessageDlgSink(nullptr);
  DoneCodecFourCC();
  FreePredefinedLayouts();
  UnregisterAnalyticsUnits();
  UnregisterDisplayUnits();
  UnregisterVideoUnits();
  FinalizeRuntimeUnits();
  return result;
}
