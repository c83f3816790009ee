// Helpers shared by the list suites: a list that records what its removal hooks see, and a check of the
// list errors' class and text.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"

// Runs AAction and expects it to raise exactly EListError with AMessage.
inline void ExpectListError(const std::function<void()> &AAction, const std::string &AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "no EListError, expected \"" << AMessage << "\"";
  } catch (const EListError &e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

// A single-type list that records each item reported to ItemRemoved together with the Count the hook
// sees, and opens the internal operations to the tests.
template <class T> class TRecordingList : public TZRList<T> {
public:
  using TZRList<T>::TZRList;
  struct TRemoval {
    T Item;
    int32_t CountSeen;
  };
  std::vector<TRemoval> Removed;
  std::vector<T> RemovedItems() const {
    std::vector<T> r;
    for (const auto &x : Removed) r.push_back(x.Item);
    return r;
  }
  std::vector<T> Items() { return this->GetItems().ToVector(); }

  using TZRList<T>::SetCount;
  using TZRList<T>::SetCapacity;
  bool TryLockFromHere() {
    if (!TryEnterCriticalSection(&this->FLock)) return false;
    LeaveCriticalSection(&this->FLock);
    return true;
  }

protected:
  void ItemRemoved(const T &AItem) override { Removed.push_back({AItem, this->GetCount()}); }
};

// A keyed list that records the hook calls in order: "K:<key>" and "O:<object>", each with the Count
// the hook sees.
template <class K, class V> class TRecordingKeyedList : public TZRList<K, V> {
public:
  using TZRList<K, V>::TZRList;
  std::vector<std::string> Calls;
  std::vector<int32_t> CountsSeen;
  std::vector<K> Keys() { return this->GetItems().ToVector(); }
  std::vector<V> Objects() { return this->GetObjects().ToVector(); }
  using TZRList<K, V>::SetCount;
  using TZRList<K, V>::SetCapacity;

protected:
  void KeyRemoved(const K &AItem) override {
    Calls.push_back("K:" + ToText(AItem));
    CountsSeen.push_back(this->GetCount());
  }
  void ObjectRemoved(const V &AObject) override {
    Calls.push_back("O:" + ToText(AObject));
    CountsSeen.push_back(this->GetCount());
  }

private:
  template <class X> static std::string ToText(const X &AValue) {
    if constexpr (std::is_same_v<X, std::string>)
      return AValue;
    else
      return std::to_string(AValue);
  }
};
