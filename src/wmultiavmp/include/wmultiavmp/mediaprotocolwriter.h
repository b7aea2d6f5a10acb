#pragma once
// Builds and sends the outgoing packets of one media session, in the raw form
// (a packet-type byte and fixed fields or the payload) or the TLV form.
// Every operation takes the session id as its last argument and runs under
// the writer's lock, so capture, encode, quality-of-service and owner threads
// may call it at once. The raw buffer and the three prepared TLV packets are
// reused: sending a payload allocates nothing.
#include <cstdint>

#include "framework/wlock.h"
#include "framework/wtypes.h"
#include "wmultiavmp/tlvpacket.h"

struct ISessionManager2;

namespace wmultiavmp {

// Raw packet types (byte 0).
inline constexpr uint8_t kRawSendLogin = 1;
inline constexpr uint8_t kRawRecvLogin = 2;
inline constexpr uint8_t kRawSendLogout = 3;
inline constexpr uint8_t kRawRecvLogout = 4;
inline constexpr uint8_t kRawAudio = 5;
inline constexpr uint8_t kRawVideo = 6;
inline constexpr uint8_t kRawSendLoginRep = 17;
inline constexpr uint8_t kRawRecvLoginRep = 18;
inline constexpr uint32_t kRawLoginSize = 10;
inline constexpr uint32_t kRawLogoutSize = 2;
inline constexpr uint32_t kRawLoginRepSize = 6;
// Largest raw packet, and so the largest raw payload is one byte less.
inline constexpr uint32_t kRawPacketMax = 1430;
inline constexpr uint32_t kRawPayloadMax = kRawPacketMax - 1;

// TLV tags.
inline constexpr uint8_t kTagCommand = 10;
inline constexpr uint8_t kTagResult = 11;
inline constexpr uint8_t kTagLoginText1 = 20;  // stream id
inline constexpr uint8_t kTagLoginText2 = 21;  // stream token
inline constexpr uint8_t kTagLoginText3 = 22;  // connection text
inline constexpr uint8_t kTagAudio = 30;
inline constexpr uint8_t kTagVideo = 31;
inline constexpr uint8_t kTagData = 40;

// TLV commands (tag 10).
inline constexpr uint8_t kCmdSendLogin = 10;
inline constexpr uint8_t kCmdSendLoginRep = 11;
inline constexpr uint8_t kCmdRecvLogin = 12;
inline constexpr uint8_t kCmdRecvLoginRep = 13;
inline constexpr uint8_t kCmdAudio = 20;
inline constexpr uint8_t kCmdVideo = 21;
inline constexpr uint8_t kCmdData = 24;

class CMediaProtocolWriter {
 public:
  CMediaProtocolWriter();
  virtual ~CMediaProtocolWriter();
  CMediaProtocolWriter(const CMediaProtocolWriter&) = delete;
  CMediaProtocolWriter& operator=(const CMediaProtocolWriter&) = delete;

  // Set when the session is initialised; not referenced (the media
  // processor's shared services hold it).
  void SetSessionManager(ISessionManager2* sessionManager);
  ISessionManager2* GetSessionManager();

  // SendData of the session manager; true when it answers 0.
  virtual bool Send(uint16_t sessionId, const uint8_t* data, uint32_t length);

  // Raw logins: type, 0, channel id and check code big-endian.
  bool WriteSendLogin(uint32_t channelId, uint32_t checkCode, uint16_t sessionId);
  bool WriteRecvLogin(uint32_t channelId, uint32_t checkCode, uint16_t sessionId);
  // TLV logins (commands 10 and 12 with texts 20, 21, 22); a null text is
  // sent as an empty text.
  bool WriteSendLoginTlv(const char* text1, const char* text2, const char* text3, uint16_t sessionId);
  bool WriteRecvLoginTlv(const char* text1, const char* text2, const char* text3, uint16_t sessionId);
  // Raw audio: payloads of 1430 bytes or more are refused with a log line.
  bool WriteAudio(const uint8_t* payload, uint32_t length, uint16_t sessionId);
  // Raw video: payloads longer than 1429 bytes are dropped silently.
  bool WriteVideo(const uint8_t* payload, uint32_t length, uint16_t sessionId);
  // TLV audio and video (commands 20 and 21), payload borrowed for the call.
  bool WriteAudioTlv(const uint8_t* payload, uint32_t length, uint16_t sessionId);
  bool WriteVideoTlv(const uint8_t* payload, uint32_t length, uint16_t sessionId);
  // TLV data (command 24): the session manager's result (0 sent, 0x8000000A
  // queued); 0x80004005 without a session manager.
  HRESULT WriteData(const uint8_t* payload, uint32_t length, uint16_t sessionId);
  // Raw logout: type 3 for the send side, 4 for the receive side, then 0.
  bool WriteLogout(bool sendSide, uint16_t sessionId);

 private:
  bool WriteRawLogin(uint8_t type, uint32_t channelId, uint32_t checkCode, uint16_t sessionId);
  bool WriteLoginTlv(uint8_t command, const char* text1, const char* text2, const char* text3,
                     uint16_t sessionId);
  bool WritePayloadTlv(CTlvPacket& packet, uint8_t tag, const uint8_t* payload, uint32_t length,
                       uint16_t sessionId);

  WBASELIB::WLock lock_;
  ISessionManager2* sessionManager_ = nullptr;
  uint8_t raw_[kRawPacketMax];
  CTlvPacket audio_;
  CTlvPacket video_;
  CTlvPacket data_;
};

}  // namespace wmultiavmp
