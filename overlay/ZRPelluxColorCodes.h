// The colour-code table of the analytics engines' metadata: small numeric codes (0..38) that stand for ARGB
// colours with display names. The OSD layer commands read one code byte per colour and convert it here; the
// analytics figure turns the codes of its "ObjectColors" list into the names it shows.
//
// InitColorCodes fills the table; the analytics start list calls it, and every lookup makes sure it has run, so
// no reader meets an empty table. It fills the table once and never changes it afterwards, so the table can be
// read from any thread.
// Codes 22 to 38 repeat codes 2 to 18 half transparent (alpha 0x80 instead of 0xFF); codes 0, 1 and 19 to 21
// are empty entries (colour 0, no name, code 0).
#pragma once
#include <array>
#include <cstdint>
#include <string>

struct TZRPelluxColorCode {
  uint32_t Color = 0;    // ARGB
  std::string ColorName; // display name; empty in the empty entries
  int32_t ColorCode = 0; // the entry's index, 0 in the empty entries
};

constexpr int32_t PelluxColorCodeCount = 39;
using TZRPelluxColorCodes = std::array<TZRPelluxColorCode, PelluxColorCodeCount>;

// Fills the table: the named colours at their codes, the empty entries cleared. Runs once; later calls find the
// table filled and leave it so. A fill that raises (its names need memory) leaves the table unfilled, and the
// next lookup fills it again.
void InitColorCodes();
// The fill InitColorCodes runs, into ATable: the whole table, or ATable as it was when the fill raises.
void FillColorCodeTable(TZRPelluxColorCodes &ATable);
// The whole table; the index is the code.
const TZRPelluxColorCodes &PelluxColorCodes();
// The colour of entry ACode; 0 for a code below 0 or above 38.
uint32_t ColorCodeToARGB(int32_t ACode);
// A copy of entry ACode; a copy of the empty entry 0 for a code below 0 or above 38.
TZRPelluxColorCode GetColorCode(int32_t ACode);
