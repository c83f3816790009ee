/*
 * Converts a container of named, typed items to JSON and back. ZRDataToJson walks the items and
 * lets ValueJson write each value, going into nested containers by recursion; JsonToZRData goes
 * the other way through AppendItems and AppendFromJson, which call each other for nesting. The
 * small helpers come in pairs, one writing a form and the other reading it. Where plain JSON would
 * lose bits, the writer falls back to a small object with "hex" or "bits". Input that breaks the
 * expected shape or range ends in an EZRDataJsonError that says where.
 */
#include "tools/zrdtool/ZRDataJson.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/win/CodePage.h"

using json = nlohmann::ordered_json;

namespace {

// ---- Texts and bytes ---------------------------------------------------------------------------------------

std::string Hex(const void *AData, size_t ASize) {
  // Two lowercase digits per byte, high half first, so 0x4F gives "4f". With size 0 the pointer is
  // never read, so it may be null.
  static const char digits[] = "0123456789abcdef";
  std::string r;
  r.reserve(ASize * 2);
  const auto *p = static_cast<const uint8_t *>(AData);
  for (size_t i = 0; i < ASize; ++i) {
    r += digits[p[i] >> 4];
    r += digits[p[i] & 15];
  }
  return r;
}

// Being noreturn lets callers end a function or a lambda with this call instead of a return value.
[[noreturn]] void Invalid(const std::string &AWhere, const std::string &AWhat) {
  throw EZRDataJsonError(AWhere + ": " + AWhat);
}

// Reverses Hex, taking either letter case. The even length is checked first because the loop reads
// digits in pairs: "4F" becomes 4 << 4 | 15 = 0x4F. An empty text gives an empty array.
TBytes Unhex(const std::string &AText, const std::string &AWhere) {
  if (AText.size() % 2 != 0) Invalid(AWhere, "odd number of hexadecimal digits");
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Invalid(AWhere, "not a hexadecimal digit");
  };
  TBytes r(AText.size() / 2);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(digit(AText[2 * i]) << 4 | digit(AText[2 * i + 1]));
  return r;
}

// Looping with unsigned char matters: where plain char is signed, a byte such as 0xE9 would be
// negative and pass the test. An empty text counts as ASCII.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// 8-bit text: decoded when it comes back to the same bytes, else hex.
json AnsiJson(std::string_view ABytes) {
  // ASCII skips the code page conversion on this side and in AnsiFromJson alike.
  if (IsAscii(ABytes)) return std::string(ABytes);
  std::string utf8 = AnsiToUtf8(ABytes);
  // Bytes that the code page can't map there and back would change on reading, so they fail this
  // comparison and go out as hex.
  if (Utf8ToAnsi(utf8) == ABytes) return utf8;
  return json{{"hex", Hex(ABytes.data(), ABytes.size())}};
}

std::string AnsiFromJson(const json &AValue, const std::string &AWhere) {
  if (AValue.is_string()) {
    const std::string &utf8 = AValue.get_ref<const std::string &>();
    return IsAscii(utf8) ? utf8 : Utf8ToAnsi(utf8);
  }
  // Exactly one key is accepted, so an object with extra members is refused. The contains test has
  // to come before the indexing, because operator[] on a const json must not be given a missing
  // key.
  if (AValue.is_object() && AValue.size() == 1 && AValue.contains("hex") && AValue["hex"].is_string()) {
    const TBytes b = Unhex(AValue["hex"].get<std::string>(), AWhere);
    return std::string(b.begin(), b.end());
  }
  Invalid(AWhere, "expected a text or {\"hex\": ...}");
}

// True when each high surrogate is directly followed by a low one and no low one stands alone.
// D83D DE00 passes; D83D at the end of the text, or DE00 by itself, fails. Only such texts survive
// the trip through UTF-8.
bool ValidUtf16(std::u16string_view AText) {
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= AText.size() || AText[i + 1] < 0xDC00 || AText[i + 1] > 0xDFFF) return false;
      // Steps over the low half just checked, which would otherwise be taken for a stray one.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

