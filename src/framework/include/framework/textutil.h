#pragma once
// Character-set conversion through iconv and small in-place text helpers.
//
// Wide text is wchar_t text of 32-bit units (UTF-32 in host order, which is
// little-endian on our targets). Every conversion answers the number of output
// units written (bytes, or characters for wide and 16-bit output), 0 on
// failure, and 1 with an empty output for an empty input. The terminating
// zero is never converted: the output is zero-filled first, which supplies
// it when there is room.
#include <cstddef>
#include <cstdint>

namespace WBASELIB {

// Converts inBytes bytes of input from one iconv character set to another.
// Answers the bytes written; 0 when a pointer is null, the conversion cannot be
// opened, or the conversion stops with an error (what was converted so far
// stays in the output, and "iconv failed" goes to standard error).
int IconvConvert(const char* from, const char* to, const char* in, size_t inBytes, char* out, size_t outBytes);

// "wchar_t" -> "ascii"; output size in bytes.
int WideToAscii(const wchar_t* wide, char* out, int bytes);
// "GB2312" -> "UTF-32LE"; output size in characters.
int GB2312ToWide(const char* text, wchar_t* out, int chars);
// "UTF-8" -> "UTF-32LE"; output size in characters.
int Utf8ToWide(const char* text, wchar_t* out, int chars);
// "UTF-32LE" -> "utf-8"; output size in bytes.
int WideToUtf8(const wchar_t* wide, char* out, int bytes);
// "utf-8" -> "gb2312"; output size in bytes.
int Utf8ToGB2312(const char* text, char* out, int bytes);
// "ascii" -> "utf-8"; output size in bytes.
int AsciiToUtf8(const char* text, char* out, int bytes);
// "ascii" -> "unicode"; output size in 16-bit units. glibc's "unicode" is
// UCS-2 in host order preceded by a byte-order mark, which is part of the output.
int AsciiToUnicode(const char* text, uint16_t* out, int chars);

// Change the letters in place; answer the text (null for null).
char* StrToUpper(char* text);
char* StrToLower(char* text);
// Lower-cases wide text in place through its ASCII form (at most 256 bytes).
// Text that has no ASCII form of that size is left unchanged. Answers the text.
wchar_t* WideToLower(wchar_t* wide);
// Length of zero-terminated 16-bit text in units (0 for null).
int UnicodeStrLen(const uint16_t* text);

}  // namespace WBASELIB
