/*
 * Turns a format string and an array of tagged arguments into text in one left-to-right pass.
 * FormatArgs copies literal text, parses each specifier, takes its argument through a running
 * index and picks a helper by type letter. Finite floating values become decimal digits in
 * ToDecimal, are shortened by RoundDigits and are laid out by Fixed, Scientific or General, while
 * Money puts a currency pattern around Fixed. Separators and currency text come from
 * FormatSettings. A specifier that cannot be served ends the call with an exception, so the caller
 * gets no partial text.
 */
#include "runtime/ZRFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/win/CodePage.h"

namespace {

// Widths and precisions beyond this are refused rather than allocated.
constexpr int kMaxFieldWidth = 1 << 20;

// The error quotes the whole format string, not just the specifier that failed.
[[noreturn]] void InvalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}
[[noreturn]] void MissingArgument(std::string_view fmt) {
  throw EConvertError("No argument for format '" + std::string(fmt) + "'");
}

std::string Hex(uint64_t v, int minDigits) {
  char buf[32];
  int n = snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  std::string s(buf, n);
  if (minDigits > n) s.insert(0, minDigits - n, '0');
  return s;
}

// The sign is added after the zero padding and does not count as a digit: magnitude 5, negative,
// with minDigits 3 gives "-005". An absent precision arrives as -1 and pads nothing.
std::string Decimal(uint64_t mag, bool neg, int minDigits) {
  std::string s = std::to_string(mag);
  if (minDigits > static_cast<int>(s.size())) s.insert(0, minDigits - s.size(), '0');
  if (neg) s.insert(0, 1, '-');
  return s;
}

// NaN must be tested first, because it compares false with 0 and would come out as "INF".
std::string NonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// Expects bare digits without a sign. A separator goes in wherever a multiple of three digits
// remains, so "1234567" becomes "1,234,567" with a comma; a zero separator turns grouping off.
std::string InsertThousands(const std::string &digits, char sep) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0 && sep) out += sep;
    out += digits[i];
  }
  return out;
}

// A finite value as decimal digits: value = 0.D1D2D3... x 10^Exp. Like the run time, a double is first
// taken to 15 significant digits, and later rounding is half away from zero on those digits.
struct TDecimal {
  // Stays set for negative zero and for values rounded away to nothing, so the layout code also
  // checks Digits before it prints a minus.
  bool Neg = false;
  std::string Digits; // no leading zeros; empty for zero
  // The number of digits before the decimal point, zero or negative for small values: 1234.5 is
  // "12345" with 4, and 0.05 is "5" with -1.
  int Exp = 0;
};

