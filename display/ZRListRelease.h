// Emptying the engine's lists without allocating. A list's own clearing copies what it removes before it
// reports it, so it can run out of memory; where a list is let go in a destructor, a reset or a device's
// teardown (where nothing may fail half way), the engine empties it with these first: items are extracted
// from the end, which allocates nothing and reports nothing, and an owning list's objects are freed here.
#pragma once
#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"

// A list of plain values (free IDs, keys with their values).
template <class L> void EmptyListQuietly(L &AList) {
  while (AList.GetCount() > 0) AList.ExtractLast();
}

// A list of objects; the objects of an owning list are freed, last first.
template <class T> void EmptyListQuietly(TZRObjectList<T *> &AList) {
  while (AList.GetCount() > 0) {
    T *object = AList.ExtractLast();
    if (AList.OwnsObjects()) delete object;
  }
}

// A keyed list of objects; the objects of an owning list are freed, last first.
template <class K, class T> void EmptyListQuietly(TZRObjectList<K, T *> &AList) {
  while (AList.GetCount() > 0) {
    T *object = AList.GetObject(AList.GetCount() - 1);
    AList.ExtractLast();
    if (AList.OwnsObjects()) delete object;
  }
}

// Empties the list quietly, then lets go of it.
template <class L> void ReleaseListQuietly(ZRPtr<L> &AList) {
  if (AList) EmptyListQuietly(*AList);
  AList = nullptr;
}
