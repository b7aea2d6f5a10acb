// The media session protocol: the writer's exact packets, the session's
// reading of raw and TLV packets, its login retry and logout, and a whole
// login / data / logout exchange with a media server over loopback.
#include "wmultiavmp/mediasession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/configcenter.h"
#include "onlinemanager/kvpconnection.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/allocationcounter.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/sessionloopback.h"
#include "testing/temphome.h"
#include "testing/inertsessionmanager.h"
#include "testing/tlvbytes.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/sessionexecutor.h"

namespace wmultiavmp {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::WaitUntil;

// Both codes have the top bit set, so as signed HRESULT values they count as failures. Having two
// different ones lets SendResults tell a method that passes the code through from one that reduces
// it to false.
constexpr HRESULT kQueued = static_cast<HRESULT>(0x8000000A);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

using testing_support::tlv::Cat;
using testing_support::tlv::Item;

// A session manager that records what is sent; nothing else is used.
class FakeSessionManager : public testing_support::InertSessionManager {
 public:
  // Counts and records each packet whatever result is set to, so a test can make sends fail and
  // still see them. With record off, nothing is copied, which the allocation test depends on.
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) override {
    ++sendCount;
    lastSession = sessionId;
    lastData = data;
    if (record) {
      std::lock_guard<std::mutex> g(mu);
      sent.emplace_back(data, data + len);
    }
    return result;
  }

  // Returns a copy made under the lock, so a caller's vector does not change while later sends
  // append to the original.
  std::vector<Bytes> Sent() {
    std::lock_guard<std::mutex> g(mu);
    return sent;
  }

  HRESULT result = S_OK;
  bool record = true;
  std::atomic<int> sendCount{0};
  uint16_t lastSession = 0;
  // Points at the writer's own buffer and is meant for comparing addresses. The bytes behind it
  // may be overwritten by the next packet, so read contents from sent instead.
  const uint8_t* lastData = nullptr;
  std::mutex mu;
  std::vector<Bytes> sent;
};

// ---- writer -----------------------------------------------------------------

class MediaProtocolWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { writer_.SetSessionManager(&mgr_); }
  FakeSessionManager mgr_;
  CMediaProtocolWriter writer_;
};

// A TLV item is one tag byte, a four-byte big-endian length, then the value. The command item
// takes 5 + 1 = 6 bytes and the payload header another 5, which makes the 11 extra bytes; the
// length 1000 appears as 00 00 03 E8.
TEST_F(MediaProtocolWriterTest, TlvAudioOfAThousandBytesIsElevenBytesLonger) {
  Bytes payload(1000);
  // A varying pattern makes a shifted or partly copied payload differ from the original, which a
  // constant fill could hide.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(writer_.WriteAudioTlv(payload.data(), 1000, 9));
  ASSERT_EQ(mgr_.Sent().size(), 1u);
  // Sent() returns a temporary, so the packet is copied out before iterators are taken from it.
  // Calling Sent() once for begin and again for end would mix two different vectors.
  const Bytes p = mgr_.Sent()[0];
  ASSERT_EQ(p.size(), 1011u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 11), (Bytes{0x0A, 0, 0, 0, 1, 0x14, 0x1E, 0, 0, 0x03, 0xE8}));
  EXPECT_EQ(Bytes(p.begin() + 11, p.end()), payload);
  EXPECT_EQ(mgr_.lastSession, 9);
}

TEST_F(MediaProtocolWriterTest, TlvVideoAndDataUseTheirCommandsAndTags) {
  const Bytes payload{1, 2, 3};
  ASSERT_TRUE(writer_.WriteVideoTlv(payload.data(), 3, 1));
  ASSERT_EQ(writer_.WriteData(payload.data(), 3, 1), S_OK);
  ASSERT_EQ(mgr_.Sent().size(), 2u);
  EXPECT_EQ(mgr_.Sent()[0], Cat({Item(10, {21}), Item(31, payload)}));
  EXPECT_EQ(mgr_.Sent()[1], Cat({Item(10, {24}), Item(40, payload)}));
}

// Each text travels with its terminating zero counted in the item length. For "a", "b", "c" that
// gives 6 bytes of command plus three items of 5 + 2 bytes, 27 in all. A null third text is sent
// as an empty string, an item holding just the zero byte.
TEST_F(MediaProtocolWriterTest, TlvLoginsCarryTheThreeTextsWithTheirZeroBytes) {
  ASSERT_TRUE(writer_.WriteSendLoginTlv("a", "b", "c", 1));
  ASSERT_TRUE(writer_.WriteRecvLoginTlv("stream", "token", nullptr, 1));
  ASSERT_EQ(mgr_.Sent().size(), 2u);
  EXPECT_EQ(mgr_.Sent()[0].size(), 27u);
  EXPECT_EQ(mgr_.Sent()[0], Cat({Item(10, {10}), Item(20, {'a', 0}), Item(21, {'b', 0}), Item(22, {'c', 0})}));
  EXPECT_EQ(mgr_.Sent()[1], Cat({Item(10, {12}), Item(20, {'s', 't', 'r', 'e', 'a', 'm', 0}),
                                 Item(21, {'t', 'o', 'k', 'e', 'n', 0}), Item(22, {0})}));
}

