#pragma once
// Quality-of-service packets exchanged between a sending and a receiving QoS
// client: data units (type 1), QoS reports (type 2) and control packets
// (type 3). All multi-byte fields are little-endian.
#include <cstdint>
#include <string>

// The in-memory QoS report, shared by the QoS clients, the media sender, the
// bitrate controller and the FEC level adjustment. `state` never travels.
struct QosReportRecord {
  uint32_t state = 0;
  uint32_t br = 0;
  uint32_t plr = 0;
  uint32_t pld = 0;
  uint32_t fplr = 0;
  uint32_t bc = 0;
  uint32_t bovr = 0;
  uint32_t bplr = 0;
  uint32_t bpld = 0;
  uint32_t bfplr = 0;
  uint32_t rtt = 0;
  uint32_t wremb = 0;
  uint32_t remb = 0;
};

// Receives the packets the parser writes (the media sender or receiver).
// The two texts are the owning client's channel id and session id; either
// may be empty and the sink may ignore them.
class IAVQosMsgCallback {
 public:
  virtual ~IAVQosMsgCallback() = default;
  // A QoS report or control packet for the control channel.
  virtual void SendCtrlMsg(const uint8_t* data, uint32_t length, const char* channelId,
                           const char* sessionId) = 0;
  // A data unit for the data-unit channel; media type 1 audio, 2 video.
  virtual void SendDataUnit(uint8_t mediaType, const uint8_t* data, uint32_t length,
                            const char* channelId, const char* sessionId) = 0;
};

namespace avqos_transfer {

using ::IAVQosMsgCallback;
using ::QosReportRecord;

// Wire constants.
inline constexpr uint8_t kQosTypeDataUnit = 1;
inline constexpr uint8_t kQosTypeReport = 2;
inline constexpr uint8_t kQosTypeControl = 3;

inline constexpr uint8_t kQosCtrlWndSize = 1;
inline constexpr uint8_t kQosCtrlNack = 2;
inline constexpr uint8_t kQosCtrlRtt = 3;
inline constexpr uint8_t kQosCtrlCfg = 4;
inline constexpr uint8_t kQosCtrlDelay = 5;
inline constexpr uint8_t kQosCtrlTransportFeedback = 6;

inline constexpr uint32_t kQosDataUnitHeadLen = 4;
// Units × unit length of one data unit must stay below this.
inline constexpr uint32_t kQosMaxDataUnitPayload = 1400;
inline constexpr uint32_t kQosMaxUnitCount = 15;
// QoS report flags as given to WriteQosReport (bit 0 RTT present, bit 1
// bytes 18-21 present); on the wire they sit in bits 4-7 of byte 0.
inline constexpr uint32_t kQosReportFlagRtt = 0x1;
inline constexpr uint32_t kQosReportFlagRemb = 0x2;
inline constexpr uint32_t kQosReportLenBase = 14;
inline constexpr uint32_t kQosReportLenRtt = 18;
inline constexpr uint32_t kQosReportLenRemb = 22;
// Value of `wremb` / `remb` when a report carries no bytes 18-21.
inline constexpr uint32_t kQosRembAbsent = 0xFF00;

inline constexpr uint32_t kQosCtrlHeadLen = 3;
inline constexpr uint32_t kQosNackEntryLen = 4;
inline constexpr uint32_t kQosMaxNackEntries = 255;
inline constexpr uint32_t kQosRttBodyLen = 5;
inline constexpr uint8_t kQosRttRequest = 2;
inline constexpr uint8_t kQosRttReply = 3;
inline constexpr uint32_t kQosCfgBodyLen = 8;
// The delay message is built in 128 bytes: 10 + 2 × entries ≤ 128.
inline constexpr uint32_t kQosMaxDelayEntries = 59;
inline constexpr uint32_t kQosMaxFeedbackPayload = 1396;
inline constexpr uint16_t kQosWndMin = 60;
inline constexpr uint16_t kQosWndMax = 7680;

// A NACK entry on the wire: bytes 0-1 the FEC group's Seqnum, bytes 2-3 a
// mask whose bit i asks again for the source frame with SubSeqnum i.
inline void PutNackEntry(uint8_t* dst, uint16_t seqnum, uint16_t mask) {
  dst[0] = static_cast<uint8_t>(seqnum);
  dst[1] = static_cast<uint8_t>(seqnum >> 8);
  dst[2] = static_cast<uint8_t>(mask);
  dst[3] = static_cast<uint8_t>(mask >> 8);
}
inline void GetNackEntry(const uint8_t* src, uint16_t* seqnum, uint16_t* mask) {
  *seqnum = static_cast<uint16_t>(src[0] | (src[1] << 8));
  *mask = static_cast<uint16_t>(src[2] | (src[3] << 8));
}

// Receives parsed packets (both QoS clients). Every operation also gets the
// channel id and session id texts given to Parse.
class IAVQosMsgProcessor {
 public:
  virtual ~IAVQosMsgProcessor() = default;
  // k source units and r repair units of the units' FEC group (1 to 16 each);
  // `units` holds count × unitLength bytes. Parse returns this result.
  virtual int OnDataUnit(uint32_t k, uint32_t r, uint16_t seqnum, const uint8_t* units,
                         uint32_t count, uint32_t unitLength, const char* channelId,
                         const char* sessionId) = 0;
  // flags: byte 0 >> 4 (bit 0 RTT present, bit 1 bytes 18-21 present).
  virtual void OnQosReport(const QosReportRecord& report, uint16_t reportSeqnum, uint8_t flags,
                           const char* channelId, const char* sessionId) = 0;
  virtual void OnWndSizeMsg(uint16_t width, uint16_t height, const char* channelId,
                            const char* sessionId) = 0;
  // `entries` holds count entries of 4 bytes (see GetNackEntry).
  virtual void OnNackRequest(const uint8_t* entries, uint32_t count, const char* channelId,
                             const char* sessionId) = 0;
  // body: kind byte (2 request, 3 reply) and 32-bit time stamp, 5 bytes.
  virtual void OnRttMsg(const uint8_t* body, const char* channelId, const char* sessionId) = 0;
  // body: eight one-byte configuration values.
  virtual void OnCfgMsg(const uint8_t* body, const char* channelId, const char* sessionId) = 0;
  // body: 32-bit time stamp, 16-bit delay, entry count − 1, entries of 16
  // bits; bodyLength = 9 + 2 × entry count, already checked.
  virtual void OnDelayMsg(const uint8_t* body, uint32_t bodyLength, const char* channelId,
                          const char* sessionId) = 0;
  virtual void OnTransportFeedback(const uint8_t* payload, uint32_t length,
                                   const char* channelId, const char* sessionId) = 0;
};

// Writes QoS packets to the sink and parses received ones for the
// processor. Owned by one QoS client; neither reference is owned. No lock:
// set the references and ids before the first packet.
class CAVQosMsgParser {
 public:
  CAVQosMsgParser() = default;
  virtual ~CAVQosMsgParser() = default;
  CAVQosMsgParser(const CAVQosMsgParser&) = delete;
  CAVQosMsgParser& operator=(const CAVQosMsgParser&) = delete;

