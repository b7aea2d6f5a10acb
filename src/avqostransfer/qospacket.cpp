#include "avqostransfer/qospacket.h"

#include <cstring>

#include "avqostransfer/qoslog.h"
#include "framework/lebytes.h"

namespace avqos_transfer {
using WBASELIB::GetLe16;
using WBASELIB::GetLe32;
using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

namespace {


// k and r travel as value − 1 in four bits; 0 and 1 both mean one unit.
inline uint32_t GroupField(uint32_t v) { return v == 0 ? 0 : v - 1; }

inline bool WndValueOk(uint16_t v) { return v >= kQosWndMin && v <= kQosWndMax; }

void LogLength(uint32_t type, uint32_t length) {
  QOS_LOG(2, "ERR:CAVQosMsgParser::Parse type[%d] data len[%d] err.\n", static_cast<int>(type),
          static_cast<int>(length));
}

}  // namespace

int CAVQosMsgParser::SetProcessor(IAVQosMsgProcessor* processor) {
  if (!processor) return 0;
  processor_ = processor;
  return 1;
}

void CAVQosMsgParser::SetIds(const char* channelId, const char* sessionId) {
  channelId_ = channelId ? channelId : "";
  sessionId_ = sessionId ? sessionId : "";
}

void CAVQosMsgParser::SendCtrl(const uint8_t* data, uint32_t length) {
  sink_->SendCtrlMsg(data, length, channelId_.c_str(), sessionId_.c_str());
}

bool CAVQosMsgParser::WriteDataUnit(uint8_t mediaType, uint32_t k, uint32_t r, uint16_t seqnum,
                                    const uint8_t* units, uint32_t count, uint32_t unitLength) {
  if (!sink_) return false;
  if (count > kQosMaxUnitCount) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteDataUnit frames too big,frames = %d.\n",
            static_cast<int>(count));
    return false;
  }
  const uint64_t payload = static_cast<uint64_t>(count) * unitLength;
  if (payload >= kQosMaxDataUnitPayload) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteDataUnit frames too big,\t\t\t   frames[%dx%d] = %d.\n",
            static_cast<int>(count), static_cast<int>(unitLength), static_cast<int>(payload));
    return false;
  }
  // k and r have four bits each; a larger value would silently become a
  // different group shape at the receiver, and absent units cannot be sent.
  if (k > 16 || r > 16 || (payload > 0 && !units)) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteDataUnit bad args k[%d] r[%d] units[%p].\n",
            static_cast<int>(k), static_cast<int>(r), static_cast<const void*>(units));
    return false;
  }
  uint8_t buf[kQosDataUnitHeadLen + kQosMaxDataUnitPayload];
  const uint32_t word = kQosTypeDataUnit | (count << 4) | (GroupField(k) << 8) |
                        (GroupField(r) << 12);
  PutLe16(buf, word);
  PutLe16(buf + 2, seqnum);
  if (payload > 0) std::memcpy(buf + kQosDataUnitHeadLen, units, payload);
  sink_->SendDataUnit(mediaType, buf, static_cast<uint32_t>(payload) + kQosDataUnitHeadLen,
                      channelId_.c_str(), sessionId_.c_str());
  return true;
}

bool CAVQosMsgParser::WriteQosReport(const QosReportRecord& report, uint16_t reportSeqnum,
                                     uint32_t flags) {
  if (!sink_) return false;
  flags &= kQosReportFlagRtt | kQosReportFlagRemb;
  uint8_t buf[kQosReportLenRemb];
  buf[0] = static_cast<uint8_t>(kQosTypeReport | (flags << 4));
  buf[1] = static_cast<uint8_t>(report.plr);
  buf[2] = static_cast<uint8_t>(report.pld);
  buf[3] = static_cast<uint8_t>(report.fplr);
  buf[4] = static_cast<uint8_t>(report.bovr);
  buf[5] = static_cast<uint8_t>(report.bplr);
  buf[6] = static_cast<uint8_t>(report.bpld);
  buf[7] = static_cast<uint8_t>(report.bfplr);
  PutLe16(buf + 8, report.bc);
  PutLe16(buf + 10, report.br);
  PutLe16(buf + 12, reportSeqnum);
  PutLe32(buf + 14, report.rtt);
  PutLe16(buf + 18, report.wremb);
  PutLe16(buf + 20, report.remb);
  const uint32_t len = (flags & kQosReportFlagRemb)  ? kQosReportLenRemb
                       : (flags & kQosReportFlagRtt) ? kQosReportLenRtt
                                                     : kQosReportLenBase;
  SendCtrl(buf, len);
  return true;
}

