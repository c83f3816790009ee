// Test support for the classic infos: a builder of metadata records (class name, "Data" keys, point lists,
// figure nodes with their own box keys) and pixel geometry on the 128-pixel-wide test target, where a virtual
// unit is 128 / 10,000 pixels on both axes.
#pragma once
#include <string>
#include <vector>

#include "runtime/data/ZRData.h"
#include "platform/vcl/Types.h"

namespace classictest {

constexpr int32_t kTargetWidth = 128;
// Virtual units of pixel APixel on the target.
constexpr int32_t U(int32_t APixel) { return APixel * 10000 / kTargetWidth; }
// The box of AWidth x AHeight pixels whose top-left corner is pixel (AX, AY), in virtual units.
inline TRect PixelBox(int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight) {
  return Rect(U(AX), U(AY), U(AX + AWidth), U(AY + AHeight));
}
// The square's four corners, clockwise from the top left, in virtual units.
inline std::vector<TPoint> PixelSquare(int32_t AX, int32_t AY, int32_t ASize) {
  return {Point(U(AX), U(AY)), Point(U(AX + ASize), U(AY)), Point(U(AX + ASize), U(AY + ASize)),
          Point(U(AX), U(AY + ASize))};
}

// A node of point nodes {"X", "Y"}.
inline ZRPtr<IZRData> PointList(const std::vector<TPoint> &APoints) {
  ZRPtr<IZRData> node = NewZRData();
  for (const TPoint &p : APoints) {
    ZRPtr<IZRData> item = node->AddZRData();
    item->WriteInteger("X", p.x);
    item->WriteInteger("Y", p.y);
  }
  return node;
}

// One node that takes keys in a chain.
class TNode {
public:
  explicit TNode(ZRPtr<IZRData> ANode) : FNode(std::move(ANode)) {}
  TNode &Set(const std::string &AKey, double AValue) { return FNode->WriteDouble(AKey, AValue), *this; }
  TNode &Set(const std::string &AKey, int32_t AValue) { return FNode->WriteInteger(AKey, AValue), *this; }
  TNode &Set(const std::string &AKey, int64_t AValue) { return FNode->WriteInt64(AKey, AValue), *this; }
  TNode &Set(const std::string &AKey, bool AValue) { return FNode->WriteBoolean(AKey, AValue), *this; }
  TNode &Set(const std::string &AKey, const char *AValue) { return FNode->WriteString(AKey, AValue), *this; }
  const ZRPtr<IZRData> &Node() const { return FNode; }

private:
  ZRPtr<IZRData> FNode;
};

// A record of AClass whose "Data" holds "Version" 1.0, so it is never empty and keeps the plain class name.
class TRecordBuilder {
public:
  explicit TRecordBuilder(const std::string &AClass) : FRecord(NewZRData()) {
    FRecord->WriteString("Class", AClass);
    FData = FRecord->WriteZRData("Data");
    FData->WriteInteger("Version", 0x00010000);
  }
  const ZRPtr<IZRData> &Data() const { return FData; }
  TNode Set(const std::string &AKey, double AValue) { return TNode(FData).Set(AKey, AValue); }
  // A list of point nodes under AKey.
  void Area(const std::string &AKey, const std::vector<TPoint> &APoints) { FData->WriteZRData(AKey, PointList(APoints)); }
  // A list of polygons (each a list of point nodes) under AKey.
  void Mask(const std::string &AKey, const std::vector<std::vector<TPoint>> &APolygons) {
    ZRPtr<IZRData> mask = FData->WriteZRData(AKey);
    for (const auto &polygon : APolygons) mask->AddZRData(PointList(polygon));
  }
  // A node appended to the list AList (default "Figures") with the box as "X1".."Y2" of the node itself.
  TNode Figure(const TRect &ABox, const std::string &AList = "Figures") {
    ZRPtr<IZRData> list = FData->Exists(AList) ? FData->ReadZRData(AList) : FData->WriteZRData(AList);
    ZRPtr<IZRData> node = list->AddZRData();
    node->WriteInteger("X1", ABox.left);
    node->WriteInteger("Y1", ABox.top);
    node->WriteInteger("X2", ABox.right);
    node->WriteInteger("Y2", ABox.bottom);
    return TNode(node);
  }
  const ZRPtr<IZRData> &Done() const { return FRecord; }

private:
  ZRPtr<IZRData> FRecord;
  ZRPtr<IZRData> FData;
};

} // namespace classictest
