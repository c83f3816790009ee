// The rows of the classic table that the core units define (each in its unit's file), and the drawing recipes
// those units share. Only the table (ClassicKinds.cpp) and the units include this.
#pragma once
#include <cmath>
#include <memory>

#include "analytics/ZRMotionInfoRecipes.h"
#include "analytics/classic/ClassicKinds.h"
#include "overlay/ZRPaperPoints.h"

extern const TZRClassicKind ClassicEntryKind;
extern const TZRClassicKind ClassicSpeedingKind;
extern const TZRClassicKind ClassicIntelligentMotionKind;
extern const TZRClassicKind ClassicDirectionKind;
extern const TZRClassicKind ClassicUnstoppingKind;
extern const TZRClassicKind ClassicTripWireKind;
extern const TZRClassicKind ClassicPeopleCounterKind;
extern const TZRClassicKind ClassicObjectCounterKind;
extern const TZRClassicKind ClassicTurnKind;
extern const TZRClassicKind ClassicBlockMotionKind;
extern const TZRClassicKind ClassicSpeedAndCountKind;
extern const TZRClassicKind ClassicTrafficKind;
extern const TZRClassicKind ClassicDisappearKind;
extern const TZRClassicKind ClassicCrowdKind;
extern const TZRClassicKind ClassicAppearKind;

// Round with halves to even, as the overlays round. Values that a record brings may be no number or lie beyond
// 32 bits: they give 0 or saturate instead of an undefined conversion.
inline int32_t RoundHalfEven(double AValue) { return SafeRound(AValue); }
