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

TEST_F(CustomRenderLayersForm, FillsChecksAndWritesBack) {
  TZRCustomRenderLayersForm form;
  // A name that is no UTF-8 comes back as it went in.
  const TZRNameStates states = {{"Scene", 1}, {"Plates", 0}, {std::string("Z\xE9ne", 4), 1}};
  form.SetLayers(states);
  ASSERT_EQ(form.LayersCheckListBox()->count(), 3);
  EXPECT_EQ(form.LayersCheckListBox()->item(1)->checkState(), Qt::Unchecked);
  TZRNameStates back = {{"old", 1}};
  form.GetLayers(back);
  EXPECT_EQ(back, states);
  form.SelectAllButton()->click();
  form.GetLayers(back);
  EXPECT_EQ(back, (TZRNameStates{{"Scene", 1}, {"Plates", 1}, {std::string("Z\xE9ne", 4), 1}}));
  form.DeselectAllButton()->click();
  form.GetLayers(back);
  EXPECT_EQ(back, (TZRNameStates{{"Scene", 0}, {"Plates", 0}, {std::string("Z\xE9ne", 4), 0}}));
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