TDecimal ToDecimal(double v) {
  TDecimal d;
  d.Neg = std::signbit(v);
  if (v == 0) return d;
  char buf[64];
  // One digit before the point and 14 after it make the 15 significant digits. The loop below
  // keeps only digits, so the point character itself does not matter.
  snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  const char *e = strchr(buf, 'e');
  for (const char *p = buf; p < e; ++p)
    if (*p >= '0' && *p <= '9') d.Digits += *p;
  // printf puts the point after the first digit and TDecimal puts it before, hence the added one:
  // 1234.5 prints with e+03 and gets Exp 4.
  d.Exp = std::atoi(e + 1) + 1;
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

// Keeps the first n digits, rounding half away from zero; may carry into a new leading digit.
void RoundDigits(TDecimal &d, int n) {
  // The rounding position lies at least one place left of the first digit, so the value is below
  // half a unit and becomes zero: 0.009 to one decimal has Exp -2 and n = -1.
  if (n < 0) {
    d.Digits.clear();
    return;
  }
  if (static_cast<int>(d.Digits.size()) <= n) return;
  bool up = d.Digits[n] >= '5';
  d.Digits.resize(n);
  if (up) {
    // The carry runs left through nines. 9.996 to two decimals keeps "999", which turns to "000",
    // gains a leading '1' and raises Exp from 1 to 2, giving 10.00. With n = 0 there is nothing to
    // walk, and 0.6 becomes 1 the same way.
    int i = n - 1;
    while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
    if (i >= 0) {
      ++d.Digits[i];
    } else {
      d.Digits.insert(0, 1, '1');
      ++d.Exp;
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

// Positions on either side of the stored digits read as '0', which supplies both the zeros after
// the point in 0.05 and the stripped trailing zeros of 1200.
char DigitAt(const TDecimal &d, int i) { return i >= 0 && i < static_cast<int>(d.Digits.size()) ? d.Digits[i] : '0'; }

// Fixed notation with the given number of decimals; when thousands is set, the integer part is grouped.
std::string Fixed(double v, int decimals, bool thousands) {
  const TFormatSettings &fs = FormatSettings();
  if (!std::isfinite(v)) return NonFinite(v);
  // From here on the digits of the integer part would be mostly filler zeros, so the value
  // switches to scientific form, and the requested decimals and grouping no longer apply.
  if (std::fabs(v) >= 1e18) return FloatToStrF(v, 'e', 15);
  TDecimal d = ToDecimal(v);
  // Exp + decimals is the count of significant digits to keep: 1234.5678 with two decimals has Exp
  // 4, keeps six digits, rounds to "123457" and prints 1234.57.
  if (!d.Digits.empty()) RoundDigits(d, d.Exp + decimals);
  std::string ip;
  for (int i = 0; i < d.Exp; ++i) ip += DigitAt(d, i);
  if (ip.empty()) ip = "0";
  std::string fp;
  for (int i = 0; i < decimals; ++i) fp += DigitAt(d, d.Exp + i);
  if (thousands) ip = InsertThousands(ip, fs.ThousandSeparator);
  // Tested after rounding, so -0.001 with two decimals prints "0.00" without a minus.
  std::string out = (d.Neg && !d.Digits.empty()) ? "-" : "";
  out += ip;
  if (decimals > 0) {
    out += fs.DecimalSeparator;
    out += fp;
  }
  return out;
}

// Scientific notation: precision is the number of significant digits; the exponent has at least
// minExp digits and always a sign.
std::string Scientific(double v, int precision, int minExp) {
  const TFormatSettings &fs = FormatSettings();
  if (!std::isfinite(v)) return NonFinite(v);
  if (precision < 1) precision = 1;
  // ToDecimal yields 15 digits at most, so positions 16 to 18 are printed as zeros.
  if (precision > 18) precision = 18;
  TDecimal d = ToDecimal(v);
  RoundDigits(d, precision);
  // Back to one digit before the point: 1234.5 has Exp 4 and exponent 3, so precision 3 and minExp
  // 3 give "1.23E+003". Zero has no digits and takes exponent 0.
  int exp = d.Digits.empty() ? 0 : d.Exp - 1;
  std::string out = d.Neg && !d.Digits.empty() ? "-" : "";
  out += DigitAt(d, 0);
  if (precision > 1) {
    out += fs.DecimalSeparator;
    for (int i = 1; i < precision; ++i) out += DigitAt(d, i);
  }
  std::string ed = std::to_string(exp < 0 ? -exp : exp);
  if (static_cast<int>(ed.size()) < minExp) ed.insert(0, minExp - ed.size(), '0');
  return out + "E" + (exp < 0 ? "-" : "+") + ed;
}

std::string General(double v, int precision) {
  const TFormatSettings &fs = FormatSettings();
  if (!std::isfinite(v)) return NonFinite(v);
  // An out-of-range precision falls back to 15 here, whereas Scientific clamps it to the nearest
  // limit.
  if (precision < 1 || precision > 18) precision = 15;
  TDecimal d = ToDecimal(v);
  RoundDigits(d, precision);
  if (d.Digits.empty()) return "0";
  std::string out = d.Neg ? "-" : "";
  int n = static_cast<int>(d.Digits.size());
  // Plain notation is kept while the integer part fits the precision and at most four zeros follow
  // the point. At precision 15, 1e14 is written out but 1e15 becomes "1E15"; 0.00001 stays plain
  // and 0.000001 becomes "1E-6".
  if (d.Exp > precision || d.Exp < -4) {
    int exp = d.Exp - 1;
    out += d.Digits[0];
    if (n > 1) {
      out += fs.DecimalSeparator;
      out.append(d.Digits, 1, std::string::npos);
    }
    out += "E";
    if (exp < 0) out += "-";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
  }
  if (d.Exp <= 0) {
    out += "0";
    out += fs.DecimalSeparator;
    // A negative Exp is the number of zeros between the point and the first digit: 0.00012 is "12"
    // with Exp -3.
    out.append(-d.Exp, '0');
    out += d.Digits;
    return out;
  }
  for (int i = 0; i < d.Exp; ++i) out += DigitAt(d, i);
  if (n > d.Exp) {
    out += fs.DecimalSeparator;
    out.append(d.Digits, d.Exp, std::string::npos);
  }
  return out;
}

std::string Money(double v, int decimals) {
  const TFormatSettings &fs = FormatSettings();
  bool neg = v < 0;
  // Only the magnitude is formatted; the sign comes from the pattern chosen below.
  std::string num = Fixed(std::fabs(v), decimals, true);
  const std::string &c = fs.CurrencyString;
  // A negative amount that rounds to nothing, such as -0.001 with two decimals, holds only zeros
  // and separators and takes the positive pattern.
  if (!neg || num.find_first_not_of("0.,") == std::string::npos) {
    switch (fs.CurrencyFormat) {
    case 1: return num + c;
    case 2: return c + " " + num;
    case 3: return num + " " + c;
    default: return c + num;
    }
  }
  // Code 0 and any code outside 1 to 15 use the parenthesised default.
  switch (fs.NegCurrFormat) {
  case 1: return "-" + c + num;
  case 2: return c + "-" + num;
  case 3: return c + num + "-";
  case 4: return "(" + num + c + ")";
  case 5: return "-" + num + c;
  case 6: return num + "-" + c;
  case 7: return num + c + "-";
  case 8: return "-" + num + " " + c;
  case 9: return "-" + c + " " + num;
  case 10: return num + " " + c + "-";
  case 11: return c + " " + num + "-";
  case 12: return c + " -" + num;
  case 13: return num + "- " + c;
  case 14: return "(" + c + " " + num + ")";
  case 15: return "(" + num + " " + c + ")";
  default: return "(" + c + num + ")";
  }
}

// Integer arguments are not converted: they return false, and the caller rejects them for the
// floating types. Currency is held as an integer scaled by 10000, so 12345 means 1.2345.
bool AsFloat(const TVarRec &a, double &out) {
  switch (a.VType) {
  case vtExtended: out = a.VExtended; return true;
  case vtCurrency: out = static_cast<double>(a.VInt64) / 10000.0; return true;
  default: return false;
  }
}

} // namespace

// Type letters match in lower case only, and any letter other than these three gives fixed
// notation without grouping.
std::string FloatToStrF(double AValue, char AType, int APrecision) {
  switch (AType) {
  case 'e': return Scientific(AValue, APrecision, 3);
  case 'n': return Fixed(AValue, APrecision, true);
  case 'g': return General(AValue, APrecision);
  default: return Fixed(AValue, APrecision, false);
  }
}

std::string FloatToStr(double AValue) { return General(AValue, 15); }

std::string FormatArgs(std::string_view AFormat, const TVarRec *AArgs, size_t ACount) {
  std::string out;
  out.reserve(AFormat.size() + 16);
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = AFormat.size();

  auto takeArg = [&]() -> const TVarRec & {
    // An explicit index is not checked when it is parsed, so this test is also what keeps "%9:s"
    // inside the array.
    if (argIndex >= ACount) MissingArgument(AFormat);
    return AArgs[argIndex++];
  };
  // A number in the specifier, or '*' taking an Integer argument; -1 when absent.
  auto readNumber = [&](bool allowStar) -> int64_t {
    if (i < n && AFormat[i] == '*' && allowStar) {
      ++i;
      const TVarRec &a = takeArg();
      if (a.VType != vtInteger) InvalidFormat(AFormat);
      return a.VInteger;
    }
    if (i >= n || AFormat[i] < '0' || AFormat[i] > '9') return -1;
    int64_t v = 0;
    while (i < n && AFormat[i] >= '0' && AFormat[i] <= '9') {
      v = v * 10 + (AFormat[i] - '0');
      // Checked after each digit, so a long run of digits is refused before v can overflow.
      if (v > kMaxFieldWidth) InvalidFormat(AFormat);
      ++i;
    }
    return v;
  };

  while (i < n) {
    size_t pct = AFormat.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(AFormat.substr(i));
      break;
    }
    out.append(AFormat.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) InvalidFormat(AFormat);
    if (AFormat[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional argument index "N:".
    size_t save = i, saveArg = argIndex;
    // The number may be an index or already the width, and only a following ':' tells which.
    // Without one, both the position and the argument counter are restored, since a '*' has
    // consumed an argument; "%5d" thus reads its 5 again as the width.
    int64_t num = readNumber(true);
    if (i < n && AFormat[i] == ':') {
      if (num < 0) InvalidFormat(AFormat);
      // The counter stays moved for later specifiers: "%1:s %s" takes arguments 1 and 2, counted
      // from zero.
      argIndex = static_cast<size_t>(num);
      ++i;
    } else {
      i = save;
      argIndex = saveArg;
    }
    bool left = false;
    if (i < n && AFormat[i] == '-') {
      left = true;
      ++i;
    }
    int64_t width = readNumber(true);
    int64_t prec = -1;
    if (i < n && AFormat[i] == '.') {
      ++i;
      prec = readNumber(true);
      // A '.' without digits, or a negative '*' value, means precision 0, while -1 remains the
      // mark for no precision at all.
      if (prec < 0) prec = 0;
    }
    // Values taken through '*' skip the digit check in readNumber and are limited here, before the
    // narrowing casts to int.
    if (width > kMaxFieldWidth || prec > kMaxFieldWidth) InvalidFormat(AFormat);
    if (i >= n) InvalidFormat(AFormat);
    char type = AFormat[i++];
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');

    const TVarRec &a = takeArg();
    std::string field;
    switch (type) {
    case 'd':
    case 'u': {
      uint64_t mag;
      bool neg = false;
      if (a.VType == vtInteger) {
        if (type == 'u') {
          // The 32-bit pattern is reinterpreted before widening, so Integer -1 prints as
          // 4294967295 rather than as a 64-bit value.
          mag = static_cast<uint32_t>(a.VInteger);
        } else {
          neg = a.VInteger < 0;
          // Widened before negation, because the lowest 32-bit value has no positive counterpart
          // in 32 bits.
          mag = neg ? static_cast<uint64_t>(-static_cast<int64_t>(a.VInteger)) : a.VInteger;
        }
      } else if (a.VType == vtInt64) {
        if (type == 'u') {
          mag = static_cast<uint64_t>(a.VInt64);
        } else {
          neg = a.VInt64 < 0;
          // Negated in unsigned arithmetic, which is defined even for the lowest 64-bit value and
          // gives 2^63.
          mag = neg ? 0 - static_cast<uint64_t>(a.VInt64) : static_cast<uint64_t>(a.VInt64);
        }
      } else {
        InvalidFormat(AFormat);
      }
      field = Decimal(mag, neg, static_cast<int>(prec));
      break;
    }
    case 'x': {
      uint64_t v;
      if (a.VType == vtInteger)
        v = static_cast<uint32_t>(a.VInteger);
      else if (a.VType == vtInt64)
        v = static_cast<uint64_t>(a.VInt64);
      else
        InvalidFormat(AFormat);
      // Negative values show their own width: -1 gives eight F digits as an Integer and sixteen as
      // an Int64. Letters are upper case for both 'x' and 'X'.
      field = Hex(v, static_cast<int>(prec));
      break;
    }
    case 'e':
    case 'f':
    case 'g':
    case 'n':
    case 'm': {
      double v;
      if (!AsFloat(a, v)) InvalidFormat(AFormat);
      switch (type) {
      case 'e': field = Scientific(v, prec < 0 ? 15 : static_cast<int>(prec), 3); break;
      case 'f': field = Fixed(v, prec < 0 ? 2 : static_cast<int>(std::min<int64_t>(prec, 18)), false); break;
      case 'g': field = General(v, prec < 0 ? 15 : static_cast<int>(prec)); break;
      case 'n': field = Fixed(v, prec < 0 ? 2 : static_cast<int>(std::min<int64_t>(prec, 18)), true); break;
      default:
        field = Money(v, prec < 0 ? FormatSettings().CurrencyDecimals
                                  : static_cast<int>(std::min<int64_t>(prec, 18)));
      }
      break;
    }
    case 'p': {
      switch (a.VType) {
      case vtPointer:
      case vtObject:
      case vtClass:
      // Padded to the full pointer size, two digits for each byte.
      case vtInterface: field = Hex(reinterpret_cast<uintptr_t>(a.VPointer), 2 * sizeof(void *)); break;
      default: InvalidFormat(AFormat);
      }
      break;
    }
    case 's': {
      // Every accepted kind of text ends up as UTF-8 in field, which the cut below relies on.
      switch (a.VType) {
      case vtString:
      case vtPChar:
      case vtUnicodeString: field = a.VStr; break;
      case vtAnsiString: field = AnsiToUtf8(a.VStr); break;
      case vtWideString:
      case vtPWideChar: field = Utf16ToUtf8(a.VWStr); break;
      case vtChar: field = AnsiToUtf8(std::string(1, a.VChar)); break;
      case vtWideChar: field = Utf16ToUtf8(std::u16string(1, a.VWideChar)); break;
      default: InvalidFormat(AFormat);
      }
      // Precision counts characters, but comparing it with the byte count is enough to skip the
      // work, as a text never has more characters than bytes.
      if (prec >= 0 && static_cast<size_t>(prec) < field.size()) {
        // Cut at a character boundary of the UTF-8 text.
        size_t cut = 0, chars = 0;
        // Each round takes one lead byte and its continuation bytes: precision 2 on three two-byte
        // letters stops at byte 4, so no letter is split.
        while (cut < field.size() && chars < static_cast<size_t>(prec)) {
          ++cut;
          while (cut < field.size() && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) ++cut;
          ++chars;
        }
        field.resize(cut);
      }
      break;
    }
    default: InvalidFormat(AFormat);
    }
    // The sign test comes first because an absent width is -1, which would be huge as size_t. Text
    // longer than the width is kept whole.
    if (width > 0 && static_cast<size_t>(width) > field.size()) {
      if (left)
        field.append(width - field.size(), ' ');
      else
        field.insert(0, width - field.size(), ' ');
    }
    out += field;
  }
  return out;
}
