// Structural comparison of two structured-data trees, shared by the tests and the fuzz targets: names,
// types and values item by item, nested containers recursively (a packed container is unpacked by it).
#pragma once
#include <cstring>
#include <string>

#include "runtime/data/ZRData.h"

namespace zrdata_test {

// Walks two trees in step by item index and returns the path of the first mismatch, so the order
// of items counts as well as their content. TreeDifference settles count, name and type before it
// reads a value, because the type decides which field holds it. The byte helpers compare lengths
// first and call memcmp only for a nonzero length, so neither side is read past its end.
inline bool SameMem(IZRMem *A, IZRMem *B) {
  if (A->GetSize() != B->GetSize()) return false;
  return A->GetSize() == 0 || memcmp(A->GetMemory(), B->GetMemory(), static_cast<size_t>(A->GetSize())) == 0;
}

inline bool SameBytes(const TZRDataBytes *A, const TZRDataBytes *B) {
  const int32_t n = TZRDataBytes::Length(A);
  return n == TZRDataBytes::Length(B) && (n == 0 || memcmp(A->Data(), B->Data(), static_cast<size_t>(n)) == 0);
}

// Empty when equal, else where the first difference lies.
inline std::string TreeDifference(IZRData &A, IZRData &B, const std::string &APath = "/") {
  const int32_t count = A.GetCount();
  if (count != B.GetCount())
    return APath + ": count " + std::to_string(count) + " != " + std::to_string(B.GetCount());
  for (int32_t i = 0; i < count; ++i) {
    // The path grows with the nesting: item 2 inside item 0 is reported as "/0/2: value".
    const std::string at = APath + std::to_string(i);
    if (A.GetName(i) != B.GetName(i)) return at + ": name";
    const TZRDataValue &a = *A.GetValue(i);
    const TZRDataValue &b = *B.GetValue(i);
    if (a.FType != b.FType) return at + ": type";
    bool same = true;
    switch (a.FType) {
    case dtBoolean: same = a.FBoolean == b.FBoolean; break;
    case dtInt8: same = a.FInt8 == b.FInt8; break;
    case dtInt16: same = a.FInt16 == b.FInt16; break;
    case dtInteger: same = a.FInteger == b.FInteger; break;
    // These four compare through the 64-bit field, so 0.0 and -0.0 count as different doubles.
    case dtInt64:
    case dtDouble:
    case dtDateTime:
    case dtUTCTime: same = a.FInt64 == b.FInt64; break; // bit for bit, NaNs included
    case dtGUID: same = a.FGUID == b.FGUID; break;
    case dtString: same = SameBytes(a.FString, b.FString); break;
    case dtText: same = SameBytes(a.FText, b.FText); break;
    case dtArray: same = a.FArrayType == b.FArrayType && SameBytes(a.FArray, b.FArray); break;
    case dtUnknown: same = a.FUnknownTypeFlag == b.FUnknownTypeFlag && SameBytes(a.FUnknown, b.FUnknown); break;
    case dtRawData: same = SameMem(a.FRawData, b.FRawData); break;
    case dtVarArray: {
      const TVarRecDynArray ra = A.ReadVarArray(i), rb = B.ReadVarArray(i);
      same = ra.size() == rb.size();
      // The size check above must come first: once same is false the loop does not start, so rb is
      // never indexed past its end.
      for (size_t k = 0; same && k < ra.size(); ++k) same = SameVarRec(ra[k], rb[k]);
      break;
    }
    case dtZRData: {
      std::string d = TreeDifference(*a.FZRData, *b.FZRData, at + "/");
      if (!d.empty()) return d;
      break;
    }
    // A type without a case above counts as equal once name and type match.
    default: break;
    }
    if (!same) return at + ": value";
  }
  return {};
}

} // namespace zrdata_test
