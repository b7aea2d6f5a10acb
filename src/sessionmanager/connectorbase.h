#pragma once
// Socket handling and the request/response exchange on one address, shared
// by the session connector and the session reconnector: both open a link the
// same way, wait for its events the same way and give hand-over records back
// the same way; only the request and what an accepted reply means differ.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "framework/wthread.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionconnector.h"
#include "wnetwork/netevent.h"

struct IWNetwork;
struct IWBuffer;
class CGlobalConfig;

namespace WNET_NETWORK {

// Copies the network, writer and selector of the global configuration.
// False (ctx untouched) for a null configuration.
bool ConnectorContextFrom(CGlobalConfig* config, ConnectorContext* ctx);

// A UDP socket on a random port 10000 + (r mod 10000) + i, i < 200, with its
// events announced to the thread as message 202. 0 when none could be opened.
uint32_t OpenRandomUdpSock(IWNetwork* network, WBASELIB::WThread* thread, uint32_t* lastError);

// TCP: a connection whose events come as message 201. UDP/KCP: the session's
// own UDP socket when it has one, else a random-port socket (message 202).
uint32_t OpenLinkSock(const ConnectorContext& ctx, WBASELIB::WThread* thread, const ServerAddrEntry& entry,
                      uint32_t sessionUdpSock, uint16_t sessionId, uint32_t* lastError);
// Closes the socket unless it is the session's own UDP socket.
void CloseLinkSock(const ConnectorContext& ctx, uint32_t sock, bool tcp, uint32_t sessionUdpSock);
// Gives a handed-over record back to the socket layer by its kind.
void ReleaseLinkRecord(IWNetwork* network, WNET_EVENT* event);
// Waits for this socket's events in steps of stepMs until judge answers true
// (decided) or limitMs passed; on UDP resend runs once per step. True when
// a stop was requested.
bool RunLinkExchange(WBASELIB::WThread* thread, IWNetwork* network, uint32_t sock, bool tcp, uint32_t limitMs,
                     uint32_t stepMs, const std::function<bool(WNET_EVENT*)>& judge,
                     const std::function<void()>& resend);
// Releases the records of queued hand-over messages (message 203).
void DrainLinkRecords(WBASELIB::WThread* thread, IWNetwork* network);
// Stops the thread and waits for it (unless called on it); alive is the
// flag its body clears on the way out.
void StopLinkThread(WBASELIB::WThread* thread, const std::atomic<bool>& alive, IWNetwork* network);

// What the caller makes of a well-formed reply addressed to its session.
enum class LinkReply {
  Ignore,   // not for this exchange: the peer is not counted as reached
  Reached,  // from the peer but not decisive: keep waiting
  Decided,  // the exchange is over (accepted or refused, as the caller noted)
};

struct LinkExchange {
  uint32_t sock = 0;     // 0: no socket could be opened (error holds errno)
  uint32_t error = 0;
  bool tcp = false;
  bool stopped = false;  // a stop was requested while waiting
  bool reached = false;  // the peer answered, or TCP connected
};

// Opens a link to entry, sends request (over TCP once connected, over UDP
// at once and again each step), and feeds well-formed replies addressed to
// sessionId to onReply until it decides, a close or connect failure ends the
// link, or limitMs passed. onTcpConnected (may be empty) runs when a TCP
// connection comes up. Unless stopped, the selector learns whether the
// address was reached. The request stays the caller's; the socket is left
// open for the caller to keep or close.
LinkExchange ExchangeOnLink(WBASELIB::WThread* thread, const ConnectorContext& ctx, const ServerAddrEntry& entry,
                            uint32_t sessionUdpSock, uint16_t sessionId, IWBuffer* request, uint32_t limitMs,
                            uint32_t stepMs, const std::function<void(uint32_t sock)>& onTcpConnected,
                            const std::function<LinkReply(const SessionRepPacket& rep, WNET_EVENT* ev)>& onReply);

}  // namespace WNET_NETWORK
