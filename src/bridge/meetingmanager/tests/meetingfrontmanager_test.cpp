// The web-API client adaptor against the HTTPS web-API test server: task
// ids, one block call on the main loop, the time-out and its handler,
// cancel, log-out, the gates, and the start-up sync of the bundle's files.
#include "bridge/meetingfrontmanager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"
#include <tinyxml.h>
#include "frontserverfixture.h"

namespace bridge {
namespace {

const std::string kFrontUser = "ann";
// Beyond plain letters, the password holds &, =, + and %, which have a meaning of their own in
// form-encoded text, as well as a space and a multi-byte character. Sign-in tests that use it
// therefore also exercise how the password is escaped on its way to the server; a simpler one
// would hide a mistake there.
const std::string kFrontPassword = "p&w=1+2 %密";
// FrontConfigXml writes an address for these interfaces and no others, so a test that queries
// another one must add its key here first.
const char* const kFrontKeys[] = {meetingmanager::INTERFACE_QUERY_DEMO, meetingmanager::INTERFACE_QUERY_USERINFO,
                                  meetingmanager::INTERFACE_QUERY_ALLMEETINGROOM};
// Answer falls back to this body for a path without one of its own, so a test that needs a reply
// of another shape must call SetBody before its request is answered.
const std::string kDemoReply = R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":7,"password":"pw"}})";

// Runs the main loop on the calling thread until pred holds or ms has passed, and tells which by
// its result. Blocks run on that same thread, so pred may read a test's locals without a lock; the
// server's counters go through Answered(), which takes one. The default of 30 s is longer than the
// 20 s a held route waits before answering by itself.
bool PumpFront(const std::function<bool()>& pred, uint32_t ms = 30000) {
  return platform::MainLoop::Main().RunUntil(pred, ms);
}

std::string FrontConfigXml(const std::string& base, const std::string& version) {
  std::string xml = "<root><ConfigVersion>" + version +
                    "</ConfigVersion><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret</OauthSecret>"
                    "<ChannelCoding>chan</ChannelCoding><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" +
                    base + "/oauth/token</Url></OauthUrl><InterfaceUrl>";
  // The path ends in the key itself: key K is served at base + "/k/K", which is the path Answer
  // looks up and SetBody stores. The "/k/" here, in StartFront's prefix and in SetBody must stay
  // the same, or requests miss the route or their body.
  for (const char* key : kFrontKeys) xml += std::string("<Url key=\"") + key + "\">" + base + "/k/" + key + "</Url>";
  xml += "</InterfaceUrl><Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language></root>";
  return xml;
}

// Canned replies over the shared fixture: a test sets bodies and services_, sends requests through
// front_, then pumps the main loop until the blocks have run. The route's handler reads the bodies
// under mu_, the same mutex that guards the fixture's hold flag and counters.
class FrontManagerTest : public fronttest::FrontServerFixture {
 protected:
  void SetUp() override {
    StartFront("/k/");
    oauth_.AddUser(kFrontUser, kFrontPassword);
  }
  std::string ConfigXml(const std::string& base) override { return FrontConfigXml(base, "3"); }
  // Called from the route's handler with mu_ already held. The mutex is not recursive, so locking
  // it here, or calling SetBody, Arrived() or Answered(), would deadlock. The lookup happens after
  // a hold is released, so a body set while the request was held is still the one sent.
  std::string Answer(const servers::webapi::Request& r) override {
    auto body = bodies_.find(r.path);
    return body == bodies_.end() ? kDemoReply : body->second;
  }

  // Takes the lock itself because the route's handler may be reading the map; call it from the
  // test body, not from Answer.
  void SetBody(const char* key, std::string body) {
    std::lock_guard<std::mutex> g(mu_);
    bodies_[std::string("/k/") + key] = std::move(body);
  }

