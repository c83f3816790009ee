// Converters of detector configurations: a registry of (detector class name, routine) pairs, each routine
// turning a detector's configuration node of an older layout into a new node of the current layout. Nothing
// in the system looks converters up; the registry is offered for callers that import older configurations.
// The family table names each family's converter and RegisterAnalyticsUnits registers them.
#pragma once
#include <string>
#include <string_view>

#include "lists/ZRKeyedList.h"
#include "runtime/data/ZRData.h"

using TZRDetectorConfigConverter = ZRPtr<IZRData> (*)(const ZRPtr<IZRData> &AConfig);
using TZRDetectorConfigConverterList = TZRList<std::string, TZRDetectorConfigConverter>;

// Pairs in registration order; names compare exactly.
TZRDetectorConfigConverterList &DetectorConfigConverters();
void RegisterDetectorConfigConverter(std::string_view AName, TZRDetectorConfigConverter AConverter);
void ClearDetectorConfigConverters();
// The first converter registered under AName; nil when none.
TZRDetectorConfigConverter FindDetectorConfigConverter(std::string_view AName);
