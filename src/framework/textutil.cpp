/*
 * Converts text between character sets through iconv, and changes case or counts length in place.
 * The public converters differ only in charset names and output unit: each passes its input
 * length, without the terminating zero, to Convert, which calls IconvConvert and turns bytes into
 * units. The output ends in a zero only because the buffer is cleared first, so it needs room for
 * one unit more than the text.
 */
#include "framework/textutil.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace WBASELIB {

int IconvConvert(const char* from, const char* to, const char* in, size_t inBytes, char* out, size_t outBytes) {
  if (from == nullptr || to == nullptr || in == nullptr || out == nullptr) return 0;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  std::memset(out, 0, outBytes);
  char* inPtr = const_cast<char*>(in);  // iconv never writes through its input
  size_t inLeft = inBytes;
  char* outPtr = out;
  size_t outLeft = outBytes;
  size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  if (r != static_cast<size_t>(-1)) {
    // Ends any shift state; stateless sets write nothing here.
    r = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  }
  int answer = static_cast<int>(outBytes - outLeft);
  // A full output buffer, an invalid sequence and input cut inside a character all end here. The
  // answer becomes 0, though out may already hold what was converted before the stop.
  if (r == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "iconv failed: %s\n", std::strerror(errno));
    errno = 0;
    answer = 0;
  }
  iconv_close(cd);
  return answer;
}

namespace {

// Shared shape of the conversions: empty input answers 1 with an empty output,
// otherwise the bytes written are counted in output units of unitSize bytes.
int Convert(const char* from, const char* to, const void* in, size_t inBytes, void* out, int units, size_t unitSize) {
  if (in == nullptr || out == nullptr || units < 0) return 0;
  if (inBytes == 0) {
    if (units > 0) std::memset(out, 0, unitSize);
    return 1;
  }
  int written = IconvConvert(from, to, static_cast<const char*>(in), inBytes, static_cast<char*>(out),
                             static_cast<size_t>(units) * unitSize);
  // Three letters written as 4-byte units give 12 bytes, which answers 3.
  return written / static_cast<int>(unitSize);
}

// Null measures as zero bytes, but Convert rejects the null pointer before its empty-input case,
// so null answers 0 and empty text answers 1.
size_t WideBytes(const wchar_t* wide) { return wide ? std::wcslen(wide) * sizeof(wchar_t) : 0; }
size_t TextBytes(const char* text) { return text ? std::strlen(text) : 0; }

}  // namespace

int WideToAscii(const wchar_t* wide, char* out, int bytes) {
  return Convert("wchar_t", "ascii", wide, WideBytes(wide), out, bytes, 1);
}

int GB2312ToWide(const char* text, wchar_t* out, int chars) {
  return Convert("GB2312", "UTF-32LE", text, TextBytes(text), out, chars, sizeof(wchar_t));
}

int Utf8ToWide(const char* text, wchar_t* out, int chars) {
  return Convert("UTF-8", "UTF-32LE", text, TextBytes(text), out, chars, sizeof(wchar_t));
}

int WideToUtf8(const wchar_t* wide, char* out, int bytes) {
  return Convert("UTF-32LE", "utf-8", wide, WideBytes(wide), out, bytes, 1);
}

int Utf8ToGB2312(const char* text, char* out, int bytes) {
  return Convert("utf-8", "gb2312", text, TextBytes(text), out, bytes, 1);
}

int AsciiToUtf8(const char* text, char* out, int bytes) {
  return Convert("ascii", "utf-8", text, TextBytes(text), out, bytes, 1);
}

int AsciiToUnicode(const char* text, uint16_t* out, int chars) {
  return Convert("ascii", "unicode", text, TextBytes(text), out, chars, sizeof(uint16_t));
}

char* StrToUpper(char* text) {
  if (text == nullptr) return nullptr;
  // toupper is defined only for unsigned char values and EOF, hence the cast for bytes above 0x7F.
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char* StrToLower(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

wchar_t* WideToLower(wchar_t* wide) {
  if (wide == nullptr) return nullptr;
  size_t len = std::wcslen(wide);
  if (len == 0) return wide;
  char ascii[256];
  // The ASCII form needs its terminating zero within the 256 bytes; a failed or
  // cut conversion leaves the caller's text as it was.
  if (len >= sizeof(ascii)) return wide;
  // A character outside ASCII makes the conversion answer 0, which cannot equal len because empty
  // text has already returned.
  if (WideToAscii(wide, ascii, sizeof(ascii)) != static_cast<int>(len)) return wide;
  StrToLower(ascii);
  // The size includes the terminator: for 5 letters and a 4-byte wchar_t, 24 bytes are cleared, 20
  // written, and the last 4 stay zero.
  IconvConvert("ascii", "wchar_t", ascii, len, reinterpret_cast<char*>(wide), (len + 1) * sizeof(wchar_t));
  return wide;
}

// Counts 16-bit units, so a surrogate pair counts as two.
int UnicodeStrLen(const uint16_t* text) {
  if (text == nullptr) return 0;
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace WBASELIB
