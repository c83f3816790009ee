// Long values made from a record tree's own fields, for the cost rules of the record and render fuzz targets and
// for the codec bench: each text, array and list of nodes in a tree is a field, and a field grows until the tree
// fills a size bound, as a hostile recording fills its sample. A frame's work with a grown field, against its
// work with the field as it was, tells whether the work is bounded by what can show.
//
// Texts grow with a wide letter, arrays with values spread over the virtual picture (so points fall on pixels of
// their own), lists with copies of their last item whose "X", "Y" and "ID" items differ from one copy to the
// next (so objects and points neither merge nor share a place).
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace grownfields {

enum class TFieldKind { Text, Array, List };

struct TField {
  std::vector<int32_t> Path; // item indexes from the root to the field
  TFieldKind Kind = TFieldKind::Text;
  std::string Name; // item names from the root, "/" between them, "[]" for a list's first item
};

namespace detail {

inline bool IsList(IZRData &ANode) {
  const int32_t n = ANode.GetCount();
  if (n < 1) return false;
  for (int32_t i = 0; i < n; ++i)
    if (ANode.GetDataType(i) != dtZRData || !ANode.GetName(i).empty()) return false;
  return true;
}

inline void Collect(IZRData &ANode, std::vector<int32_t> &APath, const std::string &AName, int ADepth,
                    std::vector<TField> &AFields) {
  if (ADepth > 16) return;
  const bool list = IsList(ANode);
  for (int32_t i = 0; i < ANode.GetCount(); ++i) {
    const std::string name = AName + (AName.empty() ? "" : "/") + (list ? "[]" : ANode.GetName(i));
    APath.push_back(i);
    switch (ANode.GetDataType(i)) {
    case dtString:
    case dtText:
      AFields.push_back({APath, TFieldKind::Text, name});
      break;
    case dtArray: {
      const TZRDataType t = ANode.GetArrayDataType(i);
      if (t == dtInt16 || t == dtInt8) AFields.push_back({APath, TFieldKind::Array, name});
      break;
    }
    case dtZRData:
      if (const ZRPtr<IZRData> child = ANode.GetZRDataAt(i)) {
        if (IsList(*child)) AFields.push_back({APath, TFieldKind::List, name});
        Collect(*child, APath, name, ADepth + 1, AFields);
      }
      break;
    default:
      break;
    }
    APath.pop_back();
    if (list) break; // a list's items are alike: its first stands for all
  }
}

// A value spread over 0..9999 (the virtual picture) for the Kth new value.
inline int32_t Spread(int64_t AK) { return int32_t((AK * 7919 + 4271) % 10000); }

inline void Vary(IZRData &AItem, int64_t AK) {
  for (const char *name : {"X", "Y", "X0", "Y0", "X1", "Y1", "X2", "Y2"})
    if (AItem.Exists(name) && AItem.GetDataTypeByName(name) == dtInteger)
      AItem.WriteInteger(name, Spread(AK * 3 + name[0] + name[1]));
  for (const char *name : {"ID", "TrackID", "ObjectID"}) {
    if (!AItem.Exists(name)) continue;
    if (AItem.GetDataTypeByName(name) == dtInteger) AItem.WriteInteger(name, int32_t(1000000 + AK));
    if (AItem.GetDataTypeByName(name) == dtInt64) AItem.WriteInt64(name, 1000000 + AK);
  }
}

// Grows the field at AIndex of ANode by about AUnits units (characters, values or items).
inline void GrowBy(IZRData &ANode, int32_t AIndex, TFieldKind AKind, int64_t AUnits) {
  switch (AKind) {
  case TFieldKind::Text: {
    const std::string text = ANode.GetDataType(AIndex) == dtText ? ANode.GetTextAt(AIndex) : ANode.GetStringAt(AIndex);
    const std::string grown = text + std::string(size_t(std::max<int64_t>(AUnits, 0)), 'W');
    if (ANode.GetDataType(AIndex) == dtText)
      ANode.SetTextAt(AIndex, grown);
    else
      ANode.SetStringAt(AIndex, grown);
    break;
  }
  case TFieldKind::Array:
    if (ANode.GetArrayDataType(AIndex) == dtInt16) {
      const TInt16Array old = ANode.GetInt16ArrayAt(AIndex);
      std::vector<int16_t> v(old.begin(), old.end());
      for (int64_t k = 0; k < AUnits; ++k) v.push_back(int16_t(Spread(k)));
      ANode.SetInt16ArrayAt(AIndex, TInt16Array(v));
    } else {
      const TInt8Array old = ANode.GetInt8ArrayAt(AIndex);
      std::vector<int8_t> v(old.begin(), old.end());
      for (int64_t k = 0; k < AUnits; ++k) v.push_back(int8_t(Spread(k) % 128));
      ANode.SetInt8ArrayAt(AIndex, TInt8Array(v));
    }
    break;
  case TFieldKind::List: {
    const ZRPtr<IZRData> list = ANode.GetZRDataAt(AIndex);
    const ZRPtr<IZRData> last = list->GetZRDataAt(list->GetCount() - 1);
    for (int64_t k = 0; k < AUnits; ++k) Vary(*list->AddZRData(last->Clone()), k);
    break;
  }
  }
}

} // namespace detail

// The fields of ARoot, depth first.
inline std::vector<TField> FieldsOf(const ZRPtr<IZRData> &ARoot) {
  std::vector<TField> fields;
  std::vector<int32_t> path;
  if (ARoot) detail::Collect(*ARoot, path, "", 0, fields);
  return fields;
}

// A copy of ARoot whose field AField has grown so that the copy's stream form takes about ABound bytes, never
// more; ARoot itself when it takes that much already, or the field is not there.
inline ZRPtr<IZRData> Grown(const ZRPtr<IZRData> &ARoot, const TField &AField, int64_t ABound) {
  const int64_t size = ARoot->GetStreamSize();
  if (size >= ABound || AField.Path.empty()) return ARoot;
  ZRPtr<IZRData> copy = ARoot->Clone();
  ZRPtr<IZRData> node = copy;
  for (size_t i = 0; i + 1 < AField.Path.size(); ++i) {
    if (AField.Path[i] >= node->GetCount() || node->GetDataType(AField.Path[i]) != dtZRData) return ARoot;
    node = node->GetZRDataAt(AField.Path[i]);
  }
  const int32_t at = AField.Path.back();
  if (at >= node->GetCount()) return ARoot;
  // The size of one unit: measured by growing a copy by a few, then the whole growth in one step.
  int64_t unit = 1;
  {
    ZRPtr<IZRData> probe = copy->Clone();
    ZRPtr<IZRData> pnode = probe;
    for (size_t i = 0; i + 1 < AField.Path.size(); ++i) pnode = pnode->GetZRDataAt(AField.Path[i]);
    detail::GrowBy(*pnode, at, AField.Kind, 16);
    unit = std::max<int64_t>(1, (probe->GetStreamSize() - size + 15) / 16);
  }
  const int64_t units = (ABound - size - 64) / unit;
  if (units <= 0) return ARoot;
  detail::GrowBy(*node, at, AField.Kind, units);
  return copy;
}

// CPU time of the whole process, in seconds (the codec renders on threads of its own).
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The cost rule of the fuzz targets: the work with a grown field may be at most AFactor times the work with the
// field as it was, plus AFloor seconds (so that the noise of a short draw is not a finding).
inline bool WithinCost(double AGrown, double AAsItWas, double AFactor = 8, double AFloor = 0.25) {
  return AGrown <= AFactor * AAsItWas + AFloor;
}

// The cost rule on one input: the work measured of ARoot was AAsItWas seconds of process CPU time; ARun on ARoot
// with one of its fields grown to ABound (the field picked from the input's bytes) answers the same measure, which
// must keep within WithinCost or, past it, within 1.5 times what the field grown to half of ABound costs;
// else the input is a finding (ATarget and the field's name go to stderr, then abort).
template <class TRun>
void CheckGrownCost(const char *ATarget, const ZRPtr<IZRData> &ARoot, const uint8_t *AData, size_t ASize,
                    int64_t ABound, double AAsItWas, TRun ARun) {
  const std::vector<TField> fields = FieldsOf(ARoot);
  if (fields.empty()) return;
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < ASize; ++i) hash = (hash ^ AData[i]) * 1099511628211ull;
  const TField &field = fields[hash % fields.size()];
  const ZRPtr<IZRData> grown = Grown(ARoot, field, ABound);
  if (grown.Get() == ARoot.Get()) return;
  double took = ARun(grown);
  // A measure of CPU time takes in what the machine did meanwhile (other processes on the same cores, a busy
  // memory bus): the grown frame is measured again, twice at most, and its least time is the one held to the rule.
  // A field that makes the frame costly makes it so every time.
  for (int again = 0; again < 2 && !WithinCost(took, AAsItWas); ++again) took = std::min(took, ARun(grown));
  if (WithinCost(took, AAsItWas)) return;
  // A field whose reader stops at a bound (a record's 256 figures, each drawn with its label) costs what the bound
  // lets through, which under the sanitizers reaches past the floor, and on a loaded machine far past it (the
  // same frame's CPU time doubles at a load of 20 on 8 cores). What the rule is after is work that keeps growing
  // with the value: a frame over the rule is let go when the field grown to half the bound costs about as much
  // (work that follows the value costs twice as much at the bound as at half of it), each measured at its least
  // of three; the cost of the bound itself is the long-field benchmark's to judge.
  const ZRPtr<IZRData> half = Grown(ARoot, field, ABound / 2);
  if (half.Get() != ARoot.Get()) {
    double less = ARun(half);
    for (int again = 0; again < 2; ++again) less = std::min(less, ARun(half));
    if (took <= 1.5 * less) return;
  }
  std::fprintf(stderr, "%s: the frame with %s grown to %lld bytes took %.3f s of CPU, %.3f s as it was, more than\n"
               "grown to half of that\n", ATarget, field.Name.c_str(), static_cast<long long>(ABound), took, AAsItWas);
  std::abort();
}

} // namespace grownfields
