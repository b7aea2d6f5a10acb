// Platform messages through the real connection's receive path (parse,
// route to the business, hand to the listener) and company presence pages
// through the connection into the presence table (parse and commit), each
// beside RapidJSON parsing the same texts alone.
//
// The connection is the one the framework's module table creates; it is not
// logged in, so whatever it would answer (receipts, publish answers) is
// refused by its own send rules and costs no network time.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "engine/frameworkobject.h"
#include "kvp_port/kvpconnectionimpl.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/useronlineimp.h"
#include "wmultiavmp/sessionexecutor.h"

namespace {

// Counts what the stream business hands on.
class CountingAv : public nerova::IKvpAvListener {
 public:
  void OnRecvRep(uint32_t, const char*, uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnRecvOperateRep(uint32_t, const char*, uint8_t, const char*, bool, const char*, const char*,
                        const char*) override {}
  void OnSendEnable(uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  // The one callback here that leaves a trace; BM_PlatformMessages reads the count after its loop.
  void OnMediaSendReq(uint8_t, const char*, bool, const char*, const char*, const char*) override { ++grants; }
  void OnPauseRecvRep(uint8_t, const char*, uint8_t, const char*, bool) override {}
  void OnTick() override {}
  uint64_t grants = 0;
};

class CountingText : public nerova::IKvpTMsgListener {
 public:
  // User and group messages share one counter, since only the total is wanted.
  void OnUserMsg(const char*, uint32_t, const char*) override { ++messages; }
  void OnGroupMsg(const char*, uint32_t, const char*) override { ++messages; }
  uint64_t messages = 0;
};

class CountingPresence : public onlinemanager::IUserOnlineNotify {
 public:
  // One call may report many users, so calls and user ids are counted separately: a call with 200
  // ids adds 1 to changes and 200 to changed.
  void OnUserStatusChanged(const std::vector<uint32_t>& ids) override {
    ++changes;
    changed += ids.size();
  }
  void OnRefreshUserStatusFinished(uint32_t, int32_t) override {}
  void OnInviteIncome(uint32_t, uint32_t, const onlinemanager::InviteData&) override {}
  void OnInviteAccepted(uint32_t, uint32_t) override {}
  void OnInviteRejected(uint32_t, uint32_t, int32_t) override {}
  void OnAbandonInvite(uint32_t, uint32_t, int32_t) override {}
  void OnQueryUserStatus(const onlinemanager::UserOnlineInfo&) override {}
  uint64_t changes = 0;
  uint64_t changed = 0;
};

// The framework, one connection from its module table, and the presence
// object listening to the connection's online business, as the online
// manager wires them.
class Stack {
 public:
  // Each early return leaves connection_ null, which ok() reports, so a benchmark can skip with an
  // error instead of calling into a half-built stack.
  Stack() {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/korvana-bench-XXXXXX";
    if (const char* dir = mkdtemp(pattern)) {
      home_ = dir;
      // Set before InitFrameWork, so code that looks up the variable during start-up already finds
      // the temporary directory.
      setenv("KORVANA_HOME", home_.c_str(), 1);
    }
    // Widening character by character is enough because the path is plain ASCII.
    const std::wstring wide(home_.begin(), home_.end());
    if (InitFrameWork(0, nullptr, wide.c_str(), &factory_) != S_OK) return;
    void* out = nullptr;
    if (factory_->CreateComponent(CLSID_KvpConnection, nerova::IID_IKvpConnection, nullptr, &out) != S_OK) return;
    connection_ = static_cast<nerova::IKvpConnection*>(out);
    // The same pointer is reused for three queries; each result is cast only after its own query
    // returned S_OK.
    void* business = nullptr;
    if (connection_->QueryBusiness(nerova::IID_IKvpOnline, &business) == S_OK)
      online_ = static_cast<nerova::IKvpOnline*>(business);
    if (connection_->QueryBusiness(nerova::IID_IKvpAv, &business) == S_OK)
      static_cast<nerova::IKvpAv*>(business)->SetListener(&av);
    if (connection_->QueryBusiness(nerova::IID_IKvpTMsg, &business) == S_OK)
      static_cast<nerova::IKvpTMsg*>(business)->AddListener(&text);
    // The presence object receives the address of the online_ member, not its value, so it must be
    // gone before this Stack is.
    presence_ = std::make_unique<onlinemanager::UserOnlineImp>(&online_);
    presence_->InitModel();
    presence_->SetLoggedInUser(1);
    presence_->SetTerminalType(1);
    presence_->AddNotify(&notify);
  }
  // Takes things down in the reverse order of their creation: presence, which points into this
  // object, then the connection, then the session executor, and the framework last. The temporary
  // directory goes once nothing is left running on it.
  ~Stack() {
    if (presence_) presence_->UninitModel();
    presence_.reset();
    if (connection_ != nullptr) connection_->Release();
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    if (factory_ != nullptr) ReleaseFrameWork();
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of a destructor.
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  // Covers only the connection and its online business; a failed stream or text query shows up as
  // a counter that stays at zero.
  bool ok() const { return connection_ != nullptr && online_ != nullptr; }
  // The connection's receive path, as the executor thread calls it.
  void Receive(const std::string& payload) {
    // An unchecked downcast: it relies on the module table creating a KvpConnectionImpl for
    // CLSID_KvpConnection. The payload goes in as pointer and length.
    static_cast<kvp_port::KvpConnectionImpl*>(connection_)
        ->OnSessionData(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()), 1);
  }

  // The connection and the presence object hold the addresses of these three listeners. As members
  // they are destroyed after the destructor body, which has released both holders by then.
  CountingAv av;
  CountingText text;
  CountingPresence notify;

 private:
  std::string home_;
  IComponentFactory* factory_ = nullptr;
  nerova::IKvpConnection* connection_ = nullptr;
  nerova::IKvpOnline* online_ = nullptr;
  std::unique_ptr<onlinemanager::UserOnlineImp> presence_;
};

// One stack serves both the message and the company benchmarks, built on first use and destroyed
// at program exit. Its counters and presence table therefore carry over from one benchmark run to
// the next, and a reader of a counter has to take a difference to get its own share.
Stack& TheStack() {
  static Stack stack;
  return stack;
}

// ---------------------------------------------------------------- messages

std::vector<std::string> StreamGrants() {
  // The fields vary with i so that consecutive messages differ: i = 5 gives stream s-5, media_id
  // "2", media_type 1 and send 1. Type and send both come from i % 2 and so go together.
  std::vector<std::string> out;
  for (int i = 0; i < 64; ++i) {
    const std::string n = std::to_string(i);
    out.push_back(R"({"business":"SS","id":18000,"stream_id":"s-)" + n +
                  R"(","publish_token":"pt-0123456789abcdef0123456789abcdef","stream_server":"TCP:127.0.0.1:9300;",)"
                  R"("media_id":")" + std::to_string(i % 3) + R"(","media_type":)" + std::to_string(i % 2) +
                  R"(,"group_id":"0a1b2c3d-0405-0607-0809-0a0b0c0d0e0f","user_id":"1001","send":)" +
                  std::to_string(i % 2) + "}");
  }
  return out;
}

// Covers 32 users twice, with operation 0 for the first 32 messages and 1 for the rest. User 2001
// appears at i = 1 with operation 0 and an empty custom state, and again at i = 33 with operation
// 1 and custom state "1", as 33 is divisible by 3.
std::vector<std::string> TerminalEvents() {
  std::vector<std::string> out;
  for (int i = 0; i < 64; ++i) {
    out.push_back(R"({"business":"PS","id":12123,"user_id":")" + std::to_string(2000 + i % 32) +
                  R"(","operation":)" + std::to_string(i / 32) + R"(,"mutex_type":"pc","custom_state":")" +
                  (i % 3 == 0 ? "1" : "") + R"(","extend_info":"{\"tt\":1}"})");
  }
  return out;
}

