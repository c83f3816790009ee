// Message dialogs. There is no desktop to show them on here, so each dialog goes to one process-wide sink:
// by default a line "[Dialog] " + the text on the debugger output, answered with its default button; a host
// with a user interface, or a test, installs its own sink.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = uint32_t; // bit 1 << TMsgDlgBtn
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn AButton) { return TMsgDlgButtons(1) << AButton; }

using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

using TMessageDlgSink = std::function<TModalResult(const std::string &AMsg, TMsgDlgType AType,
                                                   TMsgDlgButtons AButtons)>;
// Replaces the sink (an empty function restores the default) and returns the previous one.
TMessageDlgSink SetMessageDlgSink(TMessageDlgSink ASink);

// Shows the dialog modally on the calling thread and answers the button that closed it.
TModalResult MessageDlg(const std::string &AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons, int32_t AHelpCtx = 0);
