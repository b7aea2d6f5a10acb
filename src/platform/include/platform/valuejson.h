#pragma once
// Values as JSON text: the form the app's settings and key/value lists take
// on disk.
#include <string>

#include "platform/value.h"

namespace platform {

// Reads a JSON text whose top level is an object. Whole numbers that fit 64
// bits stay integers; other numbers are reals; nesting deeper than
// maxDepth, invalid UTF-8 and trailing text are refused. On failure answers
// false with why in *error ("no JSON (…) at byte N" or "no JSON object").
bool DictionaryFromJson(const std::string& text, Value::Dictionary& out, std::string* error = nullptr,
                        int maxDepth = 200);

// The value as compact JSON (keys in the dictionary's order); false when it
// cannot be written (texts that are not UTF-8, real numbers not finite).
bool ValueToJson(const Value& value, std::string& out);

}  // namespace platform
