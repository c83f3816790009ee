// The shared pieces of the call fuzzers: choices, deeds, the trail, failed allocations and the second thread.
#include "fuzz/calls/CallFuzz.h"

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "platform/win/ThreadIdsAndTicks.h"

// The standard templates libFuzzer's runtime holds copies of too. Its copies are compiled without exceptions:
// an allocation failed on purpose inside one would unwind past the template's cleanups. Defined here, in an
// object the program's link takes before that runtime (korvane_fuzz ... CALLS), these are the copies linked.
template class std::vector<std::string>;
template class std::vector<uint8_t>;

namespace callfuzz {

// The value is reduced by a remainder: byte 200 with 13 choices gives index 5. Up to 256 choices
// cost one byte and larger counts two, so indexes above 65535 are not reached.
int TChoices::Pick(int ACount) {
  // No input is consumed here. The 0 is also the answer for an empty list, where it is no valid
  // index, so a caller of PickOf on a vector must make sure it holds something.
  if (ACount <= 1) return 0;
  const uint32_t v = ACount <= 256 ? Byte() : U16();
  return int(v % uint32_t(ACount));
}

int32_t TChoices::Int() {
  static constexpr int32_t kEdges[] = {0,       1,           -1,    2,   INT_MIN, INT_MIN + 1,
                                       INT_MAX, INT_MAX - 1, 255,   256, 65535,   65536};
  switch (Byte() % 4) {
  case 0:
    return PickOf(kEdges);
  case 1:
  case 2:
    // Byte 40 leaves 7 after the remainder and so gives -9.
    return int32_t(Byte() % 33) - 16;
  default:
    return int32_t(U32());
  }
}

int32_t TChoices::IntIn(int32_t ALow, int32_t AHigh) {
  // A spent input reads 0 here and again inside Int, so the result is then 0 even when 0 lies
  // outside the range. Callers must accept any int32_t.
  if (Byte() % 8 == 0) return Int();
  if (AHigh <= ALow) return ALow;
  // The span is counted in 64 bits because INT_MIN .. INT_MAX holds 2^32 values; in 32 bits that
  // would wrap to 0 and the remainder would divide by zero.
  const uint64_t span = uint64_t(int64_t(AHigh) - int64_t(ALow)) + 1;
  return int32_t(int64_t(ALow) + int64_t(U32() % span));
}

int64_t TChoices::Int64() {
  static constexpr int64_t kEdges[] = {0, 1, -1, INT64_MIN, INT64_MAX, INT_MIN, INT_MAX, int64_t(INT_MAX) + 1};
  return Byte() % 2 ? PickOf(kEdges) : int64_t(U64());
}

uint64_t TChoices::Size() {
  static constexpr uint64_t kEdges[] = {0,          1,           2,           7,          8,
                                        64,         4096,        0x7fffffffu, 0x80000000u, 0xffffffffu,
                                        0x100000000ull, (uint64_t(1) << 40), uint64_t(INT64_MAX), SIZE_MAX / 2,
                                        SIZE_MAX};
  switch (Byte() % 4) {
  case 0:
    return PickOf(kEdges);
  case 1:
  case 2:
    return Byte() % 65;
  default:
    return U64();
  }
}

double TChoices::Float() {
  static const double kEdges[] = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  1e-9,
                                  1e9,
                                  -1e9,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  double(FLT_MAX),
                                  double(-FLT_MAX),
                                  double(FLT_MIN),
                                  double(INT_MAX),
                                  double(INT_MIN)};
  switch (Byte() % 3) {
  case 0:
    return PickOf(kEdges);
  case 1:
    // Sixteenths from -8 to 7.9375, all exact in binary: byte 200 is -56 as a signed byte and
    // gives -3.5.
    return double(int8_t(Byte())) / 16.0;
  default: {
    // Any bit pattern is allowed, so this branch also reaches subnormal numbers and NaNs with
    // other payloads. The bits are copied because reading them through a cast pointer would break
    // the aliasing rules.
    const uint64_t bits = U64();
    double d;
    static_assert(sizeof d == sizeof bits);
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
  }
  }
}

