/*
 * Checks the formatting engine by comparing whole output strings and whole error messages. Most
 * cases are table rows of a format, its arguments and the expected text, run in a loop that names
 * the format when one fails. Separate tests cover ordinary output, refused formats, values and
 * sizes at their limits, and the variadic front end.
 */
#include <gtest/gtest.h>

#include <limits>

#include "runtime/ZRFormat.h"

namespace {

struct Case {
  const char *fmt;
  TVarRecDynArray args;
  const char *expected;
};

// An explicit index also moves the position for what follows: "%2:s %0:s %s" takes arguments 2, 0
// and then 1. A star takes its number from the arguments first, so 4, 9, 1, 2.25 gives width 4 for
// 9 and one decimal for 2.25. Halves round away from zero, and 2.675 gives 2.68 although its
// nearest double lies slightly lower. In "%.3e" the precision counts all digits, not just the
// decimals.
TEST(Format, ProducesTheRunTimeTexts) {
  const Case cases[] = {
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%5d|%-5d|", {7, 7}, "    7|7    |"},
      {"%.4d", {-7}, "-0007"},
      {"%u", {-1}, "4294967295"},
      {"%d", {int64_t(-9000000000LL)}, "-9000000000"},
      {"%d", {uint32_t(4000000000u)}, "4000000000"},
      {"%x", {255}, "FF"},
      {"%.8x", {65549}, "0001000D"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t(-1)}, "FFFFFFFFFFFFFFFF"},
      {"%s", {std::string("abc")}, "abc"},
      {"%.2s|%5s", {std::string("abc"), std::string("ab")}, "ab|   ab"},
      {"%s", {std::u16string(u"\u00e9t\u00e9")}, "\xc3\xa9t\xc3\xa9"},
      {"%s", {TVarRec::Ansi("\xe9")}, "\xc3\xa9"},
      {"%s", {'x'}, "x"},
      {"%f", {3.14159}, "3.14"},
      {"%.3f", {-2.0005}, "-2.001"},
      {"%.0f", {2.5}, "3"}, {"%.2f", {2.675}, "2.68"}, {"%.1f", {0.25}, "0.3"},
      {"%f", {-0.001}, "0.00"},
      {"%e", {1.5}, "1.50000000000000E+000"},
      {"%.3e", {-12345.678}, "-1.23E+004"},
      {"%g", {0.5}, "0.5"},
      {"%g", {1e20}, "1E20"},
      {"%g", {123456.0}, "123456"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%m", {-1234.5}, "($1,234.50)"},
      {"%m", {TVarRec::Currency(12345)}, "$1.23"},
      {"%p", {reinterpret_cast<const void *>(uintptr_t(0xABC))}, "0000000000000ABC"},
      {"%2:s %0:s %s", {std::string("a"), std::string("b"), std::string("c")}, "c a b"},
      {"%*d|%.*f", {4, 9, 1, 2.25}, "   9|2.3"},
      {"100%%", {}, "100%"},
      {"no placeholders", {1, 2}, "no placeholders"},
      {"%D %S", {5, std::string("x")}, "5 x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(FormatArgs(c.fmt, c.args), c.expected);
  }
}

// Argument types are matched strictly: an integer isn't accepted for %f or %s, nor a boolean for
// %d. The message quotes the entire format, not just the specifier at fault.
TEST(Format, RaisesForBadSpecifiersAndMissingArguments) {
  struct Bad {
    const char *fmt;
    TVarRecDynArray args;
    const char *message;
  };
  const Bad cases[] = {
      {"%d", {}, "No argument for format '%d'"},
      {"%s %s", {std::string("a")}, "No argument for format '%s %s'"},
      {"%3:d", {1, 2}, "No argument for format '%3:d'"},
      {"%:d", {1}, "Format '%:d' invalid or incompatible with argument"}, // an index without its number
      {"%d", {std::string("x")}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {5}, "Format '%s' invalid or incompatible with argument"},
      {"%f", {5}, "Format '%f' invalid or incompatible with argument"},
      {"%d", {true}, "Format '%d' invalid or incompatible with argument"},
      {"%q", {1}, "Format '%q' invalid or incompatible with argument"},
      {"abc%", {}, "Format 'abc%' invalid or incompatible with argument"},
      {"%99999999999d", {1}, "Format '%99999999999d' invalid or incompatible with argument"},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.fmt);
    try {
      FormatArgs(c.fmt, c.args);
      // Reached only when nothing was raised. It doesn't end the test, so the remaining rows still
      // run.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// Values at the ends of their ranges, and widths and precisions at the largest the engine takes and one
// past it (refused before anything is allocated).
TEST(Format, LimitsOfValuesWidthsAndPrecisions) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The lowest integers have no positive counterpart in their own width, so negating them there to
  // print the digits would overflow.
  const Case cases[] = {
      {"%d", {INT32_MIN}, "-2147483648"},
      {"%d", {int64_t(INT64_MIN)}, "-9223372036854775808"},
      {"%x", {int64_t(INT64_MIN)}, "8000000000000000"},
      {"%u", {INT32_MIN}, "2147483648"},
      {"%x", {INT32_MIN}, "80000000"},
      {"%f|%e|%g|%n", {nan, nan, nan, nan}, "NAN|NAN|NAN|NAN"},
      {"%f|%.3e|%g", {inf, -inf, inf}, "INF|-INF|INF"},
      {"%.0f|%.0e", {1.5, 1.5}, "2|2E+000"},
      {"%.1d", {0}, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(FormatArgs(c.fmt, c.args), c.expected);
  }
  // 1048576 is the largest width accepted, and the single digit is padded to exactly that length.
  EXPECT_EQ(FormatArgs("%1048576d", {1}).size(), 1048576u);
  EXPECT_EQ(FormatArgs("%*d", {1048576, 1}).size(), 1048576u);
  for (const char *refused : {"%1048577d", "%.1048577d", "%1048577:d"})
    EXPECT_THROW(FormatArgs(refused, {1}), EConvertError) << refused;
  // A width that arrives as an argument obeys the same limit as one written in the format.
  EXPECT_THROW(FormatArgs("%*d", {1048577, 1}), EConvertError);
  EXPECT_THROW(FormatArgs("%*d", {INT32_MAX, 1}), EConvertError);
  EXPECT_THROW(FormatArgs("%.*f", {INT32_MAX, 1.0}), EConvertError);
}

TEST(Format, VariadicFormConvertsArguments) {
  EXPECT_EQ(Format("%s=%d (%.1f)", "n", 3, 0.125), "n=3 (0.1)");
  // Small integer types are passed as numbers: the unsigned char prints as 200, not as a
  // character.
  EXPECT_EQ(Format("%d %d", static_cast<short>(-3), static_cast<unsigned char>(200)), "-3 200");
}

} // namespace
