/*
 * Turns the data node of an event into a short display text and, for plates, a CSV line. Callers
 * find a parser by detector name in a shared list, which RegisterEventInfoParsers fills. The two
 * plate parsers differ only in Parse: both fill a TZRLPREventInfoData through ParsePlate, and the
 * common ReadText and ParseToCSV format that record. The parsers here keep no state between calls,
 * and an empty text means there is nothing to show.
 */
#include "analytics/classic/ZREventInfoParser.h"

#include "analytics/ZRAlarmMessages.h"
#include "analytics/classic/ZRLPRMessages.h"
#include "overlay/ZRPaperPoints.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"

namespace {

// The child node AName of AData, nil when there is none (reading by name would add an empty one).
ZRPtr<IZRData> ChildOrNil(const ZRPtr<IZRData> &AData, std::string_view AName) {
  return AData && AData->Exists(AName) ? AData->ReadZRData(AName) : ZRPtr<IZRData>();
}

// A text key: an 8-bit item from the system code page, a Unicode item as it is.
std::string Text(const ZRPtr<IZRData> &AData, std::string_view AName) { return AData->ReadText(AName, ""); }

// The display text of the "ColorName" of AColors' child AName: "No color" when either is missing or the name is
// none of the colours.
std::string PlateColorText(const ZRPtr<IZRData> &AColors, std::string_view AName) {
  // A nil AColors passes through ChildOrNil as nil, so both missing levels end in the same test
  // below.
  const ZRPtr<IZRData> color = ChildOrNil(AColors, AName);
  if (!color) return SLPRNoColor;
  return LPRColorToText(color->ReadEnum("ColorName", EnumTypeInfo<TZRLPRColor>(), lprUnknown));
}

// The keys both plate parsers read alike; APlateKey names the plate's key.
bool ParsePlate(const ZRPtr<IZRData> &AEventInfo, std::string_view APlateKey, TZRLPREventInfoData &AData) {
  // Cleared before any test, so a record used again never keeps values of an earlier event, even
  // when parsing fails.
  AData.Clear();
  if (!AEventInfo) return false;
  // Plate texts are UTF-8, the code base's own form.
  AData.Plate = AEventInfo->ReadString(APlateKey, "");
  // An event without a plate text counts as not parsed, whatever other keys it has.
  if (AData.Plate.empty()) return false;
  // Without "PlateColors" both colours stay as Clear left them. With the node present but one
  // colour missing, that colour becomes the "No color" text instead.
  if (const ZRPtr<IZRData> colors = ChildOrNil(AEventInfo, "PlateColors")) {
    AData.BackColor = PlateColorText(colors, "BackColor");
    AData.FontColor = PlateColorText(colors, "FontColor");
  }
  AData.CountryCode = Text(AEventInfo, "CountryCode");
  AData.CountrySubCode = Text(AEventInfo, "CountrySubCode");
  AData.Direction = AEventInfo->ReadEnum("Direction", EnumTypeInfo<TZRPlateMovingDirection>(), lmdUndefined);
  AData.GroupIndex = AEventInfo->ReadInteger("GroupIndex", -1);
  return true;
}

// The vehicle as "category, colour, make model", leaving out what is empty.
std::string VehicleText(const TZRLPREventInfoData::TMMRInfoData &AMMR) {
  // Each part brings its own separator only when something stands before it. Colour "red" and
  // model "X" without category or make give "red, X", with no leading comma and no double space.
  std::string r = AMMR.Category;
  if (!AMMR.Color.empty()) r += (r.empty() ? "" : ", ") + AMMR.Color;
  if (!AMMR.Make.empty() || !AMMR.Model.empty()) {
    if (!r.empty()) r += ", ";
    r += AMMR.Make;
    if (!AMMR.Make.empty() && !AMMR.Model.empty()) r += " ";
    r += AMMR.Model;
  }
  return r;
}

// A CSV text field as it stands, unless it holds the separator, a quote or a line break, which would split the
// line or the field: then it is quoted, its inner quotes doubled.
std::string CSVField(const std::string &AText) {
  // Most values take this path unchanged. A text such as a"b goes on to the loop and comes out as
  // "a""b".
  if (AText.find_first_of(";\"\r\n") == std::string::npos) return AText;
  std::string r = "\"";
  for (char c : AText) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

std::string SpeedText(double ASpeed) { return Format("%.2f km/h", ASpeed); }

} // namespace

// ---- Records -------------------------------------------------------------------------------------------------

TZRLPREventInfoData::TMMRInfoData TZRLPREventInfoData::TMMRInfoData::Parse(const ZRPtr<IZRData> &AMMRData) {
  TMMRInfoData r;
  // Valid stays false for a nil or empty node, which keeps the vehicle out of both the text and
  // the CSV line.
  if (!AMMRData || AMMRData->GetCount() == 0) return r;
  int32_t confidence = 0; // read with each key and not kept
  // An identifier that is not in the table gives a null pointer and so an empty name, not a
  // failure.
  const TZRVehicleCategoryData *category = FindVehicleCategory(ReadMMRCategory(AMMRData, confidence));
  r.Category = category ? category->DisplayName : "";
  const TZRVehicleColorData *color = FindVehicleColor(ReadMMRColor(AMMRData, confidence));
  r.Color = color ? color->DisplayName : "";
  r.Make = ReadMMRMake(AMMRData, confidence);
  r.Model = ReadMMRModel(AMMRData, confidence);
  r.View = ReadMMRView(AMMRData, confidence);
  // Says only that the node had entries; all the names may still be empty. ReadText therefore
  // tests the vehicle text as well.
  r.Valid = true;
  return r;
}

// ---- Plate parsers -------------------------------------------------------------------------------------------

bool TZRLicensePlateRecognitionEventInfoParser::Parse(const ZRPtr<IZRData> &AEventInfo,
                                                      TZRLPREventInfoData &AEventInfoData) const {
  // Must come first: it clears the record, and on success it also guarantees that AEventInfo is
  // not nil for the reads below.
  if (!ParsePlate(AEventInfo, "Plate", AEventInfoData)) return false;
  AEventInfoData.Confidence = AEventInfo->ReadInteger("Confidence", 0);
  if (const ZRPtr<IZRData> mmr = ChildOrNil(AEventInfo, "MMRData")) AEventInfoData.ParseMMRData(mmr);
  return true;
}

bool TZRLPReaderEventInfoParser::Parse(const ZRPtr<IZRData> &AEventInfo, TZRLPREventInfoData &AEventInfoData) const {
  // This form takes the plate from "Text" and reads neither confidence nor vehicle data, so those
  // fields stay as Clear left them.
  return ParsePlate(AEventInfo, "Text", AEventInfoData);
}

// Builds the text in a fixed order: plate, colours, country, direction, confidence, vehicle. Plate
// AB123 with country XX, subcode YY and confidence 87, and nothing else, reads "AB123,XX_YY
// (87%)".
std::string TZRLPREventInfoParser::ReadText(int32_t, const ZRPtr<IZRData> &AEventInfo) const {
  TZRLPREventInfoData d;
  if (!Parse(AEventInfo, d)) return {};
  std::string r = d.Plate;
  // Colours are shown as a pair or not at all, so a single one cannot be mistaken for the other.
  if (!d.BackColor.empty() && !d.FontColor.empty()) r += "," + d.BackColor + "," + d.FontColor;
  if (!d.CountryCode.empty()) {
    // The subcode is nested here because it has no meaning without its country; alone it is left
    // out.
    r += "," + d.CountryCode;
    if (!d.CountrySubCode.empty()) r += "_" + d.CountrySubCode;
  }
  const std::string direction = d.GetDirectionText();
  if (!direction.empty()) r += "," + direction;
  // A missing confidence is read as 0, so 0 is not shown.
  if (d.Confidence != 0) r += " (" + std::to_string(d.Confidence) + "%)";
  if (d.MMRInfo.Valid) {
    const std::string vehicle = VehicleText(d.MMRInfo);
    if (!vehicle.empty()) r += " (" + vehicle + ")";
  }
  return r;
}

// Unlike ReadText, this writes a field even when it is empty, so that columns keep their places. A
// line has eight fields, or twelve when vehicle data is valid; the vehicle's View is not written.
std::string TZRLPREventInfoParser::ParseToCSV(int32_t, const ZRPtr<IZRData> &AEventInfo) const {
  TZRLPREventInfoData d;
  if (!Parse(AEventInfo, d)) return {};
  // The two numbers need no quoting, as their digits and sign never contain a separator.
  std::string r = CSVField(d.Plate) + ";" + CSVField(d.BackColor) + ";" + CSVField(d.FontColor) + ";" +
                  CSVField(d.CountryCode) + ";" + CSVField(d.CountrySubCode) + ";" + std::to_string(d.Confidence) +
                  ";" + CSVField(d.GetDirectionText()) + ";" + std::to_string(d.GroupIndex);
  if (d.MMRInfo.Valid)
    r += ";" + CSVField(d.MMRInfo.Category) + ";" + CSVField(d.MMRInfo.Color) + ";" + CSVField(d.MMRInfo.Make) + ";" +
         CSVField(d.MMRInfo.Model);
  return r;
}

// ---- Other parsers -------------------------------------------------------------------------------------------

std::string TZRIOInputEventInfoParser::ReadText(int32_t, const ZRPtr<IZRData> &AEventInfo) const {
  // A missing port must give no text; reading it with the default 0 would show port 1.
  if (!AEventInfo || !AEventInfo->Exists("PortIndex")) return {};
  // The stored index counts from zero and the text from one: 0 shows as "1". Widening to 64 bits
  // keeps the largest 32-bit index from overflowing.
  return std::to_string(int64_t(AEventInfo->ReadInteger("PortIndex", 0)) + 1);
}

std::string TZRSpeedAndCountEventInfoParser::ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const {
  if (!AEventInfo) return {};
  // Here type and speed are both optional, and a speed of 0.1 or less is left out. Type "Car" with
  // 52.5 gives "Car: 52.50 km/h", with 0.05 just "Car"; a speed without a type stands alone.
  if (AEventCode == 7) {
    const std::string type = Text(AEventInfo, "ObjectType");
    const double speed = AEventInfo->ReadDouble("SpeedKmPerH", 0);
    const bool counts = speed > 0.1;
    if (!type.empty()) return counts ? Format("%s: %.2f km/h", type, speed) : type;
    return counts ? SpeedText(speed) : std::string();
  }
  // In this range the speed is written even when it is zero or missing, as "0.00 km/h".
  if (AEventCode >= 10 && AEventCode <= 13) return SpeedText(AEventInfo->ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0));
  if (AEventCode >= 14 && AEventCode <= 17)
    return std::to_string(AEventInfo->ReadInteger("ObjectCountPerTimeWindow", 0));
  return {};
}