int TChoices::EnumValue(int ALow, int AHigh) {
  // A reversed range shrinks to the single value ALow, which keeps the remainder below from
  // working on a negative span.
  if (AHigh < ALow) AHigh = ALow;
  switch (Byte() % 8) {
  case 0:
    // Just below the range. At INT_MIN the subtraction would overflow, so the value goes round to
    // the other end; the next case does the same at INT_MAX. A spent input lands here and yields a
    // value outside the range.
    return ALow == INT_MIN ? INT_MAX : ALow - 1;
  case 1:
    return AHigh == INT_MAX ? INT_MIN : AHigh + 1;
  case 2: {
    static constexpr int kOdd[] = {-1, -128, INT_MIN, INT_MAX, 255, 256};
    return PickOf(kOdd);
  }
  default:
    // The span in 64 bits: a range may cover the whole of int.
    return int(int64_t(ALow) + int64_t(U32() % (uint64_t(int64_t(AHigh) - ALow) + 1)));
  }
}

std::string TChoices::Text(size_t AMaxLen) {
  static const char *const kTexts[] = {"", "a", "Name", "été", "\xe4\xb8\xad\xe6\x96\x87", "\xff\xfe", "\xc3",
                                       "\xed\xa0\x80", "%s%d%n", "a\0b", "..", "/", "12:30.png"};
  switch (Byte() % 5) {
  case 0: {
    const int i = Pick(int(sizeof kTexts / sizeof *kTexts));
    // Entry 9 holds a NUL, and building a string from the bare pointer would stop after the "a",
    // so its length is given. The index is tied to the order of kTexts: move the entries and this
    // number must follow.
    return i == 9 ? std::string("a\0b", 3) : std::string(kTexts[i]);
  }
  case 1:
    // With the default AMaxLen of 32 this is 256 copies of one letter.
    return std::string(AMaxLen * 8, char('A' + Byte() % 26));
  default: {
    // The length comes from one byte, so raw text stays within 255 bytes even for a larger
    // AMaxLen. The loop also ends with the input, so the text is shortened rather than padded with
    // zeros.
    const size_t n = AMaxLen ? Byte() % (AMaxLen + 1) : 0;
    std::string s;
    for (size_t i = 0; i < n && More(); ++i) s.push_back(char(Byte()));
    return s;
  }
  }
}

std::string TChoices::Word(std::initializer_list<const char *> AWords) {
  if (AWords.size() == 0 || Byte() % 4 == 0) return Text();
  return *(AWords.begin() + Pick(int(AWords.size())));
}

std::vector<uint8_t> TChoices::Bytes(size_t AMax) {
  const size_t n = AMax ? size_t(U16()) % (AMax + 1) : 0;
  std::vector<uint8_t> b;
  // Reserves no more than the input can still fill: a drawn length of 60000 with 10 bytes left
  // reserves 10.
  b.reserve(n < Left() ? n : Left());
  for (size_t i = 0; i < n && More(); ++i) b.push_back(Byte());
  return b;
}

namespace {
// Set once and not cleared here. It is a plain bool read without a lock, so set it before a second
// thread starts.
bool gOnlyNew = false;
} // namespace

void OnlyNewMayFail() { gOnlyNew = true; }

// ABits 5 gives allocation 2 without reading more; from 32 up, another byte picks among 1 .. 64.
uint64_t TChoices::FailIndex(uint8_t ABits) { return 1 + (ABits < 32 ? ABits % 4 : Byte() % 64); }

uint64_t TChoices::FailAt() {
  const uint8_t b = Byte();
  // The byte is read before this test, so later choices fall on the same input bytes whether or
  // not failures are switched off.
  if (gOnlyNew && test_support::alloc_failure::FailsMalloc()) return 0;
  // The low two bits decide whether to fail and the upper six say where: byte 20 gives allocation
  // 6. A zero byte gives 1, so calls made on a spent input have their first allocation fail.
  return b % 4 != 0 ? 0 : 1 + (b >> 2) % 64;
}

