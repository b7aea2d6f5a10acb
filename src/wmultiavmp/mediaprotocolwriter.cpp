/*
 * Builds the login, logout and media packets of a session and passes them to the session manager.
 * There are two forms: raw packets, written into raw_ behind a type byte, and tagged packets,
 * encoded from CTlvPacket items. The three payload packets and raw_ are shared by all callers, so
 * lock_ is held from filling a buffer until its send returns. Send takes the same lock again
 * inside that span, so the lock must allow re-entry by its holder.
 */
#include "wmultiavmp/mediaprotocolwriter.h"

#include <cstring>

#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionmanager.h"
#include "wmultiavmp/mediainterfaces.h"

namespace wmultiavmp {

namespace {

constexpr HRESULT kSendQueued = static_cast<HRESULT>(0x8000000A);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

using WNET_NETWORK::WriteBe32;

// Prepares a payload packet: the command item and an empty borrowed payload
// item that each send points at the caller's payload.
void Prepare(CTlvPacket& packet, uint8_t command, uint8_t payloadTag) {
  packet.AddByte(kTagCommand, command);
  packet.AddBuffer(payloadTag, nullptr, 0, true);
}

}  // namespace

// Giving the packets their tags once lets a later send swap just the payload pointer and encode
// again.
CMediaProtocolWriter::CMediaProtocolWriter() {
  Prepare(audio_, kCmdAudio, kTagAudio);
  Prepare(video_, kCmdVideo, kTagVideo);
  Prepare(data_, kCmdData, kTagData);
}

CMediaProtocolWriter::~CMediaProtocolWriter() = default;

void CMediaProtocolWriter::SetSessionManager(ISessionManager2* sessionManager) {
  WBASELIB::WAutoLock guard(&lock_);
  sessionManager_ = sessionManager;
}

ISessionManager2* CMediaProtocolWriter::GetSessionManager() {
  WBASELIB::WAutoLock guard(&lock_);
  return sessionManager_;
}

// Any nonzero result counts as failure here, kSendQueued too; WriteData bypasses this method
// because its caller gets the exact result.
bool CMediaProtocolWriter::Send(uint16_t sessionId, const uint8_t* data, uint32_t length) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sessionManager_ == nullptr) {
    AVNET_LOG(2, "ERR: no session manager.\n");
    return false;
  }
  const HRESULT hr = sessionManager_->SendData(sessionId, data, length);
  if (hr != 0) {
    AVNET_LOG(2, "ERR: Fail[0x%x].\n", static_cast<uint32_t>(hr));
    return false;
  }
  return true;
}

// Ten bytes are filled: type, a zero, then both numbers in big-endian order. A channelId of
// 0x01020304 puts 01 02 03 04 into raw_[2] to raw_[5], and checkCode follows from raw_[6].
bool CMediaProtocolWriter::WriteRawLogin(uint8_t type, uint32_t channelId, uint32_t checkCode,
                                         uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&lock_);
  raw_[0] = type;
  raw_[1] = 0;
  WriteBe32(raw_ + 2, channelId);
  WriteBe32(raw_ + 6, checkCode);
  return Send(sessionId, raw_, kRawLoginSize);
}

bool CMediaProtocolWriter::WriteSendLogin(uint32_t channelId, uint32_t checkCode, uint16_t sessionId) {
  return WriteRawLogin(kRawSendLogin, channelId, checkCode, sessionId);
}

bool CMediaProtocolWriter::WriteRecvLogin(uint32_t channelId, uint32_t checkCode, uint16_t sessionId) {
  return WriteRawLogin(kRawRecvLogin, channelId, checkCode, sessionId);
}

bool CMediaProtocolWriter::WriteLoginTlv(uint8_t command, const char* text1, const char* text2,
                                         const char* text3, uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&lock_);
  // Logins are rare: a fresh packet keeps the login texts out of the
  // long-lived payload packets.
  CTlvPacket packet;
  // A null text is sent as an empty string, so the packet carries the three text items whatever
  // the caller passes. One item that fails to add, or a failed encode, means nothing is sent.
  if (!packet.AddByte(kTagCommand, command) || !packet.AddString(kTagLoginText1, text1 ? text1 : "") ||
      !packet.AddString(kTagLoginText2, text2 ? text2 : "") ||
      !packet.AddString(kTagLoginText3, text3 ? text3 : "") || !packet.Encode()) {
    return false;
  }
  return Send(sessionId, packet.GetData(), packet.GetLength());
}

