#pragma once
// Small text helpers of the online manager, also used by the web client's
// reply readers.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wtypes.h"
#include "onlinemanager/uinttostring.h"

namespace onlinemanager {

// Replaces every occurrence of search, left to right; the search goes on right
// after each inserted replacement, so the replacement is never searched.
// Returns the count. An empty search text replaces nothing.
uint32_t StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement);

// Cuts text at each occurrence of separator: the pieces between separators,
// empty ones included (a separator at the end gives a last empty piece).
// A null out or an empty text gives 0 and leaves out as it was; an empty
// separator gives the whole text as one piece. Returns the number of pieces.
uint32_t SplitString(const std::string& text, const std::string& separator, std::vector<std::string>* out);

// "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}" of the id.
std::string& GuidToString(const GUID& id, std::string& text);

// Whether an address is an HTTP address (of the access-point query) rather
// than a platform address: it begins with "http://" or "https://", in any
// mix of case. False for null.
bool IsHttpAddress(const char* address);

}  // namespace onlinemanager
