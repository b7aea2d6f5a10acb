// The processor's session lists: keyed look-up, unlinking with ownership,
// clearing that stops and destroys outside the lock, and loss-rate folding.
#include "wmultiavmp/mediamanagers.h"

#include <gtest/gtest.h>

#include <atomic>

#include "avqostransfer/qospacket.h"
#include "wmultiavmp/mediareceiver.h"
#include "wmultiavmp/mediasender.h"

namespace wmultiavmp {
namespace {

// A source device that only counts its references.
class CountedSource : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Starts at 1 for the test's own reference, and Release never deletes, so the count can still be
  // read after the list has let go.
  std::atomic<uint32_t> refs{1};
};

// A sending quality-of-service client that reports a fixed loss.
class FixedLossClient : public avqos_transfer::IAVQosClientS {
 public:
  explicit FixedLossClient(uint32_t loss) : loss_(loss) {}
  int SetCallback(IAVQosMsgCallback*, avqos_transfer::IAVQosStateCallback*) override { return 0; }
  int WriteAudioSample(const uint8_t*, uint32_t, uint32_t) override { return 0; }
  int WriteVideoSample(const uint8_t*, uint32_t, bool) override { return 0; }
  int OnRecvData(const uint8_t*, uint32_t, const char*, const char*) override { return 0; }
  int GetQosReport(QosReportRecord* out) override {
    // Only this field of the report is filled, so the rates the list works out in these tests come
    // from it alone.
    out->fplr = loss_;
    return 0;
  }
  int SetFEC(bool, int, int) override { return 0; }
  uint32_t GetStmid() override { return 0; }
  void SetStmid(uint32_t) override {}
  void SetNackParam(bool) override {}
  int GetMediaType() override { return 2; }
  uint32_t GetMediaBitrate() override { return 0; }
  bool SendCfgMsg(const uint8_t*) override { return false; }
  void SetName(const char*) override {}
  void GetFECParam(int*, int*) override {}

