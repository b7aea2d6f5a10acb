/*
 * Reads and writes the session packets: the free Read functions check and decode received bytes,
 * and CMsgWriter builds outgoing packets. The packets share one head, written by WriteSessionHead
 * and decoded by ReadSessionHead: total size, destination session id, then one byte with type and
 * version. The Make methods return a filled buffer from the allocator, which SendBuffer can send
 * later, while the Write methods build a small packet on the stack and send it at once. Both ways
 * end in SendPacket, which picks TCP or UDP and maps the network's result to an HRESULT. Init must
 * supply the network and the allocator before either works.
 */
#include "sessionmanager/msgwriter.h"

#include <cstring>

#include "framework/lebytes.h"
#include "framework/modulelog.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionsecurity.h"
#include "wnetwork/wnetwork.h"

namespace WNET_NETWORK {

extern ModuleLogHandle g_sessionLog;

#define WRITER_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

// Checks only that a head fits into len; the size field is decoded but not compared with len here.
// The other readers test their pointers and length first, which is why they ignore this result.
bool ReadSessionHead(const uint8_t* data, uint32_t len, SessionPacketHead* head) {
  if (data == nullptr || head == nullptr || len < kSessionHeadLen) return false;
  head->size = ReadBe16(data);
  head->dstSessionId = ReadBe16(data + 2);
  // One byte carries both values, version in the low four bits and type in the high four: 0x31
  // gives version 1 and type 3.
  head->version = data[4] & 0x0F;
  head->type = static_cast<uint8_t>(data[4] >> 4);
  return true;
}

// The caller must provide room for the whole head. The size passed in is that of the complete
// packet, head included, since IsSessionDatagram compares it with the number of bytes received.
void WriteSessionHead(uint8_t* out, uint16_t size, uint16_t dst, uint8_t version, uint8_t type) {
  WriteBe16(out, size);
  WriteBe16(out + 2, dst);
  // Type and version have four bits each, so neither can exceed 15. The mask keeps a larger
  // version from spilling into the type.
  out[4] = static_cast<uint8_t>((type << 4) | (version & 0x0F));
}

// True when the bytes are exactly one packet, with nothing missing and nothing after it. The size
// field has 16 bits, so a len above 65535 can never match.
bool IsSessionDatagram(const uint8_t* data, uint32_t len) {
  return data != nullptr && len >= kSessionHeadLen && ReadBe16(data) == len;
}

// Tests length, type and size in that order and names the first that fails. The fields of out are
// filled along the way, so they are complete only with SESSION_REQ_OK.
SessionReqCheck ReadSessionReq(const uint8_t* data, uint32_t len, SessionReqPacket* out) {
  if (data == nullptr || out == nullptr || len < kSessionReqMinLen) return SESSION_REQ_TOO_SMALL;
  ReadSessionHead(data, len, &out->head);
  if (out->head.type != SESSION_PACKET_REQ) return SESSION_REQ_BAD_TYPE;
  out->securityCount = static_cast<uint8_t>(data[5] >> 4);
  out->sessionType = data[5] & 0x0F;
  // Both the bytes present and the head's size must be exactly 10 + n, so
  // the offered types never reach past the packet.
  if (len != kSessionReqMinLen + out->securityCount || out->head.size != len) return SESSION_REQ_BAD_SIZE;
  out->appId = ReadBe16(data + 6);
  out->srcSessionId = ReadBe16(data + 8);
  // Points into data instead of copying, so the packet bytes must stay alive for as long as the
  // offered types are read.
  out->securityTypes = data + kSessionReqMinLen;
  return SESSION_REQ_OK;
}

// A reply has a fixed length, so both len and the size field must equal it. On false, out may
// already hold a decoded head.
bool ReadSessionRep(const uint8_t* data, uint32_t len, SessionRepPacket* out) {
  if (data == nullptr || out == nullptr || len != kSessionRepLen) return false;
  ReadSessionHead(data, len, &out->head);
  if (out->head.type != SESSION_PACKET_REP || out->head.size != kSessionRepLen) return false;
  out->securityType = static_cast<uint8_t>(data[5] >> 4);
  out->result = data[5] & 0x0F;
  out->responderSessionId = ReadBe16(data + 6);
  out->sequence = ReadBe16(data + 8);
  return true;
}

// Decodes the layout that MakeReconnectReq writes, so the offsets in the two must change together.
bool ReadReconnectReq(const uint8_t* data, uint32_t len, ReconnectReqPacket* out) {
  if (data == nullptr || out == nullptr || len < kSessionReconnectReqLen) return false;
  ReadSessionHead(data, len, &out->head);
  if (out->head.type != SESSION_PACKET_RECONNECT_REQ) return false;
  out->securityType = static_cast<uint8_t>(data[5] >> 4);
  out->sessionType = data[5] & 0x0F;
  out->appId = ReadBe16(data + 6);
  out->srcSessionId = ReadBe16(data + 8);
  out->lastRecvSequence = ReadBe16(data + 10);
  return true;
}

// The low half of byte 5 must be 1, the value BuildDataAck puts there. Pass a null ackSequence to
// test only whether the packet is an ack; it is written only on success.
bool ReadDataAck(const uint8_t* data, uint32_t len, uint16_t* ackSequence) {
  if (data == nullptr || len != kSessionDataAckLen) return false;
  SessionPacketHead head;
  ReadSessionHead(data, len, &head);
  if (head.type != SESSION_PACKET_DATA_ACK || head.size != kSessionDataAckLen || (data[5] & 0x0F) != 1) return false;
  if (ackSequence != nullptr) *ackSequence = ReadBe16(data + 6);
  return true;
}

// The caller names the expected type, so one reader serves both SESSION_PACKET_PROBE and
// SESSION_PACKET_PROBE_REP. Either word pointer may be null if that value is not wanted.
bool ReadProbe(const uint8_t* data, uint32_t len, uint8_t type, uint32_t* word1, uint32_t* word2) {
  if (data == nullptr || len != kSessionProbeLen) return false;
  SessionPacketHead head;
  ReadSessionHead(data, len, &head);
  if (head.type != type || head.size != kSessionProbeLen) return false;
  if (word1 != nullptr) *word1 = ReadBe32(data + 5);
  if (word2 != nullptr) *word2 = ReadBe32(data + 9);
  return true;
}

// The packet does not say whether it carries a sequence, so the caller must pass the session's own
// type; a wrong one would shift the start of the payload. The payload length comes from len, so
// data must hold a single packet.
bool ReadSessionData(const uint8_t* data, uint32_t len, uint8_t sessionType, SessionDataPacket* out) {
  if (data == nullptr || out == nullptr || len < kSessionHeadLen) return false;
  ReadSessionHead(data, len, &out->head);
  if (out->head.type != SESSION_PACKET_DATA) return false;
  const uint32_t headLen = sessionType == SESSION_TYPE_TCP ? kSessionReliableDataHeadLen : kSessionHeadLen;
  // Shorter than its data head: no payload length can be derived from it.
  if (len < headLen) return false;
  out->sequence = sessionType == SESSION_TYPE_TCP ? ReadBe16(data + 5) : 0;
  out->payload = data + headLen;
  out->payloadLen = len - headLen;
  return true;
}

uint32_t ProbeAddressWord(uint32_t ipNetworkOrder) {
  uint8_t octets[4];
  std::memcpy(octets, &ipNetworkOrder, 4);
  return WBASELIB::GetLe32(octets);
}

// Only stores the pointers: the writer uses both objects but does not own them, so they must
// outlive it or be dropped with Clear.
bool CMsgWriter::Init(IWNetwork* network, IMemoryAllocator* allocator) {
  if (network == nullptr || allocator == nullptr) return false;
  network_ = network;
  allocator_ = allocator;
  return true;
}

// Afterwards the Make methods return null and sending on a nonzero socket returns E_POINTER, until
// Init is called again.
void CMsgWriter::Clear() {
  network_ = nullptr;
  allocator_ = nullptr;
}

// Builds a data packet in a new buffer that the caller then holds, or returns null. The head gets
// a sequence only for SESSION_TYPE_TCP, and the payload is copied as is or written by security's
// Encrypt.
IWBuffer* CMsgWriter::MakeSessionData(uint16_t dstSessionId, uint8_t version, uint16_t sequence,
                                      ISessionSecurity* security, uint8_t sessionType, const uint8_t* data,
                                      uint32_t len) {
  const uint32_t headLen = sessionType == SESSION_TYPE_TCP ? kSessionReliableDataHeadLen : kSessionHeadLen;
  const bool transform = security != nullptr && security->GetType() != SESSION_SECURITY_NONE;
  const bool aes = transform && security->GetType() == SESSION_SECURITY_AES;
  // AES output takes one extra byte plus len rounded up to whole blocks of 16: 0 bytes give 1, 16
  // give 17 and 17 give 33. The sum is done in 64 bits so that a len near the 32-bit limit cannot
  // wrap to a small size and pass the check below.
  const uint64_t payloadSize = aes ? 1 + ((static_cast<uint64_t>(len) + 15) / 16) * 16 : len;
  const uint64_t size = headLen + payloadSize;
  // The size field is 16 bits: a longer packet cannot be described.
  if (size > kSessionMaxPacketLen || (data == nullptr && len != 0) || allocator_ == nullptr) {
    // The size is capped before the cast because a rejected one may not fit into an int.
    WRITER_LOG("MakeSessionData alloc memory failed,dst sessionid = %d,size = %d.\n", dstSessionId,
               static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    return nullptr;
  }
  IWBuffer* buffer = nullptr;
  if (FAILED(allocator_->Alloc(static_cast<uint32_t>(size), &buffer)) || buffer == nullptr) {
    WRITER_LOG("MakeSessionData alloc memory failed,dst sessionid = %d,size = %d.\n", dstSessionId,
               static_cast<int>(size));
    return nullptr;
  }
  uint8_t* out = buffer->Buffer();
  // The size field is fixed before the payload is encrypted, so payloadSize has to match what
  // Encrypt will produce.
  WriteSessionHead(out, static_cast<uint16_t>(size), dstSessionId, version, SESSION_PACKET_DATA);
  if (sessionType == SESSION_TYPE_TCP) {
    WriteBe16(out + 5, sequence);
    // The buffer carries the same sequence as the packet, so its holder need not decode the packet
    // to learn it.
    buffer->SetUserData(sequence);
  }
  // Marks the head as present first, so that AppendData places the payload behind it and not over
  // it.
  buffer->SetDataLen(headLen);
  if (!transform) {
    if (len != 0) buffer->AppendData(data, len);
    return buffer;
  }
  // Gives Encrypt a readable address when the payload is empty and data is null.
  static const uint8_t kEmpty[1] = {0};
  uint32_t used = 0;
  uint32_t produced = 0;
  if (!security->Encrypt(data != nullptr ? data : kEmpty, len, &used, out + headLen,
                         static_cast<uint32_t>(payloadSize), &produced) ||
      produced > payloadSize) {
    WRITER_LOG("MakeSessionData encrypt data failed,dst sessionid = %d,size = %d,security type = %d.\n",
               dstSessionId, static_cast<int>(size), security->GetType());
    // The buffer has not been handed to anyone yet, so it must be given back here or it would
    // leak.
    buffer->Release();
    return nullptr;
  }
  buffer->SetDataLen(headLen + produced);
  return buffer;
}

// Offers the peer three security types. The destination id is 0, and srcSessionId tells the peer
// which session is asking.
IWBuffer* CMsgWriter::MakeSessionReq(uint16_t appId, uint16_t srcSessionId, uint8_t sessionType) {
  if (allocator_ == nullptr) return nullptr;
  IWBuffer* buffer = nullptr;
  if (FAILED(allocator_->Alloc(kSessionReqBufferSize, &buffer)) || buffer == nullptr) return nullptr;
  uint8_t* out = buffer->Buffer();
  WriteSessionHead(out, kSessionReqWrittenLen, 0, kSessionProtocolVersion, SESSION_PACKET_REQ);
  // The count of 3 must match the types written at offsets 10 to 12 and the packet length:
  // ReadSessionReq accepts only 10 + 3 = 13 bytes for it.
  out[5] = static_cast<uint8_t>((3 << 4) | (sessionType & 0x0F));
  WriteBe16(out + 6, appId);
  WriteBe16(out + 8, srcSessionId);
  out[10] = SESSION_SECURITY_NONE;
  out[11] = SESSION_SECURITY_XOR;
  out[12] = SESSION_SECURITY_AES;
  buffer->SetDataLen(kSessionReqWrittenLen);
  return buffer;
}

// Unlike a first request, this names one security type instead of a list, and adds the last
// received sequence at offset 10.
IWBuffer* CMsgWriter::MakeReconnectReq(uint16_t dstSessionId, uint8_t version, uint16_t appId, uint16_t srcSessionId,
                                       uint8_t sessionType, uint8_t securityType, uint16_t lastRecvSequence) {
  if (allocator_ == nullptr) return nullptr;
  IWBuffer* buffer = nullptr;
  if (FAILED(allocator_->Alloc(kSessionReconnectReqLen, &buffer)) || buffer == nullptr) return nullptr;
  uint8_t* out = buffer->Buffer();
  WriteSessionHead(out, kSessionReconnectReqLen, dstSessionId, version, SESSION_PACKET_RECONNECT_REQ);
  out[5] = static_cast<uint8_t>(((securityType & 0x0F) << 4) | (sessionType & 0x0F));
  WriteBe16(out + 6, appId);
  WriteBe16(out + 8, srcSessionId);
  WriteBe16(out + 10, lastRecvSequence);
  buffer->SetDataLen(kSessionReconnectReqLen);
  return buffer;
}

// Byte 5 holds the security type in its high half and the result in its low half, so a result
// above 15 would lose its upper bits.
HRESULT CMsgWriter::WriteSessionRep(uint16_t dstSessionId, uint16_t responderSessionId, uint8_t result,
                                    uint8_t securityType, uint16_t sequence, uint32_t sock, bool tcp,
                                    uint32_t remoteIp, uint16_t remotePort) {
  uint8_t packet[kSessionRepLen];
  WriteSessionHead(packet, kSessionRepLen, dstSessionId, kSessionProtocolVersion, SESSION_PACKET_REP);
  packet[5] = static_cast<uint8_t>(((securityType & 0x0F) << 4) | (result & 0x0F));
  WriteBe16(packet + 6, responderSessionId);
  WriteBe16(packet + 8, sequence);
  return SendPacket(packet, sizeof(packet), sock, tcp, remoteIp, remotePort, false);
}

// Sends a packet that is nothing but a head, for bye, heartbeat and heartbeat ack. These are the
// packets sent with forced set, which over TCP selects ForceSendTcp.
HRESULT CMsgWriter::WriteHeadOnly(uint8_t type, uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp,
                                  uint32_t remoteIp, uint16_t remotePort) {
  uint8_t packet[kSessionHeadLen];
  WriteSessionHead(packet, kSessionHeadLen, dstSessionId, version, type);
  return SendPacket(packet, sizeof(packet), sock, tcp, remoteIp, remotePort, true);
}

HRESULT CMsgWriter::WriteBye(uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp, uint32_t remoteIp,
                             uint16_t remotePort) {
  return WriteHeadOnly(SESSION_PACKET_BYE, dstSessionId, version, sock, tcp, remoteIp, remotePort);
}

HRESULT CMsgWriter::WriteHeartbeat(uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp,
                                   uint32_t remoteIp, uint16_t remotePort) {
  return WriteHeadOnly(SESSION_PACKET_HEARTBEAT, dstSessionId, version, sock, tcp, remoteIp, remotePort);
}

HRESULT CMsgWriter::WriteHeartbeatAck(uint16_t dstSessionId, uint8_t version, uint32_t sock, bool tcp,
                                      uint32_t remoteIp, uint16_t remotePort) {
  return WriteHeadOnly(SESSION_PACKET_HEARTBEAT_ACK, dstSessionId, version, sock, tcp, remoteIp, remotePort);
}

// Fills a buffer of the caller's, which must hold kSessionDataAckLen bytes. It is separate from
// WriteDataAck so that an ack can be built without being sent.
void CMsgWriter::BuildDataAck(uint8_t* out, uint16_t dstSessionId, uint8_t version, uint16_t ackSequence) {
  WriteSessionHead(out, kSessionDataAckLen, dstSessionId, version, SESSION_PACKET_DATA_ACK);
  out[5] = 1;
  WriteBe16(out + 6, ackSequence);
}

HRESULT CMsgWriter::WriteDataAck(uint16_t dstSessionId, uint8_t version, uint16_t ackSequence, uint32_t sock,
                                 bool tcp, uint32_t remoteIp, uint16_t remotePort) {
  uint8_t packet[kSessionDataAckLen];
  BuildDataAck(packet, dstSessionId, version, ackSequence);
  return SendPacket(packet, sizeof(packet), sock, tcp, remoteIp, remotePort, false);
}

// Carries the probed address and the current tick. The reply brings both back, so the sender can
// tell which address was measured and how long it took without keeping a record per probe.
HRESULT CMsgWriter::WriteProbe(uint32_t sock, uint32_t serverIp, uint16_t serverPort) {
  uint8_t packet[kSessionProbeLen];
  WriteSessionHead(packet, kSessionProbeLen, 0, kSessionProtocolVersion, SESSION_PACKET_PROBE);
  WriteBe32(packet + 5, ProbeAddressWord(serverIp));
  WriteBe32(packet + 9, WBASELIB::GetTickMs());
  return SendPacket(packet, sizeof(packet), sock, false, serverIp, serverPort, false);
}

// Both words must be the ones received in the probe: the prober subtracts word2 from its own clock
// and looks up its pending address by word1.
HRESULT CMsgWriter::WriteProbeRep(uint32_t sock, uint32_t word1, uint32_t word2, uint32_t remoteIp,
                                  uint16_t remotePort) {
  uint8_t packet[kSessionProbeLen];
  WriteSessionHead(packet, kSessionProbeLen, 0, kSessionProtocolVersion, SESSION_PACKET_PROBE_REP);
  WriteBe32(packet + 5, word1);
  WriteBe32(packet + 9, word2);
  return SendPacket(packet, sizeof(packet), sock, false, remoteIp, remotePort, false);
}

// Keeps a pending send apart from a failure, so callers can treat the two differently; codes not
// listed become E_FAIL.
HRESULT CMsgWriter::MapSendResult(uint32_t networkResult) {
  switch (networkResult) {
    case 0:
      return S_OK;
    case 5:
      return E_INVALIDARG;
    case 8:
      return kSessionSendPending;
    default:
      return E_FAIL;
  }
}

// The socket is tested before the network, so a zero socket gives kSessionNoSocket even after
// Clear. With UDP the forced flag has no effect, and with TCP the remote address is not used.
HRESULT CMsgWriter::SendPacket(const uint8_t* data, uint32_t len, uint32_t sock, bool tcp, uint32_t remoteIp,
                               uint16_t remotePort, bool forced) {
  if (sock == 0) return kSessionNoSocket;
  // The member is read once, so the null test and the call below use the same pointer.
  IWNetwork* network = network_;
  if (network == nullptr) return E_POINTER;
  uint32_t result;
  if (tcp) {
    result = forced ? network->ForceSendTcp(sock, data, len) : network->SendTcp(sock, data, len);
  } else {
    result = network->SendUdp(sock, data, len, remoteIp, remotePort);
  }
  return MapSendResult(result);
}

// Does not release the buffer, whatever the result: the caller still holds it and may send it
// again.
HRESULT CMsgWriter::SendBuffer(IWBuffer* buffer, uint32_t sock, bool tcp, uint32_t remoteIp, uint16_t remotePort) {
  if (buffer == nullptr) return E_POINTER;
  return SendPacket(buffer->Buffer(), buffer->DataLen(), sock, tcp, remoteIp, remotePort, false);
}

}  // namespace WNET_NETWORK
