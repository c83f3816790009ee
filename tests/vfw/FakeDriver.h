// The contract between the test driver libraries and the suite: each driver reports every message it gets
// (and every breach of the driver protocol it notices) to hooks that the test program exports.
#pragma once
#include "platform/vfw/Vfw.h"

struct TFakeDriverCall {
  const char *Tag; // which test library answered
  DWORD_PTR DriverId;
  HDRVR Handle;
  UINT Msg;
  LPARAM LParam1;
  LPARAM LParam2;
};

// Called for every message before the driver answers; a nonzero return replaces the driver's own answer
// with *AResult.
using TFakeDriverHook = int (*)(const TFakeDriverCall *ACall, LRESULT *AResult);
inline constexpr const char *FakeDriverHookName = "FakeDriverHook";
// Called when a message arrives that the protocol forbids in the driver's state.
using TFakeDriverViolation = void (*)(const char *ATag, const char *AWhat, UINT AMsg);
inline constexpr const char *FakeDriverViolationName = "FakeDriverViolation";

// The first driver ID a DRV_OPEN with an lParam2 answers; an open without one answers 1.
inline constexpr DWORD_PTR FakeDriverFirstId = 0x8001;
