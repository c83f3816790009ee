/*
 * Converts text between UTF-8, UTF-16 and the process-wide ANSI code page. The UTF-16 conversions
 * are written out here on top of NextUtf8 and AppendUtf8, while the ANSI ones go through Convert
 * and iconv. Text of plain ASCII skips iconv, so it passes unchanged whatever the code page is
 * called. Two locks guard the shared state: the code page's name and the list of conversions
 * opened so far.
 */
#include "platform/win/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

namespace {

std::mutex gCodePageLock;
std::string gCodePage = "WINDOWS-1252";

// Checks nothing: the caller replaces surrogates first, as Utf16ToUtf8 does. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; advances i; U+FFFD for malformed input.
char32_t NextUtf8(std::string_view s, size_t &i) {
  // The caller guarantees i < s.size(); each path moves i by at least one, so loops over the text
  // end.
  unsigned char b = static_cast<unsigned char>(s[i]);
  int n;
  char32_t c;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    n = 1;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3;
    c = b & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The last byte needed is s[i + n]. A sequence cut off by the end gives up its first byte only.
  if (i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed, so a character that starts at the offending byte survives:
    // C3 41 gives U+FFFD and then 'A'.
    if ((t & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  // Smallest value allowed for n following bytes. It rejects overlong forms: C0 80 decodes to 0,
  // below 0x80, and the whole sequence becomes one U+FFFD.
  static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  i += n + 1;
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  return c;
}

// The conversions iconv has opened in this process.
std::mutex gOpenedPairsLock;
std::set<std::string> gOpenedPairs;

// Converts through iconv; unmappable or invalid input becomes the replacement text.
std::string Convert(const std::string &from, const std::string &to, std::string_view in,
                    const std::string &replacement, size_t inStep) {
  const std::string pair = from + '>' + to;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A code page iconv does not know leaves the text as it is. iconv tells no memory for its tables apart
    // from an unknown name only sometimes, so a pair that opened before is known to exist: its failure is
    // one of memory, and the text is not passed on unconverted.
    std::lock_guard g(gOpenedPairsLock);
    if (errno == ENOMEM || gOpenedPairs.count(pair) != 0) throw std::bad_alloc();
    return std::string(in);
  }
  // Closes the descriptor on each way out, including an allocation that throws below.
  struct TCloser {
    iconv_t Cd;
    ~TCloser() { iconv_close(Cd); }
  } closer{cd};
  {
    std::lock_guard g(gOpenedPairsLock);
    gOpenedPairs.insert(pair);
  }
  std::string out;
  std::vector<char> buf(in.size() * 4 + 16);
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char *dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), dst - buf.data());
    if (r == static_cast<size_t>(-1)) {
      // The output buffer is full, not the input bad: src and srcLeft have already moved on, so
      // another round continues from there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip the offending unit.
      out += replacement;
      size_t skip = std::min(inStep, srcLeft);
      // A whole UTF-8 character is skipped, so one the code page lacks leaves one replacement and
      // not one for each of its bytes.
      if (from == "UTF-8") {
        size_t i = 0;
        NextUtf8(std::string_view(src, srcLeft), i);
        skip = i;
      }
      src += skip;
      srcLeft -= skip;
      // Returns the descriptor to its initial state before the next unit.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, as a UTF-16 unit takes at least one byte of UTF-8.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = NextUtf8(s, i);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Without a low surrogate behind it only this unit is replaced; the next one is examined on
      // its own.
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

void SetAnsiCodePage(const std::string &AName) {
  std::lock_guard g(gCodePageLock);
  gCodePage = AName;
}

// Answers a copy, so the lock is not held while a conversion runs.
std::string GetAnsiCodePage() {
  std::lock_guard g(gCodePageLock);
  return gCodePage;
}

std::string AnsiToUtf8(std::string_view AAnsi) {
  bool ascii = true;
  for (char c : AAnsi)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return std::string(AAnsi);
  return Convert(GetAnsiCodePage(), "UTF-8", AAnsi, "?", 1);
}

std::string Utf8ToAnsi(std::string_view AUtf8) {
  bool ascii = true;
  for (char c : AUtf8)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return std::string(AUtf8);
  return Convert("UTF-8", GetAnsiCodePage(), AUtf8, "?", 1);
}