uint64_t TChoices::FailAtOften() {
  const uint8_t b = Byte();
  if (b % 2 != 0) return 0;
  // FailIndex may consume a byte, so it runs before the switch-off is looked at; skipping it would
  // shift the rest of the input.
  const uint64_t at = FailIndex((b >> 1) & 63);
  return gOnlyNew && test_support::alloc_failure::FailsMalloc() ? 0 : at;
}

// The part is a view into the same buffer, not a copy, so the input must outlive it. This stream
// skips those bytes and each stream has its own position, so two threads can read their parts
// without a lock.
TChoices TChoices::Split(size_t ASize) {
  const size_t n = ASize < Left() ? ASize : Left();
  TChoices sub(FData + FPos, n);
  FPos += n;
  return sub;
}

const char *DeedName(TDeed ADeed) {
  switch (ADeed) {
  case TDeed::Nothing:
    return "nothing";
  case TDeed::ReadBack:
    return "read back";
  case TDeed::RemoveOther:
    return "remove another";
  case TDeed::RemoveSelf:
    return "remove itself";
  case TDeed::DropOwner:
    return "drop the owner";
  case TDeed::AddEntry:
    return "add an entry";
  case TDeed::Raise:
    return "raise";
  case TDeed::Reenter:
    return "call in again";
  case TDeed::Count:
    break;
  }
  return "?";
}

// Count serves as the number of deeds and so must stay the last enumerator. A spent input picks
// Nothing.
TDeed PickDeed(TChoices &AIn) { return TDeed(AIn.Pick(int(TDeed::Count))); }

namespace {
std::atomic<uint64_t> gBudget{kInputBudget};
} // namespace

void ResetBudget(uint64_t ALimit) { gBudget = ALimit; }

bool Afford(uint64_t AAmount) {
  uint64_t left = gBudget.load();
  // A failed exchange reloads left, so the test is repeated against what another thread left
  // behind and the budget cannot go below zero. With 536 left, a charge of 600 is refused and the
  // 536 stay.
  do {
    if (AAmount > left) return false;
  } while (!gBudget.compare_exchange_weak(left, left - AAmount));
  return true;
}

namespace {
// Guards gTrail, which both threads may write. The mutex is not recursive, so code holding it must
// not call another TTrail method.
std::mutex gTrailLock;
std::vector<std::string> gTrail;
bool Tracing() {
  // Looked up once, at the first note; a later change of the environment has no effect. Any value
  // turns tracing on, even an empty one.
  static const bool on = std::getenv("KORVANE_FUZZ_TRACE") != nullptr;
  return on;
}
} // namespace

void TTrail::Clear() {
  std::lock_guard<std::mutex> g(gTrailLock);
  gTrail.clear();
}

void TTrail::Note(std::string ACall) {
  // Expected and Checked note a call before they run it, so a call that crashes has already been
  // named here.
  if (Tracing()) std::fprintf(stderr, "call: %s\n", ACall.c_str());
  std::lock_guard<std::mutex> g(gTrailLock);
  // Only the last calls are kept: an input of thousands of calls is read from its end.
  if (gTrail.size() >= 4096) gTrail.erase(gTrail.begin(), gTrail.begin() + 2048);
  // Trimming leaves 2048 entries, so the erase happens once in 2048 notes and the 64 that Print
  // shows are still there.
  gTrail.push_back(std::move(ACall));
}

void TTrail::Print() {
  std::lock_guard<std::mutex> g(gTrailLock);
  std::fprintf(stderr, "the calls, last %zu:\n", gTrail.size() < 64 ? gTrail.size() : size_t(64));
  // The test keeps the unsigned subtraction from wrapping on a short trail; with 100 notes,
  // printing starts at index 36.
  const size_t from = gTrail.size() > 64 ? gTrail.size() - 64 : 0;
  for (size_t i = from; i < gTrail.size(); ++i) std::fprintf(stderr, "  %s\n", gTrail[i].c_str());
}

