// The input of the fuzz targets that read a structured-data tree: the size bound, the parse, and the look-up of
// a child node of the right type.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace fuzzdevice {

// The largest input the targets take.
inline constexpr int64_t MaxInputTree = int64_t(1) << 18;

// The input as a tree; none when it is larger than the targets take or is no tree.
inline ZRPtr<IZRData> ReadInputTree(const uint8_t *AData, size_t ASize) {
  if (int64_t(ASize) > MaxInputTree) return nullptr;
  ZRPtr<IZRData> root = NewZRData();
  TZRStaticBufferStream stream(const_cast<uint8_t *>(AData), int32_t(ASize));
  try {
    root->LoadFromStream(stream);
  } catch (const EZRDataException &) {
    return nullptr;
  }
  return root;
}

// The child node AName of ARoot, or none when there is no such item or it is not a node.
inline ZRPtr<IZRData> ChildNode(const ZRPtr<IZRData> &ARoot, const char *AName) {
  return ARoot->Exists(AName) && ARoot->GetDataTypeByName(AName) == dtZRData ? ARoot->ReadZRData(AName) : nullptr;
}

} // namespace fuzzdevice