// Raw logins are ten bytes: the command, a zero byte, then two 32-bit numbers in big-endian order.
// Raw logouts are two bytes, with command 3 for the sending side and 4 for the receiving side.
TEST_F(MediaProtocolWriterTest, RawLoginsAndLogouts) {
  writer_.WriteSendLogin(0x01020304, 0xA0B0C0D0, 1);
  writer_.WriteRecvLogin(7, 8, 1);
  writer_.WriteLogout(true, 1);
  writer_.WriteLogout(false, 1);
  const auto sent = mgr_.Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (Bytes{1, 0, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));
  EXPECT_EQ(sent[1], (Bytes{2, 0, 0, 0, 0, 7, 0, 0, 0, 8}));
  EXPECT_EQ(sent[2], (Bytes{3, 0}));
  EXPECT_EQ(sent[3], (Bytes{4, 0}));
}

// A raw packet puts one command byte before the payload and may be 1430 bytes long in total, so
// 1429 payload bytes are the most that fit. One byte more is refused whole rather than cut.
TEST_F(MediaProtocolWriterTest, RawPayloadLimits) {
  const Bytes big(1430, 0x5A);
  EXPECT_TRUE(writer_.WriteAudio(big.data(), 1429, 1));
  EXPECT_FALSE(writer_.WriteAudio(big.data(), 1430, 1));  // refused, nothing sent
  EXPECT_TRUE(writer_.WriteVideo(big.data(), 1429, 1));
  EXPECT_FALSE(writer_.WriteVideo(big.data(), 1430, 1));  // dropped
  const auto sent = mgr_.Sent();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].size(), 1430u);
  EXPECT_EQ(sent[0][0], 5);
  EXPECT_EQ(sent[0][1429], 0x5A);
  ASSERT_EQ(sent[1].size(), 1430u);
  EXPECT_EQ(sent[1][0], 6);
}

// The bool methods report success for S_OK alone, while WriteData hands back the session manager's
// code unchanged, so its callers can tell a queued packet from a failed one. A writer with no
// session manager fails every call made here, and WriteData then returns kFail.
TEST_F(MediaProtocolWriterTest, SendResults) {
  mgr_.result = kQueued;
  const uint8_t b[1] = {1};
  EXPECT_FALSE(writer_.Send(1, b, 1));  // only 0 counts as sent
  EXPECT_EQ(writer_.WriteData(b, 1, 1), kQueued);
  mgr_.result = kFail;
  EXPECT_FALSE(writer_.WriteAudioTlv(b, 1, 1));
  EXPECT_EQ(writer_.WriteData(b, 1, 1), kFail);
  CMediaProtocolWriter none;
  EXPECT_FALSE(none.Send(1, b, 1));
  EXPECT_FALSE(none.WriteAudio(b, 1, 1));
  EXPECT_EQ(none.WriteData(b, 1, 1), kFail);
}

TEST_F(MediaProtocolWriterTest, PayloadPacketsAllocateNothingOnceWarm) {
  Bytes payload(1200, 1);
  // Recording copies each packet into a new vector, which would count as a heap allocation and
  // spoil the comparison below.
  mgr_.record = false;
  // These three calls let the TLV packets grow their buffers to the largest size used in the loop.
  // The raw audio and video writes get no such warm-up, so they must not allocate even on first
  // use.
  writer_.WriteAudioTlv(payload.data(), 1200, 1);
  writer_.WriteVideoTlv(payload.data(), 1200, 1);
  writer_.WriteData(payload.data(), 1200, 1);
  const uint8_t* audioBuffer = nullptr;
  const long before = testing_support::HeapAllocations();
  for (uint32_t n = 1200; n > 0; n -= 100) {
    writer_.WriteAudioTlv(payload.data(), n, 1);
    if (n == 1200) audioBuffer = mgr_.lastData;
    // The first pass stores the buffer's address and the eleven smaller payloads are compared with
    // it, so a shorter packet has to reuse the same memory rather than get a new buffer.
    EXPECT_EQ(mgr_.lastData, audioBuffer);
    writer_.WriteVideoTlv(payload.data(), n, 1);
    writer_.WriteData(payload.data(), n, 1);
    writer_.WriteAudio(payload.data(), n, 1);
    writer_.WriteVideo(payload.data(), n, 1);
  }
  EXPECT_EQ(testing_support::HeapAllocations(), before);
}