json Utf16Json(std::u16string_view AText) {
  if (ValidUtf16(AText)) return Utf16ToUtf8(AText);
  // Writes the code units as they lie in memory, so on a little-endian machine the unit 0x0041
  // appears as "4100". Utf16FromJson copies the bytes back in the same order.
  return json{{"hex", Hex(AText.data(), AText.size() * 2)}};
}

std::u16string Utf16FromJson(const json &AValue, const std::string &AWhere) {
  if (AValue.is_string()) return Utf8ToUtf16(AValue.get_ref<const std::string &>());
  if (AValue.is_object() && AValue.size() == 1 && AValue.contains("hex") && AValue["hex"].is_string()) {
    const TBytes b = Unhex(AValue["hex"].get<std::string>(), AWhere);
    // Each unit takes two bytes; an odd count would leave half a unit.
    if (b.size() % 2 != 0) Invalid(AWhere, "UTF-16 text of an odd number of bytes");
    std::u16string w(b.size() / 2, u'\0');
    if (!w.empty()) memcpy(w.data(), b.data(), b.size());
    return w;
  }
  Invalid(AWhere, "expected a text or {\"hex\": ...}");
}

// ---- Numbers -------------------------------------------------------------------------------------------

json DoubleJson(double AValue) {
  // JSON has no number for infinity or NaN, so these go out as their bit pattern, which also keeps
  // a NaN's payload.
  if (std::isfinite(AValue)) return AValue;
  uint64_t bits;
  memcpy(&bits, &AValue, 8);
  // 16 digits and the terminating zero.
  char text[17];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(bits));
  return json{{"bits", text}};
}

double DoubleFromJson(const json &AValue, const std::string &AWhere) {
  if (AValue.is_number()) return AValue.get<double>();
  if (AValue.is_object() && AValue.size() == 1 && AValue.contains("bits") && AValue["bits"].is_string()) {
    const TBytes b = Unhex(AValue["bits"].get<std::string>(), AWhere);
    if (b.size() != 8) Invalid(AWhere, "\"bits\" needs 16 hexadecimal digits");
    uint64_t bits = 0;
    // The first byte is the most significant, matching the %016llx of DoubleJson:
    // "7ff0000000000000" becomes positive infinity whatever the byte order of the machine.
    for (uint8_t byte : b) bits = bits << 8 | byte;
    double d;
    memcpy(&d, &bits, 8);
    return d;
  }
  Invalid(AWhere, "expected a number or {\"bits\": ...}");
}

// Reads an integer and holds it to AMin..AMax, so callers can narrow the result without losing
// bits. A number written with a fraction, such as 3.0, is a float to the JSON library and is
// refused.
int64_t IntegerFromJson(const json &AValue, int64_t AMin, int64_t AMax, const std::string &AWhere) {
  int64_t v;
  // The unsigned case has to be asked first, since is_number_integer is true for it as well.
  // Without the limit below, 18446744073709551615 would turn into -1 and could pass the range
  // check.
  if (AValue.is_number_unsigned()) {
    const uint64_t u = AValue.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) Invalid(AWhere, "integer out of range");
    v = static_cast<int64_t>(u);
  } else if (AValue.is_number_integer()) {
    v = AValue.get<int64_t>();
  } else {
    Invalid(AWhere, "expected an integer");
  }
  if (v < AMin || v > AMax) Invalid(AWhere, "integer out of range");
  return v;
}

// ---- Argument arrays -------------------------------------------------------------------------------------

const char *const kVarTypeNames[] = {"vtInteger", "vtBoolean",  "vtChar",     "vtExtended",   "vtString", "vtPointer",
                                     "vtPChar",   "vtObject",   "vtClass",    "vtWideChar",   "vtPWideChar", "vtAnsiString",
                                     "vtCurrency", "vtVariant", "vtInterface", "vtWideString", "vtInt64",  "vtUnicodeString"};

