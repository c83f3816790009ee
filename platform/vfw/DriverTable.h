// The process's driver table, behind the exported driver and compressor calls.
#pragma once
#include <string>
#include <string_view>

#include "platform/vfw/Vfw.h"

namespace vfw {

// Opens the driver library named by a drivers-file value or a caller's name (no alias look-up here).
// ADriversFile is the drivers file in use, whose folder is searched first for a relative name.
HDRVR OpenDriverFile(std::string_view AFileName, const std::string &ADriversFile, LPARAM lParam2);

// False when AHandle names no open driver (or one being closed); otherwise the driver's answer in AResult.
bool TrySendDriverMessage(HDRVR AHandle, UINT AMsg, LPARAM lParam1, LPARAM lParam2, LRESULT &AResult);

// False when AHandle names no open driver.
bool TryCloseDriver(HDRVR AHandle, LPARAM lParam1, LPARAM lParam2);

// Writes one line to the debugger output; never raises (a line that cannot be composed is lost), so the
// guards of the exported calls may log with it.
void DebugLine(std::string_view AText) noexcept;

} // namespace vfw
