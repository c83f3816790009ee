// Test support for the classic infos: a builder of metadata records (class name, "Data" keys, point lists,
// figure nodes with their own box keys) and pixel geometry on the 128-pixel-wide test target, where a virtual
// unit is 128 / 10,000 pixels on both axes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "analytics/ZRTrackerInfo.h"
#include "platform/vcl/Types.h"
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"
#include "video/ZRVideoMonitoring.h"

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

// The record of a key frame holding a custom frame of AWidth x AHeight pixels: its 16-byte header ("FRM",
// version 1, format code, width, height), then a payload. Callers add what else the frame carries.
inline ZRPtr<IZRData> CustomFrameRecord(uint16_t AWidth, uint16_t AHeight) {
  std::vector<uint8_t> bytes(16 + 8, 1);
  const uint32_t code = vfH264;
  std::copy_n("FRM\x01", 4, bytes.begin());
  for (int i = 0; i < 4; ++i) bytes[size_t(4 + i)] = uint8_t(code >> (8 * i));
  bytes[8] = uint8_t(AWidth), bytes[9] = uint8_t(AWidth >> 8), bytes[10] = uint8_t(AHeight),
  bytes[11] = uint8_t(AHeight >> 8);
  ZRPtr<IZRMem> frame = NewZRMem();
  CopyToZRMem(frame, bytes.data(), int32_t(bytes.size()));
  ZRPtr<IZRData> record = NewZRData();
  record->WriteInteger("FrameID", 1);
  record->WriteBoolean("KeyFrame", true);
  record->WriteZRMem("Frame", frame);
  return record;
}
// The video frame of a frame record.
inline ZRPtr<IZRVideoFrame> FrameOfRecord(const ZRPtr<IZRData> &ARecord) {
  TGUID site, camera;
  return CreateVideoFrameFromZRData(GetVideoFramePool(), ARecord, site, camera, nullptr, 0, 0, false, 0, 0, 0.0,
                                    nullptr);
}

// A frame whose metadata holds the records under their detector IDs.
inline ZRPtr<IZRVideoFrame> FrameWith(const std::vector<std::pair<TGUID, ZRPtr<IZRData>>> &ARecords) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteInteger("FrameID", 1);
  record->WriteBoolean("KeyFrame", true);
  ZRPtr<IZRData> infos = record->WriteZRData("MotionInfos");
  for (const auto &[id, info] : ARecords) infos->WriteZRData(id, info);
  TGUID site, camera;
  return CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, 0, false, 0, 0, 0.0,
                                    nullptr);
}

// A tracker record of tracked objects (ID, virtual box).
inline ZRPtr<IZRData> TrackerRecordOf(const std::vector<std::pair<int64_t, TRect>> &AObjects) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  ZRPtr<IZRData> figures = record->WriteZRData("Data")->WriteZRData("TrackInfo")->WriteZRData("Figures");
  for (const auto &[id, box] : AObjects) {
    ZRPtr<IZRData> node = figures->AddZRData();
    node->WriteInt64("ID", id);
    ZRPtr<IZRData> b = node->WriteZRData("BoundingBox");
    b->WriteInteger("X1", box.left);
    b->WriteInteger("Y1", box.top);
    b->WriteInteger("X2", box.right);
    b->WriteInteger("Y2", box.bottom);
    node->WriteString("FigureState", "active");
    node->WriteBoolean("Tracked", true);
  }
  return record;
}

// A stored 8-bit grey picture of AWidth x AHeight bytes, row by row.
inline ZRPtr<IZRMem> GreyMapMem(int32_t AWidth, int32_t AHeight, const std::vector<uint8_t> &ABytes) {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfGray8, AWidth, AHeight);
  for (int32_t y = 0; y < AHeight; ++y) {
    auto *row = static_cast<uint8_t *>(image->GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < AWidth; ++x) row[x] = ABytes[size_t(y * AWidth + x)];
  }
  return image->SaveToZRMem();
}

} // namespace classictest