// Writes one argument as its type name and value. kVarTypeNames is indexed by VType, so its order
// must follow the numbering of the vt constants.
json VarRecJson(const TVarRec &ARec) {
  json value;
  switch (ARec.VType) {
  case vtInteger: value = ARec.VInteger; break;
  case vtBoolean: value = ARec.VBoolean; break;
  // The cast gives 0 to 255, the range VarRecFromJson accepts: the character 0xE9 is written as
  // 233, not -23.
  case vtChar: value = static_cast<uint8_t>(ARec.VChar); break;
  case vtWideChar: value = static_cast<uint16_t>(ARec.VWideChar); break;
  case vtExtended: value = DoubleJson(ARec.VExtended); break;
  // Currency goes out as the raw integer held in VInt64, not as a decimal fraction, so nothing is
  // rounded.
  case vtCurrency:
  case vtInt64: value = ARec.VInt64; break;
  case vtString:
  case vtUnicodeString:
  case vtPChar: value = ARec.VStr; break;
  case vtAnsiString: value = AnsiJson(ARec.VStr); break;
  case vtWideString:
  case vtPWideChar: value = Utf16Json(ARec.VWStr); break;
  // Pointers, objects, classes, variants and interfaces are kept by type alone; their address is
  // not written, and VarRecFromJson insists on null for them.
  default: value = nullptr; break;
  }
  json entry;
  // A type beyond the table gets an empty name, which VarRecFromJson refuses as unknown.
  entry["type"] = ARec.VType <= vtUnicodeString ? kVarTypeNames[ARec.VType] : "";
  entry["value"] = value;
  return entry;
}

TVarRec VarRecFromJson(const json &AEntry, const std::string &AWhere) {
  if (!AEntry.is_object() || !AEntry.contains("type") || !AEntry["type"].is_string() || !AEntry.contains("value"))
    Invalid(AWhere, "an argument entry needs \"type\" and \"value\"");
  const std::string type = AEntry["type"].get<std::string>();
  const json &v = AEntry["value"];
  // Stays -1 when no name matches, which leads to the default branch below.
  int code = -1;
  for (int i = 0; i <= vtUnicodeString; ++i)
    if (type == kVarTypeNames[i]) code = i;
  TVarRec r;
  switch (code) {
  case vtInteger: r = TVarRec(static_cast<int32_t>(IntegerFromJson(v, INT32_MIN, INT32_MAX, AWhere))); break;
  case vtBoolean:
    if (!v.is_boolean()) Invalid(AWhere, "expected true or false");
    r = TVarRec(v.get<bool>());
    break;
  case vtChar: r = TVarRec(static_cast<char>(IntegerFromJson(v, 0, 255, AWhere))); break;
  case vtWideChar: r = TVarRec(static_cast<char16_t>(IntegerFromJson(v, 0, 65535, AWhere))); break;
  case vtExtended: r = TVarRec(DoubleFromJson(v, AWhere)); break;
  case vtCurrency: r = TVarRec::Currency(IntegerFromJson(v, INT64_MIN, INT64_MAX, AWhere)); break;
  case vtInt64:
    r.VType = vtInt64;
    r.VInt64 = IntegerFromJson(v, INT64_MIN, INT64_MAX, AWhere);
    break;
  case vtString:
  case vtPChar:
  case vtUnicodeString:
    if (!v.is_string()) Invalid(AWhere, "expected a text");
    r = TVarRec(v.get<std::string>());
    // Three kinds share this one constructor, so the kind named in the JSON is set afterwards. The
    // wide texts below do the same.
    r.VType = static_cast<TVarType>(code);
    break;
  case vtAnsiString: r = TVarRec::Ansi(AnsiFromJson(v, AWhere)); break;
  case vtWideString:
  case vtPWideChar:
    r = TVarRec(Utf16FromJson(v, AWhere));
    r.VType = static_cast<TVarType>(code);
    break;
  case vtPointer:
  case vtObject:
  case vtClass:
  case vtVariant:
  case vtInterface:
    if (!v.is_null()) Invalid(AWhere, "a reference entry has the value null");
    r.VType = static_cast<TVarType>(code);
    r.VPointer = nullptr;
    break;
  default: Invalid(AWhere, "unknown argument type \"" + type + "\"");
  }
  return r;
}