  // Keyed by the whole request path, prefix included, and guarded by mu_.
  std::map<std::string, std::string> bodies_;
};

TEST_F(FrontManagerTest, ReplyCallsItsBlockOnceOnTheMainLoopWithTheConvertedObject) {
  // Half a second is shorter than the 800 ms the loop runs near the end, so both requests'
  // time-out checks come due inside the test. The replies, in turn, have to arrive within that
  // half second, or the handler would run and its count would no longer be 0.
  front_->setRequestTimeOut(0.5);
  int timeOuts = 0;
  front_->setTimeOutBlock([&] { ++timeOuts; });
  std::vector<int64_t> ids;
  std::vector<tagDemoRoomInfoObj> replies;
  std::vector<std::thread::id> threads;
  auto block = [&](int64_t id, const tagDemoRoomInfoObj* obj) {
    ids.push_back(id);
    threads.push_back(std::this_thread::get_id());
    // Copied, because the test reads the replies after the block has returned. A null object adds
    // nothing, so the size check below would catch it.
    if (obj != nullptr) replies.push_back(*obj);
  };
  int64_t first = front_->queryDemoRoomInfo(block);
  int64_t second = front_->queryDemoRoomInfo(block);
  ASSERT_GT(first, 0);
  EXPECT_EQ(second, first + 1);  // the engine counts the process's tasks
  EXPECT_TRUE(ids.empty());      // never inside the request
  ASSERT_TRUE(PumpFront([&] { return ids.size() == 2; }));
  // Each once; the two replies may come in either order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{first, second}));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].rep.nCode, 1);
  EXPECT_EQ(replies[0].roomId, 7);
  EXPECT_EQ(replies[0].roomPwd, "pw");
  // The test's own thread pumps the loop, so its id is the main loop's.
  for (auto t : threads) EXPECT_EQ(t, std::this_thread::get_id());
  EXPECT_EQ(front_->pendingTasks(), 0u);
  // The checks that come due later find nothing to time out.
  platform::MainLoop::Main().RunFor(800);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(timeOuts, 0);
}

TEST_F(FrontManagerTest, TimedOutRequestsRunTheHandlerTheirCallerSetNeverTheirBlock) {
  // Held before the first request, so no reply can get in ahead of a time-out.
  Hold();
  front_->setRequestTimeOut(0.3);
  int blocks = 0;
  std::vector<std::string> ran;
  auto block = [&](int64_t, const tagDemoRoomInfoObj*) { ++blocks; };
  // Screen A starts its request and then sets its handler; screen B does
  // the same; a last request sets none and runs the latest one.
  ASSERT_GT(front_->queryDemoRoomInfo(block), 0);
  // Set after the request, so the handler has to reach one that is already waiting. If just the
  // latest handler counted, "C" would run three times instead of A, B and C once each.
  front_->setTimeOutBlock([&] { ran.push_back("A"); });
  ASSERT_GT(front_->queryDemoRoomInfo(block), 0);
  front_->setTimeOutBlock([&] { ran.push_back("B"); });
  // Screen C's request is refused before it is queued: its handler becomes
  // the latest but takes no pending task from the others.
  services_->internet = false;
  int refused = 0;
  // The refusal runs the block inside the call, so refused is already 1 before the loop is pumped,
  // and the 0 returned means that no task exists.
  EXPECT_EQ(front_->queryDemoRoomInfo([&](int64_t, const tagDemoRoomInfoObj*) { ++refused; }), 0);
  services_->internet = true;
  front_->setTimeOutBlock([&] { ran.push_back("C"); });
  EXPECT_EQ(refused, 1);
  ASSERT_GT(front_->queryDemoRoomInfo(block), 0);
  ASSERT_TRUE(PumpFront([&] { return ran.size() == 3; }));
  // The order in which the time-outs fire is not what is tested, so the names are sorted before
  // the comparison.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(front_->pendingTasks(), 0u);
  // The engine cancelled the tasks: replies that come later call nothing.
  ASSERT_TRUE(WaitArrived(3));
  Release();
  // Three, not four: the refused request never reached the route. The counter goes up just before
  // the reply is built, so the loop then runs another 300 ms to give late replies time to arrive
  // and be dropped.
  ASSERT_TRUE(PumpFront([&] { return Answered() == 3; }));
  platform::MainLoop::Main().RunFor(300);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(FrontManagerTest, CancelledTaskCallsNoBlockAndStillTimesOutOnce) {
  Hold();
  front_->setRequestTimeOut(0.3);
  int blocks = 0;
  int timeOuts = 0;
  int64_t id = front_->queryDemoRoomInfo([&](int64_t, const tagDemoRoomInfoObj*) { ++blocks; });
  ASSERT_GT(id, 0);
  front_->setTimeOutBlock([&] { ++timeOuts; });
  ASSERT_TRUE(WaitArrived(1));  // sent: its reply is what the cancel drops
  // Cancelling drops the block but not the wait: the handler set above is still due to run, once.
  // A caller that cancels must therefore expect its time-out handler afterwards.
  front_->cancelTask(id);
  Release();
  ASSERT_TRUE(PumpFront([&] { return timeOuts == 1; }));
  ASSERT_TRUE(PumpFront([&] { return Answered() == 1; }));
  // Extra time in which a late reply or a second time-out would show up in the counters.
  platform::MainLoop::Main().RunFor(300);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(timeOuts, 1);
}

TEST_F(FrontManagerTest, LogOutDropsWaitingBlocksWithoutATimeOut) {
  Hold();
  front_->setRequestTimeOut(0.3);
  int blocks = 0;
  int timeOuts = 0;
  // Set before the request here, so a time-out that wrongly survived the log-out would have a
  // handler to run and be counted.
  front_->setTimeOutBlock([&] { ++timeOuts; });
  ASSERT_GT(front_->queryDemoRoomInfo([&](int64_t, const tagDemoRoomInfoObj*) { ++blocks; }), 0);
  ASSERT_TRUE(WaitArrived(1));
  front_->loginout();
  // Checked before the loop runs again: the log-out itself empties the pending list and does not
  // wait for a reply or a time-out.
  EXPECT_EQ(front_->pendingTasks(), 0u);
  Release();
  ASSERT_TRUE(PumpFront([&] { return Answered() == 1; }));
  // Twice the 0.3 s time-out, so the request's check has come due and found nothing waiting.
  platform::MainLoop::Main().RunFor(600);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(timeOuts, 0);
}

TEST_F(FrontManagerTest, GatesAndUnqueuedRequests) {
  // No internet: the block runs inside the request with 10000 and no object.
  services_->internet = false;
  // Each entry holds the first argument the block got and whether it came with a reply object. In
  // the refused cases that argument is a code or 0, not a task id.
  std::vector<std::pair<int64_t, bool>> calls;
  EXPECT_EQ(front_->queryUserInfo([&](int64_t id, const tagUserInfoObj* o) { calls.emplace_back(id, o != nullptr); }),
            0);
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, bool>>{{kNoInternetCode, false}}));
  // A private server: the public-only request is refused without a call.
  services_->internet = true;
  services_->publicLogin = false;
  calls.clear();
  // Only the return value of 0 tells the caller about this refusal. Code that waits for its block
  // to run would wait for good, unlike in the no-internet case above.
  EXPECT_EQ(front_->queryDemoRoomInfo([&](int64_t id, const tagDemoRoomInfoObj* o) {
    calls.emplace_back(id, o != nullptr);
  }),
            0);
  EXPECT_TRUE(calls.empty());
  // A client whose engine was never started queues nothing: the block
  // completes at once without a reply object and nothing waits.
  services_->publicLogin = true;
  // The services are set for the whole process, so this second client passes the same gates as
  // front_; it differs in that initManager was not called on it.
  auto idle = MeetingFrontManager::create();
  EXPECT_EQ(idle->queryDemoRoomInfo([&](int64_t id, const tagDemoRoomInfoObj* o) {
    calls.emplace_back(id, o != nullptr);
  }),
            0);
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, bool>>{{0, false}}));
  EXPECT_EQ(idle->pendingTasks(), 0u);
}

