// The JSON form of a structured-data tree that zrdtool reads and writes.
//
// A container is an array of items; an item is {"name": ..., "type": ..., "value": ...} with the type
// names of the container ("Boolean", "Int8", ... "Unknown"). Every form is faithful, so that a tree
// written as JSON builds back to the same stream form:
//   names and String values: the text decoded from the ANSI code page, or {"hex": "..."} for bytes that do
//     not decode and encode back to themselves;
//   Boolean: true or false, or the stored byte as a number when it is neither 0 nor 255;
//   Int8, Int16, Integer, Int64, UTCTime: integers; Double and DateTime: numbers, or {"bits": "<16 hex
//     digits>"} for infinities and NaNs;
//   Text: the text, or {"hex": "<UTF-16LE>"} when it holds unpaired surrogates;
//   GUID: its 38-character upper-case text; RawData: lower-case hex; ZRData: the nested array;
//   Array: {"element": "Int8"|"Int16", "items": [...]};
//   Unknown: {"char": "<the stream character as the code point of its byte>", "hex": "..."};
//   VarArray: an array of {"type": "vtInteger", "value": ...} entries, the value by the entry's type
//     (pointer, object, class, variant and interface entries have the value null).
#pragma once
#include <nlohmann/json.hpp>

#include "runtime/data/ZRData.h"

ZR_DECLARE_EXCEPTION(EZRDataJsonError, Exception);

nlohmann::ordered_json ZRDataToJson(IZRData &AData);
// Appends the items of AJson to AData. Raises EZRDataJsonError for JSON that is not this form.
void JsonToZRData(const nlohmann::ordered_json &AJson, IZRData &AData);