bool CAVQosMsgParser::WriteWndSizeMsg(uint16_t width, uint16_t height) {
  if (!sink_) return false;
  uint8_t buf[7];
  buf[0] = (kQosCtrlWndSize << 4) | kQosTypeControl;
  PutLe16(buf + 1, sizeof(buf));
  PutLe16(buf + 3, width);
  PutLe16(buf + 5, height);
  SendCtrl(buf, sizeof(buf));
  return true;
}

bool CAVQosMsgParser::WriteNackRequest(const uint8_t* entries, uint32_t n) {
  if (!sink_) return false;
  const uint64_t dataLen = static_cast<uint64_t>(n) * kQosNackEntryLen;
  if (!entries || dataLen >= kQosMaxDataUnitPayload || n > kQosMaxNackEntries) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteNackRequest failed, uiDataLen = %d. pbInNackMessage = %p\n",
            static_cast<int>(dataLen), static_cast<const void*>(entries));
    return false;
  }
  uint8_t buf[4 + kQosMaxNackEntries * kQosNackEntryLen];
  const uint32_t total = 4 + static_cast<uint32_t>(dataLen);
  buf[0] = (kQosCtrlNack << 4) | kQosTypeControl;
  PutLe16(buf + 1, total);
  buf[3] = static_cast<uint8_t>(n);
  if (dataLen) std::memcpy(buf + 4, entries, dataLen);
  SendCtrl(buf, total);
  return true;
}

bool CAVQosMsgParser::WriteRttMsg(const uint8_t* body5) {
  if (!sink_) return false;
  if (!body5) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteRttMsg failed,pbInRttMessage = %p\n",
            static_cast<const void*>(body5));
    return false;
  }
  uint8_t buf[kQosCtrlHeadLen + kQosRttBodyLen];
  buf[0] = (kQosCtrlRtt << 4) | kQosTypeControl;
  PutLe16(buf + 1, sizeof(buf));
  std::memcpy(buf + kQosCtrlHeadLen, body5, kQosRttBodyLen);
  SendCtrl(buf, sizeof(buf));
  return true;
}

bool CAVQosMsgParser::WriteCfgMsg(const uint8_t* body8) {
  if (!sink_) return false;
  if (!body8) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteCfgMsg failed,pbInRttMessage = %p\n",
            static_cast<const void*>(body8));
    return false;
  }
  uint8_t buf[kQosCtrlHeadLen + kQosCfgBodyLen];
  buf[0] = (kQosCtrlCfg << 4) | kQosTypeControl;
  PutLe16(buf + 1, sizeof(buf));
  std::memcpy(buf + kQosCtrlHeadLen, body8, kQosCfgBodyLen);
  SendCtrl(buf, sizeof(buf));
  return true;
}

bool CAVQosMsgParser::WriteDelayMsg(uint32_t timestamp, uint16_t delay,
                                    uint8_t entryCountMinusOne, const uint16_t* entries) {
  if (!sink_) return false;
  if (!entries) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteDelayMsg failed,pbInDelayMessage = %p\n",
            static_cast<const void*>(entries));
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(entryCountMinusOne) + 1;
  // The message is built in 128 bytes; more entries than fit are refused
  // rather than cut, since the peer checks the length against byte 9.
  if (count > kQosMaxDelayEntries) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteDelayMsg failed, entries = %d over %d.\n",
            static_cast<int>(count), static_cast<int>(kQosMaxDelayEntries));
    return false;
  }
  uint8_t buf[128];
  const uint32_t total = 10 + 2 * count;
  buf[0] = (kQosCtrlDelay << 4) | kQosTypeControl;
  PutLe16(buf + 1, total);
  PutLe32(buf + 3, timestamp);
  PutLe16(buf + 7, delay);
  buf[9] = entryCountMinusOne;
  for (uint32_t i = 0; i < count; ++i) PutLe16(buf + 10 + 2 * i, entries[i]);
  SendCtrl(buf, total);
  return true;
}

bool CAVQosMsgParser::WriteTransportFeedback(const uint8_t* payload, uint32_t length) {
  if (!sink_) return false;
  if (!payload || length > kQosMaxFeedbackPayload) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::WriteTransportFeedback failed, dwLen = %d. pbFeedback = %p\n",
            static_cast<int>(length), static_cast<const void*>(payload));
    return false;
  }
  uint8_t buf[kQosCtrlHeadLen + kQosMaxFeedbackPayload];
  const uint32_t total = kQosCtrlHeadLen + length;
  buf[0] = (kQosCtrlTransportFeedback << 4) | kQosTypeControl;
  PutLe16(buf + 1, total);
  if (length) std::memcpy(buf + kQosCtrlHeadLen, payload, length);
  SendCtrl(buf, total);
  return true;
}

