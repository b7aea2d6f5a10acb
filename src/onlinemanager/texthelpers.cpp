/*
 * Small string helpers: replacing and splitting text in place or into a vector, writing a GUID as
 * braced lower-case hex, and recognising web addresses by their scheme. They share no state, and
 * searches run left to right without overlapping matches.
 */
#include "onlinemanager/texthelpers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace onlinemanager {

uint32_t StringReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  // An empty search text would match everywhere without end.
  if (search.empty()) return 0;
  uint32_t count = 0;
  size_t pos = text.find(search);
  while (pos != std::string::npos) {
    text.replace(pos, search.size(), replacement);
    ++count;
    // Resumes behind the inserted text, so a replacement that contains the search text ends: "a"
    // to "aa" gives "aa" with count 1.
    pos = text.find(search, pos + replacement.size());
  }
  return count;
}

uint32_t SplitString(const std::string& text, const std::string& separator, std::vector<std::string>* out) {
  if (out == nullptr || text.empty()) return 0;
  out->clear();
  if (separator.empty()) {
    out->push_back(text);
    return 1;
  }
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string::npos) {
      // The rest after the last separator is a piece even when empty: "a,,b" yields three pieces,
      // "a," yields two.
      out->emplace_back(text, start);
      break;
    }
    out->emplace_back(text, start, pos - start);
    // The next piece starts after the whole separator, so a longer separator
    // never leaves its tail in a piece.
    start = pos + separator.size();
  }
  return static_cast<uint32_t>(out->size());
}

std::string& GuidToString(const GUID& id, std::string& text) {
  // The text takes 38 characters plus the terminator, so 40 bytes hold it uncut.
  char buffer[40];
  const int n = std::snprintf(buffer, sizeof(buffer), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                              static_cast<unsigned>(id.Data1), static_cast<unsigned>(id.Data2),
                              static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                              id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  text.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

bool IsHttpAddress(const char* address) {
  if (address == nullptr) return false;
  return strncasecmp(address, "http://", 7) == 0 || strncasecmp(address, "https://", 8) == 0;
}

}  // namespace onlinemanager