  // 1 when stored, 0 (nothing stored) for an absent processor.
  int SetProcessor(IAVQosMsgProcessor* processor);
  void SetCallback(IAVQosMsgCallback* sink) { sink_ = sink; }
  // The owning client's texts, passed through to the sink on every write.
  void SetIds(const char* channelId, const char* sessionId);

  IAVQosMsgProcessor* GetProcessor() const { return processor_; }
  IAVQosMsgCallback* GetCallback() const { return sink_; }

  // Writers answer true when the packet went to the sink; false when it was
  // refused (logged) or no sink is set.
  bool WriteDataUnit(uint8_t mediaType, uint32_t k, uint32_t r, uint16_t seqnum,
                     const uint8_t* units, uint32_t count, uint32_t unitLength);
  bool WriteQosReport(const QosReportRecord& report, uint16_t reportSeqnum, uint32_t flags);
  bool WriteWndSizeMsg(uint16_t width, uint16_t height);
  // entries: n entries of 4 bytes (see PutNackEntry).
  bool WriteNackRequest(const uint8_t* entries, uint32_t n);
  bool WriteRttMsg(const uint8_t* body5);
  bool WriteCfgMsg(const uint8_t* body8);
  // entryCountMinusOne + 1 entries (at most 59).
  bool WriteDelayMsg(uint32_t timestamp, uint16_t delay, uint8_t entryCountMinusOne,
                     const uint16_t* entries);
  bool WriteTransportFeedback(const uint8_t* payload, uint32_t length);

  // 0 for absent arguments or an unknown type; otherwise 1, or for a data
  // unit the processor's result.
  int Parse(const uint8_t* data, uint32_t length, const char* channelId, const char* sessionId);

 private:
  void SendCtrl(const uint8_t* data, uint32_t length);

  IAVQosMsgProcessor* processor_ = nullptr;
  IAVQosMsgCallback* sink_ = nullptr;
  std::string channelId_;
  std::string sessionId_;
};

}  // namespace avqos_transfer
