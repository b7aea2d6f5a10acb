/*
 * Reads the status code out of a reply's header text and builds URL-encoded form text, where
 * EncodeForm passes names and values through UrlEncode so that a '&' or '=' inside them cannot
 * pass for a separator.
 */
#include <cctype>

#include "webrequest/webrequest.h"

namespace webrequest {

uint32_t HttpStatusOf(std::string_view header) {
  // "HTTP/1.1 403 Forbidden", "HTTP/2 403", ...
  if (!header.starts_with("HTTP/")) return 0;
  const size_t space = header.find(' ');
  // Three characters must follow the space: in "HTTP/2 403" it is at 6 and the size is 10, so 6 +
  // 4 just fits.
  if (space == std::string_view::npos || space + 4 > header.size()) return 0;
  uint32_t status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(header[i]))) return 0;
    status = status * 10 + static_cast<uint32_t>(header[i] - '0');
  }
  // Refuses a longer number such as "2000" instead of reading it as 200.
  if (space + 4 < header.size() && header[space + 4] != ' ' && header[space + 4] != '\r' && header[space + 4] != '\n')
    return 0;
  return status;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High four bits first: '/' is 0x2F and becomes "%2F".
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Even an empty first field leaves "=" in out, so later fields still get their '&'.
    if (!out.empty()) out.push_back('&');
    out += UrlEncode(name);
    out.push_back('=');
    out += UrlEncode(value);
  }
  return out;
}

}  // namespace webrequest
