// The TCP event receiver's overlay text: decoding and caps, the column layout by panel height, which columns fit
// the panel's width, the record through the registry to its own display detector, and one text on the device.
#include <gtest/gtest.h>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/classic/ZRTCPEventReceiverInfo.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace tcp_event_receiver_test {
using namespace PaperTest;

namespace {

std::string Lines(int32_t AFirst, int32_t ACount) {
  std::string r;
  for (int32_t i = AFirst; i < AFirst + ACount; ++i) r += "line" + std::to_string(i) + "\r\n";
  return r;
}

TEST(TCPEventReceiver, TextsAreDecodedLenientlyAndCapped) {
  EXPECT_EQ(DecodeOverlayText("caf\xE9", false), "caf\xC3\xA9"); // Windows-1252 e acute
  EXPECT_EQ(DecodeOverlayText("a\xFF" "b", true), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(DecodeOverlayText("100%s %n", true), "100%s %n");
  EXPECT_EQ(DecodeOverlayText(Lines(0, 1005), true), Lines(5, 1000));
  const std::string longLine = "y" + std::string(ZRTCPMaxTextBytes + 9, 'x');
  EXPECT_EQ(DecodeOverlayText("first\r\n" + longLine, true), std::string(ZRTCPMaxTextBytes, 'x')); // its end
  // The cut of a line too long falls after a character, never inside one.
  std::string accents;
  for (size_t i = 0; i < ZRTCPMaxTextBytes / 2; ++i)
    accents += "\xC3\xA9";
  EXPECT_EQ(DecodeOverlayText(accents + "x", true), accents.substr(2) + "x");
}

TEST(TCPEventReceiver, ColumnsFollowThePanelHeight) {
  const TZRTCPFontSet fonts{1, 2, 3, 4};
  struct TCase {
    const char *Name;
    int32_t Lines;
    double Height;
    TZRTCPFontSet Fonts;
    bool Fixed;
    int32_t Font;
    std::vector<int32_t> LinesPerColumn;
  } cases[] = {
      {"no font set: one column", 20, 300, TZRTCPFontSet{}, false, -1, {20}},
      // 20 x 22 = 440 does not fit 300 - 66 = 234: 14-pixel lines, 234 div 14 = 16 a column.
      {"small font", 20, 300, fonts, false, 2, {16, 4}},
      {"small fixed font", 20, 300, fonts, true, 4, {16, 4}},
      {"normal font", 3, 300, fonts, false, 1, {3}},
      {"normal fixed font", 3, 300, fonts, true, 3, {3}},
      {"a panel too low still holds two lines a column", 5, 40, fonts, false, 2, {2, 2, 1}},
  };
  for (const auto &c : cases) {
    const TZRTCPColumns layout = LayOutOverlayColumns(Lines(0, c.Lines), c.Lines, c.Height, c.Fonts, c.Fixed);
    EXPECT_EQ(layout.FontID, c.Font) << c.Name;
    std::vector<int32_t> perColumn;
    for (const std::string &column : layout.Columns) perColumn.push_back(GetLineCount(column));
    EXPECT_EQ(perColumn, c.LinesPerColumn) << c.Name;
  }
}

TEST(TCPEventReceiver, TheLatestColumnsStayWhenTheyDoNotAllFit) {
  const std::vector<int32_t> widths = {50, 60, 70};
  EXPECT_EQ(FirstShownColumn(widths, 200), 0u);
  EXPECT_EQ(FirstShownColumn(widths, 150), 1u); // the last two take 130
  EXPECT_EQ(FirstShownColumn(widths, 60), 2u);  // not even the last fits: it alone
  EXPECT_EQ(FirstShownColumn({}, 10), 0u);
}

ZRPtr<IZRData> TCPRecord(const char *AText, bool AFixed) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorTCPEventReceiver");
  ZRPtr<IZRData> overlay = record->WriteZRData("Data")->WriteZRData("Overlay");
  overlay->WriteString("Text", AText);
  overlay->WriteBoolean("FixedFont", AFixed);
  overlay->WriteBoolean("UTF8", true);
  return record;
}

TEST(TCPEventReceiver, RecordReachesItsOwnDetectorWithoutItems) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(TCPRecord("Gate 3 open\r\nTruck", true), nullptr);
  ASSERT_TRUE(info);
  TZRTCPEventReceiverInfoData *data = TCPEventReceiverDataOf(info.Get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->OverlayText(), "Gate 3 open\r\nTruck");
  EXPECT_EQ(data->LineCount(), 2);
  EXPECT_TRUE(data->UseFixedFont());
  std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, info, -1, nullptr);
  ASSERT_NE(dynamic_cast<TZRTCPEventReceiverDisplayDetector *>(detector.get()), nullptr);
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  detector->OnCollectOSDItems(nullptr, *items, nullptr);
  EXPECT_EQ(items->GetCount(), 0);
  EXPECT_NE(dynamic_cast<TZRTCPEventReceiverDisplayDetectorSettings *>(
                CreateDisplayDetectorSettings("AlarmDetectorTCPEventReceiver").get()),
            nullptr);
}

class TCPEventReceiverDraw : public TPaperDrawTest {};

TEST_F(TCPEventReceiverDraw, TheTextSitsInTheTopLeftCornerOnItsBackground) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(TCPRecord("Gate 3 open", false), nullptr);
  std::unique_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(GUID_NULL, info, -1, DX.get());
  detector->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false), nullptr);
  EXPECT_NE(Pixel(1, 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(Pixel(kWidth - 2, kHeight - 2) & 0xFFFFFF, 0u);
  EXPECT_EQ(DX->WriteFont(), DX->DefaultFont());
}

TEST_F(TCPEventReceiverDraw, ColumnsTooWideForThePanelDropTheFirstOnes) {
  // 12 lines on a panel 112 high: 14-pixel lines, (112 - 66) div 14 = 3 a column. The recording font measures
  // 7 pixels a byte, so with the gap the columns are 153, 153, 153 and 167 wide: a panel 330 wide holds the
  // last two, drawn side by side from its left edge.
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(TCPRecord(Lines(0, 12).c_str(), false), nullptr);
  const ZRPtr<IZRTCPEventReceiverInfo> tcp = info.As<IZRTCPEventReceiverInfo>();
  ASSERT_TRUE(tcp);
  FigureTest::TRecordingFontScope font(*DX);
  const int32_t id = DX->WriteFont();
  tcp->Draw(DX.get(), InitRenderingData(TZRDXRect(10, 0, 340, kHeight), rt0, false),
            TZRTCPFontSet{id, id, id, id});
  std::vector<std::pair<std::string, int32_t>> drawn;
  for (const auto &d : font.Take())
    drawn.emplace_back(d.Text, SafeRound(d.Box.FLeft));
  const std::vector<std::pair<std::string, int32_t>> expected = {{Lines(6, 3), 10}, {Lines(9, 3), 163}};
  EXPECT_EQ(drawn, expected);
}

} // namespace

} // namespace tcp_event_receiver_test
