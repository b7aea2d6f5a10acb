#include "wmultiavmp/addrlinkfilter.h"

#include <cstring>
#include <string_view>

namespace wmultiavmp {
namespace {

bool StartsWithNoCase(std::string_view item, const char *proto) {
  for (size_t i = 0; i < 3; ++i) {
    if (i >= item.size()) return false;
    char c = item[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != proto[i]) return false;
  }
  return true;
}

bool Allowed(std::string_view item, bool allowTcp, bool allowKcp, bool allowUdp) {
  return (allowTcp && StartsWithNoCase(item, "TCP")) || (allowUdp && StartsWithNoCase(item, "UDP")) ||
         (allowKcp && StartsWithNoCase(item, "KCP"));
}

// True when the item's protocol field (the text before its first ':') is
// exactly `proto`, letter case ignored.
bool ProtocolIs(std::string_view item, const char *proto) {
  size_t colon = item.find(':');
  if (colon != 3) return false;
  return StartsWithNoCase(item, proto);
}

}  // namespace

std::string CAddrLinkFilter::Filter(const char *link, bool allowTcp, bool allowKcp, bool allowUdp) const {
  if (link == nullptr) return std::string();
  if (!allowTcp && !allowUdp) return std::string(link);

  std::string_view rest(link);
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    size_t end = rest.find(';');
    if (end == std::string_view::npos) {
      // Trailing item without ";": copied as it is, nothing added.
      if (rest.size() > 5 && Allowed(rest, allowTcp, allowKcp, allowUdp)) out.append(rest);
      break;
    }
    std::string_view item = rest.substr(0, end + 1);  // with its ";"
    if (item.size() > 5 && Allowed(item, allowTcp, allowKcp, allowUdp)) out.append(item);
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::string CAddrLinkFilter::FilterBySessionType(const char *link, uint32_t sessionType) const {
  switch (sessionType) {
    case 0:
      return Filter(link, true, false, false);
    case 2:
      return Filter(link, true, true, false);
    default:
      return Filter(link, true, true, true);
  }
}

int CAddrLinkFilter::FallbackSessionType(const char *link) {
  if (link == nullptr) return -1;
  bool hasKcp = false;
  bool hasUdp = false;
  std::string_view rest(link);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    hasKcp = hasKcp || ProtocolIs(item, "KCP");
    hasUdp = hasUdp || ProtocolIs(item, "UDP");
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (hasKcp) return 2;
  if (hasUdp) return 1;
  return -1;
}

}  // namespace wmultiavmp
