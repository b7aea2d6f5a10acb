/*
 * Drives UserOnlineImp with no network: a scripted business object sits below it and a recording
 * notify object above it. A request goes down through FakeKvpOnline::Record, which notes it and
 * hands out an id; the test then plays the platform by firing listener events with that id, and
 * reads what came out at the top as lines of text. Taking the lines empties the record, so a check
 * covers what happened since the one before. Nothing waits or polls: the tests rely on a
 * notification being recorded by the time the listener call that caused it returns. Most threads
 * here exist to make an answer overtake its request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "onlinemanager/onlinelog.h"
#include "onlinemanager/useronlineimp.h"
#include "testing/capturinglog.h"

namespace onlinemanager {
namespace {

using nerova::KvpTerminalState;
using nerova::KvpUserOnline;

// One call the presence object made on the online business.
struct BusinessCall {
  // The defaults let a caller brace just the leading fields, as in {"RefreshCompanyOnline"}. For
  // calls that hand out a request id, n stays 0 and Record fills in the id; answers and
  // cancellations pass the id they were given.
  BusinessCall(std::string o, std::vector<std::string> i = {}, std::string t = {}, std::string e = {}, uint32_t n = 0)
      : op(std::move(o)), ids(std::move(i)), text(std::move(t)), extra(std::move(e)), id(n) {}
  std::string op;
  std::vector<std::string> ids;
  std::string text;   // group id, custom state or inviter
  std::string extra;  // extend info
  uint32_t id = 0;    // invitation or request id
};

// The online business as the presence object sees it: records calls, hands
// out request ids from 100 on, answers with scripted results, and lets the
// test fire listener events.
class FakeKvpOnline : public nerova::IKvpOnline {
 public:
  // Does nothing with the message: the tests enter above the JSON layer, by calling the listener
  // with values already decoded.
  int32_t OnJsonMessage(const char*, int32_t, const rapidjson::Value&) override { return 0; }
  HRESULT AddListener(nerova::IKvpOnlineListener* l) override {
    std::lock_guard<std::mutex> hold(mu_);
    listener_ = l;
    return S_OK;
  }
  // Clears the slot just for the object that is registered; a removal by another listener leaves
  // the current one in place.
  HRESULT RemoveListener(nerova::IKvpOnlineListener* l) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (listener_ == l) listener_ = nullptr;
    return S_OK;
  }
  HRESULT RefreshUserOnline(const std::vector<std::string>& ids, uint32_t* seq) override {
    return Record({"RefreshUserOnline", ids}, seq);
  }
  HRESULT RefreshCompanyOnline(uint32_t* seq) override { return Record({"RefreshCompanyOnline"}, seq); }
  HRESULT RefreshAllOnline(uint32_t* seq) override { return Record({"RefreshAllOnline"}, seq); }
  // No id is handed out here, so Record gets a null seq. A null state is recorded as "(null)",
  // which keeps it distinct from an empty text in the checks.
  HRESULT SetCustomState(const char* state) override {
    return Record({"SetCustomState", {}, state ? state : "(null)"}, nullptr);
  }
  // The group id lands in text and the envelope in extra. Invitations are expected to name user
  // ids alone, so a non-empty alias list fails the test.
  HRESULT Invite(const std::vector<std::string>& ids, const std::vector<nerova::KvpAlias>& aliases,
                 const char* groupId, const char* extendInfo, uint32_t* seq) override {
    EXPECT_TRUE(aliases.empty());
    return Record({"Invite", ids, groupId ? groupId : "(null)", extendInfo ? extendInfo : "(null)"}, seq);
  }
  // Here seq is an input, the id of the batch to withdraw. It goes into the record as it is, and
  // the null passed to Record keeps a new id from being drawn.
  HRESULT CancelInvite(const std::vector<std::string>& ids, const std::vector<nerova::KvpAlias>& aliases,
                       uint32_t seq) override {
    EXPECT_TRUE(aliases.empty());
    return Record({"CancelInvite", ids, "", "", seq}, nullptr);
  }
  // Inviter and extension are turned into std::string directly, so both must be non-null; the same
  // holds for RejectInvite.
  HRESULT AcceptInvite(const char* inviter, uint32_t id, const char* extendInfo) override {
    return Record({"AcceptInvite", {}, inviter, extendInfo, id}, nullptr);
  }
  HRESULT RejectInvite(const char* inviter, uint32_t id, const char* extendInfo) override {
    return Record({"RejectInvite", {}, inviter, extendInfo, id}, nullptr);
  }

  // Results of the next calls, in order (then 0).
  void Script(std::vector<HRESULT> results) {
    // Replaces whatever was left from an earlier script. One result is used up by each recorded
    // call, whether or not that call hands out an id.
    std::lock_guard<std::mutex> hold(mu_);
    results_.assign(results.begin(), results.end());
  }
  // Runs inside the next call that hands out a request id, after the id is
  // chosen and before the call returns, with that id.
  void DuringNextCall(std::function<void(uint32_t)> hook) {
    // The hook is good for one call: Record swaps it out when it draws an id. Calls without an id
    // leave it armed.
    std::lock_guard<std::mutex> hold(mu_);
    hook_ = std::move(hook);
  }
  std::vector<BusinessCall> Calls() {
    // Returns a copy, so a test can walk the list while another thread records more calls.
    std::lock_guard<std::mutex> hold(mu_);
    return calls_;
  }
  std::vector<BusinessCall> Calls(const std::string& op) {
    std::vector<BusinessCall> out;
    for (const BusinessCall& c : Calls()) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> hold(mu_);
    calls_.clear();
  }
  nerova::IKvpOnlineListener* Listener() {
    std::lock_guard<std::mutex> hold(mu_);
    return listener_;
  }
  uint32_t LastId() {
    std::lock_guard<std::mutex> hold(mu_);
    return nextId_ - 1;
  }

 private:
  // Picks the result, the id and the hook in one locked step, then runs the hook unlocked. The id
  // is drawn and written to *seq even when the scripted result is a failure, so the tests can tell
  // whether the caller passes on an id from a call that failed.
  HRESULT Record(BusinessCall call, uint32_t* seq) {
    std::function<void(uint32_t)> hook;
    HRESULT result = S_OK;
    uint32_t id = 0;
    {
      std::lock_guard<std::mutex> hold(mu_);
      // With no script left the call succeeds, so tests script just the failures and the successes
      // that come before them.
      if (!results_.empty()) {
        result = results_.front();
        results_.pop_front();
      }
      if (seq != nullptr) {
        id = nextId_++;
        *seq = id;
        call.id = id;
        hook.swap(hook_);
      }
      // Recorded before the hook runs, so an event fired from the hook already finds its call in
      // the list.
      calls_.push_back(std::move(call));
    }
    // Must run after the lock is released: the hooks start a thread that asks for Listener(),
    // which takes mu_, and then join it. Under the lock, that join would wait forever.
    if (hook) hook(id);
    return result;
  }

  std::mutex mu_;
  nerova::IKvpOnlineListener* listener_ = nullptr;
  std::vector<BusinessCall> calls_;
  std::deque<HRESULT> results_;
  std::function<void(uint32_t)> hook_;
  uint32_t nextId_ = 100;
};

// Every notification as a line of text.
class RecordingNotify : public IUserOnlineNotify {
 public:
  // Keeps the ids in the order given, so the tests pin the order too. An empty list yields
  // "changed:", which is different from no notification at all.
  void OnUserStatusChanged(const std::vector<uint32_t>& ids) override {
    std::string line = "changed:";
    for (size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + std::to_string(ids[i]);
    Add(line);
  }
  void OnRefreshUserStatusFinished(uint32_t requestId, int32_t error) override {
    Add("finished:" + std::to_string(requestId) + "," + std::to_string(error));
  }
  void OnInviteIncome(uint32_t inviter, uint32_t id, const InviteData& data) override {
    Add("income:" + std::to_string(inviter) + "," + std::to_string(id) + ",code=" + std::to_string(data.inviteCode) +
        ",name=" + data.inviter.userName);
  }
  void OnInviteAccepted(uint32_t user, uint32_t id) override {
    Add("accepted:" + std::to_string(user) + "," + std::to_string(id));
  }
  void OnInviteRejected(uint32_t user, uint32_t id, int32_t reason) override {
    Add("rejected:" + std::to_string(user) + "," + std::to_string(id) + "," + std::to_string(reason));
  }
  void OnAbandonInvite(uint32_t inviter, uint32_t id, int32_t reason) override {
    Add("abandon:" + std::to_string(inviter) + "," + std::to_string(id) + "," + std::to_string(reason));
  }
  void OnQueryUserStatus(const UserOnlineInfo&) override {}

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  // Called for each line after it was stored, on the delivering thread and with no lock held, so
  // it may call back into the presence object. It is read without the lock: set or clear it only
  // while no other thread can deliver.
  std::function<void(const std::string&)> onLine;

 private:
  void Add(const std::string& line) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      lines_.push_back(line);
    }
    // Outside the lock, because the callback may cause further notifications, and those come back
    // to Add.
    if (onLine) onLine(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

// At namespace scope so that Invitation(), which is not a member of the fixture, can name the
// local user as inviter.
constexpr uint32_t kSelfId = 7;

// The number tt becomes the extension text, so 12 gives {"tt":12}, from which the terminal type is
// read. The online value is an integer, not a flag: one test passes 2.
KvpTerminalState Terminal(const char* mutex, int32_t online, const char* custom = "", int tt = 0) {
  KvpTerminalState s;
  s.mutexType = mutex;
  s.online = online;
  s.customState = custom;
  s.extendInfo = "{\"tt\":" + std::to_string(tt) + "}";
  return s;
}

KvpUserOnline User(const char* id, std::vector<KvpTerminalState> terminals) {
  KvpUserOnline u;
  u.userId = id;
  u.terminals = std::move(terminals);
  return u;
}

KvpUserOnline Online(const char* id, const char* custom = "") { return User(id, {Terminal("pc", 1, custom)}); }

// Holds one presence object between the fake business and the recording notify object. The order
// of the members matters: imp_ is built from the address of field_, which points at business_, so
// both stand before it and are destroyed after it.
class UserOnlineTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSelf = kSelfId;

  // InitModel comes first because it registers the listener that the rest of the tests fire events
  // at. User 7 is then logged in, which sends no request by itself, and terminal type 5 is what
  // the answer envelopes carry as "terminal":"5".
  void SetUp() override {
    imp_.InitModel();
    ASSERT_EQ(business_.Listener(), &imp_);
    imp_.AddNotify(&notify_);
    imp_.SetLoggedInUser(kSelf);
    imp_.SetTerminalType(5);
  }

  // Goes through the business rather than imp_, so events take the route the registration set up.
  // It is null once UninitModel has run.
  nerova::IKvpOnlineListener* L() { return business_.Listener(); }

  // Gives -1 if the query never called back. An unknown user gives 0 just like an offline one, so
  // a 0 alone does not tell whether the user is in the table.
  int32_t StatusOf(uint32_t id) {
    int32_t status = -1;
    imp_.QueryUserStatus({id}, [&](const UserOnlineInfo& info) {
      EXPECT_EQ(info.userId, id);
      status = info.status;
    });
    return status;
  }

  // A company refresh asked for by the caller; its request id.
  uint32_t StartCompanyRefresh() {
    uint32_t id = 0;
    EXPECT_TRUE(imp_.RefreshCompanyUserStatus(&id));
    EXPECT_NE(id, 0u);
    return id;
  }

  FakeKvpOnline business_;
  // The presence object holds the address of this pointer, not the pointer itself. Setting it to
  // null therefore takes the business away from a living object.
  nerova::IKvpOnline* field_ = &business_;
  UserOnlineImp imp_{&field_};
  RecordingNotify notify_;
};

// ---------------------------------------------------------------------------
// Helpers

TEST(ParseUserIdTest, UnsignedThirtyTwoBitFromLeadingDigits) {
  // Reading stops at the first character that is no digit: "12ab" is 12, while "a12", "-5" and "
  // 5" have no leading digit and give 0. A value above 4294967295 gives 0 as well and does not
  // wrap round, so 0 stands for every text without a usable id.
  const struct {
    const char* text;
    uint32_t id;
  } cases[] = {
      {"123", 123},           {"2147483648", 2147483648u}, {"4294967295", 4294967295u}, {"4294967296", 0},
      {"99999999999", 0},     {"12ab", 12},                {"a12", 0},                  {"-5", 0},
      {"", 0},                {" 5", 0},                   {"0", 0},                    {"007", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUserId(c.text), c.id);
    EXPECT_EQ(ParseUserId(std::string(c.text)), c.id);
  }
  EXPECT_EQ(ParseUserId(static_cast<const char*>(nullptr)), 0u);
}

TEST(PaasStatusUtilTest, FlagsAsDecimalText) {
  // The text is a decimal sum of flag bits. "5" is 4+1 and holds flag 1; "4" does not, and adding
  // it makes "5". "3abc" reads as 3, which holds flag 2, and is written back as plain "3". Texts
  // that give no 32-bit number, such as "-1" or "4294967296", count as 0, so adding flag 1 leaves
  // "1".
  const struct {
    const char* text;
    uint32_t flag;
    bool exists;
    const char* made;  // MakeWithStatus(flag, text)
  } cases[] = {
      {"5", 1, true, "5"},   {"4", 1, false, "5"}, {"", 1, false, "1"},         {"6", 2, true, "6"},
      {"-1", 1, false, "1"}, {"x", 1, false, "1"}, {"4294967296", 1, false, "1"}, {"3abc", 2, true, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PaasStatusUtil::ExistWithCustomInfo(c.text, c.flag), c.exists);
    std::string text = c.text;
    EXPECT_TRUE(PaasStatusUtil::MakeWithStatus(c.flag, &text));
    EXPECT_EQ(text, c.made);
    text = c.text;
    // The private variant refuses and must leave the text as it was.
    EXPECT_FALSE(PaasStatusUtil::MakeForPrivateWithStatus(c.flag, &text));
    EXPECT_EQ(text, c.text);
    // Removal empties the whole text and does not just clear the one bit: "5" without flag 1
    // becomes "", not "4".
    EXPECT_TRUE(PaasStatusUtil::RemoveWithStatus(c.flag, &text));
    EXPECT_EQ(text, "");
    text = c.text;
    EXPECT_TRUE(PaasStatusUtil::RemoveForPrivateWithStatus(c.flag, &text));
    EXPECT_EQ(text, "");
  }
  EXPECT_FALSE(PaasStatusUtil::ExistWithCustomInfo(nullptr, 1));
  EXPECT_FALSE(PaasStatusUtil::MakeWithStatus(1, nullptr));
  EXPECT_FALSE(PaasStatusUtil::RemoveWithStatus(1, nullptr));
  EXPECT_FALSE(PaasStatusUtil::RemoveForPrivateWithStatus(1, nullptr));
}

TEST(UserStatusManagerTest, StatusIsOnlineWhenAnyTerminalIsElseTheLastOnesAndHashFollowsTerminals) {
  auto serializer = std::make_shared<JsonSerialization>();
  UserStatusManager m(serializer);
  auto terms = [&](std::vector<KvpTerminalState> states) {
    std::vector<UserTerminalInfo> out;
    for (auto& s : states) out.push_back(m.MakeTerminal(s));
    return out;
  };
  // No terminals counts as 0. Otherwise a single 1 anywhere decides, as in 0, 1, 0; without one,
  // the last terminal's value is taken, so 0, 2 gives 2.
  EXPECT_EQ(UserStatusManager::ComputeStatus({}), 0);
  EXPECT_EQ(UserStatusManager::ComputeStatus(terms({Terminal("a", 0), Terminal("b", 1), Terminal("c", 0)})), 1);
  EXPECT_EQ(UserStatusManager::ComputeStatus(terms({Terminal("a", 0), Terminal("b", 2)})), 2);

  // Each comparison below changes one thing against this base: a custom state, an online value,
  // then a terminal name. Each must move the hash.
  const auto base = terms({Terminal("pc", 1, "1"), Terminal("phone", 0, "")});
  EXPECT_EQ(UserStatusManager::ComputeHash(base), UserStatusManager::ComputeHash(base));
  EXPECT_NE(UserStatusManager::ComputeHash(base),
            UserStatusManager::ComputeHash(terms({Terminal("pc", 1, "0"), Terminal("phone", 0, "")})));
  EXPECT_NE(UserStatusManager::ComputeHash(base),
            UserStatusManager::ComputeHash(terms({Terminal("pc", 1, "1"), Terminal("phone", 1, "")})));
  EXPECT_NE(UserStatusManager::ComputeHash(base),
            UserStatusManager::ComputeHash(terms({Terminal("pad", 1, "1"), Terminal("phone", 0, "")})));
  // The terminal type read from the extension is kept.
  EXPECT_EQ(m.MakeTerminal(Terminal("pc", 1, "", 12)).terminalType, 12);
}

// ---------------------------------------------------------------------------
// Refusals

TEST_F(UserOnlineTest, OperationsNeedTheBusinessAndALoggedInUser) {
  // The arguments are valid in every row, so a refusal can come just from the missing login or the
  // missing business.
  const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"RefreshCompanyUserStatus", [&] { uint32_t id; return imp_.RefreshCompanyUserStatus(&id); }},
      {"RefreshUserStatus", [&] { uint32_t id; return imp_.RefreshUserStatus({1}, &id); }},
      {"SetSelfCustomInfo", [&] { return imp_.SetSelfCustomInfo("1"); }},
      {"InviteUsers", [&] { uint32_t id; return imp_.InviteUsers({1}, InviteData{}, &id); }},
      {"AcceptInvite", [&] { return imp_.AcceptInvite(1, 2, true); }},
      {"RejectAllInvite", [&] { return imp_.RejectAllInvite(3, {}); }},
      {"AbandonInvite", [&] { return imp_.AbandonInvite(2, {1}); }},
  };
  // First the business is there without a user, then a user without the business. One condition is
  // broken at a time, so a check for one cannot hide a missing check for the other.
  for (int state = 0; state < 2; ++state) {
    if (state == 0) {
      imp_.SetLoggedInUser(0);
    } else {
      imp_.SetLoggedInUser(kSelf);
      field_ = nullptr;
    }
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(std::string(name) + (state == 0 ? " not logged in" : " no business"));
      EXPECT_FALSE(op());
    }
  }
  EXPECT_TRUE(business_.Calls().empty());
  EXPECT_TRUE(notify_.Take().empty());
  // These need neither.
  EXPECT_TRUE(imp_.QueryUserStatus({3}, [](const UserOnlineInfo&) {}));
  char buffer[4];
  EXPECT_TRUE(imp_.GetSelfCustomInfo(buffer, sizeof(buffer)));
}

// The fixture has a user logged in and a business in place, so the argument alone causes each
// refusal. Null outputs, empty id lists and an empty callback are covered.
TEST_F(UserOnlineTest, BadArgumentsAreRefusedWithoutSending) {
  uint32_t id = 0;
  EXPECT_FALSE(imp_.RefreshCompanyUserStatus(nullptr));
  EXPECT_FALSE(imp_.RefreshUserStatus({1}, nullptr));
  EXPECT_FALSE(imp_.RefreshUserStatus({}, &id));
  EXPECT_FALSE(imp_.InviteUsers({1}, InviteData{}, nullptr));
  EXPECT_FALSE(imp_.InviteUsers({}, InviteData{}, &id));
  EXPECT_FALSE(imp_.QueryUserStatus({1}, nullptr));
  EXPECT_TRUE(business_.Calls().empty());
}

// ---------------------------------------------------------------------------
// Custom info

TEST_F(UserOnlineTest, CustomInfoIsSentStoredAndReadBack) {
  EXPECT_TRUE(imp_.SetSelfCustomInfo("1"));
  business_.Script({E_FAIL});
  EXPECT_FALSE(imp_.SetSelfCustomInfo("12"));  // failed send: the text stays changed
  auto calls = business_.Calls("SetCustomState");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "1");
  EXPECT_EQ(calls[1].text, "12");

  char buffer[8];
  // The size includes the terminating zero: "12" needs 3 bytes.
  EXPECT_TRUE(imp_.GetSelfCustomInfo(buffer, 3));
  EXPECT_STREQ(buffer, "12");
  // Too small: not cut into other flags, an empty text.
  std::memset(buffer, 'x', sizeof(buffer));
  // With 2 bytes there is room for "1" and the zero, and "1" would read as a different set of
  // flags. The buffer was filled with 'x' beforehand, so the empty text proves that the failing
  // call wrote the terminator.
  EXPECT_FALSE(imp_.GetSelfCustomInfo(buffer, 2));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(imp_.GetSelfCustomInfo(nullptr, 8));
  EXPECT_FALSE(imp_.GetSelfCustomInfo(buffer, 0));
}

// ---------------------------------------------------------------------------
// Refreshes

TEST_F(UserOnlineTest, CompanyRefreshOverThreePagesReportsOnceThenFinishes) {
  // The arguments of a reply are error, request id, users, number of pages and page index from 0.
  // With three pages, index 2 completes the refresh; until then the users of pages 0 and 1 are
  // held back and neither the table nor the notify object sees them.
  const uint32_t req = StartCompanyRefresh();
  ASSERT_EQ(business_.Calls("RefreshCompanyOnline").size(), 1u);
  L()->OnRefreshOnlineResult(0, req, {Online("1"), Online("2")}, 3, 0);
  L()->OnRefreshOnlineResult(0, req, {Online("3")}, 3, 1);
  EXPECT_TRUE(notify_.Take().empty());
  EXPECT_EQ(StatusOf(1), 0);  // nothing taken before the last page
  L()->OnRefreshOnlineResult(0, req, {User("4", {Terminal("pc", 0)})}, 3, 2);
  EXPECT_EQ(notify_.Take(), (Lines{"changed:1,2,3,4", "finished:" + std::to_string(req) + ",0"}));
  EXPECT_EQ(StatusOf(1), 1);
  EXPECT_EQ(StatusOf(4), 0);

  // The same again: nothing changed, still finished.
  const uint32_t again = StartCompanyRefresh();
  // User 4 is missing here, but it was offline already, so its absence is no change. The empty
  // "changed:" line is still sent.
  L()->OnRefreshOnlineResult(0, again, {Online("1"), Online("2"), Online("3")}, 1, 0);
  EXPECT_EQ(notify_.Take(), (Lines{"changed:", "finished:" + std::to_string(again) + ",0"}));
}

TEST_F(UserOnlineTest, CommitRules) {
  // Table before: 1 online (pc "1"), 2 online, 3 online, 5 online, 6 offline.
  const uint32_t first = StartCompanyRefresh();
  L()->OnRefreshOnlineResult(
      0, first, {Online("1", "1"), Online("2"), Online("3"), Online("5"), User("6", {Terminal("pc", 0)})}, 1, 0);
  notify_.Take();
  // 1 custom changed, 2 same, 3 went offline, 4 new, 5 and 6 missing.
  const uint32_t second = StartCompanyRefresh();
  L()->OnRefreshOnlineResult(0, second, {Online("4"), Online("1", "0"), Online("2"), User("3", {Terminal("pc", 0)})},
                             1, 0);
  // Changed users come in the order of the reply: 4, 1, 3, with 2 left out as equal. Those missing
  // from the reply follow: 5 was online and is reported, 6 was offline and goes unmentioned.
  EXPECT_EQ(notify_.Take(), (Lines{"changed:4,1,3,5", "finished:" + std::to_string(second) + ",0"}));
  const struct {
    uint32_t id;
    int32_t status;
  } expect[] = {{1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {6, 0}};
  for (const auto& e : expect) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(StatusOf(e.id), e.status);
  }
  std::string custom;
  imp_.QueryUserStatus({1}, [&](const UserOnlineInfo& info) {
    ASSERT_EQ(info.terminalInfos.size(), 1u);
    custom = info.terminalInfos[0].customInfo;
  });
  EXPECT_EQ(custom, "0");
}

// An error on a page sticks to its refresh until the last page arrives, and the refresh then ends
// with that error and no "changed:" line. User 1 stays online although the replies are empty; had
// they been taken as the company's state, it would have gone offline.
TEST_F(UserOnlineTest, RefreshErrorKeepsTheTableAndStillFinishes) {
  const uint32_t first = StartCompanyRefresh();
  L()->OnRefreshOnlineResult(0, first, {Online("1")}, 1, 0);
  notify_.Take();
  const uint32_t req = StartCompanyRefresh();
  L()->OnRefreshOnlineResult(0, req, {}, 2, 0);  // page 0 fine, page 1 in error
  L()->OnRefreshOnlineResult(302, req, {}, 2, 1);
  EXPECT_EQ(notify_.Take(), (Lines{"finished:" + std::to_string(req) + ",302"}));
  EXPECT_EQ(StatusOf(1), 1);
  // An error on an early page spoils the refresh too.
  const uint32_t third = StartCompanyRefresh();
  L()->OnRefreshOnlineResult(302, third, {}, 2, 0);
  L()->OnRefreshOnlineResult(0, third, {}, 2, 1);
  EXPECT_EQ(notify_.Take(), (Lines{"finished:" + std::to_string(third) + ",302"}));
  EXPECT_EQ(StatusOf(1), 1);
}

TEST_F(UserOnlineTest, ReplyWithoutUsablePageInfoIsItsOwnLastPage) {
  // Covers a total of zero or less, a negative index and an index beyond the total. Each such
  // reply must finish the refresh at once, since waiting for more pages would leave it open.
  const struct {
    int32_t total;
    int32_t current;
  } cases[] = {{0, 0}, {-1, -1}, {3, -1}, {2, 5}, {0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.current));
    const uint32_t req = StartCompanyRefresh();
    L()->OnRefreshOnlineResult(0, req, {Online("9")}, c.total, c.current);
    const Lines lines = notify_.Take();
    // Just the last line is compared: the first round reports user 9 as new, while later rounds
    // find it unchanged and give an empty "changed:".
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "finished:" + std::to_string(req) + ",0");
    EXPECT_EQ(StatusOf(9), 1);
  }
}

TEST_F(UserOnlineTest, ARefreshOfAFewUsersUpdatesOnlyThem) {
  const uint32_t company = StartCompanyRefresh();
  L()->OnRefreshOnlineResult(0, company, {Online("1"), Online("2"), Online("3")}, 1, 0);
  notify_.Take();

  uint32_t req = 0;
  ASSERT_TRUE(imp_.RefreshUserStatus({2, 3, 4}, &req));
  auto calls = business_.Calls("RefreshUserOnline");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ids, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(req, calls[0].id);
  // 2 changed its custom info, 3 is missing (gone), 4 is new; 1 was not asked.
  L()->OnRefreshOnlineResult(0, req, {Online("2", "1"), Online("4")}, 1, 0);
  // Reply order first, 2 and 4, then the users asked for but not returned, here 3. User 1 is
  // missing from the reply too but was not asked for, so it keeps its state.
  EXPECT_EQ(notify_.Take(), (Lines{"changed:2,4,3"}));  // not a company refresh: no finished
  EXPECT_EQ(StatusOf(1), 1);
  EXPECT_EQ(StatusOf(2), 1);
  EXPECT_EQ(StatusOf(3), 0);
  EXPECT_EQ(StatusOf(4), 1);
}

// Pages are collected by request id. The first page of a is held while b commits user 50; the last
// page of a then commits 1 and 2 and finds 50 absent. With one shared page buffer, b would have
// taken user 1 along.
TEST_F(UserOnlineTest, PagesOfConcurrentRefreshesStayApart) {
  const uint32_t a = StartCompanyRefresh();
  uint32_t b = 0;
  ASSERT_TRUE(imp_.RefreshUserStatus({50}, &b));
  L()->OnRefreshOnlineResult(0, a, {Online("1")}, 2, 0);
  L()->OnRefreshOnlineResult(0, b, {Online("50")}, 1, 0);  // b ends between a's pages
  EXPECT_EQ(notify_.Take(), (Lines{"changed:50"}));
  EXPECT_EQ(StatusOf(1), 0);  // a's first page is not b's
  L()->OnRefreshOnlineResult(0, a, {Online("2")}, 2, 1);
  // a holds the whole company: 50 missing from it is offline now.
  EXPECT_EQ(notify_.Take(), (Lines{"changed:1,2,50", "finished:" + std::to_string(a) + ",0"}));
}

TEST_F(UserOnlineTest, RefreshAnsweredBeforeItsRequestIdIsKnownStillFinishes) {
  // The connection's thread handles the whole reply while the send is still
  // returning on the caller's thread.
  business_.DuringNextCall([&](uint32_t id) {
    std::thread t([&, id] { L()->OnRefreshOnlineResult(0, id, {Online("1")}, 1, 0); });
    t.join();
  });
  uint32_t req = 0;
  // Copied at the moment of the notification. If "finished:" came before the caller's variable was
  // written, this would stay 0 and the caller could not match the end with its request.
  uint32_t knownAtFinish = 0;  // the caller's id when it heard of the end
  notify_.onLine = [&](const std::string& line) {
    if (line.rfind("finished:", 0) == 0) knownAtFinish = req;
  };
  ASSERT_TRUE(imp_.RefreshCompanyUserStatus(&req));
  notify_.onLine = nullptr;
  EXPECT_EQ(notify_.Take(), (Lines{"changed:1", "finished:" + std::to_string(req) + ",0"}));
  EXPECT_EQ(knownAtFinish, req);

  // Likewise for a refresh of a few users: it must not commit as a company
  // refresh and drop user 1.
  business_.DuringNextCall([&](uint32_t id) {
    std::thread t([&, id] { L()->OnRefreshOnlineResult(0, id, {Online("2")}, 1, 0); });
    t.join();
  });
  uint32_t users = 0;
  ASSERT_TRUE(imp_.RefreshUserStatus({2}, &users));
  EXPECT_EQ(notify_.Take(), (Lines{"changed:2"}));
  // User 1 is not in the reply; treated as a company refresh, it would be offline now.
  EXPECT_EQ(StatusOf(1), 1);
}

TEST_F(UserOnlineTest, LoginAndReconnectionRefreshTheCompany) {
  // Any refresh starts from a successful login: with result 5 nothing is sent, with 0 one company
  // refresh goes out.
  imp_.OnLoginResult(5);
  EXPECT_TRUE(business_.Calls().empty());
  imp_.OnLoginResult(0);
  auto calls = business_.Calls("RefreshCompanyOnline");
  ASSERT_EQ(calls.size(), 1u);
  L()->OnRefreshOnlineResult(0, calls[0].id, {Online("1")}, 1, 0);
  EXPECT_EQ(notify_.Take(), (Lines{"changed:1"}));  // not asked by the caller: no finished

  imp_.OnReconnectStart();
  // Still the one call from the login: the start of a reconnection sends nothing, the refresh
  // waits for OnReconnected.
  EXPECT_EQ(business_.Calls().size(), 1u);
  // Empties the table without a notification. User 1 is then unknown, which is why the refresh
  // after the reconnection reports it as changed again.
  imp_.ClearStatus();
  EXPECT_EQ(StatusOf(1), 0);
  imp_.OnReconnected();
  calls = business_.Calls("RefreshCompanyOnline");
  ASSERT_EQ(calls.size(), 2u);
  L()->OnRefreshOnlineResult(0, calls[1].id, {Online("1")}, 1, 0);
  EXPECT_EQ(notify_.Take(), (Lines{"changed:1"}));
  EXPECT_EQ(StatusOf(1), 1);
}

TEST_F(UserOnlineTest, QueryGivesTheRecordOrOnlyTheId) {
  L()->OnUserTerminalStateChanged("3", Terminal("pc", 1, "1", 4));
  std::vector<UserOnlineInfo> got;
  // The callback runs once per id asked for, in that order, also for user 8, who is not in the
  // table. Such a user comes with the id filled in, status and hash 0 and no terminals.
  EXPECT_TRUE(imp_.QueryUserStatus({3, 8}, [&](const UserOnlineInfo& info) { got.push_back(info); }));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].userId, 3u);
  EXPECT_EQ(got[0].status, 1);
  EXPECT_NE(got[0].terminalHash, 0u);
  ASSERT_EQ(got[0].terminalInfos.size(), 1u);
  EXPECT_EQ(got[0].terminalInfos[0].mutexTerminal, "pc");
  EXPECT_EQ(got[0].terminalInfos[0].terminalType, 4);
  EXPECT_EQ(got[0].terminalInfos[0].customInfo, "1");
  EXPECT_EQ(got[1].userId, 8u);
  EXPECT_EQ(got[1].status, 0);
  EXPECT_EQ(got[1].terminalHash, 0u);
  EXPECT_TRUE(got[1].terminalInfos.empty());
}

// ---------------------------------------------------------------------------
// Terminal events

TEST_F(UserOnlineTest, TerminalEvents) {
  // The rows depend on their order, since each event is compared with the table the earlier ones
  // left. Adding "phone" offline keeps user 10 at status 1 through "pc"; when "pc" goes offline
  // too, no terminal is online and the status falls to 0. The ids "x10", "" and "4294967296" all
  // parse to 0 and are dropped.
  const struct {
    const char* user;
    KvpTerminalState state;
    const char* expect;  // notification, or "" for none
    int32_t status;      // of the user afterwards (-1: not looked at)
  } steps[] = {
      {"10", Terminal("pc", 1, "1"), "changed:10", 1},
      {"10", Terminal("pc", 1, "1", 9), "", 1},  // same status and custom info: nothing
      {"10", Terminal("pc", 1, "0"), "changed:10", 1},
      {"10", Terminal("phone", 0, ""), "changed:10", 1},  // appended; pc still online
      {"10", Terminal("pc", 0, ""), "changed:10", 0},
      {"x10", Terminal("pc", 1, ""), "", -1},
      {"", Terminal("pc", 1, ""), "", -1},
      {"4294967296", Terminal("pc", 1, ""), "", -1},
      {"4294967295", Terminal("pc", 1, ""), "changed:4294967295", 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.user) + " " + s.state.mutexType + " " + s.state.customState);
    L()->OnUserTerminalStateChanged(s.user, s.state);
    const Lines lines = notify_.Take();
    if (*s.expect) {
      EXPECT_EQ(lines, (Lines{s.expect}));
    } else {
      EXPECT_TRUE(lines.empty());
    }
    if (s.status >= 0) {
      EXPECT_EQ(StatusOf(ParseUserId(s.user)), s.status);
    }
  }
  L()->OnUserTerminalStateChanged(nullptr, Terminal("pc", 1));
  EXPECT_TRUE(notify_.Take().empty());
  EXPECT_EQ(StatusOf(0), 0);
}

// ---------------------------------------------------------------------------
// Sent invitations

InviteData Invitation() {
  // The numbers differ from field to field, so two members swapped in the envelope would show up
  // in the comparison.
  InviteData d;
  d.inviteCode = 77;
  d.roomCreateTime = 1;
  d.roomCompanyId = 2;
  d.isForce = true;
  d.proxyUserId = 3;
  d.calloutType = 4;
  d.meetingId = 5;
  d.inviter.userId = kSelfId;
  d.inviter.userName = "Ann";
  d.inviter.terminal = "pc";
  return d;
}

// Consecutive ids: Range(1000, 45) is 1000 to 1044, which makes the batches 1000-1019, 1020-1039
// and 1040-1044.
std::vector<uint32_t> Range(uint32_t from, uint32_t count) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(from + i);
  return ids;
}

TEST_F(UserOnlineTest, InvitationsGoOutInBatchesOfTwentyUnderTheFirstBatchId) {
  // The sizes sit around the limit: 20 users must not cause an empty second batch, and 21 need one
  // for a single user. In the last row the local user stands twice; it is taken out before
  // batching, which leaves 42 and 43, and is told of the invitation once.
  const struct {
    const char* name;
    std::vector<uint32_t> ids;
    std::vector<size_t> batches;
    bool localIncome;
  } cases[] = {
      {"45 users", Range(1000, 45), {20, 20, 5}, false},
      {"one user", {42}, {1}, false},
      {"exactly 20", Range(1000, 20), {20}, false},
      {"21", Range(1000, 21), {20, 1}, false},
      {"local user among others", {42, kSelf, 43, kSelf}, {2}, true},
  };
  const std::string envelope =
      "{\"version\":\"1.0\",\"method\":\"InviteUser\",\"params\":{\"inviteCode\":77,\"roomCreateTime\":1,"
      "\"roomCompanyId\":2,\"proxyUserId\":3,\"calloutType\":4,\"meetingId\":5,\"isForce\":true,"
      "\"inviter\":{\"userId\":7,\"userName\":\"Ann\",\"terminal\":\"pc\"}}}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one presence object, so the calls of the row before have to go first.
    business_.ClearCalls();
    uint32_t out = 0;
    ASSERT_TRUE(imp_.InviteUsers(c.ids, Invitation(), &out));
    const auto calls = business_.Calls("Invite");
    ASSERT_EQ(calls.size(), c.batches.size());
    std::vector<std::string> sent;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].ids.size(), c.batches[i]);
      EXPECT_EQ(calls[i].text, "77");
      EXPECT_EQ(calls[i].extra, envelope);
      sent.insert(sent.end(), calls[i].ids.begin(), calls[i].ids.end());
    }
    std::vector<std::string> expected;
    for (uint32_t id : c.ids) {
      if (id != kSelf) expected.push_back(std::to_string(id));
    }
    // Joined together, the batches must give the input in its order, with nobody lost or doubled
    // where one batch ends and the next begins.
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(out, calls[0].id);
    const Lines lines = notify_.Take();
    if (c.localIncome) {
      EXPECT_EQ(lines, (Lines{"income:7," + std::to_string(out) + ",code=77,name=Ann"}));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(UserOnlineTest, InvitingOnlyTheLocalUserSendsNothingAndReportsLocally) {
  // A recognisable start value. No batch is sent, so no id is drawn: the variable must keep 555,
  // and the local notification carries that same value.
  uint32_t out = 555;
  ASSERT_TRUE(imp_.InviteUsers({kSelf}, Invitation(), &out));
  EXPECT_TRUE(business_.Calls().empty());
  EXPECT_EQ(out, 555u);
  EXPECT_EQ(notify_.Take(), (Lines{"income:7,555,code=77,name=Ann"}));
}

TEST_F(UserOnlineTest, AnswersReachTheCallerUnderTheReportedId) {
  uint32_t out = 0;
  ASSERT_TRUE(imp_.InviteUsers(Range(1000, 45), Invitation(), &out));
  const auto calls = business_.Calls("Invite");
  ASSERT_EQ(calls.size(), 3u);
  const std::string first = std::to_string(out);
  // The three batches have ids 100, 101 and 102, and the caller was told 100. User 1044 answers
  // under 102 and must be reported under 100, otherwise the caller would see an id it never
  // received.
  L()->OnInviteAccepted("1044", calls[2].id, "{}");   // third batch
  L()->OnInviteRejected("1021", calls[1].id, 2, nullptr);  // second batch, expired
  L()->OnInviteAccepted("1000", calls[0].id, nullptr);
  EXPECT_EQ(notify_.Take(), (Lines{"accepted:1044," + first, "rejected:1021," + first + ",2", "accepted:1000," + first}));
  // Not invited by that batch, or an id never sent: dropped.
  L()->OnInviteAccepted("1044", calls[0].id, nullptr);
  L()->OnInviteAccepted("9999", calls[2].id, nullptr);
  L()->OnInviteRejected("1000", 4242, 0, nullptr);
  L()->OnInviteAccepted(nullptr, calls[0].id, nullptr);
  EXPECT_TRUE(notify_.Take().empty());
}

TEST_F(UserOnlineTest, AFailingLaterBatchStillHandsOutTheIdOfTheBatchesSent) {
  // The first batch goes out, the second fails and the third is not tried. Although the call
  // returns false, the caller needs the first id, because the 20 users already invited can still
  // answer.
  business_.Script({S_OK, E_FAIL});
  uint32_t out = 0;
  EXPECT_FALSE(imp_.InviteUsers(Range(1000, 45), Invitation(), &out));
  const auto calls = business_.Calls("Invite");
  ASSERT_EQ(calls.size(), 2u);  // the walk stops at the failure
  EXPECT_EQ(out, calls[0].id);
  EXPECT_TRUE(notify_.Take().empty());
  L()->OnInviteAccepted("1003", calls[0].id, nullptr);
  EXPECT_EQ(notify_.Take(), (Lines{"accepted:1003," + std::to_string(out)}));

  // A failing first batch hands out nothing, and no local invitation follows.
  business_.Script({E_FAIL});
  out = 31;
  EXPECT_FALSE(imp_.InviteUsers({1, kSelf}, Invitation(), &out));
  // The fake wrote an id for the failed call as well, so the value 31 shows that the id is passed
  // on after a success and not before.
  EXPECT_EQ(out, 31u);
  EXPECT_TRUE(notify_.Take().empty());
}

TEST_F(UserOnlineTest, AnswerOvertakingTheRecordingOfItsBatchIsDelivered) {
  // The answer comes in while the send has not yet returned, at a point where its id may look like
  // one never sent. Unlike a truly unknown id, it must not be dropped.
  business_.DuringNextCall([&](uint32_t id) {
    std::thread t([&, id] { L()->OnInviteAccepted("42", id, nullptr); });
    t.join();
  });
  uint32_t out = 0;
  ASSERT_TRUE(imp_.InviteUsers({42}, Invitation(), &out));
  EXPECT_EQ(notify_.Take(), (Lines{"accepted:42," + std::to_string(out)}));
}

TEST_F(UserOnlineTest, AbandonWithdrawsOneBatch) {
  // Id 123 was never handed out by InviteUsers; the withdrawal goes to the business all the same,
  // with id and users unchanged.
  EXPECT_TRUE(imp_.AbandonInvite(123, {5, 6}));
  business_.Script({E_FAIL});
  EXPECT_FALSE(imp_.AbandonInvite(124, {5}));
  const auto calls = business_.Calls("CancelInvite");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ids, (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(calls[0].id, 123u);
}

// ---------------------------------------------------------------------------
// Received invitations

const char kAccept[] = "{\"version\":\"1.0\",\"method\":\"AcceptInvite\",\"params\":{\"terminal\":\"5\"}}";
// The terminal member is the type set in SetUp, written as text. Turning down one invitation gives
// mode 17, while RejectAllInvite puts its own reason there, 3 in the text below.
const char kRejectOne[] = "{\"version\":\"1.0\",\"method\":\"RejectInvite\",\"params\":{\"terminal\":\"5\",\"mode\":17}}";
const char kRejectAll3[] = "{\"version\":\"1.0\",\"method\":\"RejectInvite\",\"params\":{\"terminal\":\"5\",\"mode\":3}}";

TEST_F(UserOnlineTest, IncomingInvitationIsReadAndReported) {
  JsonSerialization json;
  // An extension that cannot be read, or is null, does not suppress the invitation: it is reported
  // with the inviter and id of the event and default data, code 0 and no name.
  L()->OnInviteIncome("20", 300, "77", json.InviteUser(Invitation()).c_str());
  L()->OnInviteIncome("21", 301, "77", "not json");
  L()->OnInviteIncome("22", 302, "77", nullptr);
  EXPECT_EQ(notify_.Take(),
            (Lines{"income:20,300,code=77,name=Ann", "income:21,301,code=0,name=", "income:22,302,code=0,name="}));
}

TEST_F(UserOnlineTest, RejectAllRejectsEveryReceivedInvitationNotKeptEachTime) {
  L()->OnInviteIncome("20", 300, "", "");
  L()->OnInviteIncome("21", 301, "", "");
  L()->OnInviteIncome("22", 302, "", "");
  notify_.Take();
  // Rejecting all does not take the invitations off the list, so the second round must give the
  // same calls and lines as the first. Invitation 301 is kept and causes neither. The local reason
  // 259 is 0x103, the 3 passed in plus 0x100.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    business_.ClearCalls();
    ASSERT_TRUE(imp_.RejectAllInvite(3, {301}));
    EXPECT_EQ(notify_.Take(), (Lines{"abandon:20,300,259", "abandon:22,302,259"}));
    const auto calls = business_.Calls("RejectInvite");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "20");
    EXPECT_EQ(calls[0].id, 300u);
    EXPECT_EQ(calls[0].extra, kRejectAll3);
    EXPECT_EQ(calls[1].text, "22");
  }
}

TEST_F(UserOnlineTest, AnsweredInvitationsLeaveTheReceivedOnes) {
  L()->OnInviteIncome("20", 300, "", "");
  L()->OnInviteIncome("21", 301, "", "");
  L()->OnInviteIncome("22", 302, "", "");
  notify_.Take();
  // An answer given through AcceptInvite takes the invitation off the list whether it says yes or
  // no, unlike RejectAllInvite. Just 302 is left for the call below.
  ASSERT_TRUE(imp_.AcceptInvite(20, 300, true));
  ASSERT_TRUE(imp_.AcceptInvite(21, 301, false));
  auto accepts = business_.Calls("AcceptInvite");
  ASSERT_EQ(accepts.size(), 1u);
  EXPECT_EQ(accepts[0].text, "20");
  EXPECT_EQ(accepts[0].id, 300u);
  EXPECT_EQ(accepts[0].extra, kAccept);
  auto rejects = business_.Calls("RejectInvite");
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(rejects[0].text, "21");
  EXPECT_EQ(rejects[0].extra, kRejectOne);

  business_.ClearCalls();
  ASSERT_TRUE(imp_.RejectAllInvite(3, {}));
  EXPECT_EQ(notify_.Take(), (Lines{"abandon:22,302,259"}));
  EXPECT_EQ(business_.Calls("RejectInvite").size(), 1u);

  // A failed accept leaves it answerable.
  business_.Script({E_FAIL});
  EXPECT_FALSE(imp_.AcceptInvite(22, 302, true));
  ASSERT_TRUE(imp_.RejectAllInvite(3, {}));
  EXPECT_EQ(notify_.Take(), (Lines{"abandon:22,302,259"}));
}

TEST_F(UserOnlineTest, OnlyTheInviterWithdrawsItsInvitation) {
  // Invitation ids are counted per inviter: the same id from two inviters.
  L()->OnInviteIncome("20", 300, "", "");
  L()->OnInviteIncome("21", 300, "", "");
  notify_.Take();
  L()->OnInviteCanceled("99", 300, 1);  // not an inviter of 300
  L()->OnInviteCanceled("20", 301, 1);  // no such invitation
  EXPECT_TRUE(notify_.Take().empty());
  L()->OnInviteCanceled("20", 300, 2);
  L()->OnInviteCanceled("20", 300, 2);  // only once
  EXPECT_EQ(notify_.Take(), (Lines{"abandon:20,300,2"}));
  ASSERT_TRUE(imp_.RejectAllInvite(3, {}));
  EXPECT_EQ(notify_.Take(), (Lines{"abandon:21,300,259"}));
}

// ---------------------------------------------------------------------------
// Life and threads

TEST_F(UserOnlineTest, LogsToTheModuleLogger) {
  testing_support::CapturingLog log;
  // The logger is global to the module and now points at a local object, so it has to be put back
  // before this test ends.
  g_onlineManagerLog = ModuleLogHandle(&log, 1);
  imp_.SetLoggedInUser(0);
  uint32_t id = 0;
  imp_.RefreshUserStatus({1}, &id);
  imp_.SetLoggedInUser(kSelf);
  imp_.InviteUsers(Range(1000, 21), Invitation(), &id);
  // Taken here to have the ids of both batches, 20 users and 1, which the log line must list.
  const auto calls = business_.Calls("Invite");
  L()->OnInviteIncome("20", 300, "", "");
  L()->OnInviteIncome("21", 301, "", "");
  imp_.RejectAllInvite(3, {});
  business_.Script({E_FAIL});
  imp_.SetSelfCustomInfo("1");
  // Reset before the first ASSERT, because a failing ASSERT returns from the test at once and
  // would leave the global pointing at a destroyed log.
  g_onlineManagerLog = ModuleLogHandle();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(log.Has("RefreshUserStatus call failed, current not logged in.\n"));
  EXPECT_TRUE(log.Has("UserOnlineImp::InviteUsers(), totalUser=21, code=77, inviteId=" + std::to_string(calls[0].id) +
                      "," + std::to_string(calls[1].id) + ",\n"));
  EXPECT_TRUE(log.Has("UserOnlineImp::OnInviteIncome, userId=20, inviteId=300.\n"));
  EXPECT_TRUE(log.Has("RejectAllInvite, reason=0x3, exclude_size=0.\n"));
  EXPECT_TRUE(log.Has("Reject invite IDs=300, 301, .\n"));
  EXPECT_TRUE(log.Has("SetSelfCustomInfo failed, ret(0x80004005).\n"));
}

// The fixture has already called InitModel, so this goes through a full cycle: the listener is
// gone after UninitModel and can be registered again on the same object.
TEST_F(UserOnlineTest, UninitModelStopsListening) {
  EXPECT_TRUE(imp_.UninitModel());
  EXPECT_EQ(business_.Listener(), nullptr);
  EXPECT_TRUE(imp_.InitModel());
  EXPECT_EQ(business_.Listener(), &imp_);
}

TEST_F(UserOnlineTest, NotifyObjectMayCallBackWhileAnotherThreadDeliversEvents) {
  // A notify object that queries the table from inside a notification, while
  // the caller's thread queries and refreshes at the same time.
  std::atomic<int> seen{0};
  // Queries from inside the notification, on whichever thread delivers it. If the presence object
  // held a non-recursive lock while notifying, this would hang. The counter is atomic because both
  // threads can get here.
  notify_.onLine = [&](const std::string&) {
    imp_.QueryUserStatus({1, 2}, [&](const UserOnlineInfo&) { ++seen; });
  };
  std::atomic<bool> done{false};
  std::thread events([&] {
    for (int i = 0; i < 300; ++i) {
      // The custom info is a new number in each round, so no event is dropped as unchanged and the
      // callback is kept busy.
      L()->OnUserTerminalStateChanged("1", Terminal("pc", i % 2, std::to_string(i).c_str()));
      L()->OnInviteIncome("2", static_cast<uint32_t>(i), "", "");
    }
    done = true;
  });
  while (!done.load()) {
    uint32_t req = 0;
    imp_.RefreshUserStatus({2}, &req);
    // Answers its own refresh on this thread, so pages are committed to the table while the other
    // thread changes it through terminal events.
    L()->OnRefreshOnlineResult(0, req, {Online("2")}, 1, 0);
    imp_.QueryUserStatus({1}, [](const UserOnlineInfo&) {});
  }
  // Must come before onLine is cleared: the other thread reads that member without a lock.
  events.join();
  EXPECT_GT(seen.load(), 0);
  notify_.onLine = nullptr;
  EXPECT_EQ(StatusOf(2), 1);
}

}  // namespace
}  // namespace onlinemanager
