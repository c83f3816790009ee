// What every call fuzzer shares: the input read as a stream of choices (which call, which values, what a
// callback does, which allocation fails), the rule check that ends the program with a finding, and the
// before-and-after comparison around a call that raised.
//
// A call fuzzer drives a family of stateful units: its input picks calls on one or more objects, their values
// (edge values included: nil, 0, -1, INT_MIN, INT_MAX, huge sizes, out-of-range enumerations, malformed text)
// and what every callback the units call does (nothing, read back, remove another entry, remove itself, drop
// the last reference to its owner, add an entry, raise, call in again). After each call the program checks the
// unit's rules; a broken rule, a sanitizer report or a hang is a finding. Each program names only its units'
// calls and rules; the choosing, the failed allocations and the comparison live here.
//
// A call runs through Run or Checked: the input may choose that the Nth allocation of that call fails
// (tests/AllocFailureCore.h). Such a call must either complete, or raise and leave its unit as it was:
// Checked compares the unit's observable state (any value with ==, usually a text the program builds) before
// and after. The same holds for a call that refuses its arguments.
//
// The trail of calls (TTrail) is printed with a finding, and as it goes when KORVANE_FUZZ_TRACE is set, so an
// input that fails can be read as the list of calls it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/AllocFailureCore.h"

namespace callfuzz {

// The input as a stream of choices. Every read is defined on a spent input (it answers zeros), so a program
// reads what it needs and stops when More() is false.
class TChoices {
public:
  TChoices(const uint8_t *AData, size_t ASize) : FData(AData), FSize(ASize) {}

  bool More() const { return FPos < FSize; }
  size_t Left() const { return FSize - FPos; }

  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint16_t U16() { return uint16_t(Byte() | (Byte() << 8)); }
  uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
  uint64_t U64() { return uint64_t(U32()) | (uint64_t(U32()) << 32); }
  bool Bool() { return Byte() & 1; }
  // One time in AOneIn (AOneIn >= 1).
  bool Chance(int AOneIn) { return Byte() % (AOneIn > 0 ? AOneIn : 1) == 0; }

  // 0 .. ACount - 1 (0 when ACount <= 0).
  int Pick(int ACount);
  template <class T, size_t N> const T &PickOf(const T (&AArray)[N]) { return AArray[Pick(int(N))]; }
  template <class T> const T &PickOf(const std::vector<T> &AItems) { return AItems[Pick(int(AItems.size()))]; }

  // A 32-bit integer: an edge value (0, 1, -1, 2, INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 255, 256, 65535,
  // 65536), a small one (-16 .. 16) or any.
  int32_t Int();
  // Mostly ALow .. AHigh; one time in eight an Int() instead, so the bounds and what lies past them are tried.
  int32_t IntIn(int32_t ALow, int32_t AHigh);
  int64_t Int64();
  // A size or count: 0, 1, small, the 31-, 32- and 63-bit edges, SIZE_MAX and its half, or any.
  uint64_t Size();
  // A floating-point value: 0, -0, 1, -1, 0.5, small and large, NaN, the infinities, the float limits, or any.
  double Float();
  // An enumeration's value: every value of ALow .. AHigh, one past each end, a negative one and INT_MIN/MAX.
  int EnumValue(int ALow, int AHigh);
  template <class E> E Enum(int ALow, int AHigh) { return static_cast<E>(EnumValue(ALow, AHigh)); }
  // Text: empty, plain ASCII, UTF-8 with multi-byte characters, malformed bytes, an embedded NUL, a long run,
  // or raw input bytes; at most AMaxLen bytes but for the long run (AMaxLen * 8).
  std::string Text(size_t AMaxLen = 32);
  // Text chosen from AWords (names a unit knows: keys, class names), else Text().
  std::string Word(std::initializer_list<const char *> AWords);
  // Raw bytes, at most AMax.
  std::vector<uint8_t> Bytes(size_t AMax);
  // Whether a pointer, buffer, interface or procedure argument is nil: one time in eight.
  bool Nil() { return Byte() % 8 == 0; }
  // The allocation of the next call that fails: 0 (none) three times in four, else 1 .. 64. Always 0 in a
  // program that said OnlyNewMayFail, in a build that fails malloc as well.
  uint64_t FailAt();
  // For a call that runs a callback of the program's (a click with a handler), whose failures inside the
  // callback's call would otherwise seldom be met: a failure one time in two, half of them among the call's
  // first four allocations (where it copies what it calls before it acts), the others 1 .. 64.
  uint64_t FailAtOften();

