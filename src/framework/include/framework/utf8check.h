#pragma once
// Well-formedness of UTF-8 text, shared by every layer that takes text from
// outside (the console, server records): shortest forms only, no
// surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <string_view>

namespace WBASELIB {

// The length of the character whose first byte is lead (1 to 4); 0 for a
// byte that starts no well-formed character.
size_t Utf8LeadLength(unsigned char lead);

// The offset of the first byte that does not begin a whole, well-formed
// character, or text.size() when the text is all well formed.
size_t FirstInvalidUtf8(std::string_view text);

// Whether the whole text is well formed (an empty text is).
inline bool IsWellFormedUtf8(std::string_view text) { return FirstInvalidUtf8(text) == text.size(); }

// The length of text's longest prefix that does not end inside a character:
// a character cut off at the end is left out with its bytes; anything else
// is kept as it is (a malformed text stays malformed for the check above).
size_t WholeUtf8Prefix(std::string_view text);

}  // namespace WBASELIB