std::string TZRTrafficEventInfoParser::ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const {
  // Passes on just the codes that the base method turns into text; 8 and 9 fall in the gap and
  // give an empty text.
  if (AEventCode == 7 || (AEventCode >= 10 && AEventCode <= 17))
    return TZRSpeedAndCountEventInfoParser::ReadText(AEventCode, AEventInfo);
  return {};
}

std::string TZRFaceTrackerEventInfoParser::ReadText(int32_t, const ZRPtr<IZRData> &AEventInfo) const {
  // Either key is enough. With only "Age" present the text still begins with the unidentified
  // gender.
  if (!AEventInfo || (!AEventInfo->Exists("Gender") && !AEventInfo->Exists("Age"))) return {};
  const int32_t gender =
      AEventInfo->ReadEnum("Gender", EnumTypeInfo<TQFTGender>(), QFT_GENDER_UNIDENTIFIED);
  // An unknown identifier reads as -1, which the text function answers as it does the unidentified gender.
  std::string r = GenderToText(gender < 0 ? QFT_GENDER_UNIDENTIFIED : TQFTGender(gender));
  TQFTAgeGroup group;
  // The age is added only when ReadAgeGroup finds a group, and appears as a range, its lower and
  // upper bound.
  if (ReadAgeGroup(AEventInfo->ReadInteger("Age", 0), AEventInfo, group))
    r += std::string(", ") + SQFTAge + Format(": %d-%d", group.Lo, group.Hi);
  // A failure while reading or formatting the time is logged and goes no further. The addition to
  // r comes last, so gender and age are still returned whole.
  try {
    const int64_t frontal = AEventInfo->ReadInt64("FrontalTime", 0);
    // The value is divided by 1000 and rounded, so 2400 shows as 2. Zero, which also stands for a
    // missing key, adds nothing.
    if (frontal > 0) r += ", " + Format(SQFTFrontalTime, SafeRound(double(frontal) / 1000));
  } catch (...) {
    LogCurrentException();
  }
  return r;
}

