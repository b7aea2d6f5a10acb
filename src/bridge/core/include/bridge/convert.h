#pragma once
// The common rules of every crossing between engine records and app objects:
// texts, wide texts, number and text lists, the chat colour value and the
// GUID text form. The record and object converters are built on these.
//
// Shape: a to-app converter takes the engine value (read only) and the app
// object to fill; a to-engine converter takes the app object and the engine
// value to fill. A missing (null) app object makes a converter return false
// and leaves the engine value untouched.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "framework/wtypes.h"

namespace bridge {

// A colour as the app holds it: components from 0.0 to 1.0.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
};

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool IsValidUtf8(const std::string& text);

// The record text up to its terminating zero, decoded as UTF-8. An empty or
// malformed text leaves *out as it was (never clears it). False only when
// out is missing.
bool ToAppString(const char* text, std::string* out);
bool ToAppString(const std::string& text, std::string* out);

// Replaces *text by the string's bytes. False (text unchanged) when in is
// missing.
bool ToEngineString(const std::string* in, std::string* text);

// Into a fixed character field of size bytes (size > 0): cut to fit with
// its terminating zero, never inside a UTF-8 sequence. False when in or
// field is missing.
bool ToEngineString(const std::string* in, char* field, size_t size);
template <size_t N>
bool ToEngineString(const std::string* in, char (&field)[N]) {
  return ToEngineString(in, field, N);
}

// count 32-bit characters decoded as UTF-32. A non-empty result replaces
// *out and answers true; an empty or malformed one leaves *out as it was and
// answers false, as does a missing out.
bool ToAppWideString(const wchar_t* text, size_t count, std::string* out);

// Emptied first, then one element per value, in order.
bool ToAppUIntArray(const std::vector<uint32_t>& values, std::vector<uint64_t>* out);

// Appends each value, cut to 32 bits; the vector is not emptied. False
// when in is missing.
bool ToEngineIntVector(const std::vector<int64_t>* in, std::vector<int32_t>* out);

// Emptied first, then one string per text (empty texts give empty strings).
bool ToAppStringList(const std::list<std::string>& texts, std::vector<std::string>* out);
bool ToAppStringList(const std::vector<std::string>& texts, std::vector<std::string>* out);

// Appends one text per string; the list is not emptied. False when in is
// missing.
bool ToEngineStringList(const std::vector<std::string>* in, std::list<std::string>* out);
bool ToEngineStringList(const std::vector<std::string>* in, std::vector<std::string>* out);

// 0x00BBGGRR, each channel the component times 255, truncated. Components
// outside 0..1 are held to that range first. False when color is missing.
bool ToEngineColor(const Color* color, uint32_t* value);

// Appends the GUID's text ("%08x,%04x,%04x," then eight bytes "%02x"
// separated by commas) to *out. Always true (nothing is written to a
// missing out).
bool ToAppGuidText(const GUID& guid, std::string* out);
std::string GuidText(const GUID& guid);

// Reads the text form back: split at ",", parts 0 to 10 read as hexadecimal
// (leading blanks, a sign and "0x" accepted; reading stops at the first
// non-digit; no digits read 0), each cut to its field. A text of fewer than
// eleven parts, or a missing one, gives the all-zero GUID. Always true.
bool ToEngineGuid(const std::string* text, GUID* guid);

}  // namespace bridge