// ---- Items -------------------------------------------------------------------------------------------------

json ValueJson(IZRData &AData, int32_t AIndex) {
  const TZRDataValue &v = *AData.GetValue(AIndex);
  switch (v.FType) {
  case dtBoolean:
    // Only the bytes 0 and 0xFF become false and true. Another byte, such as 1, is written as a
    // number so that reading restores that byte and not 0xFF.
    if (v.FBoolean == 0 || v.FBoolean == 0xFF) return v.FBoolean != 0;
    return v.FBoolean;
  case dtInt8: return v.FInt8;
  case dtInt16: return v.FInt16;
  case dtInteger: return v.FInteger;
  case dtInt64: return v.FInt64;
  case dtUTCTime: return v.FUTCTime;
  case dtDouble: return DoubleJson(v.FDouble);
  case dtDateTime: return DoubleJson(v.FDateTime);
  case dtString: return AnsiJson(v.StringView());
  case dtText: return Utf16Json(v.TextView());
  case dtGUID: return v.FGUID.ToString();
  case dtArray: {
    json items = json::array();
    if (v.FArrayType == dtInt8)
      for (int8_t e : AData.ReadInt8Array(AIndex)) items.push_back(e);
    else
      for (int16_t e : AData.ReadInt16Array(AIndex)) items.push_back(e);
    // The element type is stored beside the items because the numbers alone, or an empty list,
    // would not tell Int8 from Int16.
    return json{{"element", v.FArrayType == dtInt8 ? "Int8" : "Int16"}, {"items", items}};
  }
  case dtVarArray: {
    json entries = json::array();
    for (const TVarRec &r : AData.ReadVarArray(AIndex)) entries.push_back(VarRecJson(r));
    return entries;
  }
  case dtRawData: return Hex(v.FRawData->GetMemory(), static_cast<size_t>(v.FRawData->GetSize()));
  case dtZRData: return ZRDataToJson(*v.FZRData);
  case dtUnknown: {
    // The character as the code point of its byte, so that every byte has a one-character text.
    std::string ch = Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(v.FUnknownTypeFlag)));
    return json{{"char", ch}, {"hex", Hex(v.FUnknown ? v.FUnknown->Data() : nullptr, TZRDataBytes::Length(v.FUnknown))}};
  }
  default: return nullptr;
  }
}

// Declared ahead because AppendFromJson needs it for nested containers, while its body calls
// AppendFromJson.
void AppendItems(const json &AJson, TZRData &AData, int32_t ALevel);