std::string TZRSiteStateEventInfoParser::ReadText(int32_t, const ZRPtr<IZRData> &AEventInfo) const {
  if (!AEventInfo) return {};
  const TGUID server = AEventInfo->ReadGUID("ServerID", GUID_NULL);
  const TGUID source = AEventInfo->ReadGUID("SourceServerID", GUID_NULL);
  const std::string serverName = Text(AEventInfo, "ServerName");
  const std::string sourceName = Text(AEventInfo, "SourceServerName");
  // Only the server's name is returned, but both identifiers and both names must be present; an
  // incomplete pair gives no text.
  if (server == GUID_NULL || source == GUID_NULL || serverName.empty() || sourceName.empty()) return {};
  return serverName;
}

std::string TZRBaseTrackerInfoParser::ReadText(int32_t, const ZRPtr<IZRData> &AEventInfo) const {
  if (!AEventInfo) return {};
  // 127 is the mark for "no confidence", used as the default and also recognised when stored. A
  // confidence of 0 is a real value and is shown.
  const int32_t confidence = AEventInfo->ReadInt8("Confidence", 127);
  return confidence == 127 ? std::string() : Format("%s: %d", std::string(SEventConfidence), confidence);
}

// ---- Registry ------------------------------------------------------------------------------------------------

TZREventInfoParserList &EventInfoParsers() {
  // Created on the first call, which the language makes safe between threads. The list holds a
  // reference that is not released here, and the pointer is never deleted, so lookups during
  // static destruction still find it.
  static TZREventInfoParserList *const list = [] {
    auto *l = new TZREventInfoParserList();
    l->AddRef();
    return l;
  }();
  return *list;
}

