// The picker of custom render layers: the check list filled from and written back to the name states (names
// kept byte for byte), "Select All" and "Deselect All", and the dialog reached from the "Layers" item of a
// custom render detector through the hook the codec installs.
#include <gtest/gtest.h>

#include <QTimer>

#include "analytics/ZRDisplayMenu.h"
#include "codec/ui/ZRCodecUIPickers.h"
#include "codec/ui/ZRCustomRenderLayersFrm.h"
#include "tests/ui/QtTestApp.h"

namespace {

class CustomRenderLayersForm : public testing::Test {
protected:
  static void SetUpTestSuite() { QtTestApp(); }
  void SetUp() override { RegisterCodecUIPickers(); }
  void TearDown() override { UnregisterCodecUIPickers(); }
};

// AAct on the picker once it is shown.
void WhenShown(std::function<void(TZRCustomRenderLayersForm &)> AAct) {
  QTimer::singleShot(0, [AAct] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *form = dynamic_cast<TZRCustomRenderLayersForm *>(w); form && form->isVisible()) {
        AAct(*form);
        return;
      }
    ADD_FAILURE() << "no picker shown";
  });
}

} // namespace

// Names are 8-bit text of the ANSI code page (Windows-1252 here): shown as its characters, and written back
// as the bytes they came as, also a byte the code page has no character for (0x81).
TEST_F(CustomRenderLayersForm, FillsChecksAndWritesBack) {
  TZRCustomRenderLayersForm form;
  const std::string zone("Z\xE9ne"), euro("\x80 \x81");
  const TZRNameStates states = {{"Scene", 1}, {"Plates", 0}, {zone, 1}, {euro, 0}};
  form.SetLayers(states);
  ASSERT_EQ(form.LayersCheckListBox()->count(), 4);
  const QString shown[] = {"Scene", "Plates", QString::fromUtf8("Z\u00e9ne"), QString::fromUtf8("\u20ac ?")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(form.LayersCheckListBox()->item(i)->text(), shown[i]);
    EXPECT_EQ(form.LayersCheckListBox()->item(i)->checkState(),
              states[size_t(i)].second ? Qt::Checked : Qt::Unchecked);
  }
  TZRNameStates back = {{"old", 1}};
  form.GetLayers(back);
  EXPECT_EQ(back, states);
  form.SelectAllButton()->click();
  form.GetLayers(back);
  EXPECT_EQ(back, (TZRNameStates{{"Scene", 1}, {"Plates", 1}, {zone, 1}, {euro, 1}}));
  form.DeselectAllButton()->click();
  form.GetLayers(back);
  EXPECT_EQ(back, (TZRNameStates{{"Scene", 0}, {"Plates", 0}, {zone, 0}, {euro, 0}}));
}

TEST_F(CustomRenderLayersForm, TheFootersButtonsSitAtTheLeftAndOkAtTheRight) {
  TZRCustomRenderLayersForm form;
  form.SetLayers({{"Scene", 1}, {"Plates", 0}});
  form.show();
  QApplication::sendPostedEvents();
  // A client area of 284 x 318 in Tahoma 8 with lines 13 pixels high; "Ok" at 202.
  EXPECT_EQ(form.size(), QSize(284, 318));
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_EQ(form.LayersCheckListBox()->font().pointSize(), 8);
  EXPECT_EQ(form.LayersCheckListBox()->visualItemRect(form.LayersCheckListBox()->item(1)).height(), 13);
  EXPECT_EQ(form.OkButton()->pos(), QPoint(202, 7));
  for (int width : {form.width(), form.width() + 100}) {
    form.resize(width, form.height());
    QApplication::sendPostedEvents();
    EXPECT_EQ(form.SelectAllButton()->pos(), QPoint(8, 7));
    EXPECT_EQ(form.DeselectAllButton()->pos(), QPoint(86, 7));
    EXPECT_EQ(form.OkButton()->pos(), QPoint(width - 8 - 74, 7));
  }
}

TEST_F(CustomRenderLayersForm, OkWritesTheChoiceAndClosingWithoutItKeepsTheStates) {
  TZRNameStates states = {{"Scene", 0}, {"Plates", 1}};
  WhenShown([](TZRCustomRenderLayersForm &AForm) {
    EXPECT_EQ(AForm.windowTitle(), "Layers");
    AForm.LayersCheckListBox()->item(0)->setCheckState(Qt::Checked);
    AForm.OkButton()->click();
  });
  EXPECT_TRUE(ShowCustomRenderLayersForm("Layers", states));
  EXPECT_EQ(states, (TZRNameStates{{"Scene", 1}, {"Plates", 1}}));

  WhenShown([](TZRCustomRenderLayersForm &AForm) {
    AForm.DeselectAllButton()->click();
    AForm.reject();
  });
  EXPECT_FALSE(ShowCustomRenderLayersForm("Layers", states));
  EXPECT_EQ(states, (TZRNameStates{{"Scene", 1}, {"Plates", 1}}));
}

TEST_F(CustomRenderLayersForm, TheDetectorsLayersItemOpensIt) {
  TZRCustomRenderDisplayDetector detector(TGUID{}, nullptr, -1, nullptr);
  TZRCustomRenderDisplayDetectorSettings settings;
  settings.FLayerStates = {{"Scene", 0}};
  settings.FOSDStates = {{"Info", 1}};
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  detector.OnCollectOSDItems(nullptr, *items, &settings);
  ASSERT_EQ(items->GetCount(), 3);
  WhenShown([](TZRCustomRenderLayersForm &AForm) {
    EXPECT_EQ(AForm.windowTitle(), "Layers");
    AForm.SelectAllButton()->click();
    AForm.OkButton()->click();
  });
  TZRCustomRenderDisplayDetector::ItemClick(items->GetItem(1).As<IZRDisplayDropDownMenu>());
  EXPECT_EQ(settings.FLayerStates, (TZRNameStates{{"Scene", 1}}));
  EXPECT_EQ(settings.FOSDStates, (TZRNameStates{{"Info", 1}}));
}
