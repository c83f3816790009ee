// Text conversions between UTF-8 (the code base's strings), UTF-16 (formats that store it) and the ANSI
// code page (one process-wide setting, Windows-1252 unless changed).
#pragma once
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// The ANSI code page as an iconv name ("WINDOWS-1252" by default).
void SetAnsiCodePage(const std::string &AName);
std::string GetAnsiCodePage();
// Bytes that the code page cannot map become '?'; malformed UTF-8 becomes U+FFFD.
std::string AnsiToUtf8(std::string_view AAnsi);
std::string Utf8ToAnsi(std::string_view AUtf8);