void RegisterEventInfoParser(std::string_view AName, const TZRBaseEventInfoParser &AParser) {
  // The list is given the parser's address, so a registered parser has to live as long as it can
  // be looked up.
  EventInfoParsers().AddObject(std::string(AName), &AParser);
}

const TZRBaseEventInfoParser *FindEventInfoParser(std::string_view AName) {
  return EventInfoParsers().GetObjectByItem(std::string(AName));
}

void RegisterEventInfoParsers() {
  // Static, so that the addresses handed to the list stay valid after this function returns. One
  // object can serve many names because ReadText is const and works on locals.
  static const TZRLicensePlateRecognitionEventInfoParser plate;
  static const TZRLPReaderEventInfoParser reader;
  static const TZRIOInputEventInfoParser io;
  static const TZRSpeedAndCountEventInfoParser speed;
  static const TZRTrafficEventInfoParser traffic;
  static const TZRFaceTrackerEventInfoParser face;
  static const TZRSiteStateEventInfoParser site;
  static const TZRBaseTrackerInfoParser tracker;
  struct TRow {
    const char *Name;
    const TZRBaseEventInfoParser &Parser;
  };
  // A new detector name needs a row here to be found. The face tracker is listed under two
  // spellings, and both lead to the same parser; removing either would leave events under that
  // name without text.
  const TRow rows[] = {
      {"AlarmDetectorLPR", plate},
      {"AlarmDetectorLicensePlateRecognition", plate},
      {"AlarmDetectorANPR", reader},
      {"AlarmDetectorMultiIOInput", io},
      {"AlarmDetectorIO", io},
      {"AlarmDetectorSpeedAndCount", speed},
      {"AlarmDetectorTraffic", traffic},
      {"AlaramDetectorFaceTracker", face},
      {"AlarmDetectorFaceTracker", face},
      {"AlarmDetectorSiteState", site},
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
  // Emptying the list first lets this function run again without duplicate names. It also drops
  // parsers registered earlier by other callers, so additional ones must be registered after this
  // call.
  EventInfoParsers().Clear();
  for (const TRow &row : rows) RegisterEventInfoParser(row.Name, row.Parser);
}
