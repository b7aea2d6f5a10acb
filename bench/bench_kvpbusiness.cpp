// The platform businesses' handling of received messages, beside RapidJSON
// parsing the same texts into a document alone (the floor any reader of them
// stands on).
//
// Messages, each read as the connection reads it (envelope check) and handed
// to its business: a stream grant (SS 18003), a terminal event (PS 12123) and
// a text message (SG 11000, with its receipt written); and a company refresh
// page (PS 12120) of 10,000 and 50,000 users with one to three terminals each.
//
// Counters: items_per_second, messages or users per second; MB_s, megabytes
// of message text per second.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "kvp_port/avbusiness.h"
#include "kvp_port/kvpmessages.h"
#include "kvp_port/onlinebusiness.h"
#include "kvp_port/tmsgbusiness.h"

namespace {

// Takes every send and drops it after writing its text, as a session would.
class BenchConnection : public nerova::IKvpConnection {
 public:
  // Fails without writing the out pointer, so a caller has to look at the HRESULT before using it.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The count is a constant: the object lives on the benchmark's stack and its scope ends it, so
  // Release must not delete it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // The listener is accepted and then forgotten. No connection event ever comes from this class,
  // and a business sees only the messages a benchmark hands to it.
  HRESULT AddListener(nerova::IKvpConnectionListener*) override { return S_OK; }
  HRESULT RemoveListener(nerova::IKvpConnectionListener*) override { return S_OK; }
  HRESULT Login(const char*, nerova::IKvpHttpClient*, const char*, const char*, const char*, const char*, const char*,
                const char*, const char*, bool, bool) override {
    return S_OK;
  }
  HRESULT LoginOldGw(const GUID&, const char*, uint32_t, uint16_t, const char*) override { return S_OK; }
  HRESULT Logout() override { return S_OK; }
  // A fixed answer: the session counts as joined from the start, with no Login or JoinGroup call
  // needed first.
  uint32_t GetStatus() override { return nerova::kKvpStatusGroupJoined; }
  uint32_t GetServerType() override { return nerova::KVP_SERVER_CP; }
  std::string GetServerAddr() override { return ""; }
  std::string GetAppId() override { return ""; }
  std::string GetUserId() override { return ""; }
  std::string GetGroupId() override { return "g"; }
  uint16_t GetDestAppId() override { return 1; }
  std::string GetMixerUserId() override { return ""; }
  int32_t JoinGroup(const char*) override { return 0; }
  HRESULT LeaveGroup() override { return S_OK; }
  HRESULT AddBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT RemoveBusiness(nerova::IKvpBusinessBase*) override { return S_OK; }
  HRESULT QueryBusiness(REFIID, void**) override { return E_NOTIMPL; }
  // Serialising is the part of a send that belongs in the measured time. The size goes through
  // DoNotOptimize so that the compiler cannot drop the text as unused; nothing is stored or
  // transmitted.
  HRESULT SendJson(const rapidjson::Document& message) override {
    benchmark::DoNotOptimize(kvp_port::KvpJson::ToText(message).size());
    return S_OK;
  }
  HRESULT SendData(const uint8_t*, uint32_t) override { return S_OK; }
};

// Has no state. The one callback with a body passes a number and a string pointer to
// DoNotOptimize, which keeps the work of producing them in the measurement.
class NullAvListener : public nerova::IKvpAvListener {
 public:
  void OnRecvRep(uint32_t, const char*, uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnRecvOperateRep(uint32_t r, const char*, uint8_t, const char*, bool, const char*, const char* s,
                        const char*) override {
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(s);
  }
  void OnSendEnable(uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnMediaSendReq(uint8_t, const char*, bool, const char*, const char*, const char*) override {}
  void OnPauseRecvRep(uint8_t, const char*, uint8_t, const char*, bool) override {}
  void OnTick() override {}
};

// Sums what is reported to it, so that BM_CompanyPage can prove after its loop that the pages were
// really handled. The count is never reset, so it covers all passes of one run.
class CountingOnlineListener : public nerova::IKvpOnlineListener {
 public:
  void OnRefreshOnlineResult(uint16_t, uint32_t, const std::vector<nerova::KvpUserOnline>& users, int32_t,
                             int32_t) override {
    count += users.size();
  }
  void OnInviteIncome(const char*, uint32_t, const char*, const char*) override {}
  void OnInviteAccepted(const char*, uint32_t, const char*) override {}
  void OnInviteRejected(const char*, uint32_t, int32_t, const char*) override {}
  void OnInviteCanceled(const char*, uint32_t, int32_t) override {}
  // Shares the counter with the refresh callback: a terminal reported online adds to the same
  // total as the users of a page.
  void OnUserTerminalStateChanged(const char*, const nerova::KvpTerminalState& s) override { count += s.online; }
  size_t count = 0;
};

class NullTMsgListener : public nerova::IKvpTMsgListener {
 public:
  void OnUserMsg(const char*, uint32_t id, const char*) override { benchmark::DoNotOptimize(id); }
  void OnGroupMsg(const char*, uint32_t, const char*) override {}
};

const char* const kMessages[] = {
    R"({"business":"SS","id":18003,"stream_id":"a1b2c3d4e5f6","subscribe_token":"0123456789abcdef0123456789abcdef",)"
    R"("stream_server":"TCP:10.0.0.5:18000;UDP:10.0.0.5:18000;","media_id":"cam0","media_type":2,)"
    R"("group_id":"882311","user_id":"10023","recv":1,"result":0})",
    R"({"business":"PS","id":12123,"user_id":"10023","operation":1,"mutex_type":"pc","custom_state":"1",)"
    R"("extend_info":"{\"tt\":1}"})",
    R"({"business":"SG","id":11000,"src_user_id":"10023","msg":"See you in the meeting at three.","msg_id":77})",
};

// User i gets i % 3 + 1 terminals: user 0 has a pc, user 1 a pc and a phone, user 2 all three,
// user 3 a pc again. A page of 10,000 users therefore carries 19,999 terminals. The content
// depends on the count alone, so the measured run and its reference parse identical text.
std::string CompanyPage(int users) {
  std::string json = R"({"business":"PS","id":12120,"seq_id":1,"result":0,"member_state_list":[)";
  static const char* const kTypes[] = {"pc", "phone", "pad"};
  for (int i = 0; i < users; ++i) {
    if (i) json += ',';
    json += R"({"uid":")" + std::to_string(100000 + i) + R"(","online_info":[)";
    // t never exceeds 2, the last index of kTypes; a larger modulus needs more names there.
    for (int t = 0; t <= i % 3; ++t) {
      if (t) json += ',';
      // Only a user's first terminal gets state 1. The raw literal keeps the backslashes, so
      // extend_info reaches the parser as a string that itself holds JSON, such as {"tt":0}, and
      // its escapes have to be undone.
      json += R"({"state":)" + std::to_string(t == 0 ? 1 : 0) + R"(,"mutex_type":")" + kTypes[t] +
              R"(","custom_state":"1","extend_info":"{\"tt\":)" + std::to_string(t) + R"(}"})";
    }
    json += "]}";
  }
  return json + R"(],"page_info":{"total_pages":1,"cur_page":0}})";
}

