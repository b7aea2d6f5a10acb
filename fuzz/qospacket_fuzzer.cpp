// Feeds a stream of QoS packets to a receiving client (whose data units go
// through the FEC decoder's reassembly, repair, NACK and time-out paths) and
// to a sending client (reports, NACK requests, RTT, configuration, delay and
// transport feedback), on a clock the input drives.
//
// Input: first byte picks audio or video and NACK on/off; then records of
// [control byte][length, 16-bit little-endian][packet]. Control bit 0: data
// or control channel; bit 1: run the receiver's timer after the packet;
// bits 2-7: clock advance in 10 ms steps.
#include <cstdint>
#include <cstring>
#include <vector>

#include "avqostransfer/qosclient.h"
#include "avqostransfer/qospacket.h"
#include "fuzzsupport.h"

using namespace avqos_transfer;

namespace {

struct NullSink : IAVQosMsgCallback {
  void SendCtrlMsg(const uint8_t*, uint32_t, const char*, const char*) override {}
  void SendDataUnit(uint8_t, const uint8_t*, uint32_t, const char*, const char*) override {}
};

struct NullSamples : IAVQosSampleCallback {
  void OnAudioSample(const uint8_t* d, uint32_t n, const char*, const char*) override { Touch(d, n); }
  void OnVideoSample(const uint8_t* d, uint32_t n, const char*, const char*) override { Touch(d, n); }
  // Reads every byte handed on, so a sample pointing past its buffer is caught.
  static void Touch(const uint8_t* d, uint32_t n) {
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + d[i]);
  }
};

struct NullState : IAVQosStateCallback {
  void OnQosReport(const QosReportRecord&, const char*, const char*) override {}
  void OnWndSizeMsg(uint16_t, uint16_t, const char*, const char*) override {}
  int GetEncodeParam(uint32_t* bitrate, uint32_t* frameRate) override {
    *bitrate = 500000;
    if (frameRate) *frameRate = 25;
    return 0;
  }
  void OnTransportFeedback(const uint8_t*, uint32_t, const char*, const char*) override {}
};

uint32_t FakeClock(void* ctx) { return *static_cast<uint32_t*>(ctx); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  uint32_t now = 1000;
  NullSink sink;
  NullSamples samples;
  NullState state;
  const int mediaType = (data[0] & 1) ? 2 : 1;
  CAVQosClientR receiver(mediaType, "ch", "se", nullptr, &sink, &FakeClock, &now);
  receiver.SetSampleCallback(&samples);
  receiver.SetNackParam((data[0] & 2) != 0);
  CAVQosClientS sender(mediaType, "ch", "se", nullptr, nullptr, &FakeClock, &now);
  sender.SetCallback(&sink, &state);
  sender.SetNackParam((data[0] & 4) != 0);

  fuzz_support::RecordReader records(data, size, 1);
  fuzz_support::Record packet;
  while (records.Next(&packet)) {
    const uint8_t control = packet.control;
    const uint8_t* p = packet.data();
    const uint32_t len = packet.size();
    if (control & 1)
      receiver.OnRecvCtrlData(p, static_cast<uint32_t>(len));
    else
      receiver.OnRecvData(p, static_cast<uint32_t>(len));
    sender.OnRecvData(p, static_cast<uint32_t>(len), "ch", "se");
    now += static_cast<uint32_t>(control >> 2) * 10;
    if (control & 2) {
      receiver.OnTimer();
      sender.OnTimer();
    }
  }
  // Let every open group time out.
  now += 5000;
  receiver.OnTimer();
  return 0;
}