// ---- session on a fake session manager --------------------------------------

class FakeKvpAv : public nerova::IKvpAv {
 public:
  void SetListener(nerova::IKvpAvListener*) override {}
  int32_t OnJsonMessage(const char*, int32_t, const rapidjson::Value&) override { return 0; }
  bool RecvOperate(int32_t, const char*, const char*, const char*, int32_t, const char*) override { return true; }
  bool PauseRecv(int32_t, const char*, const char*, const char*, const char*, int32_t) override { return true; }
  bool EnableSend(int32_t, const char*, const char*, const char*, int32_t) override { return true; }
  bool ReplyMediaSend(int32_t result, const char* streamId, int32_t send) override {
    // The stream id is copied into a std::string, so the report stays valid after the caller's
    // buffer is gone. The pointer must not be null.
    reports.push_back({result, streamId, send != 0});
    return true;
  }
  bool ReportStreamSize(const char*, int32_t, int32_t, int32_t, int32_t) override { return true; }
  struct Report {
    int32_t result;
    std::string streamId;
    bool send;
  };
  std::vector<Report> reports;
};

// A sender- or receiver-like session that records what reaches it.
class ProbeSession : public CMediaSession {
 public:
  ProbeSession(bool sendSide, uint32_t mode)
      : CMediaSession(mode, 0, nullptr), sendSide_(sendSide) {}
  // Stops the session while the overrides, the mutex and the vectors still exist. By the time the
  // base destructor runs they are gone, and a late callback would no longer reach this class.
  ~ProbeSession() override { Stop(); }

  // Sets the session id directly, so a session can be driven through the fake manager without
  // opening a connection. Zero stands for having no session.
  void HoldSessionId(uint16_t id) { m_sessionId.store(id); }
  // TryLogin and OnSessionCreated end up here once they decide a login is due. Counting the calls
  // shows that decision apart from the packet that SendLogin writes.
  void Login() override {
    ++logins;
    SendLogin(sendSide_);
  }
  void OnLoginResult(bool accepted) override {
    std::lock_guard<std::mutex> g(mu);
    results.push_back(accepted);
  }
  void OnAudioPacket(const uint8_t* data, uint32_t len) override {
    std::lock_guard<std::mutex> g(mu);
    audio.emplace_back(data, data + len);
  }
  void OnVideoPacket(const uint8_t* data, uint32_t len) override {
    std::lock_guard<std::mutex> g(mu);
    video.emplace_back(data, data + len);
  }
  void OnDataSinkChanged() override { ++sinkChanges; }
  std::vector<bool> Results() {
    std::lock_guard<std::mutex> g(mu);
    return results;
  }
  std::vector<Bytes> Audio() {
    std::lock_guard<std::mutex> g(mu);
    return audio;
  }
  std::vector<Bytes> Video() {
    std::lock_guard<std::mutex> g(mu);
    return video;
  }
  // Delivers bytes as if they came from the network. An id of 0 is replaced by the session's
  // current id, so a test of packets without a session must call OnSessionData itself. An empty
  // packet is passed as a null pointer with length 0.
  void Feed(const Bytes& b, uint16_t id = 0) {
    OnSessionData(b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()), id ? id : GetSessionId());
  }

  std::atomic<int> logins{0};
  int sinkChanges = 0;

 private:
  bool sendSide_;
  std::mutex mu;
  std::vector<bool> results;
  std::vector<Bytes> audio;
  std::vector<Bytes> video;
};

// The context is the fixture's now_, so a test moves the session's clock by changing that variable
// and never has to sleep.
uint32_t FakeTick(void* ctx) { return *static_cast<uint32_t*>(ctx); }

class MediaSessionTest : public ::testing::Test {
 protected:
  // Builds a session that believes it is connected: the fake manager is in place before
  // Initialize, and session id 4 is set by hand. The session keeps pointers to fixture members, so
  // it must be destroyed before the fixture; a local unique_ptr in the test body takes care of
  // that.
  std::unique_ptr<ProbeSession> Make(bool sendSide, bool platform) {
    auto s = std::make_unique<ProbeSession>(sendSide, sendSide ? kMediaSessionModeSender : kMediaSessionModeReceiver);
    global_.m_pSessionManager = &mgr_;
    s->Initialize(&global_, nullptr);
    s->SetPlatformLogin(platform);
    s->SetTickSource(&FakeTick, &now_);
    s->SetKvpAv(&av_);
    s->HoldSessionId(4);
    s->stmid = 3;
    s->m_mediaId = "1";
    return s;
  }
  // The manager is a member of this fixture and not owned by global_, so it is detached before
  // global_ is destroyed.
  void TearDown() override { global_.m_pSessionManager = nullptr; }

