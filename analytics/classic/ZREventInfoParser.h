// Event-info parsers: the server's detectors raise events carrying an event-info record, and a parser per kind
// of detector turns that record into a short display text (plate events also into a CSV line). Parsers hold no
// state; each class has one constant instance, and EventInfoParsers maps detector class names to them
// (RegisterEventInfoParsers fills it from the start list). Nothing in the system reads the registry yet; it is
// offered to hosts that show events.
//
// Every text here comes from outside: fields are read with defaults, enumerations outside their range give the
// empty or "No color" text. A CSV text field stands as it is, quoted only when it holds the separator, a quote or a
// line break (which would otherwise split the line or the field).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "analytics/classic/ZRMMRCommon.h"
#include "analytics/classic/ZRPlateRecogCommon.h"
#include "lists/ZRKeyedList.h"
#include "runtime/data/ZRData.h"

// A parsed plate event.
struct TZRLPREventInfoData {
  // The vehicle recognised with the plate, as display texts.
  struct TMMRInfoData {
    bool Valid = false;
    std::string Category, Color, Make, Model;
    TZRMMRViewType View = vtNone;

    void Clear() { *this = TMMRInfoData(); }
    // Not valid for a nil node or one without items; otherwise valid, with the category and colour looked up in
    // the vehicle tables (empty when the code is not there).
    static TMMRInfoData Parse(const ZRPtr<IZRData> &AMMRData);
    bool operator==(const TMMRInfoData &) const = default;
  };

  std::string Plate, BackColor, FontColor, CountryCode, CountrySubCode;
  int32_t Confidence = 0;
  int32_t Direction = lmdUndefined; // a TZRPlateMovingDirection, or -1 for an unknown identifier
  int32_t GroupIndex = -1;
  TMMRInfoData MMRInfo;

  void Clear() { *this = TZRLPREventInfoData(); }
  std::string GetDirectionText() const { return PlateDirectionText(Direction); }
  void ParseMMRData(const ZRPtr<IZRData> &AMMRData) { MMRInfo = TMMRInfoData::Parse(AMMRData); }
};

// ---- Parsers -------------------------------------------------------------------------------------------------

class TZRBaseEventInfoParser {
public:
  virtual ~TZRBaseEventInfoParser() = default;
  // The display text of an event (AEventCode is the server's event code); the base gives none.
  virtual std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const { return {}; }
};

class TZRLPREventInfoParser : public TZRBaseEventInfoParser {
public:
  // Clears AEventInfoData and reads the event into it; False when the plate is empty (or AEventInfo nil).
  virtual bool Parse(const ZRPtr<IZRData> &AEventInfo, TZRLPREventInfoData &AEventInfoData) const = 0;
  // The plate with colours, country, direction, confidence and vehicle; empty when Parse fails.
  std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const override;
  // Plate, back colour, font colour, country, sub-code, confidence, direction and group joined by ";", and with a
  // valid vehicle its category, colour, make and model; empty when Parse fails. A text field holding ";", a quote,
  // CR or LF is quoted, its quotes doubled; every other field stands as it is.
  std::string ParseToCSV(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const;
};

// Plate-recognition events: the plate under "Plate", with confidence and vehicle.
class TZRLicensePlateRecognitionEventInfoParser : public TZRLPREventInfoParser {
public:
  bool Parse(const ZRPtr<IZRData> &AEventInfo, TZRLPREventInfoData &AEventInfoData) const override;
};

// Plate-reader events: the plate under "Text"; no confidence and no vehicle.
class TZRLPReaderEventInfoParser : public TZRLPREventInfoParser {
public:
  bool Parse(const ZRPtr<IZRData> &AEventInfo, TZRLPREventInfoData &AEventInfoData) const override;
};

// The input port counted from 1.
class TZRIOInputEventInfoParser : public TZRBaseEventInfoParser {
public:
  std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const override;
};

// Speed of an object (code 7), average speed (codes 10-13) and object count (codes 14-17).
class TZRSpeedAndCountEventInfoParser : public TZRBaseEventInfoParser {
public:
  std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const override;
};

// Speed and count texts for codes 7 and 10-17 only.
class TZRTrafficEventInfoParser : public TZRSpeedAndCountEventInfoParser {
public:
  std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const override;
};

// Gender, age group and frontal time of a face.
class TZRFaceTrackerEventInfoParser : public TZRBaseEventInfoParser {
public:
  std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const override;
};

// The server's name, when both servers are named and identified.
class TZRSiteStateEventInfoParser : public TZRBaseEventInfoParser {
public:
  std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const override;
};

// The confidence of tracker-based detectors, unless it is the "none" value 127.
class TZRBaseTrackerInfoParser : public TZRBaseEventInfoParser {
public:
  std::string ReadText(int32_t AEventCode, const ZRPtr<IZRData> &AEventInfo) const override;
};

inline constexpr const char *SEventConfidence = "Confidence";

// ---- Registry ------------------------------------------------------------------------------------------------

// Pairs (detector class name, parser) in registration order; names compare exactly. The parsers live as long as
// the process.
using TZREventInfoParserList = TZRList<std::string, const TZRBaseEventInfoParser *>;
TZREventInfoParserList &EventInfoParsers();
void RegisterEventInfoParser(std::string_view AName, const TZRBaseEventInfoParser &AParser);
// Empties the list and registers the 31 detector class names with their parsers.
void RegisterEventInfoParsers();
// The first parser registered under AName; nil when none.
const TZRBaseEventInfoParser *FindEventInfoParser(std::string_view AName);
