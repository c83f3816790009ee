// Event-info texts and plate CSV lines for the detector kinds, the registry of detector names, and the plate and
// vehicle records they are built from. Expected texts follow the formats the server's events are shown in.
#include <gtest/gtest.h>

#include <functional>
#include <typeindex>

#include "analytics/classic/ZREventInfoParser.h"
#include "analytics/classic/ZRLPRMessages.h"

namespace {

using TBuild = std::function<void(IZRData &)>;

// Builds a fresh in-memory record for a parser to read: the builder fills an empty node, which the
// tests then hand to a parser and compare with fixed texts. An empty builder is allowed and gives
// a node without items, so a nullptr in a case table means an empty record, not a null one.
ZRPtr<IZRData> Node(const TBuild &ABuild) {
  ZRPtr<IZRData> data = NewZRData();
  if (ABuild) ABuild(*data);
  return data;
}

// Writes all four vehicle items, so an empty model is present as an empty text rather than
// missing. The colour number carries red in its lowest byte: 0x0000FF is expected back as Red and
// 0x00A5FF as Orange.
void Mmr(IZRData &AData, const char *ACategory, int32_t AColor, const char *AMake, const char *AModel) {
  ZRPtr<IZRData> mmr = AData.WriteZRData("MMRData");
  mmr->WriteString("Category", ACategory);
  mmr->WriteInteger("Color", AColor);
  mmr->WriteString("Make", AMake);
  mmr->WriteString("Model", AModel);
}

// A null name leaves out that colour's child node, but PlateColors itself is still created. The
// difference matters: with the node present a missing colour reads "No color", while without the
// node both colour fields stay empty.
void Colors(IZRData &AData, const char *ABack, const char *AFont) {
  ZRPtr<IZRData> colors = AData.WriteZRData("PlateColors");
  if (ABack) colors->WriteZRData("BackColor")->WriteString("ColorName", ABack);
  if (AFont) colors->WriteZRData("FontColor")->WriteString("ColorName", AFont);
}

// One record with both of its expected outputs, so the readable text and the CSV line are checked
// against the same input. Name only labels a failure.
struct TPlateCase {
  const char *Name;
  TBuild Build;
  const char *Text;
  const char *CSV;
};

// The CSV columns are plate, back colour, font colour, country, sub-code, confidence, direction
// and group index, followed by category, colour, make and model when there is a vehicle. A row
// therefore has 8 or 12 fields. A missing confidence is written as 0 and a missing group index as
// -1.
const TPlateCase kPlateCases[] = {
    {"plate, direction and confidence",
     [](IZRData &d) {
       d.WriteString("Plate", "ABC123");
       d.WriteString("Direction", "lmdApproach");
       d.WriteInteger("Confidence", 91);
     },
     "ABC123,Approaching (91%)", "ABC123;;;;;91;Approaching;-1"},
    {"everything, with a vehicle",
     [](IZRData &d) {
       d.WriteString("Plate", "M XY 12");
       Colors(d, "lprWhite", "lprBlack");
       d.WriteString("CountryCode", "DE");
       d.WriteString("CountrySubCode", "BY");
       d.WriteString("Direction", "lmdAway");
       // The group index shows up in the CSV only; the readable text has no place for it.
       d.WriteInteger("GroupIndex", 2);
       Mmr(d, "bus", 0x0000FF, "Volvo", "7900");
     },
     "M XY 12,White,Black,DE_BY,Moving away (Bus, Red, Volvo 7900)",
     "M XY 12;White;Black;DE;BY;0;Moving away;2;Bus;Red;Volvo;7900"},
    {"colour node without back colour, unknown font colour, unknown direction",
     [](IZRData &d) {
       d.WriteString("Plate", "P");
       Colors(d, nullptr, "lprPink");
       // An unknown direction becomes an empty CSV field and adds no comma to the text, unlike an
       // unknown colour, which is spelled out as "No color".
       d.WriteString("Direction", "lmdSideways");
     },
     "P,No color,No color", "P;No color;No color;;;0;;-1"},
    {"sub-code without country, vehicle with unknown codes and a make only",
     [](IZRData &d) {
       d.WriteString("Plate", "Q");
       // The text drops a sub-code that has no country before it, while the CSV still puts it in
       // its own column.
       d.WriteString("CountrySubCode", "BY");
       // Neither TRAM nor 254 is a known code, so category and colour come out empty. The make
       // must then stand alone in the brackets, without stray commas or a trailing space for the
       // empty model.
       Mmr(d, "TRAM", 254, "Tatra", "");
     },
     "Q (Tatra)", "Q;;;;BY;0;;-1;;;Tatra;"},
    {"vehicle node without items", [](IZRData &d) {
       d.WriteString("Plate", "R");
       // An empty vehicle node counts as no vehicle: no brackets in the text, and the row ends
       // after the group index instead of gaining four empty fields.
       d.WriteZRData("MMRData");
     },
     "R", "R;;;;;0;;-1"},
    {"a field holding the separator, a quote, CR or LF is quoted, its quotes doubled",
     [](IZRData &d) {
       d.WriteString("Plate", "A;1");
       // Quoting belongs to the CSV alone. There Q" becomes "Q""", wrapped in quotes with the
       // inner one doubled, while the readable text keeps it as it is.
       d.WriteString("CountryCode", "Q\"");
       d.WriteString("CountrySubCode", "x\ry");
       Mmr(d, "car", 0, "Ab\"c", "d\ne");
     },
     "A;1,Q\"_x\ry (Car, Black, Ab\"c d\ne)", "\"A;1\";;;\"Q\"\"\";\"x\ry\";0;;-1;Car;Black;\"Ab\"\"c\";\"d\ne\""},
    {"any other field stands as it is, whatever it starts with",
     [](IZRData &d) {
       d.WriteString("Plate", "=1+2");
       d.WriteString("CountryCode", "@A");
       d.WriteString("CountrySubCode", "-B");
       // The comma is not the separator here, so 'e,f needs no quotes.
       Mmr(d, "car", 0, "+d", "'e,f");
     },
     "=1+2,@A_-B (Car, Black, +d 'e,f)", "=1+2;;;@A;-B;0;;-1;Car;Black;+d;'e,f"},
    {"country codes as Unicode texts and as texts of the system code page",
     [](IZRData &d) {
       d.WriteString("Plate", "S");
       d.WriteText("CountryCode", "\u0393R");         // a Greek capital: no character of the code page
       // The hex escape ends before T, which is not a hex digit, so this is two bytes. WriteString
       // takes them in the code page and WriteText takes Unicode, yet both must come out as
       // Unicode in the same line.
       d.WriteString("CountrySubCode", "\xC9T");      // an E acute in the code page's byte
     },
     "S,\u0393R_\u00C9T", "S;;;\u0393R;\u00C9T;0;;-1"},
    {"no plate", [](IZRData &d) { d.WriteInteger("Confidence", 50); }, "", ""},
};

// Each parse gets its own newly built record, so neither call can influence the other. The last
// table entry shows that the plate is required: a confidence alone gives an empty text and an
// empty line, not a row of separators.
TEST(EventInfoParser, PlateRecognitionTextsAndCSV) {
  const TZRLicensePlateRecognitionEventInfoParser parser;
  for (const TPlateCase &c : kPlateCases) {
    EXPECT_EQ(parser.ReadText(0, Node(c.Build)), c.Text) << c.Name;
    EXPECT_EQ(parser.ParseToCSV(0, Node(c.Build)), c.CSV) << c.Name;
  }
  // This is a null record, unlike the empty node that Node makes from an empty builder; it must be
  // accepted as well.
  EXPECT_EQ(parser.ReadText(0, nullptr), "");
}

// The record holds a plate, a confidence and a vehicle on purpose. This parser takes its plate
// from "Text", writes 0 for the confidence despite the 70 in the record, and ends the row after
// the group index.
TEST(EventInfoParser, PlateReaderTakesTextAndLeavesConfidenceAndVehicleOut) {
  const TZRLPReaderEventInfoParser parser;
  const ZRPtr<IZRData> event = Node([](IZRData &d) {
    d.WriteString("Plate", "IGNORED");
    d.WriteString("Text", "KA 1");
    d.WriteString("Direction", "lmdApproach");
    d.WriteInteger("Confidence", 70);
    Mmr(d, "car", 0, "A", "B");
  });
  EXPECT_EQ(parser.ReadText(0, event), "KA 1,Approaching");
  EXPECT_EQ(parser.ParseToCSV(0, event), "KA 1;;;;;0;Approaching;-1");
}

// Detector is the name looked up in the registry, and Code is the event code handed to ReadText.
// For the speed and traffic detectors the code decides which item is read, so the same record can
// give a text under one code and nothing under another.
struct TTextCase {
  const char *Detector;
  int32_t Code;
  TBuild Build;
  const char *Text;
};

// Serves as both server IDs in the site-state cases.
const TGUID kServer = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");

// Port indexes count from 0 and are shown from 1, so the largest 32-bit index must give
// 2147483648; adding 1 in 32 bits would overflow. Speed and count reads the window's count under
// code 17, traffic under code 14. A tracker confidence of 55 is shown, but 127 gives no text.
const TTextCase kTextCases[] = {
    {"AlarmDetectorIO", 0, [](IZRData &d) { d.WriteInteger("PortIndex", 0); }, "1"},
    {"AlarmDetectorMultiIOInput", 0, [](IZRData &d) { d.WriteInteger("PortIndex", 7); }, "8"},
    {"AlarmDetectorIO", 0, [](IZRData &d) { d.WriteInteger("PortIndex", 2147483647); }, "2147483648"},
    {"AlarmDetectorIO", 0, nullptr, ""},
    {"AlarmDetectorSpeedAndCount", 7,
     [](IZRData &d) {
       d.WriteString("ObjectType", "Car");
       // Two decimals could still show 0.05, so its absence comes from a lower limit on the speed,
       // not from rounding. The colon goes with it.
       d.WriteDouble("SpeedKmPerH", 0.05);
     },
     "Car"},
    {"AlarmDetectorSpeedAndCount", 7,
     [](IZRData &d) {
       d.WriteString("ObjectType", "Car");
       d.WriteDouble("SpeedKmPerH", 72.456);
     },
     "Car: 72.46 km/h"},
    {"AlarmDetectorSpeedAndCount", 7, [](IZRData &d) { d.WriteDouble("SpeedKmPerH", 50); }, "50.00 km/h"},
    {"AlarmDetectorSpeedAndCount", 7, nullptr, ""},
    {"AlarmDetectorSpeedAndCount", 11,
     [](IZRData &d) { d.WriteDouble("SpeedAvgKmPerHPerTimeWindow", 33.333); }, "33.33 km/h"},
    {"AlarmDetectorSpeedAndCount", 17, [](IZRData &d) { d.WriteInteger("ObjectCountPerTimeWindow", 12); },
     "12"},
    {"AlarmDetectorSpeedAndCount", 9, [](IZRData &d) { d.WriteDouble("SpeedKmPerH", 50); }, ""},
    {"AlarmDetectorTraffic", 7, [](IZRData &d) { d.WriteDouble("SpeedKmPerH", 50); }, "50.00 km/h"},
    {"AlarmDetectorTraffic", 14, [](IZRData &d) { d.WriteInteger("ObjectCountPerTimeWindow", 3); }, "3"},
    {"AlarmDetectorTraffic", 18, [](IZRData &d) { d.WriteInteger("ObjectCountPerTimeWindow", 3); }, ""},
    {"AlaramDetectorFaceTracker", 0, [](IZRData &d) { d.WriteInteger("Age", 40); }, "Unknown, age: 35-56"},
    {"AlarmDetectorFaceTracker", 0,
     [](IZRData &d) {
       d.WriteString("Gender", "QFT_GENDER_MALE");
       d.WriteInteger("Age", 20);
       d.WriteInt64("FrontalTime", 2500); // 2.5 s rounds to the even 2
     },
     "Male, age: 19-34, frontal time: 2 s"},
    {"AlarmDetectorFaceTracker", 0,
     [](IZRData &d) {
       d.WriteString("Gender", "QFT_GENDER_FEMALE");
       // 3.5 s rounds to the even 4. Together with 2.5 s giving 2, this pins rounding half to
       // even: always rounding halves up would give 3 for the other case, always down would give 3
       // here.
       d.WriteInt64("FrontalTime", 3500);
     },
     "Female, frontal time: 4 s"},
    {"AlarmDetectorFaceTracker", 0, [](IZRData &d) { d.WriteString("Gender", "QFT_GENDER_OTHER"); },
     "Unknown"},
    {"AlarmDetectorFaceTracker", 0, [](IZRData &d) { d.WriteInteger("FrontalTime", 9000); }, ""},
    {"AlarmDetectorSiteState", 0,
     [](IZRData &d) {
       d.WriteGUID("ServerID", kServer);
       d.WriteGUID("SourceServerID", kServer);
       d.WriteString("ServerName", "North");
       // Both names are present, and the text must take ServerName rather than this one.
       d.WriteString("SourceServerName", "South");
     },
     "North"},
    {"AlarmDetectorSiteState", 0,
     [](IZRData &d) {
       d.WriteGUID("ServerID", kServer);
       d.WriteGUID("SourceServerID", kServer);
       d.WriteText("ServerName", "\u0421\u0435\u0432\u0435\u0440"); // Cyrillic, beyond the code page
       d.WriteString("SourceServerName", "South");
     },
     "\u0421\u0435\u0432\u0435\u0440"},
    {"AlarmDetectorSiteState", 0,
     [](IZRData &d) {
       // SourceServerID is left out here, and the text is expected to be empty although both names
       // are there.
       d.WriteGUID("ServerID", kServer);
       d.WriteString("ServerName", "North");
       d.WriteString("SourceServerName", "South");
     },
     ""},
    {"AlarmDetectorTripwire", 0, nullptr, ""},
    {"AlarmDetectorTrafficFlow", 0, [](IZRData &d) { d.WriteInt8("Confidence", 55); }, "Confidence: 55"},
    {"AlarmDetectorEntry", 0, [](IZRData &d) { d.WriteInt8("Confidence", 127); }, ""},
};

// Parsers are fetched by detector name rather than constructed, so a name registered with the
// wrong parser fails here too.
TEST(EventInfoParser, TextsOfTheRegisteredDetectors) {
  for (const TTextCase &c : kTextCases) {
    const TZRBaseEventInfoParser *parser = FindEventInfoParser(c.Detector);
    // Has to be an ASSERT, because the pointer is dereferenced on the next line.
    ASSERT_NE(parser, nullptr) << c.Detector;
    EXPECT_EQ(parser->ReadText(c.Code, Node(c.Build)), c.Text) << c.Detector << " code " << c.Code;
  }
}

TEST(EventInfoParser, RegistryHoldsThirtyOneNamesExactly) {
  // type_index makes the type identities storable in the table and comparable by value.
  const std::type_index plate = typeid(TZRLicensePlateRecognitionEventInfoParser), io = typeid(TZRIOInputEventInfoParser),
                        face = typeid(TZRFaceTrackerEventInfoParser), tracker = typeid(TZRBaseTrackerInfoParser);
  // In registration order, each name with the parser of exactly that class.
  const std::pair<const char *, std::type_index> pairs[] = {
      {"AlarmDetectorLPR", plate},
      {"AlarmDetectorLicensePlateRecognition", plate},
      {"AlarmDetectorANPR", typeid(TZRLPReaderEventInfoParser)},
      {"AlarmDetectorMultiIOInput", io},
      {"AlarmDetectorIO", io},
      {"AlarmDetectorSpeedAndCount", typeid(TZRSpeedAndCountEventInfoParser)},
      {"AlarmDetectorTraffic", typeid(TZRTrafficEventInfoParser)},
      {"AlaramDetectorFaceTracker", face},
      {"AlarmDetectorFaceTracker", face},
      {"AlarmDetectorSiteState", typeid(TZRSiteStateEventInfoParser)},
      {"AlarmDetectorEntry", tracker},
      {"AlarmDetectorTripwire", tracker},
      {"AlarmDetectorDirection", tracker},
      {"AlarmDetectorIntelligentMotion", tracker},
      {"AlarmDetectorPeopleCounter", tracker},
      {"AlarmDetectorRedStop", tracker},
      {"AlarmDetectorMultiTripwire", tracker},
      {"AlarmDetectorEmergencyLane", tracker},
      {"AlarmDetectorForbiddenZone", tracker},
      {"AlarmDetectorWhiteLineViolation", tracker},
      {"AlarmDetectorWrongTurn", tracker},
      {"AlarmDetectorUTurn", tracker},
      {"AlarmDetectorWrongWay", tracker},
      {"AlarmDetectorLane", tracker},
      {"AlarmDetectorTrafficLine", tracker},
      {"AlarmDetectorStoppedObject", tracker},
      {"AlarmDetectorCongestion", tracker},
      {"AlarmDetectorStopViolation", tracker},
      {"AlarmDetectorSabotage", tracker},
      {"AlarmDetectorStolenObject", tracker},
      {"AlarmDetectorTrafficFlow", tracker},
  };
  // Stops the test on a wrong count before the loop asks for items by index. A new detector needs
  // its pair in the table, in registration order, and a new number here, in the loop bound and in
  // the final count.
  ASSERT_EQ(EventInfoParsers().GetCount(), 31);
  for (int32_t i = 0; i < 31; ++i) {
    const auto &[name, parser] = pairs[i];
    EXPECT_EQ(EventInfoParsers().GetItem(i), name) << i;
    const TZRBaseEventInfoParser *found = FindEventInfoParser(name);
    ASSERT_NE(found, nullptr) << name;
    // Dereferencing gives the object's dynamic type, so a parser of a derived class does not pass
    // for its base.
    EXPECT_EQ(std::type_index(typeid(*found)), parser) << name;
  }
  // Names match exactly, including upper and lower case.
  EXPECT_EQ(FindEventInfoParser("alarmdetectorlpr"), nullptr);
  EXPECT_EQ(FindEventInfoParser("Tracker"), nullptr);
  // Registering again starts afresh rather than doubling the pairs.
  RegisterEventInfoParsers();
  EXPECT_EQ(EventInfoParsers().GetCount(), 31);
}

// ---- Plate and vehicle records ---------------------------------------------------------------------------------

TEST(PlateRecords, VehicleRecordLooksCodesUp) {
  struct TCase {
    const char *Category;
    int32_t Color;
    const char *WantCategory, *WantColor;
  } cases[] = {
      {"bus", 0x0000FF, "Bus", "Red"},     {"MotorBike", 0x004B96, "MotorBike", "Brown"},
      {"TRAM", 254, "", ""},                {"hvt", 0x00A5FF, "Heavy Truck", "Orange"},
  };
  for (const auto &c : cases) {
    const auto mmr = TZRLPREventInfoData::TMMRInfoData::Parse(Node([&](IZRData &d) {
      d.WriteString("Category", c.Category);
      d.WriteInteger("Color", c.Color);
      d.WriteString("View", "vtRear");
    }));
    // Validity depends on the node holding items, not on the codes being known: TRAM with colour
    // 254 is still valid, only with empty texts.
    EXPECT_TRUE(mmr.Valid) << c.Category;
    EXPECT_EQ(mmr.Category, c.WantCategory);
    EXPECT_EQ(mmr.Color, c.WantColor);
    EXPECT_EQ(mmr.View, vtRear);
  }
  // A node without items and a null node both read as no vehicle, which is what lets the plate
  // parser leave the vehicle fields out.
  EXPECT_FALSE(TZRLPREventInfoData::TMMRInfoData::Parse(NewZRData()).Valid);
  EXPECT_FALSE(TZRLPREventInfoData::TMMRInfoData::Parse(nullptr).Valid);
  // An unknown view reads as none.
  EXPECT_EQ(TZRLPREventInfoData::TMMRInfoData::Parse(Node([](IZRData &d) { d.WriteString("View", "vtSide"); })).View,
            vtNone);
}

TEST(PlateRecords, ColourTextsAndGroups) {
  EXPECT_EQ(LPRColorToText(lprYellow), "Yellow");
  // Numbers without a colour text, negative ones included, fall back to "No color".
  EXPECT_EQ(LPRColorToText(7), "No color");
  EXPECT_EQ(LPRColorToText(255), "No color");
  EXPECT_EQ(LPRColorToText(-1), "No color");

  TZRLPRGroupDatas groups;
  // Set beforehand so the test can tell a reset from a load that leaves old values alone: a node
  // without group items must bring the record back to its defaults.
  groups.GroupIndex = 5;
  groups.LoadFromZRData(Node([](IZRData &d) { d.WriteInteger("Other", 1); }));
  EXPECT_EQ(groups, TZRLPRGroupDatas{});

  // The second entry holds -1 to check that a negative number survives saving and loading.
  TZRLPRGroupDatas written{3, 0x0000FF, {{1, 0xFF0000}, {2, -1}}};
  // Starts out null; the first save has to create the node through the reference, and the second
  // save finds it already filled.
  ZRPtr<IZRData> node;
  written.SaveToZRData(node);
  written.SaveToZRData(node); // saving again replaces the list
  TZRLPRGroupDatas read;
  read.LoadFromZRData(node);
  // Compares the whole record, so entries appended by the second save would show as four instead
  // of two.
  EXPECT_EQ(read, written);
}

} // namespace