bool CMediaProtocolWriter::WriteSendLoginTlv(const char* text1, const char* text2, const char* text3,
                                             uint16_t sessionId) {
  return WriteLoginTlv(kCmdSendLogin, text1, text2, text3, sessionId);
}

bool CMediaProtocolWriter::WriteRecvLoginTlv(const char* text1, const char* text2, const char* text3,
                                             uint16_t sessionId) {
  return WriteLoginTlv(kCmdRecvLogin, text1, text2, text3, sessionId);
}

bool CMediaProtocolWriter::WriteAudio(const uint8_t* payload, uint32_t length, uint16_t sessionId) {
  // The type byte takes one place, so the longest payload is kRawPacketMax - 1, which makes a
  // packet of exactly kRawPacketMax bytes.
  if (length >= kRawPacketMax) {
    AVNET_LOG(2, "ERR: data too long[%d].\n", static_cast<int>(length));
    return false;
  }
  // A null payload is accepted with length 0; the packet is then the type byte alone.
  if (payload == nullptr && length > 0) return false;
  WBASELIB::WAutoLock guard(&lock_);
  raw_[0] = kRawAudio;
  if (length > 0) std::memcpy(raw_ + 1, payload, length);
  if (!Send(sessionId, raw_, length + 1)) {
    AVNET_LOG(2, "ERR: send data[%d] fail!\n", static_cast<int>(length + 1));
    return false;
  }
  return true;
}

bool CMediaProtocolWriter::WriteVideo(const uint8_t* payload, uint32_t length, uint16_t sessionId) {
  if (length > kRawPayloadMax) return false;
  if (payload == nullptr && length > 0) return false;
  WBASELIB::WAutoLock guard(&lock_);
  raw_[0] = kRawVideo;
  if (length > 0) std::memcpy(raw_ + 1, payload, length);
  return Send(sessionId, raw_, length + 1);
}

// The caller must hold lock_, because packet is one of the shared ones and its encoded bytes must
// stay unchanged until Send is done.
bool CMediaProtocolWriter::WritePayloadTlv(CTlvPacket& packet, uint8_t tag, const uint8_t* payload,
                                           uint32_t length, uint16_t sessionId) {
  if (!packet.SetBuffer(tag, payload, length, true) || !packet.Encode()) return false;
  const bool sent = Send(sessionId, packet.GetData(), packet.GetLength());
  // The caller's payload is valid only during the call.
  packet.SetBuffer(tag, nullptr, 0, true);
  return sent;
}

bool CMediaProtocolWriter::WriteAudioTlv(const uint8_t* payload, uint32_t length, uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&lock_);
  return WritePayloadTlv(audio_, kTagAudio, payload, length, sessionId);
}

bool CMediaProtocolWriter::WriteVideoTlv(const uint8_t* payload, uint32_t length, uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&lock_);
  return WritePayloadTlv(video_, kTagVideo, payload, length, sessionId);
}

// Returns the session manager's own result, so a caller can tell a queued send (kSendQueued) from
// a failed one. That is why it is not logged as an error.
HRESULT CMediaProtocolWriter::WriteData(const uint8_t* payload, uint32_t length, uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&lock_);
  if (sessionManager_ == nullptr) {
    AVNET_LOG(2, "ERR: Send no session manager.\n");
    return kFail;
  }
  if (!data_.SetBuffer(kTagData, payload, length, true) || !data_.Encode()) return kFail;
  const HRESULT hr = sessionManager_->SendData(sessionId, data_.GetData(), data_.GetLength());
  data_.SetBuffer(kTagData, nullptr, 0, true);
  if (hr != 0 && hr != kSendQueued) AVNET_LOG(2, "ERR: Send Fail[0x%x].\n", static_cast<uint32_t>(hr));
  return hr;
}

// Two bytes are filled, the type for the side that leaves and a zero.
bool CMediaProtocolWriter::WriteLogout(bool sendSide, uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&lock_);
  raw_[0] = sendSide ? kRawSendLogout : kRawRecvLogout;
  raw_[1] = 0;
  return Send(sessionId, raw_, kRawLogoutSize);
}

}  // namespace wmultiavmp