std::vector<std::string> TextMessages() {
  std::vector<std::string> out;
  for (int i = 0; i < 64; ++i) {
    // The id is spliced in without quotes, so it parses as a number: 11000 for even i and 11006
    // for odd i. The msg_id values run from 1 to 64 and come round again when the benchmark wraps.
    out.push_back(R"({"business":"SG","id":)" + std::string(i % 2 ? "11006" : "11000") + R"(,"src_user_id":")" +
                  std::to_string(2000 + i) + R"(","msg":"a short chat line number )" + std::to_string(i) +
                  R"(, as people type them","msg_id":)" + std::to_string(i + 1) + "}");
  }
  return out;
}

const std::vector<std::string>& Messages(int64_t kind) {
  // All three sets are built together on the first call and live until exit, so the returned
  // reference stays valid. Callers fetch it before their timed loop.
  static const std::vector<std::string> grants = StreamGrants();
  static const std::vector<std::string> terminals = TerminalEvents();
  static const std::vector<std::string> texts = TextMessages();
  return kind == 0 ? grants : (kind == 1 ? terminals : texts);
}

const char* KindName(int64_t kind) {
  return kind == 0 ? "stream grants" : (kind == 1 ? "terminal events" : "text messages");
}

void BM_PlatformMessages(benchmark::State& state) {
  Stack& stack = TheStack();
  if (!stack.ok()) {
    state.SkipWithError("no platform connection");
    return;
  }
  const std::vector<std::string>& messages = Messages(state.range(0));
  size_t next = 0;
  for (auto _ : state) {
    stack.Receive(messages[next]);
    // Wraps after the last message, so the 64 texts are replayed for as many iterations as the
    // library asks for.
    next = (next + 1) % messages.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(KindName(state.range(0)));
  // Using the counters after the loop keeps the listeners' work observable to the optimizer.
  benchmark::DoNotOptimize(stack.av.grants + stack.text.messages + stack.notify.changes);
}
// The argument is the message kind: 0 stream grants, 1 terminal events, 2 text messages.
BENCHMARK(BM_PlatformMessages)->Arg(0)->Arg(1)->Arg(2);

// Reference: RapidJSON parsing the same texts, nothing else.
void BM_PlatformMessagesRapidJson(benchmark::State& state) {
  const std::vector<std::string>& messages = Messages(state.range(0));
  size_t next = 0;
  for (auto _ : state) {
    // A new document per iteration, so its allocation and release count towards the reference
    // figure.
    rapidjson::Document doc;
    doc.Parse(messages[next].data(), messages[next].size());
    benchmark::DoNotOptimize(doc.IsObject());
    next = (next + 1) % messages.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(KindName(state.range(0)));
}
BENCHMARK(BM_PlatformMessagesRapidJson)->Arg(0)->Arg(1)->Arg(2);

// ------------------------------------------------------------ company pages

constexpr uint32_t kUsersPerPage = 200;

// The company's presence in PS 12120 pages; variant 1 differs from 0 in
// every seventh user's custom state and every eleventh user's first terminal.
std::vector<std::string> CompanyPages(uint32_t users, int variant) {
  // Rounds up so a partly filled last page is counted: 10000 users make 50 pages, 10001 make 51,
  // and 0 users make none.
  const uint32_t total = (users + kUsersPerPage - 1) / kUsersPerPage;
  std::vector<std::string> pages;
  for (uint32_t page = 0; page < total; ++page) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("business");
    w.String("PS");
    w.Key("id");
    w.Uint(12120);
    w.Key("seq_id");
    w.Uint(9);
    w.Key("result");
    w.Int(0);
    w.Key("member_state_list");
    w.StartArray();
    // The first bound cuts the last page short: with 450 users, page 2 holds users 400 to 449.
    for (uint32_t i = page * kUsersPerPage; i < users && i < (page + 1) * kUsersPerPage; ++i) {
      w.StartObject();
      w.Key("uid");
      w.String(std::to_string(100000 + i).c_str());
      w.Key("online_info");
      w.StartArray();
      // Gives 1 to 3 terminals per user, so t never passes the end of the three kinds.
      const uint32_t terminals = 1 + i % 3;
      static const char* const kinds[3] = {"pc", "mobile", "pad"};
      for (uint32_t t = 0; t < terminals; ++t) {
        w.StartObject();
        w.Key("state");
        const bool flip = variant == 1 && t == 0 && i % 11 == 0;
        // The comparison with flip works as an exclusive or. User 11's first terminal has an odd
        // sum and reads 0 in variant 0; in variant 1 flip is true and it reads 1.
        w.Int(((i + t) % 2 == 0) != flip ? 1 : 0);
        w.Key("mutex_type");
        w.String(kinds[t]);
        w.Key("custom_state");
        w.String(variant == 1 && i % 7 == 0 ? "1" : "");
        w.Key("extend_info");
        // The writer escapes the inner quotes, so extend_info arrives as a string containing JSON,
        // not as a nested object.
        w.String("{\"tt\":1}");
        w.EndObject();
      }
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.Key("page_info");
    w.StartObject();
    w.Key("total_pages");
    w.Int(static_cast<int>(total));
    w.Key("cur_page");
    // Pages are numbered from 0, so the last one carries total_pages - 1.
    w.Int(static_cast<int>(page));
    w.EndObject();
    w.EndObject();
    pages.emplace_back(buffer.GetString(), buffer.GetSize());
  }
  return pages;
}

// A whole company refresh per iteration; the two variants alternate so that
// every commit has changes to find.
void BM_CompanyRefresh(benchmark::State& state) {
  Stack& stack = TheStack();
  if (!stack.ok()) {
    state.SkipWithError("no platform connection");
    return;
  }
  const uint32_t users = static_cast<uint32_t>(state.range(0));
  // Both variants are built before the loop, leaving only receiving in the timing. For 10000 users
  // they differ in 2209: 1429 multiples of 7 plus 910 of 11, less the 130 counted twice.
  const std::vector<std::string> pages[2] = {CompanyPages(users, 0), CompanyPages(users, 1)};
  int variant = 0;
  // The counter belongs to the shared stack and may already hold earlier runs, so only the growth
  // from here is reported.
  const uint64_t changedBefore = stack.notify.changed;
  for (auto _ : state) {
    for (const std::string& page : pages[variant]) stack.Receive(page);
    variant ^= 1;
  }
  // An item is one user, not one page, which makes the rates for 10000 and 50000 users comparable.
  state.SetItemsProcessed(state.iterations() * users);
  state.counters["pages"] = static_cast<double>(pages[0].size());
  // Users reported changed per refresh (the first one finds them all new).
  state.counters["changed/refresh"] =
      static_cast<double>(stack.notify.changed - changedBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CompanyRefresh)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Reference: RapidJSON parsing the same pages, nothing else.
void BM_CompanyRefreshRapidJson(benchmark::State& state) {
  const uint32_t users = static_cast<uint32_t>(state.range(0));
  const std::vector<std::string> pages[2] = {CompanyPages(users, 0), CompanyPages(users, 1)};
  int variant = 0;
  for (auto _ : state) {
    // Parses the same pages in the same alternating order as BM_CompanyRefresh, so the difference
    // between the two is the work beyond parsing.
    for (const std::string& page : pages[variant]) {
      rapidjson::Document doc;
      doc.Parse(page.data(), page.size());
      benchmark::DoNotOptimize(doc.IsObject());
    }
    variant ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * users);
}
BENCHMARK(BM_CompanyRefreshRapidJson)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
