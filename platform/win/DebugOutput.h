// The debugger-output channel. Lines go to one sink: standard error when the environment variable
// KORVANE_DEBUG is set, nowhere otherwise; tests install their own sink to capture them.
#pragma once
#include <functional>
#include <string_view>

#include "platform/win/WinTypes.h"

// None of these raises, not even out of memory: the writer may be a handler that must not fail.
void OutputDebugStringW(const char16_t *AText) noexcept;
void OutputDebugStringA(const char *AText) noexcept;
// UTF-8 form used by the code base.
void OutputDebugText(std::string_view AText) noexcept;

using TDebugOutputSink = std::function<void(std::string_view)>;
// Replaces the sink (an empty function restores the default) and returns the previous one.
TDebugOutputSink SetDebugOutputSink(TDebugOutputSink ASink);

// True when a tracer (a debugger) is attached to the process.
BOOL IsDebuggerPresent();
