// A small reader of the structured-data stream that carries decoder and encoder settings:
//   stream := item* 00,  item := type:u8 (not 0) namelength:u8 name length:i32 payload[length]
// Only integer items are read; every other item is checked for its size and skipped.
#include "platform/zrlib/ZRLibInternal.h"

namespace zrlib {

namespace {

// The smallest item takes six bytes (type, name length, four length bytes), far less than its
// entry in FItems, so this cap bounds the memory a stream of tiny items can claim.
constexpr size_t MaxItems = 131072;

// Payload size a type requires, or -1 when any size will do.
int64_t FixedSize(char AType) {
  switch (AType) {
  case 'B':
  case '1':
    return 1;
  case '2':
    return 2;
  case 'I':
    return 4;
  case 'Q':
  case 'F':
  case 'D':
  case 'T':
    return 8;
  case 'G':
    return 16;
  default:
    // No fixed size here does not mean no rule: Parse still demands an even length for 'W' and at
    // least one byte for '*'.
    return -1;
  }
}

// Folds ASCII letters alone, whatever the locale; other bytes must match exactly.
bool SameNameIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

} // namespace

// Keeps the items in stream order, repeated names included, because Integer depends on that order.
// Bytes after the terminator are not looked at.
Config Config::Parse(PCZRMemBuffer ABuffer) {
  if (ABuffer == nullptr || ABuffer->FData == nullptr) Fail(ZRLIB_E_ARGUMENT, "no configuration");
  const uint8_t *data = static_cast<const uint8_t *>(ABuffer->FData);
  const size_t size = size_t(ABuffer->FSize);
  Config config;
  size_t pos = 0;
  for (;;) {
    if (pos >= size) Fail(ZRLIB_E_FORMAT, "configuration ends without its terminator");
    char type = char(data[pos++]);
    if (type == 0) break;
    if (config.FItems.size() >= MaxItems) Fail(ZRLIB_E_FORMAT, "too many configuration items");
    if (pos >= size) Fail(ZRLIB_E_FORMAT, "configuration item cut short");
    size_t nameLength = data[pos++];
    // pos is at most size here, so the subtraction cannot wrap. A three-letter name needs seven
    // more bytes: the name and its four-byte length.
    if (size - pos < nameLength + 4) Fail(ZRLIB_E_FORMAT, "configuration item cut short");
    std::string name(reinterpret_cast<const char *>(data + pos), nameLength);
    pos += nameLength;
    int32_t length = int32_t(GetU32(data + pos));
    pos += 4;
    if (length < 0 || size_t(length) > size - pos) Fail(ZRLIB_E_FORMAT, "configuration item '" + name + "' too long");
    int64_t fixed = FixedSize(type);
    // Must come before the switch, whose reads of up to eight bytes rely on the payload having the
    // size of its type.
    if ((fixed >= 0 && length != fixed) || (type == 'W' && length % 2 != 0) || (type == '*' && length < 1))
      Fail(ZRLIB_E_FORMAT, "configuration item '" + name + "' has the wrong size");
    const uint8_t *p = data + pos;
    Item item{std::move(name), true, 0};
    switch (type) {
    case '1':
      // The signed cast keeps negative values: byte FF becomes -1, not 255.
      item.Value = int8_t(p[0]);
      break;
    case '2':
      item.Value = int16_t(GetU16(p));
      break;
    case 'I':
      item.Value = int32_t(GetU32(p));
      break;
    case 'Q':
      item.Value = int64_t(uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32);
      break;
    default:
      item.IsInteger = false;
    }
    config.FItems.push_back(std::move(item));
    pos += size_t(length);
  }
  return config;
}

// An exact match anywhere beats a match that ignores case, and within each pass the first item
// wins. With "abc" = 1 followed by "ABC" = 2, asking for "ABC" gives 2 and asking for "Abc" gives
// 1.
std::optional<int64_t> Config::Integer(std::string_view AName) const {
  const Item *found = nullptr;
  for (const Item &i : FItems)
    if (i.Name == AName) {
      found = &i;
      break;
    }
  if (found == nullptr)
    for (const Item &i : FItems)
      if (SameNameIgnoringCase(i.Name, AName)) {
        found = &i;
        break;
      }
  if (found == nullptr) return std::nullopt;
  if (!found->IsInteger) Fail(ZRLIB_E_FORMAT, "configuration item '" + std::string(AName) + "' is not an integer");
  return found->Value;
}

} // namespace zrlib
