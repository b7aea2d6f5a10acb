#pragma once
// The one UTF-8 well-formedness check of the process, for the app's layers
// that read text from outside themselves (typed lines, records): the
// converters' rule that malformed text never reaches the app is this check.
#include "framework/utf8check.h"

namespace bridge {

// The offset of the first byte that does not begin a whole, well-formed
// character (shortest forms only, no surrogates, nothing above U+10FFFF),
// or text.size() when it is all well formed.
using WBASELIB::FirstInvalidUtf8;
// The length of text's longest prefix that does not end inside a character.
using WBASELIB::WholeUtf8Prefix;

}  // namespace bridge
