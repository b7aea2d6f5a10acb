#pragma once
// Text helpers of the RFB code. Texts they give are freed with delete[].
namespace rfb {

// A new copy; null for null.
char* copyText(const char* text);

// Splits text at the first (fromEnd: last) c: before and after get new
// copies of the parts (after "" when c was the last character) and the
// result is true. Without c, before gets a copy of the whole text, after
// null, and the result is false. Earlier contents of before and after are
// freed; either may be null when that part is not wanted.
bool splitText(const char* text, char c, char** before, char** after, bool fromEnd = false);

}  // namespace rfb