void AppendFromJson(TZRData &AData, const json &AItem, const std::string &AWhere, int32_t ALevel) {
  if (!AItem.is_object() || !AItem.contains("name") || !AItem.contains("type") || !AItem["type"].is_string() ||
      !AItem.contains("value"))
    Invalid(AWhere, "an item needs \"name\", \"type\" and \"value\"");
  const std::string name = AnsiFromJson(AItem["name"], AWhere + " name");
  const std::string type = AItem["type"].get<std::string>();
  const json &value = AItem["value"];
  int code = -1;
  // Finds the type code by comparing with the name of each code from 0 to 15, the same names
  // ZRDataToJson writes.
  for (int i = 0; i < 16; ++i)
    if (type == ZRDataTypeName(static_cast<uint8_t>(i))) code = i;
  if (code < 0) Invalid(AWhere, "unknown type \"" + type + "\"");

  // Everything is converted before the item is appended, so a refused item adds nothing.
  switch (code) {
  case dtBoolean: {
    uint8_t raw;
    if (value.is_boolean()) raw = value.get<bool>() ? 0xFF : 0;
    else raw = static_cast<uint8_t>(IntegerFromJson(value, 0, 255, AWhere));
    TZRDataValue &v = AData.AppendItem(name);
    v.SetBoolean(raw != 0);
    // Has to follow SetBoolean, which is given only true or false; this puts the exact byte in
    // place, so 1 stays 1.
    v.FBoolean = raw;
    break;
  }
  case dtInt8: {
    const auto x = static_cast<int8_t>(IntegerFromJson(value, INT8_MIN, INT8_MAX, AWhere));
    AData.AppendItem(name).SetInt8(x);
    break;
  }
  case dtInt16: {
    const auto x = static_cast<int16_t>(IntegerFromJson(value, INT16_MIN, INT16_MAX, AWhere));
    AData.AppendItem(name).SetInt16(x);
    break;
  }
  case dtInteger: {
    const auto x = static_cast<int32_t>(IntegerFromJson(value, INT32_MIN, INT32_MAX, AWhere));
    AData.AppendItem(name).SetInteger(x);
    break;
  }
  case dtInt64: {
    const int64_t x = IntegerFromJson(value, INT64_MIN, INT64_MAX, AWhere);
    AData.AppendItem(name).SetInt64(x);
    break;
  }
  case dtUTCTime: {
    const int64_t x = IntegerFromJson(value, INT64_MIN, INT64_MAX, AWhere);
    AData.AppendItem(name).SetUTCTime(x);
    break;
  }
  case dtDouble: {
    const double x = DoubleFromJson(value, AWhere);
    AData.AppendItem(name).SetDouble(x);
    break;
  }
  case dtDateTime: {
    const double x = DoubleFromJson(value, AWhere);
    AData.AppendItem(name).SetDateTime(x);
    break;
  }
  case dtString: {
    const std::string x = AnsiFromJson(value, AWhere);
    AData.AppendItem(name).SetString(x);
    break;
  }
  case dtText: {
    const std::u16string x = Utf16FromJson(value, AWhere);
    AData.AppendItem(name).SetText(std::u16string_view(x));
    break;
  }
  case dtGUID: {
    if (!value.is_string()) Invalid(AWhere, "expected a GUID text");
    const auto g = TGUID::TryParse(value.get<std::string>());
    if (!g) Invalid(AWhere, "not a GUID text");
    AData.AppendItem(name).SetGUID(*g);
    break;
  }
  case dtArray: {
    if (!value.is_object() || !value.contains("element") || !value.contains("items") || !value["items"].is_array())
      Invalid(AWhere, "an array needs \"element\" and \"items\"");
    const json element = value["element"];
    // An element that is not a string equals neither name and ends in the error branch.
    if (element == "Int8") {
      std::vector<int8_t> items;
      for (const json &e : value["items"]) items.push_back(static_cast<int8_t>(IntegerFromJson(e, INT8_MIN, INT8_MAX, AWhere)));
      AData.AppendItem(name).SetInt8Array(TInt8Array(items));
    } else if (element == "Int16") {
      std::vector<int16_t> items;
      for (const json &e : value["items"])
        items.push_back(static_cast<int16_t>(IntegerFromJson(e, INT16_MIN, INT16_MAX, AWhere)));
      AData.AppendItem(name).SetInt16Array(TInt16Array(items));
    } else {
      Invalid(AWhere, "the element type is \"Int8\" or \"Int16\"");
    }
    break;
  }
  case dtVarArray: {
    if (!value.is_array()) Invalid(AWhere, "expected an array of argument entries");
    TVarRecDynArray recs;
    for (const json &e : value) recs.push_back(VarRecFromJson(e, AWhere));
    AData.AppendItem(name).SetVarArray(recs);
    break;
  }
  case dtRawData: {
    if (!value.is_string()) Invalid(AWhere, "expected hexadecimal bytes");
    const TBytes b = Unhex(value.get<std::string>(), AWhere);
    // The memory block takes its size as int32_t, so a larger count must be stopped before the
    // cast below.
    if (b.size() > static_cast<size_t>(INT32_MAX)) Invalid(AWhere, "too many bytes");
    ZRPtr<IZRMem> mem = NewZRMem();
    CopyToZRMem(mem, b.data(), static_cast<int32_t>(b.size()));
    AData.AppendItem(name).SetRawData(mem);
    break;
  }
  case dtZRData: {
    ZRPtr<IZRData> child = NewZRData();
    // Levels count from 1 for the outermost container. One at the limit may hold plain items but
    // no further container, not even an empty one. Checking before the call also bounds the
    // recursion.
    if (ALevel >= ZRDataMaxNestingLevels) Invalid(AWhere, "nested deeper than 64 levels");
    // The child is filled completely before it is attached, so an error deep inside leaves no
    // half-built child in AData.
    AppendItems(value, *TZRData::FromInterface(child.Get()), ALevel + 1);
    AData.AppendItem(name).SetZRData(child);
    break;
  }
  default: { // dtUnknown
    if (!value.is_object() || !value.contains("char") || !value["char"].is_string() || !value.contains("hex") ||
        !value["hex"].is_string())
      Invalid(AWhere, "an unknown item needs \"char\" and \"hex\"");
    const std::u16string ch = Utf8ToUtf16(value["char"].get<std::string>());
    // The character stands for one byte by its code point, so U+00E9 means 0xE9. The upper limit
    // makes the later cast to uint8_t exact.
    if (ch.size() != 1 || ch[0] == 0 || ch[0] > 0xFF) Invalid(AWhere, "\"char\" is one character from U+0001 to U+00FF");
    // A character of a known type is refused, as such an item has its own type name. '*' is let
    // through here because its payload decides, in the checks that follow.
    if (ZRDataTypeOfChar(static_cast<uint8_t>(ch[0])) != dtUnknown && ch[0] != '*')
      Invalid(AWhere, "\"char\" marks a known type");
    const TBytes b = Unhex(value["hex"].get<std::string>(), AWhere);
    // The first payload byte is the element character: hex "31" is '1' and is refused, while "33"
    // is '3' and is accepted as unknown.
    if (ch[0] == '*' && !b.empty() && (b[0] == '1' || b[0] == '2')) Invalid(AWhere, "this is a typed array, not an unknown item");
    if (ch[0] == '*' && b.empty()) Invalid(AWhere, "an array payload starts with its element character");
    AData.AppendItem(name).SetUnknown(static_cast<uint8_t>(ch[0]), b.data(), static_cast<int32_t>(b.size()));
    break;
  }
  }
}

} // namespace