TEST_F(FrontManagerTest, SignInGivesTheTokenAndLogOutClearsIt) {
  int calls = 0;
  bool ok = false;
  // On the public service accessUser skips the front-server login and sends the token request
  // alone, so the id returned is that request's task.
  int64_t id = front_->accessUser(kFrontUser, kFrontPassword, [&](int64_t, bool success, int64_t code) {
    ++calls;
    ok = success;
    EXPECT_EQ(code, 0);
  });
  ASSERT_GT(id, 0);
  ASSERT_TRUE(PumpFront([&] { return calls == 1; }));
  EXPECT_TRUE(ok);
  // The token is kept by the adaptor's shared instance rather than by front_, so the log-out below
  // also keeps it from reaching whatever uses that instance next.
  EXPECT_FALSE(MeetingManagerAdaptor::instance().getAccountAuthentication().empty());
  front_->loginout();
  EXPECT_EQ(MeetingManagerAdaptor::instance().getAccountAuthentication(), "");
}

TEST_F(FrontManagerTest, ErrorDetailsAreReadInsideTheBlockOnly) {
  SetBody(meetingmanager::INTERFACE_QUERY_DEMO,
          R"({"resCode":3,"resMessage":"no","ErrorInfo":{"error":"closed","error_description":"demo is off"}})");
  tagRespondErrorInfoObj inside;
  tagRespondErrorInfoObj after;
  int64_t task = 0;
  int calls = 0;
  task = front_->queryDemoRoomInfo([&](int64_t id, const tagDemoRoomInfoObj* obj) {
    // Counted before the checks: ASSERT_NE returns from the block alone, and an uncounted call
    // would leave the pump below waiting its full 30 s.
    ++calls;
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->rep.nCode, 3);
    EXPECT_EQ(obj->rep.strMessage, "no");
    // The details are looked up by the id the block receives, while the task still exists; a
    // caller that needs them later must copy them here.
    front_->getErrorInfo(static_cast<unsigned int>(id), &inside);
  });
  ASSERT_GT(task, 0);
  ASSERT_TRUE(PumpFront([&] { return calls == 1; }));
  EXPECT_EQ(inside.errInfo, (std::map<std::string, std::string>{{"error", "closed"}, {"error_description", "demo is off"}}));
  // A marker value: if the lookup for a finished task reset the object instead of leaving it
  // alone, the 99 would be gone.
  after.curlCode = 99;
  front_->getErrorInfo(static_cast<unsigned int>(task), &after);  // the task is gone
  EXPECT_EQ(after.curlCode, 99);
  EXPECT_TRUE(after.errInfo.empty());
}

