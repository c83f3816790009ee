// The analytics start list. Nothing in the analytics units registers itself from a static initialiser (the
// units live in a static library, whose unreferenced object files the linker drops); the codec library's
// start order and the main of every program that links the analytics units call RegisterAnalyticsUnits
// instead.
#pragma once

// Fills the class registry with one class per registered name of the family table (fifty names, in table
// order), registers the families' configuration
// converters, and installs the video frame's hook that turns metadata records into infos; also fills the
// event-info parsers' registry, after filling the overlay's colour-code table. Calling it again starts the
// registries afresh.
void RegisterAnalyticsUnits();
// Removes the video frame's hook (for an unloading library); frames then build no infos.
void UnregisterAnalyticsUnits();
