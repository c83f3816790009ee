// The colour-code table of the analytics metadata.
#include "overlay/ZRPelluxColorCodes.h"

#include <mutex>

namespace {

// Expands seventeen opaque rows into a 39-entry table, two entries to a row, and answers lookups
// by code. Valid lookups go through PelluxColorCodes, which runs the one-time fill before handing
// out the shared GColorCodes, so code here must not read that table directly.
struct TColorRow {
  int32_t Code;
  const char *Name;
  uint32_t Color;
};

// The opaque colours; codes 22..38 are derived from these as their half-transparent forms.
constexpr TColorRow OpaqueColors[] = {
    {2, "Black", 0xFF000000},       {3, "White", 0xFFFFFFFF},         {4, "Dark Gray", 0xFF808080},
    {5, "Gray", 0xFFA0A0A4},        {6, "Light Gray", 0xFFC0C0C0},    {7, "Red", 0xFFFF0000},
    {8, "Green", 0xFF00FF00},       {9, "Blue", 0xFF0000FF},          {10, "Cyan", 0xFF00FFFF},
    {11, "Magenta", 0xFFFF00FF},    {12, "Yellow", 0xFFFFFF00},       {13, "Dark Red", 0xFF800000},
    {14, "Dark Green", 0xFF008000}, {15, "Dark Blue", 0xFF000080},    {16, "Dark Cyan", 0xFF008080},
    {17, "Dark Magenta", 0xFF800080}, {18, "Dark Yellow", 0xFF808000},
};
constexpr int32_t TransparentOffset = 20; // code 2 + 20 = 22, the transparent black
constexpr uint32_t HalfAlpha = 0x80000000;

TZRPelluxColorCodes GColorCodes;
std::once_flag GColorCodesFilled;

void FillColorCodes() { FillColorCodeTable(GColorCodes); }

bool ValidCode(int32_t ACode) { return ACode >= 0 && ACode < PelluxColorCodeCount; }

} // namespace

void FillColorCodeTable(TZRPelluxColorCodes &ATable) {
  // Built aside and moved in whole (moving the entries cannot fail).
  TZRPelluxColorCodes table{};
  // Row 7, for example, fills entry 7 with 0xFFFF0000 and entry 27 with 0x80FF0000, "Transparent
  // Red". The highest row, 18, reaches 38, the last index.
  for (const TColorRow &row : OpaqueColors) {
    table[size_t(row.Code)] = TZRPelluxColorCode{row.Color, row.Name, row.Code};
    const int32_t code = row.Code + TransparentOffset;
    table[size_t(code)] =
        TZRPelluxColorCode{(row.Color & 0x00FFFFFFu) | HalfAlpha, std::string("Transparent ") + row.Name, code};
  }
  ATable = std::move(table);
}

// Callers that arrive during the first fill wait for it to end, so none sees a half-filled table.
void InitColorCodes() { std::call_once(GColorCodesFilled, FillColorCodes); }

const TZRPelluxColorCodes &PelluxColorCodes() {
  InitColorCodes();
  return GColorCodes;
}

uint32_t ColorCodeToARGB(int32_t ACode) { return ValidCode(ACode) ? PelluxColorCodes()[size_t(ACode)].Color : 0; }

// The range check precedes the cast, since a negative code would become a huge index.
TZRPelluxColorCode GetColorCode(int32_t ACode) { return PelluxColorCodes()[ValidCode(ACode) ? size_t(ACode) : 0]; }
