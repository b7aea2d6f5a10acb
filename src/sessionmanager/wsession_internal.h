#pragma once
// Helpers shared by the session's source files.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "framework/modulelog.h"
#include "sessionmanager/dnsresolver.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/wsession.h"

// Flow-control limits of reliable sessions.
inline constexpr uint32_t SESSION_BLOCK_MIN_PACKETS = 7;
inline constexpr uint32_t SESSION_BLOCK_MAX_PACKETS = 50000;

// The current link, read whole under its lock, so that one packet never
// mixes the addresses, socket or key of two links.
struct CWSession::LinkView {
  uint32_t sock = 0;
  bool tcp = false;
  WNET_NETWORK::ISessionSecurity* security = nullptr;
  uint8_t securityType = 0;
  uint16_t peerId = 0;
  uint8_t version = 0;
  uint32_t remoteIp = 0;
  uint16_t remotePort = 0;
  uint32_t localIp = 0;
  uint16_t localPort = 0;
};

#define WS_LOG(level, ...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, level, __VA_ARGS__)

namespace wsession_detail {
// Dotted text of an IPv4 address in network order.
const char* IpText(uint32_t ipNetworkOrder, char* out, size_t size);

// Sequence number of a data packet held for acknowledgement.
inline uint16_t PacketSeq(IWBuffer* packet) { return WNET_NETWORK::ReadBe16(packet->Buffer() + 5); }

// The acknowledgement batch of the TCP reads the calling thread is cutting,
// or none (see CWSession::OnTcpRecvComplete).
extern thread_local CWSession::AckBatch* t_ackBatch;
}  // namespace wsession_detail
