// Event-info records (outside input: the server sends them with its events) through every registered parser.
//
// Input: byte 0 is the event code (signed), the rest a structured-data stream, the event-info record. For any
// input:
//   - each parser answers a text;
//   - a plate parser's CSV line is empty exactly when its text is, and otherwise splits (quotes honoured) into 8
//     fields, or 12 with a vehicle; confidence and group are decimal integers; a field is quoted exactly when it
//     holds the separator, a quote or a line break.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analytics/classic/ZREventInfoParser.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace {

void Check(bool ACondition, const char *AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "event_info: %s\n", AWhat);
  std::abort();
}

struct TField {
  std::string Text;
  bool Quoted = false;
};

// Splits a CSV line at ";" outside quotes; a quoted field's doubled quotes become one.
std::vector<TField> SplitCSV(const std::string &ALine) {
  std::vector<TField> fields(1);
  bool inQuotes = false;
  for (size_t i = 0; i < ALine.size(); ++i) {
    const char c = ALine[i];
    TField &f = fields.back();
    if (inQuotes) {
      if (c != '"') f.Text += c;
      else if (i + 1 < ALine.size() && ALine[i + 1] == '"') f.Text += '"', ++i;
      else inQuotes = false;
    } else if (c == ';') {
      fields.emplace_back();
    } else if (c == '"') {
      Check(f.Text.empty() && !f.Quoted, "a quote inside an unquoted field");
      f.Quoted = inQuotes = true;
    } else {
      Check(!f.Quoted, "text after a closing quote");
      f.Text += c;
    }
  }
  Check(!inQuotes, "an unterminated quote");
  return fields;
}

bool IsDecimal(const std::string &AText) {
  size_t i = !AText.empty() && AText[0] == '-' ? 1 : 0;
  if (i == AText.size()) return false;
  for (; i < AText.size(); ++i)
    if (AText[i] < '0' || AText[i] > '9') return false;
  return true;
}

void CheckCSV(const std::string &ALine) {
  const std::vector<TField> fields = SplitCSV(ALine);
  Check(fields.size() == 8 || fields.size() == 12, "a CSV line of the wrong field count");
  for (size_t i = 0; i < fields.size(); ++i) {
    const TField &f = fields[i];
    if (i == 5 || i == 7) {
      Check(!f.Quoted && IsDecimal(f.Text), "a number field that is not a decimal integer");
      continue;
    }
    // (An unquoted field cannot hold the separator: it would have been split there.)
    const bool needs = f.Text.find_first_of(";\"\r\n") != std::string::npos;
    Check(f.Quoted == needs, f.Quoted ? "a field quoted that needs no quotes" : "an unquoted quote or line break");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterEventInfoParsers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int32_t code = int8_t(data[0]);
  ZRPtr<IZRData> record = NewZRData();
  try {
    record->LoadFromBuffer(data + 1, int32_t(size - 1));
  } catch (const Exception &) {
    return 0;
  }
  TZREventInfoParserList &parsers = EventInfoParsers();
  for (int32_t i = 0; i < parsers.GetCount(); ++i) {
    const TZRBaseEventInfoParser *parser = parsers.GetObject(i);
    const std::string text = parser->ReadText(code, record);
    if (const auto *plate = dynamic_cast<const TZRLPREventInfoParser *>(parser)) {
      const std::string csv = plate->ParseToCSV(code, record);
      Check(csv.empty() == text.empty(), "a CSV line without text or a text without CSV line");
      if (!csv.empty()) CheckCSV(csv);
    }
  }
  // A name finds the first parser registered under it, and a name nobody registered finds none.
  for (int32_t i = 0; i < parsers.GetCount(); ++i) {
    const std::string name = parsers.GetItem(i);
    int32_t first = 0;
    while (parsers.GetItem(first) != name) ++first;
    Check(FindEventInfoParser(name) == parsers.GetObject(first), "a name that finds another than its first parser");
    Check(FindEventInfoParser(name + "\x01") == nullptr, "a name nobody registered finds a parser");
  }
  // A parser of no kind of its own gives no text for any event.
  Check(TZRBaseEventInfoParser().ReadText(code, record).empty(), "the base parser gave a text");
  return 0;
}