json ZRDataToJson(IZRData &AData) {
  // An array of items, not an object keyed by name, keeps the order and lets items with equal
  // names stand side by side.
  json items = json::array();
  const int32_t count = AData.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    json item;
    item["name"] = AnsiJson(AData.GetName(i));
    item["type"] = ZRDataTypeName(AData.GetDataType(i));
    item["value"] = ValueJson(AData, i);
    items.push_back(std::move(item));
  }
  return items;
}

namespace {
// Appends to what AData already holds. Items go in one by one, so an error at item 3 leaves items
// 0 to 2 in place.
void AppendItems(const json &AJson, TZRData &AData, int32_t ALevel) {
  if (!AJson.is_array()) throw EZRDataJsonError("a container is a JSON array of items");
  int index = 0;
  for (const json &item : AJson) {
    // The index counts from 0 within its own container; an error inside a nested container names
    // the inner item, not the outer one.
    AppendFromJson(AData, item, "item " + std::to_string(index), ALevel);
    ++index;
  }
}
} // namespace

// AData must be an object that TZRData::FromInterface can resolve, because the result is
// dereferenced at once. The 1 is the level of the outermost container.
void JsonToZRData(const json &AJson, IZRData &AData) { AppendItems(AJson, *TZRData::FromInterface(&AData), 1); }