int CAVQosMsgParser::Parse(const uint8_t* data, uint32_t length, const char* channelId,
                           const char* sessionId) {
  if (!data || length == 0 || !processor_) {
    QOS_LOG(2, "ERR:CAVQosMsgParser::Parse Args[%p %d %p] Error.\n",
            static_cast<const void*>(data), static_cast<int>(length),
            static_cast<const void*>(processor_));
    return 0;
  }
  const uint32_t type = data[0] & 0x0F;
  switch (type) {
    case kQosTypeDataUnit: {
      if (length < kQosDataUnitHeadLen + 1) {
        LogLength(type, length);
        return 1;
      }
      const uint16_t word = GetLe16(data);
      const uint32_t count = (word >> 4) & 0x0F;
      if (count == 0) return 1;
      const uint32_t unitLength = (length - kQosDataUnitHeadLen) / count;
      // Fewer bytes than units: there is no unit to hand on.
      if (unitLength == 0) {
        LogLength(type, length);
        return 1;
      }
      return processor_->OnDataUnit(((word >> 8) & 0x0F) + 1, ((word >> 12) & 0x0F) + 1,
                                    GetLe16(data + 2), data + kQosDataUnitHeadLen, count,
                                    unitLength, channelId, sessionId);
    }
    case kQosTypeReport: {
      const uint8_t flags = data[0] >> 4;
      const uint32_t need = (flags & kQosReportFlagRemb)  ? kQosReportLenRemb
                            : (flags & kQosReportFlagRtt) ? kQosReportLenRtt
                                                          : kQosReportLenBase;
      if (length < need) {
        LogLength(type, length);
        return 1;
      }
      QosReportRecord rec;
      rec.state = 0;
      rec.plr = data[1];
      rec.pld = data[2];
      rec.fplr = data[3];
      rec.bovr = data[4];
      rec.bplr = data[5];
      rec.bpld = data[6];
      rec.bfplr = data[7];
      rec.bc = GetLe16(data + 8);
      rec.br = GetLe16(data + 10);
      rec.rtt = (flags & kQosReportFlagRtt) ? GetLe32(data + 14) : 0;
      if (flags & kQosReportFlagRemb) {
        rec.wremb = GetLe16(data + 18);
        rec.remb = GetLe16(data + 20);
      } else {
        rec.wremb = kQosRembAbsent;
        rec.remb = kQosRembAbsent;
      }
      processor_->OnQosReport(rec, GetLe16(data + 12), flags, channelId, sessionId);
      return 1;
    }
    case kQosTypeControl: {
      if (length < kQosCtrlHeadLen) {
        LogLength(type, length);
        return 1;
      }
      if (GetLe16(data + 1) != length) return 1;
      const uint8_t* body = data + kQosCtrlHeadLen;
      switch (data[0] >> 4) {
        case kQosCtrlWndSize: {
          if (length < 7) break;
          const uint16_t w = GetLe16(body);
          const uint16_t h = GetLe16(body + 2);
          if ((w == 0 && h == 0) || (WndValueOk(w) && WndValueOk(h))) {
            processor_->OnWndSizeMsg(w, h, channelId, sessionId);
          }
          break;
        }
        case kQosCtrlNack:
          if (length >= 4 && length - 4 == kQosNackEntryLen * body[0]) {
            processor_->OnNackRequest(data + 4, body[0], channelId, sessionId);
          }
          break;
        case kQosCtrlRtt:
          if (length == kQosCtrlHeadLen + kQosRttBodyLen) processor_->OnRttMsg(body, channelId, sessionId);
          break;
        case kQosCtrlCfg:
          if (length == kQosCtrlHeadLen + kQosCfgBodyLen) processor_->OnCfgMsg(body, channelId, sessionId);
          break;
        case kQosCtrlDelay:
          // Byte 9 is read only once it is there.
          if (length >= 12 && length == 12u + 2u * data[9]) {
            processor_->OnDelayMsg(body, length - kQosCtrlHeadLen, channelId, sessionId);
          }
          break;
        case kQosCtrlTransportFeedback:
          if (length >= 4) {
            processor_->OnTransportFeedback(body, length - kQosCtrlHeadLen, channelId, sessionId);
          }
          break;
        default:
          break;
      }
      return 1;
    }
    default:
      QOS_LOG(2, "ERR:CAVQosMsgParser::Parse type[%d] data len[%d] err.\n", static_cast<int>(type),
              static_cast<int>(length));
      return 0;
  }
}

}  // namespace avqos_transfer