  testing_support::TempHome home_;
  FakeSessionManager mgr_;
  FakeKvpAv av_;
  CGlobalInterface global_;
  uint32_t now_ = 100000;
};

// The first attempt is at 100000. At 101500 only 1500 ms have passed and nothing is sent; at
// 102000 exactly 2000 ms have passed, which is enough for the second login.
TEST_F(MediaSessionTest, TryLoginWaitsTwoSecondsBetweenAttempts) {
  auto s = Make(true, false);
  s->m_channelId = 0x11;
  s->m_checkCode = 0x22;
  s->TryLogin();
  EXPECT_EQ(s->logins, 1);
  now_ += 1500;
  s->TryLogin();
  EXPECT_EQ(s->logins, 1);
  now_ += 500;  // 2000 ms after the first
  s->TryLogin();
  EXPECT_EQ(s->logins, 2);
  ASSERT_EQ(mgr_.Sent().size(), 2u);
  EXPECT_EQ(mgr_.Sent()[0], (Bytes{1, 0, 0, 0, 0, 0x11, 0, 0, 0, 0x22}));
  // Wrap of the millisecond clock still counts as time passed.
  now_ = 0xFFFFFF00u;
  s->TryLogin();
  now_ = 0x00000700u;
  // In unsigned 32-bit arithmetic 0x700 - 0xFFFFFF00 is 0x800, or 2048 ms, so the attempt is due.
  // Comparing the two tick values directly would see time running backwards and hold the login
  // back.
  s->TryLogin();
  EXPECT_EQ(s->logins, 4);
}

TEST_F(MediaSessionTest, TryLoginDoesNothingWhenLoggedInOrWithoutSession) {
  auto s = Make(false, false);
  s->HoldSessionId(0);
  s->TryLogin();
  EXPECT_EQ(s->logins, 0);
  s->HoldSessionId(4);
  s->Feed({18, 0, 0, 0, 0, 0});  // accepted
  // Moves well past the retry interval, so that the accepted login is what holds TryLogin back and
  // not the two-second wait.
  now_ += 5000;
  s->TryLogin();
  EXPECT_EQ(s->logins, 0);
}

// The stream id and the token are required, and a null for either is refused. A receiver logs in
// with command 12; the server name is kept for GetStreamServer and does not appear in the packet.
TEST_F(MediaSessionTest, PlatformLoginSendsTheTlvLoginOfItsSide) {
  auto s = Make(false, true);
  EXPECT_FALSE(s->SetLoginInfo(nullptr, "t", "c", "srv", 1));
  EXPECT_FALSE(s->SetLoginInfo("s", nullptr, "c", "srv", 1));
  ASSERT_TRUE(s->SetLoginInfo("s", "t", "c", "srv", 1));
  s->TryLogin();
  ASSERT_EQ(mgr_.Sent().size(), 1u);
  EXPECT_EQ(mgr_.Sent()[0], Cat({Item(10, {12}), Item(20, {'s', 0}), Item(21, {'t', 0}), Item(22, {'c', 0})}));
  EXPECT_EQ(s->GetStreamServer(), "srv");
}

