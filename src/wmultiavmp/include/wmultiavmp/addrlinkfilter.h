#pragma once
// Cuts an address link (";"-terminated "PROTO:host:port" items) down to the
// items whose protocol a media session may use.
#include <cstdint>
#include <string>

namespace wmultiavmp {

class CAddrLinkFilter {
 public:
  CAddrLinkFilter() = default;
  virtual ~CAddrLinkFilter() = default;

  // Keeps, in link order, the items whose protocol is allowed (letter case
  // ignored). A null link gives the empty text; with neither TCP nor UDP
  // allowed the link comes back unchanged.
  std::string Filter(const char *link, bool allowTcp, bool allowKcp, bool allowUdp) const;

  // The protocols a media session of this type may use: 0 TCP only,
  // 2 TCP and KCP, 1 and any other type all three.
  std::string FilterBySessionType(const char *link, uint32_t sessionType) const;

  // The session type to retry with when filtering by session type left
  // nothing: 2 when the link holds a KCP item, else 1 when it holds a UDP
  // item, else -1 (no usable item). Only the protocol field of each item
  // counts, so a host name such as "kcp.example.com" does not.
  static int FallbackSessionType(const char *link);
};

}  // namespace wmultiavmp