void Violation(const char *AFile, int ALine, const std::string &ARule) {
  // The finding must not itself fail on an armed allocation.
  test_support::alloc_failure::State().Countdown = 0;
  std::fprintf(stderr, "==call fuzz== rule broken at %s:%d: %s\n", AFile, ALine, ARule.c_str());
  TTrail::Print();
  std::fflush(stderr);
  // Aborting rather than throwing means that no handler in a unit or in Run can swallow the
  // finding. libFuzzer catches the signal and saves the input.
  std::abort();
}

TOutcome Run(uint64_t AFailAt, const std::function<void()> &ACall) {
  TOutcome r;
  {
    test_support::TFailNthAllocation fail(AFailAt);
    try {
      ACall();
    } catch (const std::exception &e) {
      // Disarmed before the text is copied: that copy may allocate, and a failure there would
      // throw out of the handler.
      fail.Disarm();
      r.Raised = true;
      r.What = e.what();
    } catch (...) {
      fail.Disarm();
      r.Raised = true;
      r.What = "(not a standard exception)";
    }
    // Asked after completed calls too, so a unit that absorbs the failed allocation still reports
    // it.
    r.FailedAlloc = AFailAt != 0 && fail.Hit();
  }
  return r;
}

void CheckExpected(const char *AName, TExpect AExpect, const TOutcome &AOutcome) {
  if (AOutcome.Raised) {
    // Only Takes objects to a raise, and a failed allocation excuses it. Below, only Refuses
    // objects to a completion, so a Stops call that runs to its end passes here.
    if (AExpect == TExpect::Takes && !AOutcome.FailedAlloc)
      Violation(__FILE__, __LINE__, std::string(AName) + " raised \"" + AOutcome.What + "\" where it must be taken");
  } else if (AExpect == TExpect::Refuses) {
    Violation(__FILE__, __LINE__, std::string(AName) + " took a call it must refuse");
  }
}

TOutcome Expected(TChoices &AIn, const char *AName, TExpect AExpect, const std::function<void()> &ACall) {
  const uint64_t failAt = AIn.FailAt();
  // Noted before Run arms the failure, so the allocations of the note itself are not counted.
  TTrail::Note(failAt ? std::string(AName) + " [allocation " + std::to_string(failAt) + " fails]" : AName);
  const TOutcome r = Run(failAt, ACall);
  CheckExpected(AName, AExpect, r);
  return r;
}

} // namespace callfuzz

// The allocation functions that fail on purpose set a thread's countdown aside while asked to (tests/AllocFailure.cpp).
extern "C" void KvLeaveAllocationsAlone(bool AEnter);

namespace callfuzz {

TOwnAllocations::TOwnAllocations() { KvLeaveAllocationsAlone(true); }
TOwnAllocations::~TOwnAllocations() { KvLeaveAllocationsAlone(false); }

TSecondThread::TSecondThread(std::function<void()> AScript)
    : FThread([script = std::move(AScript)] {
        try {
          // An exception leaving a thread's function would end in std::terminate without the
          // trail; caught here, it is reported as a finding.
          script();
        } catch (const std::exception &e) {
          Violation(__FILE__, __LINE__, std::string("the second thread's script raised: ") + e.what());
        }
      }) {}

void TSecondThread::Join() {
  // The test lets the destructor call Join again after an explicit one; joining a thread twice
  // would throw.
  if (FThread.joinable()) FThread.join();
}

} // namespace callfuzz

