// The plate colours that plate recognition reports by identifier, and their display texts (kept together so
// that they can be translated).
#pragma once
#include <cstdint>
#include <string>

#include "runtime/ZRSysUtilsEnv.h"

// Stored in metadata by identifier.
enum TZRLPRColor : uint8_t { lprUnknown, lprBlack, lprWhite, lprRed, lprGreen, lprBlue, lprYellow };
ZR_ENUM_TYPE_INFO(TZRLPRColor, lprUnknown, lprBlack, lprWhite, lprRed, lprGreen, lprBlue, lprYellow);

inline constexpr const char *SLPRNoColor = "No color";

// The display text of a colour ordinal: "No color", "Black", "White", "Red", "Green", "Blue", "Yellow"; "No
// color" for any other ordinal, so a value read from outside never indexes past the table.
std::string LPRColorToText(int32_t AColor);
