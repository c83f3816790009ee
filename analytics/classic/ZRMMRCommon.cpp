/*
 * Looks up display texts for recognised vehicle colours and categories in two constant tables, and
 * reads recognition results with their confidences from a data node. The readers return raw codes
 * and values; a caller passes a category to FindVehicleCategory or a colour to FindVehicleColor to
 * get its text.
 */
#include "analytics/classic/ZRMMRCommon.h"

#include <algorithm>

#include "platform/win/CodePage.h"

namespace {

// Orange, for example, is 0x00A5FF: red FF, green A5, blue 00.
const TZRVehicleColorData kColors[] = {
    {"WHITE", 0xFFFFFF, "White"},  {"GRAY", 0x808080, "Gray"},   {"BLACK", 0x000000, "Black"},
    {"RED", 0x0000FF, "Red"},      {"GREEN", 0x008000, "Green"}, {"BLUE", 0xFF0000, "Blue"},
    {"YELLOW", 0x00FFFF, "Yellow"}, {"BROWN", 0x004B96, "Brown"}, {"PURPLE", 0x800080, "Purple"},
    {"ORANGE", 0x00A5FF, "Orange"},
};

const TZRVehicleCategoryData kCategories[] = {
    {"BUS", "Bus"}, {"CAR", "Car"}, {"HVT", "Heavy Truck"}, {"LGT", "LGT"}, {"MOTORBIKE", "MotorBike"},
};

// Changes only a to z, independent of the locale, so the bytes of multi-byte characters stay as
// they are.
char AsciiUpper(char C) { return C >= 'a' && C <= 'z' ? char(C - 'a' + 'A') : C; }

bool SameTextAscii(std::string_view A, std::string_view B) {
  // The sizes must be compared first: std::equal reads as many characters from B as A has.
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

} // namespace

// The spans, and the pointers the Find functions return, refer to static arrays and stay valid
// while the program runs.
std::span<const TZRVehicleColorData> VehicleColorTable() { return kColors; }
std::span<const TZRVehicleCategoryData> VehicleCategoryTable() { return kCategories; }

const TZRVehicleCategoryData *FindVehicleCategory(std::string_view AName) {
  for (const TZRVehicleCategoryData &c : kCategories)
    if (SameTextAscii(AName, c.Name)) return &c;
  return nullptr;
}

const TZRVehicleColorData *FindVehicleColor(int32_t AColor) {
  for (const TZRVehicleColorData &c : kColors)
    if (c.Color == AColor) return &c;
  return nullptr;
}

TZRMMRViewType ReadMMRView(const ZRPtr<IZRData> &AData, int32_t &AConfidence) {
  AConfidence = AData->ReadInteger("ViewConfidence", 0);
  return TZRMMRViewType(AData->ReadEnumDef("View", EnumTypeInfo<TZRMMRViewType>(), vtNone));
}

std::string ReadMMRCategory(const ZRPtr<IZRData> &AData, int32_t &AConfidence) {
  AConfidence = AData->ReadInteger("CategoryConfidence", 0);
  // Returned without conversion, as category codes are compared as ASCII.
  return AData->ReadString("Category", "");
}

std::string ReadMMRMake(const ZRPtr<IZRData> &AData, int32_t &AConfidence) {
  AConfidence = AData->ReadInteger("MakeConfidence", 0);
  return AnsiToUtf8(AData->ReadString("Make", ""));
}

std::string ReadMMRModel(const ZRPtr<IZRData> &AData, int32_t &AConfidence) {
  AConfidence = AData->ReadInteger("ModelConfidence", 0);
  return AnsiToUtf8(AData->ReadString("Model", ""));
}

int32_t ReadMMRColor(const ZRPtr<IZRData> &AData, int32_t &AConfidence) {
  AConfidence = AData->ReadInteger("ColorConfidence", 0);
  // A missing key gives 0, which is also the value of BLACK in the table; a missing confidence
  // gives 0 too.
  return AData->ReadInteger("Color", 0);
}