TEST_F(FrontManagerTest, PublicRoomListAfterSignIn) {
  SetBody(meetingmanager::INTERFACE_QUERY_ALLMEETINGROOM,
          R"({"resCode":1,"resMessage":"ok","totalCount":2,"roomList":[)"
          R"({"roomId":11,"roomName":"Alpha","curUserCount":1,"maxUserCount":9,"userId":5},)"
          R"({"roomId":12,"roomName":"Beta","curUserCount":0,"maxUserCount":3,"userId":5}]})");
  // While the services report a log-out, queryAllMeetingRoomWithCount returns -1 before it sends
  // anything or touches its block.
  services_->logOut = false;
  int signedIn = 0;
  // ok is added as 0 or 1, so a failed sign-in leaves the count at 0 and the pump below fails.
  ASSERT_GT(front_->accessUser(kFrontUser, kFrontPassword, [&](int64_t, bool ok, int64_t) { signedIn += ok; }), 0);
  ASSERT_TRUE(PumpFront([&] { return signedIn == 1; }));
  std::vector<tagRoomListObj> lists;
  // The route sends the same canned body whatever count is asked for, so this checks the
  // conversion of the list and not its paging.
  int64_t id = front_->queryAllMeetingRoomWithCount(20, [&](int64_t, const tagRoomListObj* list) {
    ASSERT_NE(list, nullptr);
    lists.push_back(*list);
  });
  ASSERT_GT(id, 0);
  ASSERT_TRUE(PumpFront([&] { return lists.size() == 1; }));
  ASSERT_EQ(lists[0].roomList.size(), 2u);
  EXPECT_EQ(lists[0].roomList[0].roomName, "Alpha");
  EXPECT_EQ(lists[0].roomList[1].maxUserCount, 3);
  // On the public service this comes from the reply's own totalCount; on a private server it is
  // the size of the merged list.
  EXPECT_EQ(lists[0].totalCount, 2);
}