namespace callfuzz {

struct TClock::TState {
  std::atomic<uint64_t> Now;
};

TClock::TClock(uint64_t AStart) : FState(std::make_shared<TState>()) {
  FState->Now = AStart;
  // The function holds its own reference to the state, as Source's does, so a unit that keeps one
  // past the clock's life still reads valid memory.
  SetTickCountSourceForTesting([state = FState] { return ULONGLONG(state->Now.load()); });
}

// The previous source is not remembered, so clocks must not overlap: the first to go would take
// the tick source from the other.
TClock::~TClock() { SetTickCountSourceForTesting(nullptr); }

uint64_t TClock::Now() const { return FState->Now.load(); }

void TClock::Advance(uint64_t AMilliseconds) {
  TTrail::Note("clock +" + std::to_string(AMilliseconds) + " ms");
  FState->Now += AMilliseconds;
}

uint64_t TClock::Span(TChoices &AIn, uint64_t ALongest) const {
  // At least 1, so that longest - 1 cannot wrap to a huge span. For 500 the cases below give 499,
  // 500, 501 and multiples from 1000 to 8500.
  const uint64_t longest = ALongest ? ALongest : 1;
  uint64_t span = 0;
  switch (AIn.Byte() % 8) {
  case 0: span = 0; break;
  case 1: span = 1; break;
  case 2: span = 1 + AIn.Byte() % 64; break;
  case 3: span = longest - 1; break;
  case 4: span = longest; break;
  case 5: span = longest + 1; break;
  case 6: span = longest * (2 + AIn.Byte() % 16); break;
  default: {
    // To the next wrap of the 32-bit tick count, give or take a little.
    const uint64_t now = Now();
    // The next multiple of 2^32: from 1000000 it is 4294967296, a span of 4293967296 give or take
    // 2.
    const uint64_t wrap = ((now >> 32) + 1) << 32;
    span = wrap - now + uint64_t(AIn.Byte() % 5) - 2;
    // With 1 ms left and a pick of 0, the span would be -1 and wrap to a huge number; it becomes 0
    // instead.
    if (span > wrap) span = 0;
  }
  }
  return span;
}

std::function<uint64_t()> TClock::Source() const {
  return [state = FState] { return state->Now.load(); };
}

// Register counts before Start, since one added later is compared with 0. ARead runs again in
// Check, so what it refers to must live until then.
void TBalance::Count(std::string AName, std::function<int64_t()> ARead) {
  FCounts.push_back(TCount{std::move(AName), std::move(ARead), 0});
}

void TBalance::Start() {
  for (TCount &c : FCounts) c.AtStart = c.Read();
}

void TBalance::Check(const char *AWhen) const {
  for (const TCount &c : FCounts) {
    const int64_t now = c.Read();
    // The first mismatch ends the program, so counts registered after it go unreported.
    if (now != c.AtStart)
      Violation(__FILE__, __LINE__,
                "balance: " + c.Name + " is " + std::to_string(now) + ", not back at " + std::to_string(c.AtStart) +
                    " " + AWhen);
  }
}

void CheckCost(const char *AName, uint64_t AWork, uint64_t ABound) {
  if (AWork > ABound)
    Violation(__FILE__, __LINE__,
              std::string("cost: ") + AName + " did " + std::to_string(AWork) + " units of work where " +
                  std::to_string(ABound) + " is all it can show or keep");
}

void CheckCostRatio(const char *AName, uint64_t ALongWork, uint64_t AShortWork, uint64_t ALongShows,
                    uint64_t AShortShows, uint64_t AFactor) {
  // Zeros are raised to 1, since a zero would empty one side of the product: no short work would
  // condemn any long work, and a short value showing nothing would let everything pass. With
  // factor 2, long work 900 showing 50 against short work 10 showing 1 compares 900 with 1000 and
  // passes.
  const uint64_t longShows = ALongShows ? ALongShows : 1, shortShows = AShortShows ? AShortShows : 1;
  const uint64_t shortWork = AShortWork ? AShortWork : 1;
  // long / short <= factor * longShows / shortShows, in integers (the products stay far from overflow for
  // counts of one input).
  if (ALongWork * shortShows > AFactor * longShows * shortWork)
    Violation(__FILE__, __LINE__,
              std::string("cost: ") + AName + " did " + std::to_string(ALongWork) + " units of work for a value that shows " +
                  std::to_string(longShows) + ", " + std::to_string(AShortWork) + " for one that shows " +
                  std::to_string(shortShows) + " (more than " + std::to_string(AFactor) + " times the ratio)");
}

} // namespace callfuzz