// A raw login reply must be exactly six bytes, with the command first and the result second, where
// 0 accepts. Raw payload packets lose their command byte on delivery, so {5, 1, 2} arrives as the
// audio bytes {1, 2}, and the unknown command 7 reaches neither callback.
TEST_F(MediaSessionTest, RawRepliesAndPayloads) {
  auto s = Make(true, false);
  s->Feed({17, 0, 0, 0, 0, 0, 0});  // 7 bytes: ignored
  s->Feed({17, 0});                 // too short
  EXPECT_TRUE(s->Results().empty());
  EXPECT_FALSE(s->IsLogined());
  s->Feed({17, 5, 0, 0, 0, 0});  // refused
  s->Feed({17, 0, 9, 9, 9, 9});  // accepted (bytes 2-5 not read)
  EXPECT_TRUE(s->IsLogined());
  EXPECT_TRUE(s->IsSendLoginSide());
  s->Feed({17, 5, 0, 0, 0, 0});  // a refusal after an acceptance ends the login
  EXPECT_EQ(s->Results(), (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(s->IsLogined());
  s->Feed({5, 1, 2});
  s->Feed({6, 3, 4, 5});
  s->Feed({7, 1, 2});
  const uint8_t noSession[3] = {5, 1, 2};
  s->OnSessionData(noSession, 3, 0);  // no session id: ignored
  EXPECT_EQ(s->Audio(), (std::vector<Bytes>{{1, 2}}));
  EXPECT_EQ(s->Video(), (std::vector<Bytes>{{3, 4, 5}}));
  EXPECT_TRUE(av_.reports.empty());  // raw replies are not reported
}

// Item 11 carries the server's result and is passed on unchanged, so 4 is reported as 4. A reply
// without that item counts as refused and is reported as -1, which keeps it apart from any code
// the server sent.
TEST_F(MediaSessionTest, TlvSendLoginReplyIsReportedWithItsOutcome) {
  auto s = Make(true, true);
  ASSERT_TRUE(s->SetLoginInfo("stream-9", "tok", "conn", "srv", 1));
  s->Feed(Item(10, {11}));  // no result item: refused
  s->Feed(Cat({Item(10, {11}), Item(11, {0})}));
  EXPECT_TRUE(s->IsLogined());
  s->Feed(Cat({Item(10, {11}), Item(11, {4})}));
  EXPECT_FALSE(s->IsLogined());
  EXPECT_EQ(s->Results(), (std::vector<bool>{false, true, false}));
  ASSERT_EQ(av_.reports.size(), 3u);
  EXPECT_EQ(av_.reports[0].result, -1);
  EXPECT_EQ(av_.reports[1].result, 0);
  EXPECT_EQ(av_.reports[2].result, 4);
  EXPECT_EQ(av_.reports[1].streamId, "stream-9");
  EXPECT_TRUE(av_.reports[1].send);
}

TEST_F(MediaSessionTest, TlvRecvLoginReplyIsNotReported) {
  auto s = Make(false, true);
  s->Feed(Cat({Item(10, {13}), Item(11, {0})}));
  EXPECT_TRUE(s->IsLogined());
  EXPECT_FALSE(s->IsSendLoginSide());
  EXPECT_TRUE(av_.reports.empty());
}

// One incoming packet and the number of audio and video deliveries it should cause. The name
// becomes part of the test name, so it must be unique and use only characters gtest accepts there.
struct TlvInCase {
  const char* name;
  Bytes wire;
  size_t audio;
  size_t video;
};

class MediaSessionTlvIn : public MediaSessionTest, public ::testing::WithParamInterface<TlvInCase> {};

// Each packet goes straight to OnSessionData under id 4, the one Make sets. None of the cases is a
// login reply, so a result showing up would mean a packet was read as the wrong command.
TEST_P(MediaSessionTlvIn, OnlyWholePacketsWithCommandAndPayloadAreDelivered) {
  auto s = Make(false, true);
  const auto& c = GetParam();
  auto* data = new uint8_t[c.wire.size()];  // exact size: a read past the end is caught
  std::memcpy(data, c.wire.data(), c.wire.size());
  s->OnSessionData(data, static_cast<uint32_t>(c.wire.size()), 4);
  delete[] data;
  EXPECT_EQ(s->Audio().size(), c.audio);
  EXPECT_EQ(s->Video().size(), c.video);
  EXPECT_TRUE(s->Results().empty());
}

// A broken item spoils the whole packet even when the command before it is sound. In
// PayloadLengthPastEnd the length bytes 0, 0, 1, 0 announce 256 bytes but two follow, so nothing
// is delivered. A payload must also carry its command's own tag: 30 for command 20, 31 for 21 and
// 40 for 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaSessionTlvIn,
    ::testing::Values(TlvInCase{"Audio", Cat({Item(10, {20}), Item(30, {1, 2})}), 1, 0},
                      TlvInCase{"Video", Cat({Item(10, {21}), Item(31, {1})}), 0, 1},
                      TlvInCase{"DataGoesToAudio", Cat({Item(10, {24}), Item(40, {1})}), 1, 0},
                      TlvInCase{"MissingCommand", Item(30, {1, 2}), 0, 0},
                      TlvInCase{"EmptyCommand", Cat({Item(10, {}), Item(30, {1})}), 0, 0},
                      TlvInCase{"MissingPayload", Item(10, {20}), 0, 0},
                      TlvInCase{"WrongPayloadTag", Cat({Item(10, {20}), Item(31, {1})}), 0, 0},
                      TlvInCase{"EmptyPayload", Cat({Item(10, {20}), Item(30, {})}), 0, 0},
                      TlvInCase{"PayloadLengthPastEnd", Cat({Item(10, {20}), Bytes{30, 0, 0, 1, 0, 1, 2}}), 0, 0},
                      TlvInCase{"TruncatedHeader", Cat({Item(10, {20}), Bytes{30, 0}}), 0, 0},
                      TlvInCase{"UnknownCommand", Cat({Item(10, {99}), Item(30, {1})}), 0, 0}),
    [](const ::testing::TestParamInfo<TlvInCase>& info) { return info.param.name; });

// Guards against parsed items surviving from one packet to the next. If they did, the bare audio
// command would deliver the first payload again, and the last reply would borrow the earlier
// result 0 and count as accepted.
TEST_F(MediaSessionTest, AnEarlierPacketsItemsDoNotCompleteALaterOne) {
  auto s = Make(false, true);
  s->Feed(Cat({Item(10, {20}), Item(30, {1})}));
  s->Feed(Item(10, {20}));  // audio command without payload
  s->Feed(Cat({Item(10, {13}), Item(11, {0})}));
  s->Feed(Cat({Item(10, {13}), Item(30, {0, 0})}));  // reply without result: refused
  EXPECT_EQ(s->Audio().size(), 1u);
  EXPECT_EQ(s->Results(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(s->IsLogined());
}

// The logout packets are the raw two-byte ones even after a TLV login. What differs is the side: a
// sender says goodbye once, a receiver three times, and a session that was never logged in sends
// nothing.
TEST_F(MediaSessionTest, StopSendsOneSendLogoutOrThreeRecvLogouts) {
  for (bool platform : {false, true}) {
    SCOPED_TRACE(platform);
    mgr_.sent.clear();
    auto sender = Make(true, platform);
    // The reply has to be in the form the session was set up for, otherwise it would not be logged
    // in and Stop would have no logout to send.
    sender->Feed(platform ? Cat({Item(10, {11}), Item(11, {0})}) : Bytes{17, 0, 0, 0, 0, 0});
    sender->Stop();
    EXPECT_EQ(mgr_.Sent(), (std::vector<Bytes>{{3, 0}}));
    EXPECT_FALSE(sender->IsLogined());

    mgr_.sent.clear();
    auto receiver = Make(false, platform);
    receiver->Feed(platform ? Cat({Item(10, {13}), Item(11, {0})}) : Bytes{18, 0, 0, 0, 0, 0});
    receiver->Stop();
    EXPECT_EQ(mgr_.Sent(), (std::vector<Bytes>{{4, 0}, {4, 0}, {4, 0}}));
  }
  // Not logged in: no logout.
  mgr_.sent.clear();
  auto idle = Make(true, false);
  idle->Stop();
  EXPECT_TRUE(mgr_.Sent().empty());
}

TEST_F(MediaSessionTest, StopClearsTheLoginAttemptSoTheNextLoginGoesAtOnce) {
  auto s = Make(true, false);
  s->TryLogin();
  s->Stop();
  // TryLogin does nothing while the session id is 0, so an id is set again. With only 10 ms on the
  // clock since the first attempt, the second login can go out only because Stop cleared the time
  // of the last one.
  s->HoldSessionId(5);
  now_ += 10;
  s->TryLogin();
  EXPECT_EQ(s->logins, 2);
}

// Keeps the arguments of the last call and copies the data, since the test looks at it after the
// call returns. The starting type 0xff and user 99 differ from the expected values, so a call that
// never came is noticed.
class RecordingSink : public IMediaDataSink {
 public:
  void OnMediaData(uint8_t mediaType, uint8_t mediaId, const uint8_t* data, uint32_t length, uint64_t srcUserId,
                   void* context) override {
    type = mediaType;
    id = mediaId;
    bytes.assign(data, data + length);
    user = srcUserId;
    ctx = context;
  }
  uint8_t type = 0xff;
  uint8_t id = 0;
  Bytes bytes;
  uint64_t user = 99;
  void* ctx = nullptr;
};

// The ids are held as text and turned into numbers for the sink. "258" is 0x102 and keeps its low
// byte, 2; an empty user id becomes 0; 123456789012 does not fit in 32 bits, so the user id has to
// be read as a 64-bit number.
TEST_F(MediaSessionTest, DataSinkGetsTheStreamNumbers) {
  auto s = Make(true, false);
  const uint8_t frame[2] = {7, 8};
  s->NotifyDataSink(frame, 2);  // no sink: nothing
  RecordingSink sink;
  int context = 0;
  s->SetDataSink(&sink, &context);
  EXPECT_EQ(s->sinkChanges, 1);
  s->m_mediaType = 2;
  s->m_mediaId = "258";  // low 8 bits: 2
  s->m_srcUserId = "";
  s->NotifyDataSink(frame, 2);
  EXPECT_EQ(sink.type, 2);
  EXPECT_EQ(sink.id, 2);
  EXPECT_EQ(sink.bytes, (Bytes{7, 8}));
  EXPECT_EQ(sink.user, 0u);
  EXPECT_EQ(sink.ctx, &context);
  s->m_srcUserId = "123456789012";
  s->NotifyDataSink(frame, 2);
  EXPECT_EQ(sink.user, 123456789012u);
}

// The header settings are read when the session is created, not in Initialize: the video version
// is still 0 after the call with the wrong id. "TRUE" in capitals counts as true.
TEST_F(MediaSessionTest, SessionCreatedLogsInAndReadsTheHeaderKeys) {
  auto* config = new CConfigCenter(nullptr, nullptr);
  // The test holds its own reference, so the config center lives until the release at the end
  // whatever the session does with its pointer.
  config->NonDelegatingAddRef();
  config->Set("nerova.trans.videoheader.v1", "TRUE");
  config->Set("nerova.trans.audioheader.v1", "false");
  auto s = std::make_unique<ProbeSession>(true, kMediaSessionModeSender);
  global_.m_pSessionManager = &mgr_;
  s->Initialize(&global_, config);
  s->SetTickSource(&FakeTick, &now_);
  s->HoldSessionId(4);
  s->OnSessionCreated(5);  // not this session's id
  EXPECT_EQ(s->logins, 0);
  EXPECT_EQ(s->m_nVideoHeaderVer, 0u);
  s->OnSessionCreated(4);
  EXPECT_EQ(s->logins, 1);
  EXPECT_EQ(s->m_nVideoHeaderVer, 1u);
  EXPECT_FALSE(s->m_bAudioHeaderV1);
  // The session was given the config pointer, so it is destroyed before the test drops its
  // reference. Left to the end of the scope, it would be destroyed after that release.
  s.reset();
  config->NonDelegatingRelease();
}

// ---- over loopback against a media server -----------------------------------

constexpr uint16_t kMediaAppId = 93;

// A media server written from the wire format: answers logins in the form it
// receives them, echoes audio, video and data packets and keeps every packet.
class MediaServer : public WBASELIB::WThread {
 public:
  explicit MediaServer(ISessionManager2* mgr) : mgr_(mgr) {}
  // Joins the thread before the mutex and the packet list it uses are destroyed.
  ~MediaServer() override { StopThread(); }

  uint32_t ThreadProcEx() override {
    WBASE_MSG msg{};
    while (!IsStopping()) {
      // The 100 ms timeout brings the loop back to IsStopping even when no message arrives.
      const uint32_t r = GetMsg(100, &msg);
      if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
      if (r != WBASELIB::WTHREAD_GETMSG_OK || msg.id != 200) continue;
      const auto id = static_cast<uint16_t>(msg.lParam);
      // Reads until no event is left, so one message may stand for several queued events. Each
      // event goes back to the manager, including those that carry no data.
      while (SESSION_EVENT2* e = mgr_->GetSessionEvent(id)) {
        if (e->event == SESSION_EVENT_DATA && e->data != nullptr && e->length > 0) {
          Bytes packet(e->data, e->data + e->length);
          {
            std::lock_guard<std::mutex> g(mu_);
            // The packet is stored before it is answered, so a client that has seen the reply can
            // rely on finding its request in Packets(). The lock is released before Answer sends
            // anything.
            packets_.push_back(packet);
          }
          Answer(id, packet);
        }
        mgr_->ReleaseSessionEvent(id, e);
      }
    }
    return 0;
  }

  std::vector<Bytes> Packets() {
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
  }
  // Works on a copy of the list, so the server thread can go on adding packets during the count.
  // Only exact matches of the whole packet count.
  size_t CountOf(const Bytes& b) {
    size_t n = 0;
    for (const auto& p : Packets()) n += p == b;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    packets_.clear();
  }
  std::atomic<uint8_t> loginResult{0};

 private:
  void Reply(uint16_t id, const Bytes& b) { mgr_->SendData(id, b.data(), static_cast<uint32_t>(b.size())); }
  // Tells the two forms apart by the first byte: raw packets start with their command, TLV packets
  // with tag 10. The caller passes no empty packets, so p[0] can be read. A raw logout such as {3,
  // 0} yields no TLV command and gets no answer.
  void Answer(uint16_t id, const Bytes& p) {
    const uint8_t result = loginResult.load();
    if (p.size() == 10 && (p[0] == 1 || p[0] == 2)) {
      Reply(id, {static_cast<uint8_t>(p[0] == 1 ? 17 : 18), result, 0, 0, 0, 0});
      return;
    }
    if (p[0] == 5 || p[0] == 6) {
      Reply(id, p);
      return;
    }
    CTlvPacket in;
    uint8_t cmd = 0;
    if (!in.Parse(p.data(), static_cast<uint32_t>(p.size())) || !in.GetByte(10, &cmd)) return;
    if (cmd == 10 || cmd == 12) {
      CTlvPacket out;
      // A login reply uses the number after its request: 10 is answered with 11, and 12 with 13.
      out.AddByte(10, cmd == 10 ? 11 : 13);
      out.AddByte(11, result);
      out.Encode();
      Reply(id, Bytes(out.GetData(), out.GetData() + out.GetLength()));
    } else if (cmd == 20 || cmd == 21 || cmd == 24) {
      Reply(id, p);
    }
  }

  ISessionManager2* mgr_;
  std::mutex mu_;
  std::vector<Bytes> packets_;
};

// The media server never closes sessions itself, so the tear-down has
// nothing to wait for on its side.
class MediaSessionLoopback : public testing_support::SessionLoopback<MediaServer> {
 protected:
  MediaSessionLoopback() : SessionLoopback(kMediaAppId, false) {}

  // All login values are set before StartSession, because the login goes out on its own once the
  // session is created; the tests never call TryLogin here. Both forms are filled in: 77 and 88 go
  // into the raw login, the texts into the TLV one.
  std::unique_ptr<ProbeSession> Open(bool sendSide, bool platform) {
    auto s = std::make_unique<ProbeSession>(sendSide, sendSide ? kMediaSessionModeSender : kMediaSessionModeReceiver);
    s->Initialize(&global_, nullptr);
    s->SetPlatformLogin(platform);
    s->SetLoginInfo("stream", "token", "conn", "srv", 1);
    s->m_channelId = 77;
    s->m_checkCode = 88;
    s->stmid = sendSide ? 1 : 2;
    // EXPECT is used because ASSERT returns without a value and cannot appear in a function that
    // returns the session.
    EXPECT_TRUE(s->StartSession(kMediaAppId, TcpLink().c_str(), 0));
    return s;
  }
};

TEST_F(MediaSessionLoopback, LoginDataAndLogoutInBothForms) {
  for (bool platform : {false, true}) {
    SCOPED_TRACE(platform);
    auto sender = Open(true, platform);
    auto receiver = Open(false, platform);
    // The session marks itself logged in just before it reports the result.
    ASSERT_TRUE(WaitUntil([&] {
      return sender->IsLogined() && receiver->IsLogined() && !sender->Results().empty() &&
             !receiver->Results().empty();
    }));
    EXPECT_EQ(sender->Results(), std::vector<bool>{true});
    EXPECT_EQ(receiver->Results(), std::vector<bool>{true});
    EXPECT_EQ(server_->CountOf(platform ? Cat({Item(10, {10}), Item(20, {'s', 't', 'r', 'e', 'a', 'm', 0}),
                                               Item(21, {'t', 'o', 'k', 'e', 'n', 0}),
                                               Item(22, {'c', 'o', 'n', 'n', 0})})
                                        : Bytes{1, 0, 0, 0, 0, 77, 0, 0, 0, 88}),
              1u);

    const Bytes payload{9, 8, 7, 6};
    CMediaProtocolWriter& w = sender->GetWriter();
    const uint16_t id = sender->GetSessionId();
    if (platform) {
      ASSERT_TRUE(w.WriteAudioTlv(payload.data(), 4, id));
      ASSERT_TRUE(w.WriteVideoTlv(payload.data(), 4, id));
      ASSERT_EQ(w.WriteData(payload.data(), 4, id), S_OK);
    } else {
      ASSERT_TRUE(w.WriteAudio(payload.data(), 4, id));
      ASSERT_TRUE(w.WriteVideo(payload.data(), 4, id));
    }
    // The server echoes the WriteData packet unchanged as command 24, which the session delivers
    // through OnAudioPacket. The TLV pass therefore sees two audio payloads, the raw pass one.
    const size_t audioExpected = platform ? 2 : 1;  // data comes back as audio
    ASSERT_TRUE(WaitUntil([&] { return sender->Audio().size() == audioExpected && sender->Video().size() == 1; }));
    for (const auto& a : sender->Audio()) EXPECT_EQ(a, payload);
    EXPECT_EQ(sender->Video()[0], payload);

    sender->Stop();
    receiver->Stop();
    // The logouts reach the server thread some time after Stop, so the test waits for them. The
    // list is cleared afterwards to let the next pass count from zero.
    ASSERT_TRUE(WaitUntil([&] { return server_->CountOf({3, 0}) == 1 && server_->CountOf({4, 0}) == 3; }));
    server_->Clear();
  }
}

TEST_F(MediaSessionLoopback, ARefusedLoginIsReportedAndNeverLoggedOut) {
  // Any result other than 0 is a refusal. The field is atomic because the server thread reads it
  // while answering.
  server_->loginResult = 3;
  for (bool platform : {false, true}) {
    SCOPED_TRACE(platform);
    auto receiver = Open(false, platform);
    ASSERT_TRUE(WaitUntil([&] { return !receiver->Results().empty(); }));
    EXPECT_EQ(receiver->Results(), std::vector<bool>{false});
    EXPECT_FALSE(receiver->IsLogined());
    receiver->Stop();
    EXPECT_EQ(server_->CountOf({4, 0}), 0u);
    server_->Clear();
  }
}

}  // namespace
}  // namespace wmultiavmp