 private:
  uint32_t loss_;
};

// A sender whose client is planted by the test; the planted client is
// never handed to the real library.
class PlantedSender : public CMediaSender {
 public:
  // A negative loss leaves the sender without a client, which is how the tests get a session that
  // must not be counted.
  PlantedSender(uint8_t type, const char* mediaId, int loss = -1) : CMediaSender(1, nullptr) {
    m_mediaType = type;
    m_mediaId = mediaId;
    QosClientFactory f;
    f.create = [](void*, int, const char*, const char*, avqos_transfer::IMonitor*)
        -> avqos_transfer::IAVQosClientS* { return nullptr; };
    // Pairs with the new below: the planted client came from this test's heap, so it has to be
    // freed here and not by the library.
    f.destroy = [](void*, avqos_transfer::IAVQosClientS* c) { delete c; };
    SetQosClientFactory(f);
    if (loss >= 0) m_pQosClient = new FixedLossClient(static_cast<uint32_t>(loss));
    ++live;
  }
  ~PlantedSender() override { --live; }
  // Counts senders constructed and not yet destroyed, over all tests in this program. A test that
  // leaked one would also upset the later checks for 0.
  static std::atomic<int> live;
};
std::atomic<int> PlantedSender::live{0};

// The ids 1 and 10 share a prefix, and two senders share the id 1 under different types, so a
// prefix match or a look-up that ignores the type would return the wrong sender.
TEST(MediaSenderManager, FindAndRemoveMatchTypeAndExactMediaId) {
  CMediaSenderManager list;
  auto* a = new PlantedSender(2, "1");
  auto* b = new PlantedSender(2, "10");
  auto* c = new PlantedSender(1, "1");
  list.AddSender(a);
  list.AddSender(b);
  list.AddSender(c);
  EXPECT_EQ(a, list.FindSender(2, "1"));
  EXPECT_EQ(b, list.FindSender(2, "10"));
  EXPECT_EQ(c, list.FindSender(1, "1"));
  EXPECT_EQ(nullptr, list.FindSender(0, "1"));
  EXPECT_EQ(nullptr, list.FindSender(2, "100"));
  EXPECT_EQ(nullptr, list.FindSender(2, nullptr));

  // Removal unlinks the sender without destroying it; the caller then owns it and must delete it.
  CMediaSender* removed = list.RemoveSender(2, "10");
  ASSERT_EQ(b, removed);
  EXPECT_EQ(nullptr, list.FindSender(2, "10"));
  EXPECT_EQ(2u, list.size());
  EXPECT_EQ(nullptr, list.RemoveSender(2, "10"));
  delete removed;
}

TEST(MediaSenderManager, SourceReferenceTravelsWithSenderAndClearReleasesIt) {
  // Declared outside the block so that they outlive the list, which releases its references to
  // them.
  CountedSource kept, cleared;
  // This extra reference is the one the list takes over. AddSender adds none of its own, so the
  // count is 2 while the sender is listed.
  kept.AddRef();
  cleared.AddRef();
  {
    CMediaSenderManager list;
    list.AddSender(new PlantedSender(2, "a"), &kept);
    list.AddSender(new PlantedSender(1, "b"), &cleared);
    IUnknown* source = nullptr;
    CMediaSender* s = list.RemoveSender(2, "a", &source);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(&kept, source);
    EXPECT_EQ(2u, kept.refs.load());  // handed over, not released
    source->Release();
    delete s;
    // The sender for b is still listed here; clearing destroys it and gives back its source
    // reference, taking that count from 2 to 1.
    EXPECT_EQ(1, list.Clear());
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(1u, cleared.refs.load());
    EXPECT_EQ(0, PlantedSender::live.load());
    // Usable again after a clear.
    list.AddSender(new PlantedSender(2, "a"));
    EXPECT_NE(nullptr, list.FindSender(2, "a"));
  }
  EXPECT_EQ(0, PlantedSender::live.load());  // the destructor clears too
}

TEST(MediaSenderManager, LossRatesOverSendersWithClients) {
  struct Case {
    std::vector<int> losses;  // -1: a sender without a client
    int32_t max, min, avg;
  };
  // A sender without a client is left out of the divisor too: 10, 30 and 20 with one such sender
  // give 60 / 3 = 20, not 60 / 4 = 15.
  const Case cases[] = {
      {{10, 30, 20}, 30, 10, 20},
      {{10, -1, 30, 20}, 30, 10, 20},
      {{7, 8}, 8, 7, 7},  // integer division
      {{-1}, 0, 0, 0},
      {{}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CMediaSenderManager list;
    int id = 0;
    for (int loss : c.losses) list.AddSender(new PlantedSender(2, std::to_string(id++).c_str(), loss));
    LossRates rates;
    list.GetLostRate(&rates);
    EXPECT_EQ(c.max, rates.nMaxLostRate);
    EXPECT_EQ(c.min, rates.nMinLostRate);
    EXPECT_EQ(c.avg, rates.nAvgLostRate);
  }
  // Without a counted session the caller's values stay.
  CMediaSenderManager list;
  list.AddSender(new PlantedSender(2, "x", -1));
  LossRates rates;
  // A value no fold could produce here, to show that the output is left untouched and not reset to
  // 0.
  rates.nMaxLostRate = 5;
  list.GetLostRate(&rates);
  EXPECT_EQ(5, rates.nMaxLostRate);
}

// Does nothing with the data; the test only compares its address.
class RecordingSink : public IMediaDataSink {
 public:
  void OnMediaData(uint8_t, uint8_t, const uint8_t*, uint32_t, uint64_t, void*) override {}
};

// The three receivers differ from the first in one part of the key each, user or type, so dropping
// either part from the comparison would find the wrong one.
TEST(MediaReceiverManager, KeyedByUserTypeAndMediaId) {
  CMediaReceiverManager list;
  auto make = [](const char* user, uint8_t type, const char* media) {
    // The list takes ownership once the receiver is added, so only the one removed later is
    // deleted by hand.
    auto* r = new CMediaReceiver(1, nullptr);
    r->m_srcUserId = user;
    r->m_mediaType = type;
    r->m_mediaId = media;
    return r;
  };
  CMediaReceiver* a = make("7", 2, "1");
  CMediaReceiver* b = make("77", 2, "1");
  CMediaReceiver* c = make("7", 1, "1");
  list.AddReceiver(a);
  list.AddReceiver(b);
  list.AddReceiver(c);
  EXPECT_EQ(a, list.FindReceiver("7", 2, "1"));
  EXPECT_EQ(b, list.FindReceiver("77", 2, "1"));
  EXPECT_EQ(c, list.FindReceiver("7", 1, "1"));
  EXPECT_EQ(nullptr, list.FindReceiver("7", 2, "2"));

  RecordingSink sink;
  int ctx = 0;
  // Reaches only the receiver whose whole key matches; the one for user 7 keeps its null sink
  // until the call for all of them.
  list.SetDataSink("77", 2, "1", &sink, &ctx);
  EXPECT_EQ(&sink, b->GetDataSink());
  EXPECT_EQ(nullptr, a->GetDataSink());
  list.SetDataSinkAll(&sink, &ctx);
  EXPECT_EQ(&sink, a->GetDataSink());
  EXPECT_EQ(&ctx, c->GetDataSinkContext());

  LossRates rates;
  list.GetLostRate(&rates);  // no receiver has a client yet
  EXPECT_EQ(0, rates.nMaxLostRate);

  CMediaReceiver* removed = list.RemoveReceiver("77", 2, "1");
  ASSERT_EQ(b, removed);
  delete removed;
  // Two receivers, a and c, are still listed, so the 1 returned is not the number of sessions
  // cleared.
  EXPECT_EQ(1, list.Clear());
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace wmultiavmp
