// Message dialogs without a sink: each is answered with its default button.
#include <gtest/gtest.h>

#include "platform/vcl/Dialogs.h"

namespace {

// With no sink installed the answer depends on the button set alone: Yes, No and Cancel give
// mrYes, while No and Cancel give mrCancel.
TEST(MessageDialogs, WithoutASinkTheDefaultButtonAnswers) {
  // The call hands back the previous sink, so one left by an earlier test stops this one here.
  ASSERT_FALSE(SetMessageDlgSink(nullptr)) << "a sink was left installed";
  const struct {
    TMsgDlgButtons Buttons;
    TModalResult Answer;
  } cases[] = {
      {MsgDlgButton(mbOK), mrOk},
      {MsgDlgButton(mbOK) | MsgDlgButton(mbCancel), mrOk},
      {MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel), mrYes},
      {MsgDlgButton(mbNo) | MsgDlgButton(mbCancel), mrCancel},
      {MsgDlgButton(mbCancel), mrCancel},
  };
  for (const auto &c : cases) EXPECT_EQ(MessageDlg("Question", mtConfirmation, c.Buttons), c.Answer) << c.Buttons;
}

} // namespace