  // A sub-stream of at most ASize of the next bytes, for a second thread's script.
  TChoices Split(size_t ASize);

private:
  // A failing allocation's number from six bits (and, for half of them, one more byte).
  uint64_t FailIndex(uint8_t ABits);

  const uint8_t *FData;
  size_t FSize;
  size_t FPos = 0;
};

// A program whose calls reach libraries that do not survive a failed malloc (ffmpeg's demuxer, the image codecs)
// says so once at start: in a build that fails malloc as well as operator new (one without a sanitizer), its
// calls then run without failed allocations; the sanitizer build, which fails operator new only, still fails
// them. The input reads the same either way.
void OnlyNewMayFail();

// What a callback does when a unit calls it. The program gives each deed its meaning for the callback at hand;
// a deed that means nothing there does nothing.
enum class TDeed : uint8_t {
  Nothing,     // returns at once
  ReadBack,    // reads the unit's state (counts, values, the entry it was given)
  RemoveOther, // removes or frees another entry of the container being walked
  RemoveSelf,  // removes or frees the entry it was called for
  DropOwner,   // lets go of the last reference to the walker or to the object that owns the callback
  AddEntry,    // adds an entry to the container being walked
  Raise,       // raises an exception out of the callback
  Reenter,     // calls the operation that called it again, on the same object
  Count
};
const char *DeedName(TDeed ADeed);
TDeed PickDeed(TChoices &AIn);
// What a callback's Raise deed throws, so that the program tells its own raise from the unit's.
struct TDeedRaise : std::runtime_error {
  TDeedRaise() : std::runtime_error("a callback raised") {}
};
// While gQuiet is set (a TQuiet lives), a program's callbacks do nothing: the program is reading back, checking
// rules or saving forms, and a deed there would change what it checks.
inline bool gQuiet = false;
struct TQuiet {
  bool Saved = gQuiet;
  TQuiet() { gQuiet = true; }
  ~TQuiet() { gQuiet = Saved; }
  TQuiet(const TQuiet &) = delete;
  TQuiet &operator=(const TQuiet &) = delete;
};

// What one input may make: the items, entries or bytes its calls add in bulk, summed over the input. A call
// that copies what a unit already holds (a list appended to itself doubles it) is charged before it is made and
// left out once the budget is spent, so one input's time and memory stay bounded by its length and not by how
// often it doubles something. ResetBudget starts an input's budget.
constexpr uint64_t kInputBudget = uint64_t(1) << 16;
void ResetBudget(uint64_t ALimit = kInputBudget);
// Takes AAmount from the input's budget; false (and nothing taken) when it would overrun.
bool Afford(uint64_t AAmount);

// The calls made so far, printed with a finding.
class TTrail {
public:
  static void Clear();
  // Notes one call (its name and its values); printed at once when KORVANE_FUZZ_TRACE is set.
  static void Note(std::string ACall);
  static void Print();
};

// Ends the program with a finding: the rule, where it was checked, and the trail.
[[noreturn]] void Violation(const char *AFile, int ALine, const std::string &ARule);

#define CALLFUZZ_RULE(ACond, AWhat)                                                                               \
  do {                                                                                                            \
    if (!(ACond)) ::callfuzz::Violation(__FILE__, __LINE__, std::string(AWhat) + " (" #ACond ")");               \
  } while (0)

// How a call ended.
struct TOutcome {
  bool Raised = false;      // an exception left the call
  bool FailedAlloc = false; // the chosen allocation was reached and failed
  std::string What;         // the exception's text
};

// Runs ACall with the AFailAt-th allocation of this thread failing (0: none). Every exception is caught and
// reported in the outcome.
TOutcome Run(uint64_t AFailAt, const std::function<void()> &ACall);

// A call on a unit whose observable state AState() answers (a value with == and, for the report, a text form
// through ToText). The input picks the failing allocation. A call that raises, after a failed allocation or as
// a refusal, must leave the state as it was; a call that completes may change it; and it ends as the program
// expects (TExpect, below).
template <class TState>
std::string ToText(const TState &) { return "(state)"; }
inline std::string ToText(const std::string &AState) { return AState; }

// What a program expects of a call with the values it gives it, said per call:
// - Takes: the unit must act or do nothing; it raises only when the chosen allocation failed, or a callback of
//   the program raised (the program then says Either for that call). Any other raise is a finding, even one
//   that leaves the unit as it was.
// - Refuses: the unit must raise and leave itself as it was.
// - Either: a refusal is allowed (a value the unit may find wrong, a file it may not read).
// - Stops: it raises part way and leaves what the program's model says (the adds before a duplicate); the
//   program checks what is left.
// Whatever is expected, a call that raised (but for Stops) leaves its unit as it was.
enum class TExpect { Takes, Refuses, Either, Stops };
inline TExpect RefusedIf(bool ACond) { return ACond ? TExpect::Refuses : TExpect::Takes; }
inline TExpect EitherIf(bool ACond) { return ACond ? TExpect::Either : TExpect::Takes; }

// Whether a call ended as expected: a raise where the unit must take the call, or a completion where it must
// refuse, is a finding.
void CheckExpected(const char *AName, TExpect AExpect, const TOutcome &AOutcome);

template <class TStateFn>
TOutcome Checked(TChoices &AIn, const char *AName, TExpect AExpect, TStateFn &&AState,
                 const std::function<void()> &ACall) {
  const uint64_t failAt = AIn.FailAt();
  TTrail::Note(failAt ? std::string(AName) + " [allocation " + std::to_string(failAt) + " fails]" : AName);
  const auto before = AState();
  TOutcome r = Run(failAt, ACall);
  if (r.Raised && AExpect != TExpect::Stops) {
    const auto after = AState();
    if (!(before == after))
      Violation(__FILE__, __LINE__,
                std::string(AName) + " raised \"" + r.What + "\" and changed its unit\n  before: " +
                    ToText(before) + "\n  after:  " + ToText(after));
  }
  CheckExpected(AName, AExpect, r);
  return r;
}

// A call that the unit may refuse (Either).
template <class TStateFn>
TOutcome Checked(TChoices &AIn, const char *AName, TStateFn &&AState, const std::function<void()> &ACall) {
  return Checked(AIn, AName, TExpect::Either, std::forward<TStateFn>(AState), ACall);
}

// A call without a state to compare (its unit's state cannot be read, or the call ends it), held to what is
// expected of it all the same.
TOutcome Expected(TChoices &AIn, const char *AName, TExpect AExpect, const std::function<void()> &ACall);

// Runs AWork as the caller's code (a callback's deed): the armed allocation failure is set aside while it runs,
// so a failure is always the unit's own, and ADepth counts the deeds nested in one another.
template <class TWork> void RunAsCaller(int &ADepth, TWork &&AWork) {
  auto &state = test_support::alloc_failure::State();
  const uint64_t armed = state.Countdown;
  state.Countdown = 0;
  ++ADepth;
  struct TRestore {
    int &Depth;
    uint64_t Armed;
    ~TRestore() {
      --Depth;
      test_support::alloc_failure::State().Countdown = Armed;
    }
  } restore{ADepth, armed};
  AWork();
}

// While it lives, the calling thread's armed allocation failure is put aside: a program's own bookkeeping
// inside a call (a callback or a destructor noting what it saw) neither counts nor fails. Nests.
class TOwnAllocations {
public:
  TOwnAllocations();
  ~TOwnAllocations();
  TOwnAllocations(const TOwnAllocations &) = delete;
  TOwnAllocations &operator=(const TOwnAllocations &) = delete;
};

// Entries a walk may call: each entry registers while it exists; a call to an entry that was removed (or never
// added) is a finding.
class TLiveSet {
public:
  void Add(uintptr_t AId) { FLive.insert(AId); }
  void Remove(uintptr_t AId) { FLive.erase(AId); }
  bool Has(uintptr_t AId) const { return FLive.count(AId) != 0; }
  size_t Count() const { return FLive.size(); }
  void CheckCalled(uintptr_t AId, const char *AWhat) const {
    if (!Has(AId)) Violation(__FILE__, __LINE__, std::string(AWhat) + ": a removed entry was called");
  }

private:
  std::set<uintptr_t> FLive;
};

// The units' clock, moved by the input. While a TClock lives, the platform's tick count (GetTickCount,
// GetTickCount64: what a display animation or a message time reads) is this clock, and Source() gives a unit
// with a tick source of its own (a detector's, a quick menu's) the same clock. It starts far from 0 and moves
// only when the program moves it, so a hold, a fade or a time-out ends exactly when the input says.
class TClock {
public:
  explicit TClock(uint64_t AStart = 1000000);
  ~TClock();
  TClock(const TClock &) = delete;
  TClock &operator=(const TClock &) = delete;

  uint64_t Now() const;
  void Advance(uint64_t AMilliseconds);
  // Moves by a span the input picks, around the longest span ALongest the program's units wait: nothing, one
  // millisecond, a little, just short of ALongest, ALongest, just past it, a long way past it, or to the next
  // wrap of the 32-bit tick count. Returns the span moved.
  uint64_t Step(TChoices &AIn, uint64_t ALongest) {
    const uint64_t span = Span(AIn, ALongest);
    Advance(span);
    return span;
  }
  // The span Step moves by, picked without moving (for a program that moves its clock in steps of its own).
  uint64_t Span(TChoices &AIn, uint64_t ALongest) const;
  // Moves past ALongest: every animation, hold and time-out of that length or shorter has ended.
  void Settle(uint64_t ALongest) { Advance(ALongest + 1); }
  std::function<uint64_t()> Source() const;

private:
  struct TState;
  std::shared_ptr<TState> FState;
};

// Balance: shared counts (pool entries and their use counts, a manager's records of each kind, references, a
// device's objects) noted when an input's objects are made and compared once they are gone. A count that is
// not back where it was is a finding that names it.
class TBalance {
public:
  // A count to keep; read at Start and at Check.
  void Count(std::string AName, std::function<int64_t()> ARead);
  // Notes every count as it is now.
  void Start();
  // Every count is back where Start found it; AWhen names the moment for the report.
  void Check(const char *AWhen) const;
  void Clear() { FCounts.clear(); }

private:
  struct TCount {
    std::string Name;
    std::function<int64_t()> Read;
    int64_t AtStart = 0;
  };
  std::vector<TCount> FCounts;
};

// Cost: the work one call did (glyphs measured, pixels written, items walked, primitives drawn: a count the
// program reads from the unit) stays within what the call can show or keep. ABound is that bound, worked out by
// the program from what the call was given (its visible area, the items it holds); a finding names both.
void CheckCost(const char *AName, uint64_t AWork, uint64_t ABound);
// The same as a ratio: the work of the call with a long value against the work of the same call with a short
// one, at most AFactor times the ratio of what the two can show (ALongShows / AShortShows, each at least 1).
void CheckCostRatio(const char *AName, uint64_t ALongWork, uint64_t AShortWork, uint64_t ALongShows,
                    uint64_t AShortShows, uint64_t AFactor);

// A second thread running its own script of calls, joined when the object goes (a hang is found by libFuzzer's
// -timeout). Its exceptions are the script's own to catch; one that escapes is a finding.
class TSecondThread {
public:
  explicit TSecondThread(std::function<void()> AScript);
  ~TSecondThread() { Join(); }
  TSecondThread(const TSecondThread &) = delete;
  TSecondThread &operator=(const TSecondThread &) = delete;
  void Join();

private:
  std::thread FThread;
};

} // namespace callfuzz
