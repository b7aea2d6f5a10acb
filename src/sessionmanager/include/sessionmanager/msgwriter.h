#pragma once
// The session layer's wire format: the 5-byte packet head, the ten packet
// types, checked readers for each of them and the writer that builds and
// sends them. All multi-byte fields are big-endian on the wire.
#include <cstdint>

#include "framework/memoryallocator.h"
#include "framework/wtypes.h"

struct IWNetwork;

namespace WNET_NETWORK {

struct ISessionSecurity;

// Packet types (high nibble of head byte 4).
enum : uint8_t {
  SESSION_PACKET_DATA = 0,
  SESSION_PACKET_REQ = 1,
  SESSION_PACKET_REP = 2,
  SESSION_PACKET_BYE = 3,
  SESSION_PACKET_RECONNECT_REQ = 4,
  SESSION_PACKET_DATA_ACK = 5,
  SESSION_PACKET_HEARTBEAT = 6,
  SESSION_PACKET_PROBE = 7,
  SESSION_PACKET_PROBE_REP = 8,
  SESSION_PACKET_HEARTBEAT_ACK = 9,
  SESSION_PACKET_TYPE_COUNT = 10,  // valid types are below this
};

// Session types.
enum : uint8_t { SESSION_TYPE_TCP = 0, SESSION_TYPE_UDP = 1, SESSION_TYPE_KCP = 2 };

inline constexpr uint8_t kSessionProtocolVersion = 3;  // highest version; written in REQ, REP, PROBE(_REP)
inline constexpr uint32_t kSessionHeadLen = 5;
inline constexpr uint32_t kSessionReliableDataHeadLen = 7;  // data head of session type 0
inline constexpr uint32_t kSessionReqMinLen = 10;
inline constexpr uint32_t kSessionReqWrittenLen = 13;       // with the three offered types
inline constexpr uint32_t kSessionReqBufferSize = 266;
inline constexpr uint32_t kSessionRepLen = 10;
inline constexpr uint32_t kSessionReconnectReqLen = 12;
inline constexpr uint32_t kSessionDataAckLen = 8;
inline constexpr uint32_t kSessionProbeLen = 13;
inline constexpr uint32_t kSessionMaxPacketLen = 65535;
inline constexpr uint8_t kSessionRepAccepted = 0;
inline constexpr uint8_t kSessionRepRefused = 0x0F;
inline constexpr uint16_t kSessionNoSequence = 0xFFFF;  // nothing received yet (reconnect request)

// Result of a send with no socket (socket id 0).
inline constexpr HRESULT kSessionNoSocket = static_cast<HRESULT>(0x80070006);
inline constexpr HRESULT kSessionSendPending = static_cast<HRESULT>(0x8000000A);  // send queue full

// Big-endian helpers.
inline uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void WriteBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The 5-byte head every packet starts with.
struct SessionPacketHead {
  uint16_t size = 0;          // whole packet, head included
  uint16_t dstSessionId = 0;  // receiver's own session id
  uint8_t version = 0;        // low nibble of byte 4
  uint8_t type = 0;           // high nibble of byte 4
};

// Decodes the head; false when fewer than 5 bytes are given. No other check.
bool ReadSessionHead(const uint8_t* data, uint32_t len, SessionPacketHead* head);
void WriteSessionHead(uint8_t* out, uint16_t size, uint16_t dst, uint8_t version, uint8_t type);
// A UDP datagram is a session packet only when it holds at least a head and
// its size field equals its length.
bool IsSessionDatagram(const uint8_t* data, uint32_t len);

// Checked readers. Each takes the whole packet (len = bytes present) and
// answers false when it does not have the layout of its type; nothing is
// read beyond len.

// Session request: why a request was refused before it was read.
enum SessionReqCheck : uint8_t {
  SESSION_REQ_OK = 0,
  SESSION_REQ_TOO_SMALL = 1,  // below 10 bytes ("Session req too small")
  SESSION_REQ_BAD_SIZE = 2,   // not 10 + n bytes ("Invalid session req size")
  SESSION_REQ_BAD_TYPE = 3,   // the head does not name a session request
};
struct SessionReqPacket {
  SessionPacketHead head;
  uint8_t securityCount = 0;  // n, high nibble of byte 5
  uint8_t sessionType = 0;    // low nibble of byte 5
  uint16_t appId = 0;
  uint16_t srcSessionId = 0;
  const uint8_t* securityTypes = nullptr;  // n bytes inside the packet
};
SessionReqCheck ReadSessionReq(const uint8_t* data, uint32_t len, SessionReqPacket* out);

struct SessionRepPacket {
  SessionPacketHead head;
  uint8_t securityType = 0;  // high nibble of byte 5
  uint8_t result = 0;        // low nibble: 0 accepted, 0xF refused
  uint16_t responderSessionId = 0;
  uint16_t sequence = 0;
};
// Exactly 10 bytes, size field 10, type 2.
bool ReadSessionRep(const uint8_t* data, uint32_t len, SessionRepPacket* out);

struct ReconnectReqPacket {
  SessionPacketHead head;
  uint8_t securityType = 0;  // high nibble of byte 5
  uint8_t sessionType = 0;   // low nibble
  uint16_t appId = 0;
  uint16_t srcSessionId = 0;
  uint16_t lastRecvSequence = 0;
};
// At least 12 bytes, type 4.
bool ReadReconnectReq(const uint8_t* data, uint32_t len, ReconnectReqPacket* out);

// Size 8 (field and length), type 5 and the low nibble of byte 5 equal to 1.
bool ReadDataAck(const uint8_t* data, uint32_t len, uint16_t* ackSequence);

// Exactly 13 bytes, type 7 (probe) or 8 (probe reply); the two words are
// bytes 5-8 and 9-12 read big-endian.
bool ReadProbe(const uint8_t* data, uint32_t len, uint8_t type, uint32_t* word1, uint32_t* word2);

// A data packet's payload: after the 7-byte head for session type 0 (with
// the sequence number), else after the 5-byte head. False when the packet is
// not a data packet or shorter than its data head.
struct SessionDataPacket {
  SessionPacketHead head;
  uint16_t sequence = 0;  // session type 0 only
  const uint8_t* payload = nullptr;
  uint32_t payloadLen = 0;
};
bool ReadSessionData(const uint8_t* data, uint32_t len, uint8_t sessionType, SessionDataPacket* out);

// The probe's address word: the 32-bit value whose least significant byte is
// the first octet of the IPv4 address (given in network order).
uint32_t ProbeAddressWord(uint32_t ipNetworkOrder);

// Builds and sends session packets. Stateless apart from the two interfaces;
// one writer is shared by every session, connector and the server selector.
class CMsgWriter {
 public:
  CMsgWriter() = default;
  CMsgWriter(const CMsgWriter&) = delete;
  CMsgWriter& operator=(const CMsgWriter&) = delete;

