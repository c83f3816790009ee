/*
 * Out-of-line raisers, the capacity growth rule and the two bulk replacements that convert between
 * UTF-8 and ANSI before handing the finished texts to AssignItems.
 */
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

void ZRRaiseListChangedWhileSorted() { throw EListError("List changed while it was sorted"); }

void ZRRaiseListChangedWhileSearched() { throw EListError("List changed while it was searched"); }

void ZRRaiseListDuplicateError() { throw Exception("List does not allow duplicates"); }

// AArgument must be a real C string, since it is turned into a std::string.
void ZRRaiseListNilArgument(const char *AArgument) { throw EArgumentException(std::string(AArgument) + " is nil"); }

int32_t ZRListGrownCapacity(int32_t ACapacity) {
  // Exactly 8 still adds 4 and exactly 64 adds 16; above that a quarter, rounded down: 95 adds 23,
  // giving 118.
  int32_t step = ACapacity > 64 ? ACapacity / 4 : (ACapacity > 8 ? 16 : 4);
  int64_t grown = static_cast<int64_t>(ACapacity) + step;
  // The step is not cut down to fit: 120000000 would become 150000000, so it raises although the
  // limit is 134217727.
  if (grown > ZRMaxListSize) ZRRaiseListCapacityError(static_cast<int32_t>(grown));
  return static_cast<int32_t>(grown);
}

// Every text is converted before the list changes, so a conversion that fails changes nothing.
void TZRStringList::SetItemsFromText(const TZRArray<std::string> &AList) {
  // AssignItems relies on the caller holding this lock.
  Guard g(this);
  std::vector<std::string> items;
  items.reserve(AList.size());
  for (const std::string &s : AList) items.push_back(Utf8ToAnsi(s));
  AssignItems(std::move(items));
}

void TZRTextList::SetItemsFromAnsi(const TZRArray<std::string> &AList) {
  Guard g(this);
  // A separate vector also keeps the source intact when AList shares this list's storage.
  std::vector<std::string> items;
  items.reserve(AList.size());
  for (const std::string &s : AList) items.push_back(AnsiToUtf8(s));
  AssignItems(std::move(items));
}