TEST_F(FrontManagerTest, PrivateSignInWithAnAccessTextAlsoAsksForTheToken) {
  services_->publicLogin = false;
  // With this text empty, accessUser would return 0 once the front-server login was started.
  // Filled, it goes on to the token request, and the same block then serves both answers.
  services_->kvpAccess = "kvp";
  std::vector<std::pair<int64_t, bool>> calls;
  int64_t id = front_->accessUser(kFrontUser, kFrontPassword,
                                  [&](int64_t task, bool ok, int64_t) { calls.emplace_back(task, ok); });
  ASSERT_GT(id, 0);           // the token request's own id
  // Runs the block inside this call, so its entry is first in calls before the loop has turned. It
  // also takes the stored block away, which leaves the private sign-in's time-out nothing to end.
  front_->OnActionResult(0);  // the login server's answer, with the fixed id 1
  ASSERT_TRUE(PumpFront([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls[0], (std::pair<int64_t, bool>{1, true}));
  EXPECT_EQ(calls[1], (std::pair<int64_t, bool>{id, true}));
}

// Start-up sync of the bundle's files, without a server.
class FrontSyncTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so no files are carried over from one to the
  // next. File names are appended to path() directly, which relies on it ending in a slash.
  testing_support::TempHome home_;
};

TEST_F(FrontSyncTest, ConfigVersionReading) {
  // An empty expected version stands for each way of having none: another root name, a missing or
  // empty element, or text that does not parse. The reader does not tell these apart. A long
  // version is cut, not refused: 300 characters come back as the first 255.
  struct Case {
    const char* name;
    std::string content;
    std::string version;
  } cases[] = {
      {"plain", "<root><ConfigVersion>3</ConfigVersion></root>", "3"},
      {"no root", "<top><ConfigVersion>3</ConfigVersion></top>", ""},
      {"no version", "<root><Other>3</Other></root>", ""},
      {"empty version", "<root><ConfigVersion></ConfigVersion></root>", ""},
      {"not xml", "<root><ConfigVersion>3</root", ""},
      {"long", "<root><ConfigVersion>" + std::string(300, 'v') + "</ConfigVersion></root>", std::string(255, 'v')},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same file, so a version remembered from an earlier read would show
    // as a mismatch.
    std::string path = home_.path() + "cfg.xml";
    ASSERT_TRUE(testing_support::WriteFile(path, c.content));
    EXPECT_EQ(getConfigXMLVersion(path), c.version) << c.name;
  }
  EXPECT_EQ(getConfigXMLVersion(home_.path() + "missing.xml"), "");
}

TEST_F(FrontSyncTest, DocumentsCopyFollowsTheBundleVersion) {
  std::string bundle = home_.path() + "bundle.xml";
  std::string copy = home_.path() + "meetingMgrCfg.xml";
  ASSERT_TRUE(testing_support::WriteFile(bundle, "<root><ConfigVersion>3</ConfigVersion><A>bundle</A></root>"));
  // None there: installed.
  std::filesystem::permissions(bundle, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // The bundle file has just been made readable by group and others, so a copy that simply took
  // over its permissions would fail the check below.
  SyncConfigXML(bundle, copy);
  EXPECT_EQ(testing_support::ReadFile(copy), testing_support::ReadFile(bundle));
  // It holds the client secret: readable by its owner only.
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Same version, rewritten addresses: kept.
  std::string rewritten = "<root><ConfigVersion>3</ConfigVersion><A>rewritten</A></root>";
  // The version matches and just the content of A differs, so what is left in the copy shows
  // whether the sync wrote to it.
  ASSERT_TRUE(testing_support::WriteFile(copy, rewritten));
  SyncConfigXML(bundle, copy);
  EXPECT_EQ(testing_support::ReadFile(copy), rewritten);
  // An older version: replaced whole.
  ASSERT_TRUE(testing_support::WriteFile(copy, "<root><ConfigVersion>2</ConfigVersion><A>old</A></root>"));
  SyncConfigXML(bundle, copy);
  EXPECT_EQ(testing_support::ReadFile(copy), testing_support::ReadFile(bundle));
}

TEST_F(FrontSyncTest, UrlDictionaryFollowsTheBundleVersion) {
  platform::UserDefaults defaults(home_.path() + "defaults.json");
  std::string bundle = home_.path() + "MeetingFrontURL.json";
  ASSERT_TRUE(testing_support::WriteFile(
      bundle, R"({"MeetingFrontURL":{"Version":"3","Front":"https://front.example/"}})"));
  // No stored dictionary: the bundle's is stored.
  EXPECT_TRUE(SyncMeetingFrontURL(defaults, bundle));
  auto stored = defaults.GetDictionary("MeetingFrontURL");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("Front"), platform::Value("https://front.example/"));
  // Same version with a rewritten address: kept.
  (*stored)["Front"] = platform::Value("https://rewritten/");
  ASSERT_TRUE(defaults.SetDictionary("MeetingFrontURL", *stored));
  // False means that the stored dictionary was left alone; the calls that store the bundle's
  // dictionary return true.
  EXPECT_FALSE(SyncMeetingFrontURL(defaults, bundle));
  EXPECT_EQ(defaults.GetDictionary("MeetingFrontURL")->at("Front"), platform::Value("https://rewritten/"));
  // Stored without a version, or with another: replaced whole.
  ASSERT_TRUE(defaults.SetDictionary("MeetingFrontURL", {{"Extra", platform::Value("x")}}));
  EXPECT_TRUE(SyncMeetingFrontURL(defaults, bundle));
  auto replaced = defaults.GetDictionary("MeetingFrontURL");
  // Extra is absent from the bundle, so finding it here would mean the two dictionaries had been
  // merged rather than replaced.
  EXPECT_EQ(replaced->count("Extra"), 0u);
  EXPECT_EQ(replaced->at("Version"), platform::Value("3"));
  // A missing or unreadable bundle file leaves the stored one alone.
  ASSERT_TRUE(testing_support::WriteFile(bundle, "{not json"));
  EXPECT_FALSE(SyncMeetingFrontURL(defaults, bundle));
  EXPECT_FALSE(SyncMeetingFrontURL(defaults, home_.path() + "missing.json"));
  EXPECT_EQ(defaults.GetDictionary("MeetingFrontURL")->at("Version"), platform::Value("3"));
}

// The bundle's own files start a fresh documents folder: the web client's
// configuration is installed (the user's alone) and loads, the URL
// dictionary is stored, and both carry every key their readers know, with
// no deployment's address in them. A second start keeps both.
TEST_F(FrontSyncTest, ShippedBundleFilesStartAFreshDocumentsFolder) {
  const std::string bundle = platform::ResourcesFolder();
  const std::string docs = home_.path() + "docs/";
  ASSERT_EQ(::mkdir(docs.c_str(), 0700), 0);
  platform::UserDefaults defaults(home_.path() + "defaults.json");
  // The order counts: the list is compared whole with the keys in document order, OauthUrl's first
  // and then InterfaceUrl's. A new key has to take the same place here and in the shipped
  // configuration, and the shipped URL dictionary needs it as well.
  const std::vector<std::string> clientKeys = {
      meetingmanager::OAUTH_GET_TOKEN,
      meetingmanager::INTERFACE_QUERY_MOBILECODE,
      meetingmanager::INTERFACE_CHECK_MOBILECODE,
      meetingmanager::INTERFACE_QUERY_DEMO,
      meetingmanager::INTERFACE_CREATE_USER,
      meetingmanager::INTERFACE_CREATE_USER_V2,
      meetingmanager::INTERFACE_CREATE_BINDINFO,
      meetingmanager::INTERFACE_REMOVE_BINDINFO,
      meetingmanager::INTERFACE_QUERY_BINDINFO,
      meetingmanager::INTERFACE_QUERY_USERLEVEL,
      meetingmanager::INTERFACE_QUERY_REMINDMESSAGE,
      meetingmanager::INTERFACE_QUERY_USERINFO,
      meetingmanager::INTERFACE_EDIT_USERINFO,
      meetingmanager::INTERFACE_QUERY_ALLMEETINGROOM,
      meetingmanager::INTERFACE_QUERY_ALLMANAGERMEEINGROOM,
      meetingmanager::INTERFACE_CREATE_MEETINGROOM,
      meetingmanager::INTERFACE_EDIT_MEETINGROOM,
      meetingmanager::INTERFACE_REMOVE_MEETINGROOM,
      meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO,
      meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO_NEW,
      meetingmanager::INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO,
      meetingmanager::INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO,
      meetingmanager::INTERFACE_INSTANT_MEETING,
      meetingmanager::INTERFACE_ADD_INSTANT_MEETING_USER,
      meetingmanager::INTERFACE_QUERY_COMPANY_USERS,
      meetingmanager::INTERFACE_QUERY_COMPANY_DEPARTMENTS,
      meetingmanager::INTERFACE_QUERY_DEPARTMENTS_USERS,
      meetingmanager::INTERFACE_GROUPS,
  };
  auto front = MeetingFrontManager::create();
  // Started without a web-request component: the file sync, the loading of the configuration and
  // the choice of language do not depend on one.
  EXPECT_TRUE(front->initManager(nullptr, docs, bundle, defaults, "en-GB"));

  // The configuration: a byte copy, readable by its owner only.
  const std::string copy = docs + "meetingMgrCfg.xml";
  const std::string shipped = testing_support::ReadFile(bundle + "meetingMgrCfg.xml");
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(testing_support::ReadFile(copy), shipped);
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(getConfigXMLVersion(copy).empty());
  // Every key of the web client, once, each without an address.
  TiXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(copy.c_str(), TIXML_ENCODING_UTF8));
  std::vector<std::string> keys;
  for (const char* list : {"OauthUrl", "InterfaceUrl"}) {
    TiXmlElement* urls = doc.FirstChildElement("root")->FirstChildElement(list);
    ASSERT_NE(urls, nullptr) << list;
    // Only the first step asks for a Url element; the later ones take any sibling, so a misnamed
    // entry in the list is still visited and checked for its key.
    for (TiXmlElement* url = urls->FirstChildElement("Url"); url != nullptr; url = url->NextSiblingElement()) {
      ASSERT_NE(url->Attribute("key"), nullptr);
      keys.push_back(url->Attribute("key"));
      // TinyXML returns null for an element with no text in it, which is how an entry without an
      // address reads.
      EXPECT_EQ(url->GetText(), nullptr) << keys.back();
    }
  }
  EXPECT_EQ(keys, clientKeys);
  std::string language;
  meetingmanager::CMeetingMgrDataContainer::GetInstance().GetLanguage(language);
  // The engine ends up with the configuration's name for the language, not the tag passed in:
  // en-GB shares the id 1033 with plain en.
  EXPECT_EQ(language, "en-us");

  // The URL dictionary: the keys its readers know, all empty but the version.
  auto stored = defaults.GetDictionary("MeetingFrontURL");
  ASSERT_TRUE(stored);
  std::vector<std::string> urlKeys = clientKeys;
  for (const char* key : {"KVP_ACCESS", "ANALYSIS_HOMEPAGE", "ANALYSIS_CHECK_UPDATE", "PRIVATE_CONFIG_CHECKUPDATE",
                          "CONFIG_QUERY_LOCALFEATURES", "PRIVATE_CONFIG_LOCALFEATURES", "CONFIG_QUERY_NETFEATURES",
                          "PRIVATE_CONFIG_NETFEATURES", "ANALYSIS_POST_EVENT", "ANALYSIS_POST_CLIENTDATA",
                          "ANALYSIS_POST_CRASHINFO", "ANALYSIS_POST_DEVICES"})
    urlKeys.push_back(key);
  for (const std::string& key : urlKeys) {
    auto entry = stored->find(key);
    ASSERT_NE(entry, stored->end()) << key;
    EXPECT_EQ(entry->second, platform::Value(std::string())) << key;
  }
  // The 28 client keys, the 12 added above and Version make 41. Since each key was found by the
  // loop, an exact size also rules out entries that no reader knows.
  EXPECT_EQ(stored->size(), urlKeys.size() + 1);
  ASSERT_NE(stored->find("Version"), stored->end());
  EXPECT_NE(stored->at("Version"), platform::Value(std::string()));

  // A second start keeps what the app rewrote in both.
  const std::string rewritten = shipped + "<!-- rewritten -->\n";
  ASSERT_TRUE(testing_support::WriteFile(copy, rewritten));
  (*stored)["KVP_ACCESS"] = platform::Value("tcp:127.0.0.1:1;");
  ASSERT_TRUE(defaults.SetDictionary("MeetingFrontURL", *stored));
  // The same client object is initialised again with no exit in between; the rewritten files on
  // disk and in the defaults are what make this a second start.
  EXPECT_TRUE(front->initManager(nullptr, docs, bundle, defaults, "en-GB"));
  EXPECT_EQ(testing_support::ReadFile(copy), rewritten);
  EXPECT_EQ(defaults.GetDictionary("MeetingFrontURL")->at("KVP_ACCESS"), platform::Value("tcp:127.0.0.1:1;"));
  front->exit();
}

TEST(FrontLanguage, FirstPreferredLanguageGivesTheEngineId) {
  // The script decides for Chinese: zh-Hant gives 1028 with or without a region, and zh-Hans-CN
  // gives 2052. English gives 1033 with or without its region. A language that has no id, such as
  // fr-FR, and an empty tag both give 0, so callers must be ready for 0.
  struct Case {
    const char* tag;
    int id;
  } cases[] = {{"zh-Hant-TW", 1028}, {"zh-Hant", 1028}, {"en-GB", 1033}, {"en", 1033},
               {"zh-Hans-CN", 2052}, {"fr-FR", 0},      {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(LanguageIdOf(c.tag), c.id) << c.tag;
}

}  // namespace
}  // namespace bridge
