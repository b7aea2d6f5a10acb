// Feeds a media session (a sender or a receiver) the packets its session
// delivers, through the same handler the session layer calls, so that the
// bytes go past the raw and TLV readers into the login replies, the QoS
// clients behind them (NACKs, reports, feedback, data units) and the frames
// handed on. Nothing is sent: what the session writes goes to a session
// manager that only reads it.
//
// Input: first byte picks the set-up: bit 0 sender (else receiver), bit 1
// TLV form (platform login, else raw), bits 2-3 media type (0 screen share,
// 1 audio, 2 and 3 video), bits 4-5 session type (0..2), bit 6 bandwidth
// estimation on the sender, bit 7 version-1 frame headers. Then records of
// [control][length, 16-bit little-endian][bytes]. Control bits 0-1: 0 and 1
// a received packet, 2 a frame of the sender's encoder, 3 a pacer run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "fuzzsupport.h"
#include "testing/inertsessionmanager.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/mediareceiver.h"
#include "wmultiavmp/mediasender.h"
#include "wmultiavmp/mediasession.h"

using namespace wmultiavmp;

namespace {

constexpr uint16_t kSessionId = 9;

// Reads every byte handed on, so that a length past its buffer is caught.
void Touch(const uint8_t* d, uint32_t n) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + d[i]);
}

// Takes what the sessions send and reads it.
class ReadingSessionManager : public testing_support::InertSessionManager {
 public:
  HRESULT SendData(uint16_t, const uint8_t* data, uint32_t len) override {
    fuzz_support::Check(len == 0 || data != nullptr);
    Touch(data, len);
    return S_OK;
  }
};

class ReadingSink : public IMediaDataSink {
 public:
  void OnMediaData(uint8_t, uint8_t, const uint8_t* data, uint32_t length, uint64_t, void*) override {
    Touch(data, length);
  }
};

// The sessions with their protected state set as a created session has it.
class FuzzSender : public CMediaSender {
 public:
  FuzzSender(uint8_t mediaType, uint32_t sessionType, bool estimation) : CMediaSender(sessionType, nullptr) {
    m_mediaType = mediaType;
    m_mediaId = "7";
    m_channelId = 4242;
    m_sessionId.store(kSessionId);
    if (estimation) {
      m_bBwAdaptation.store(true);
      m_bBwEstimation.store(true);
    }
  }
  void Pace(uint32_t now) { RunPacer(now); }
};

class FuzzReceiver : public CMediaReceiver {
 public:
  FuzzReceiver(uint8_t mediaType, uint32_t sessionType) : CMediaReceiver(sessionType, nullptr) {
    m_mediaType = mediaType;
    m_srcUserId = "1234";
    m_sessionId.store(kSessionId);
  }
  ~FuzzReceiver() override {
    m_sessionId.store(0);
    Stop();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  static ReadingSessionManager* manager = new ReadingSessionManager();
  static CGlobalInterface* global = [] {
    auto* g = new CGlobalInterface();
    g->m_pSessionManager = manager;
    return g;
  }();
  const uint8_t setup = data[0];
  const bool sender = (setup & 1) != 0;
  const bool tlv = (setup & 2) != 0;
  const uint8_t mediaType = static_cast<uint8_t>(std::min((setup >> 2) & 3, 2));
  const uint32_t sessionType = ((setup >> 4) & 3) % 3;
  ReadingSink sink;

  std::unique_ptr<FuzzSender> s;
  std::unique_ptr<FuzzReceiver> r;
  CMediaSession* session = nullptr;
  if (sender) {
    s = std::make_unique<FuzzSender>(mediaType, sessionType, (setup & 0x40) != 0);
    session = s.get();
  } else {
    r = std::make_unique<FuzzReceiver>(mediaType, sessionType);
    session = r.get();
  }
  session->Initialize(global);
  session->SetPlatformLogin(tlv);
  session->SetLoginInfo("1001", "token", "conn", "server", 1);
  session->SetDataSink(&sink, nullptr);
  if ((setup & 0x80) != 0) {
    session->m_bAudioHeaderV1 = true;
    session->m_nVideoHeaderVer = 1;
  }
  if (r) r->SetRenderId(7);

  uint32_t now = 1000;
  fuzz_support::RecordReader records(data, size, 1);
  fuzz_support::Record packet;
  while (records.Next(&packet)) {
    const uint8_t control = packet.control;
    const uint8_t* p = packet.data();
    const uint32_t n = packet.size();
    switch (control & 3) {
      case 0:
      case 1:
        session->OnSessionData(p, n, kSessionId);
        break;
      case 2:
        if (s && mediaType == 1) {
          s->OnAudioData(p, n, nullptr);
        } else if (s) {
          s->OnVideoData(nullptr, p, n, (control & 4) != 0);
        }
        break;
      default:
        now += static_cast<uint32_t>(control >> 2) * 10;
        if (s) s->Pace(now);
        break;
    }
  }
  session->SetDataSink(nullptr, nullptr);
  if (s) s->StopSend();
  return 0;
}