// Call it after the timing loop, when iterations() is the number of passes done. Items and bytes
// are those of one pass: 3 messages over 1,000 passes give 3,000 items. A megabyte here is 1e6
// bytes, and kIsRate divides the total by the measured time.
void SetCounters(benchmark::State& state, size_t items, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
  state.counters["MB_s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_BusinessMessages(benchmark::State& state) {
  // Declared ahead of the businesses that are given its address, so it is destroyed after them.
  BenchConnection conn;
  kvp_port::AvBusinessImpl av(&conn);
  kvp_port::OnlineBusinessImpl online(&conn);
  kvp_port::TMsgBusinessImpl tmsg(&conn);
  NullAvListener avListener;
  CountingOnlineListener onlineListener;
  NullTMsgListener tmsgListener;
  av.SetListener(&avListener);
  online.AddListener(&onlineListener);
  tmsg.AddListener(&tmsgListener);
  std::vector<std::string> texts(std::begin(kMessages), std::end(kMessages));
  size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      // A new document for each message puts its allocation and release inside the measured time;
      // the reference does the same, which keeps the two comparable.
      rapidjson::Document d;
      const char* business = nullptr;
      int32_t id = 0;
      // business starts as null and is indexed just below, so any result but kParsed has to end
      // the run first.
      if (kvp_port::KvpJson::Parse(t.data(), t.size(), d, &business, &id) != kvp_port::KvpJson::kParsed) {
        state.SkipWithError("message not read");
        return;
      }
      switch (business[1]) {
        case 'S':  // "SS"
          av.OnJsonMessage(business, id, d);
          break;
        case 'G':  // "SG"
          tmsg.OnJsonMessage(business, id, d);
          break;
        default:
          online.OnJsonMessage(business, id, d);
          break;
      }
    }
  }
  SetCounters(state, texts.size(), bytes);
}

// Same texts and a new document for each, but no envelope check, no dispatch and no listener. The
// difference from BM_BusinessMessages is the cost of those.
void BM_BusinessMessagesRapidJsonOnly(benchmark::State& state) {
  std::vector<std::string> texts(std::begin(kMessages), std::end(kMessages));
  size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      rapidjson::Document d;
      d.Parse(t.data(), t.size());
      benchmark::DoNotOptimize(d.IsObject());
    }
  }
  SetCounters(state, texts.size(), bytes);
}

void BM_CompanyPage(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  // Built once, before the loop, so composing the page is not timed.
  const std::string text = CompanyPage(users);
  BenchConnection conn;
  // One business serves all passes, so from the second pass on it receives users it has already
  // been given.
  kvp_port::OnlineBusinessImpl online(&conn);
  CountingOnlineListener listener;
  online.AddListener(&listener);
  for (auto _ : state) {
    rapidjson::Document d;
    const char* business = nullptr;
    int32_t id = 0;
    kvp_port::KvpJson::Parse(text.data(), text.size(), d, &business, &id);
    online.OnJsonMessage(business, id, d);
  }
  // Compares for equality, so surplus counts fail as well as missing ones: 7 passes over 10,000
  // users must give exactly 70,000.
  if (listener.count != state.iterations() * static_cast<size_t>(users)) state.SkipWithError("users lost");
  SetCounters(state, static_cast<size_t>(users), text.size());
}

void BM_CompanyPageRapidJsonOnly(benchmark::State& state) {
  const std::string text = CompanyPage(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    // Using the result keeps the parse from being optimised away.
    benchmark::DoNotOptimize(d.IsObject());
  }
  SetCounters(state, static_cast<size_t>(state.range(0)), text.size());
}

}  // namespace

BENCHMARK(BM_BusinessMessages);
BENCHMARK(BM_BusinessMessagesRapidJsonOnly);
// Each Arg is a separate run and arrives as state.range(0), the number of users. The reference
// below needs the same sizes to be comparable.
BENCHMARK(BM_CompanyPage)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompanyPageRapidJsonOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
