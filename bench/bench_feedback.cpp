// Transport-feedback cost per packet: recording arrivals and building the
// payload on the receiver, parsing and matching it on the sender.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "congestioncontroller/timeclock.h"
#include "congestioncontroller/transportfeedback.h"

namespace {

using bitrate_controller::FeedbackPacket;
using bitrate_controller::KvTransportFeedbackAdapter;
using bitrate_controller::PacingInfo;
using bitrate_controller::TransportFeedbackProxy;

// Measures the feedback path in four loops: recording arrivals and building a payload from them,
// parsing a payload, building one directly in a packet, and matching parsed feedback to sent
// packets. They share one pattern of arrival spacing. The sender's loop moves its clock by hand
// and replays payloads made beforehand, whose sequence numbers must line up with the packets it
// has just added. Item counts include the lost packets.
class StepClock : public webrtc::Clock {
 public:
  int64_t NowMs() override { return ms_; }
  int64_t NowUs() override { return ms_ * 1000; }
  int64_t CurrentNtpTime() override { return 0; }
  int64_t CurrentNtpInMilliseconds() override { return 0; }
  int64_t ms_ = 1'700'000'000'000LL;
};

// Arrival spacing that mixes one- and two-byte deltas and a loss now and then.
int64_t ArrivalStep(uint32_t i) { return (i % 17 == 0) ? 70 : (i % 3); }

// Per packet: OnPacketArrival, with a feedback built every 50 packets.
void BM_ProxyArrivalAndBuild(benchmark::State& state) {
  const uint32_t perFeedback = static_cast<uint32_t>(state.range(0));
  TransportFeedbackProxy proxy;
  std::vector<uint8_t> buf(1024);
  uint32_t seq = 0;
  int64_t now = 1000;
  for (auto _ : state) {
    for (uint32_t i = 0; i < perFeedback; ++i, ++seq) {
      now += ArrivalStep(seq);
      // Every 29th number is left out as a loss, though its time step still counts. seq runs on
      // across iterations and the cast wraps it, so 65536 arrives as 0.
      if (seq % 29 != 0) proxy.OnPacketArrival(static_cast<uint16_t>(seq), now);
    }
    size_t pos = 0;
    benchmark::DoNotOptimize(proxy.BuildFeedback(buf.data(), &pos, buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * perFeedback);
}
BENCHMARK(BM_ProxyArrivalAndBuild)->Arg(10)->Arg(50)->Arg(200);

std::vector<uint8_t> MakePayload(uint16_t base, uint32_t packets) {
  FeedbackPacket p;
  p.SetBase(base, 640000);
  int64_t ts = 640000;
  for (uint32_t i = 0; i < packets; ++i) {
    ts += ArrivalStep(i) * 1000;
    // Packet 0 is kept although 0 is a multiple of 29, so the base number itself is received.
    // Times are in microseconds: packet 0 gets 640000 + 70000 = 710000, packet 1 gets 711000.
    if (i % 29 != 0 || i == 0) p.AddReceivedPacket(static_cast<uint16_t>(base + i), ts);
  }
  std::vector<uint8_t> buf(4096);
  size_t pos = 0;
  p.Serialize(buf.data(), &pos, buf.size());
  // Cut to the bytes written, since callers pass size() as the payload's length.
  buf.resize(pos);
  return buf;
}

// Per packet: parsing a payload into a reused packet.
void BM_FeedbackParse(benchmark::State& state) {
  const uint32_t packets = static_cast<uint32_t>(state.range(0));
  // Starting at 65500 takes the longer runs across the 16-bit wrap: with 50 packets the last
  // number is 65549 - 65536 = 13.
  const std::vector<uint8_t> payload = MakePayload(65500, packets);
  FeedbackPacket parsed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FeedbackPacket::ParseInto(payload.data(), payload.size(), &parsed));
  }
  state.SetItemsProcessed(state.iterations() * packets);
}
BENCHMARK(BM_FeedbackParse)->Arg(10)->Arg(50)->Arg(200);

// Per packet: building and serialising a payload in a reused packet.
void BM_FeedbackBuild(benchmark::State& state) {
  const uint32_t packets = static_cast<uint32_t>(state.range(0));
  FeedbackPacket p;
  std::vector<uint8_t> buf(4096);
  for (auto _ : state) {
    p.Reset();
    p.SetBase(100, 640000);
    int64_t ts = 640000;
    for (uint32_t i = 0; i < packets; ++i) {
      ts += ArrivalStep(i) * 1000;
      if (i % 29 != 0 || i == 0) p.AddReceivedPacket(static_cast<uint16_t>(100 + i), ts);
    }
    size_t pos = 0;
    benchmark::DoNotOptimize(p.Serialize(buf.data(), &pos, buf.size()));
  }
  state.SetItemsProcessed(state.iterations() * packets);
}
BENCHMARK(BM_FeedbackBuild)->Arg(10)->Arg(50)->Arg(200);

// Per packet on the sender: AddSentPacket, then matching the feedback.
void BM_AdapterSendAndMatch(benchmark::State& state) {
  const uint32_t packets = static_cast<uint32_t>(state.range(0));
  StepClock clock;
  KvTransportFeedbackAdapter adapter(&clock);
  FeedbackPacket parsed;
  uint16_t base = 0;
  std::vector<std::vector<uint8_t>> payloads;
  // Payload k starts at number k * packets; with 200 packets the last one starts at 12600, so none
  // wraps.
  for (int k = 0; k < 64; ++k) payloads.push_back(MakePayload(static_cast<uint16_t>(k * packets), packets));
  size_t k = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < packets; ++i) {
      adapter.AddSentPacket(0, static_cast<uint16_t>(base + i), 1200, PacingInfo{});
      clock.ms_ += 1;
    }
    const auto& payload = payloads[k];
    FeedbackPacket::ParseInto(payload.data(), payload.size(), &parsed);
    adapter.OnFeedback(parsed);
    benchmark::DoNotOptimize(adapter.LastFeedbackVector().data());
    base = static_cast<uint16_t>(base + packets);
    k = (k + 1) % payloads.size();
    // base and k must return to 0 together. After 64 rounds of 50 packets base would be 3200,
    // while payload 0 reports on packets from 0, not on those just sent.
    if (k == 0) base = 0;
  }
  state.SetItemsProcessed(state.iterations() * packets);
}
BENCHMARK(BM_AdapterSendAndMatch)->Arg(50)->Arg(200);

}  // namespace