  // False when either is missing. Neither is reference-counted here: the
  // owner of the shared context keeps them alive.
  bool Init(IWNetwork* network, IMemoryAllocator* allocator);
  void Clear();
  IWNetwork* Network() const { return network_; }
  IMemoryAllocator* Allocator() const { return allocator_; }

  // A data packet in a buffer of the exact packet size (one reference), or
  // null (no allocator, allocation or encryption failure, 65536 bytes or
  // more). For session type 0 the sequence number is written at offset 5 and
  // kept as the buffer's user value. security null or of type 0: payload
  // copied unchanged.
  IWBuffer* MakeSessionData(uint16_t dstSessionId, uint8_t version, uint16_t sequence, ISessionSecurity* security,
                            uint8_t sessionType, const uint8_t* data, uint32_t len);
  // The 13-byte session request (offered types 0, 1, 2) in a 266-byte buffer.
  IWBuffer* MakeSessionReq(uint16_t appId, uint16_t srcSessionId, uint8_t sessionType);
  // The 12-byte reconnect request.
  IWBuffer* MakeReconnectReq(uint16_t dstSessionId, uint8_t version, uint16_t appId, uint16_t srcSessionId,
                             uint8_t sessionType, uint8_t securityType, uint16_t lastRecvSequence);

  // Build on the stack and send at once. Results: S_OK; kSessionNoSocket for
  // socket 0; E_POINTER without network; E_INVALIDARG (network result 5);
  // kSessionSendPending (8, queue full); E_FAIL otherwise.
  HRESULT WriteSessionRep(uint16_t dstSessionId, uint16_t responderSessionId, uint8_t result, uint8_t securityType,
                          uint16_t sequence, uint32_t sock, bool tcp, uint32_t remoteIp, uint16_t remotePort);
  // Forced send on TCP (passes the socket's queue limit).
  HRESULT WriteBye(uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp, uint32_t remoteIp,
                   uint16_t remotePort);
  HRESULT WriteHeartbeat(uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp, uint32_t remoteIp,
                         uint16_t remotePort);
  HRESULT WriteHeartbeatAck(uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp, uint32_t remoteIp,
                            uint16_t remotePort);
  HRESULT WriteDataAck(uint16_t dstSessionId, uint8_t version, uint16_t ackSequence, uint32_t sock, bool tcp,
                       uint32_t remoteIp, uint16_t remotePort);
  // Writes the 8-byte data acknowledgement into out (for acknowledgements
  // sent together).
  static void BuildDataAck(uint8_t* out, uint16_t dstSessionId, uint8_t version, uint16_t ackSequence);
  // UDP only. The probe carries the server's address word and the sender's
  // millisecond tick count.
  HRESULT WriteProbe(uint32_t sock, uint32_t serverIp, uint16_t serverPort);
  HRESULT WriteProbeRep(uint32_t sock, uint32_t word1, uint32_t word2, uint32_t remoteIp, uint16_t remotePort);

  HRESULT SendPacket(const uint8_t* data, uint32_t len, uint32_t sock, bool tcp, uint32_t remoteIp,
                     uint16_t remotePort, bool forced);
  // Sends the buffer's data with the normal send.
  HRESULT SendBuffer(IWBuffer* buffer, uint32_t sock, bool tcp, uint32_t remoteIp, uint16_t remotePort);

  // The result mapping of every send.
  static HRESULT MapSendResult(uint32_t networkResult);

 private:
  HRESULT WriteHeadOnly(uint8_t type, uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp,
                        uint32_t remoteIp, uint16_t remotePort);

  IWNetwork* network_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
};

}  // namespace WNET_NETWORK
