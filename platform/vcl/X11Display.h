// The monitors of the real display: the X server named by $DISPLAY, asked through libX11 (and libXrandr
// for the list of monitors), which are loaded with dlopen at the first question that finds them and kept,
// so that nothing links against X and a machine without X or without a display runs the same code.
//
// With RandR 1.5 the answer is the server's active monitors, each with its place on the desktop and its
// primary mark; an older server or one without the extension gives its default screen as one primary
// monitor. Each question opens its own connection and closes it again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TX11Monitor {
  std::string Name; // the monitor's RandR name (e.g. "HDMI-1"), or the display's name for a whole screen
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Primary = false;
};

// Empty when $DISPLAY is unset or empty, libX11 cannot be loaded, or the display does not answer. A library
// that could not be loaded is tried again at the next question. Out of memory it raises std::bad_alloc and
// keeps nothing open.
std::vector<TX11Monitor> ReadX11Monitors();

// Test hook: the names the libraries are loaded by (null: the usual ones), for the questions from now on.
// Other names make it forget the calls found so far; the usual names keep them.
void SetX11LibraryNamesForTesting(const char *AXlibName, const char *AXrandrName);
