// A session's event queue when its owner falls behind: reading pauses at
// 6/10 of the queue, but what was read before the pause still arrives, and
// none of it may be dropped, since the peer was told it arrived.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/sessionsecurity.h"
#include "sessionmanager/wsession.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

using namespace WNET_NETWORK;

namespace {

constexpr uint32_t kCapacity = SESSION_EVENT_QUEUE_CAPACITY;

SESSION_EVENT2 Record(uint32_t event, uint8_t tcp) {
  SESSION_EVENT2 r{};
  r.event = event;
  r.tcp = tcp;
  return r;
}

// Records past the ring wait behind it in their order; a datagram's data is
// refused while the ring is full and taken again once it has room; the
// backlog counts both parts, and emptying a closed queue takes every record.
TEST(SessionEventQueueTest, KeptRecordsWaitBehindAFullRingInOrder) {
  CSessionEventQueue q;
  std::vector<SESSION_EVENT2> kept(kCapacity + 300, Record(SESSION_EVENT_DATA, 1));
  kept[kCapacity + 10] = Record(SESSION_EVENT_RECONNECTING, 0);  // a state change among the data
  for (size_t i = 0; i < kept.size(); ++i) {
    uint32_t backlog = 0;
    ASSERT_TRUE(q.PushEvent(&kept[i], true, &backlog)) << i;
    ASSERT_EQ(backlog, i + 1);
  }
  SESSION_EVENT2 datagram = Record(SESSION_EVENT_DATA, 0);
  EXPECT_FALSE(q.PushEvent(&datagram, false));
  EXPECT_EQ(q.Count(), kCapacity);
  EXPECT_EQ(q.Backlog(), kept.size());

  for (size_t i = 0; i < kept.size(); ++i) {
    uint32_t left = 0;
    ASSERT_EQ(q.PopEvent(&left), &kept[i]) << i;
    ASSERT_EQ(left, kept.size() - i - 1);
    // The ring stays full while records wait behind it.
    if (left >= kCapacity) {
      ASSERT_EQ(q.Count(), kCapacity);
    }
  }
  EXPECT_EQ(q.PopEvent(), nullptr);
  EXPECT_TRUE(q.PushEvent(&datagram, false));
  EXPECT_EQ(q.PopEvent(), &datagram);

  for (size_t i = 0; i < kCapacity + 5; ++i) ASSERT_TRUE(q.PushEvent(&kept[i], true));
  q.Close();
  EXPECT_FALSE(q.PushEvent(&kept[kCapacity + 5], true));
  size_t taken = 0;
  while (q.TakeAnyEvent() != nullptr) ++taken;
  EXPECT_EQ(taken, kCapacity + 5);
  EXPECT_EQ(q.Backlog(), 0u);
}

class SessionBacklogTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kOwnId = 0x0101;
  static constexpr uint16_t kPeerId = 0x0202;
  // A TCP socket id no socket holds: the session's acknowledgements and its
  // pause request find nothing, which only the data path below matters for.
  static constexpr uint32_t kSock = 1255;

  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_EQ(config_.Init(&factory_, false), S_OK);
  }
  void TearDown() override {
    while (SESSION_EVENT2* e = queue_.TakeAnyEvent()) config_.FreeSessionEvent(e);
    config_.Release();
  }

  // The accepting end of a reliable session on a TCP link, as the manager
  // leaves it after the peer's request.
  bool Accept(CWSession& s) {
    s.SetSessionId(kOwnId);
    WBASE_NOTIFY none{};
    KvTimerNotify timerNotify{};
    if (!s.Init(&config_, &queue_, &none, &none, &timerNotify)) return false;
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    return s.Accept(kPeerId, 3, SESSION_TYPE_TCP, SESSION_SECURITY_NONE, &owner_, true, kSock, lo, 40000, lo, 40001,
                    77) &&
           s.GetState() == SESSION_STATE_CONNECTED;
  }

  // Hands the session one read of `count` reliable data packets, numbered
  // from 0, each carrying one byte (seq * 7; 7 is odd, so 256 packets in a
  // row differ).
  void Read(CWSession& s, uint32_t count) {
    std::vector<uint8_t> stream;
    for (uint32_t seq = 0; seq < count; ++seq) {
      const uint8_t payload = static_cast<uint8_t>(seq * 7);
      IWBuffer* packet = config_.msgWriter->MakeSessionData(kOwnId, 3, static_cast<uint16_t>(seq), nullptr,
                                                            SESSION_TYPE_TCP, &payload, 1);
      ASSERT_NE(packet, nullptr);
      stream.insert(stream.end(), packet->Buffer(), packet->Buffer() + packet->DataLen());
      packet->Release();
    }
    WNET_EVENT read{};
    read.eventId = WNET_EVENT_TCP_RECV_DATA;
    read.sockId = kSock;
    read.data = stream.data();
    read.dataLen = static_cast<uint32_t>(stream.size());
    read.userData = kOwnId;
    bool freeRead = false;
    s.OnTcpRecvComplete(kSock, &read, &freeRead);
    EXPECT_TRUE(freeRead);
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  CGlobalConfig config_;
  CSessionEventQueue queue_;
  WBASE_NOTIFY owner_{};
};

// One full 8 KiB read of 8-byte packets holds 1024 of them, more than the
// whole queue, while the owner takes nothing: every payload reaches the
// owner, in order.
TEST_F(SessionBacklogTest, OneReadOfMorePacketsThanTheQueueHoldsReachesTheOwnerWhole) {
  CWSession s;
  ASSERT_TRUE(Accept(s));

  constexpr uint32_t kPackets = 1024;
  Read(s, kPackets);

  EXPECT_EQ(queue_.Backlog(), kPackets);
  std::vector<uint8_t> got;
  while (SESSION_EVENT2* e = queue_.PopEvent()) {
    if (e->event == SESSION_EVENT_DATA && e->length == 1) got.push_back(e->data[0]);
    config_.FreeSessionEvent(e);
  }
  ASSERT_EQ(got.size(), kPackets);
  for (uint32_t seq = 0; seq < kPackets; ++seq) ASSERT_EQ(got[seq], static_cast<uint8_t>(seq * 7)) << seq;
  s.Close();
  s.Reset();
}

// A pause mark left on the socket of a link that was replaced while paused
// must not keep the session reading its new socket while the owner lags:
// with the owner still holding more than a fifth of the queue, nothing would
// clear the old mark, and the new socket would be read without limit.
TEST_F(SessionBacklogTest, APauseMarkOfAReplacedSocketDoesNotKeepTheNewOneReading) {
  CWSession s;
  ASSERT_TRUE(Accept(s));
  constexpr uint32_t kLeft = kCapacity * 3 / 10;  // what the owner has not taken yet
  for (uint32_t i = 0; i < kLeft; ++i) {
    SESSION_EVENT2* e = config_.AllocSessionEvent();
    ASSERT_NE(e, nullptr);
    e->event = SESSION_EVENT_SEND_READY;
    ASSERT_TRUE(queue_.PushEvent(e, true));
  }
  {
    WBASELIB::WAutoLock guard(queue_.GetLock());
    queue_.pauseRead = true;
    queue_.pauseSock = kSock - 1;
  }
  Read(s, kCapacity * 6 / 10 - kLeft);
  WBASELIB::WAutoLock guard(queue_.GetLock());
  EXPECT_TRUE(queue_.pauseRead);
  EXPECT_EQ(queue_.pauseSock, kSock);
  s.Close();
  s.Reset();
}

}  // namespace
