#include "lists/ZRList.h"

#include "platform/win/CodePage.h"

void ZRRaiseListIndexError(int32_t AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

void ZRRaiseListCountError(int32_t ACount) {
  throw EListError("List count out of bounds (" + std::to_string(ACount) + ")");
}

void ZRRaiseListCapacityError(int32_t ACapacity) {
  throw EListError("List capacity out of bounds (" + std::to_string(ACapacity) + ")");
}

void ZRRaiseListDuplicateError() { throw Exception("List does not allow duplicates"); }

int32_t ZRListGrownCapacity(int32_t ACapacity) {
  int32_t step = ACapacity > 64 ? ACapacity / 4 : (ACapacity > 8 ? 16 : 4);
  int64_t grown = static_cast<int64_t>(ACapacity) + step;
  if (grown > ZRMaxListSize) ZRRaiseListCapacityError(static_cast<int32_t>(grown));
  return static_cast<int32_t>(grown);
}

void TZRStringList::SetItemsFromText(const TZRArray<std::string> &AList) {
  Guard g(this);
  TZRArray<std::string> items = AList;
  SetCount(items.Length());
  for (int32_t i = 0; i < items.Length(); ++i) SetItem(i, Utf8ToAnsi(items[i]));
}

void TZRTextList::SetItemsFromAnsi(const TZRArray<std::string> &AList) {
  Guard g(this);
  TZRArray<std::string> items = AList;
  SetCount(items.Length());
  for (int32_t i = 0; i < items.Length(); ++i) SetItem(i, AnsiToUtf8(items[i]));
}
