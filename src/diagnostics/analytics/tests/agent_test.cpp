// The analytics agent end to end against the collector: events under both
// policies, archived events travelling in the next batch, page times, client
// data, crash records and posts, identity, appends from several threads, the
// bounded queue and a clean shutdown that keeps what was queued.
#include "analytics/agent.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logcapture.h"
#include "testing/temphome.h"
#include "transportfixture.h"

namespace analytics::test {
namespace {

using platform::UserDefaults;
using platform::Value;
using std::chrono::milliseconds;

// Upper limit for a wait, not a pause: WaitIdle gets it as its bound, and the upload test uses it
// as the deadline of its own polling loop. It equals the 10000 ms handed to WaitForPosts.
constexpr milliseconds kAgentBound{10000};

// The "event_code" (or another member) of each entry of a batch list.
std::vector<std::string> AgentBatchMembers(const servers::collector::Post& post, const char* list, const char* member) {
  // The three odd outcomes stay apart in the result: a post without the list gives an empty
  // vector, a member that is no JSON array gives the single entry "<not a list>", and an entry
  // lacking the member as a string gives "<absent>" in its own place.
  std::vector<std::string> out;
  const auto text = post.Member(list);
  if (!text) return out;
  rapidjson::Document doc;
  doc.Parse(text->c_str());
  if (!doc.IsArray()) return {"<not a list>"};
  for (const auto& e : doc.GetArray()) {
    const auto it = e.FindMember(member);
    // One string is pushed per entry, found or not, so the result has the length and order of the
    // list and a comparison also catches extra entries.
    out.push_back(it != e.MemberEnd() && it->value.IsString() ? it->value.GetString() : "<absent>");
  }
  return out;
}


// Checks the listed members of a post, in a table.
void AgentExpectMembers(const servers::collector::Post& post,
                        const std::vector<std::pair<const char*, const char*>>& members) {
  // EXPECT_EQ does not end the function, so one call reports every wrong member, each with its
  // key. An absent member differs from an expected empty text.
  for (const auto& [key, value] : members) EXPECT_EQ(post.Member(key), value) << key;
}

// Builds the services the agent borrows, on a temporary home and the collector peer of the base
// fixture. A test scripts replies, calls MakeAgent with a policy, drives the agent or posts
// foreground notifications to center_, and then reads two sides: what peer_ received and what
// defaults_ or files_ still hold.
class AgentTest : public TransportFixture {
 protected:
  void SetUp() override {
    TransportFixture::SetUp();
    // Creates both defaults_ and features_, which MakeAgent hands to the agent as plain pointers,
    // so this has to run before any agent is made.
    UseDefaults("defaults.json", Url("/event"));
    secrets_ = std::make_unique<PlatformSecretItems>(home_.path());
    // The second argument names a path under the temporary home that nothing in this fixture
    // creates.
    identity_ = std::make_unique<DeviceIdentity>(*secrets_, home_.path() + "no-machine-id");
    files_ = std::make_unique<ArchiveFileStore>(home_.path() + "caches/Vembri_Log");
    for (const char* path : {"/event", "/client", "/crash", "/collect", "/collect/postActivityLog"}) {
      // Flag 1 is the accepting reply and the default on these paths. A test that needs a refusal,
      // a delay or a closed connection scripts the path again before it makes its agent.
      peer_.Script(path, servers::collector::JsonReply("{\"flag\":1}"));
    }
  }

  // A fresh settings file whose event address is eventUrl.
  void UseDefaults(const std::string& file, const std::string& eventUrl) {
    // The agent holds raw pointers to the settings and the feature model, so it must be gone
    // before either is replaced. A test calling this helper therefore has to call MakeAgent
    // afterwards.
    agent_.reset();
    defaults_ = std::make_unique<UserDefaults>(home_.path() + file);
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(defaults_->SetDictionary(kMeetingFrontUrlKey, {{kPostEventUrlKey, Value(eventUrl)},
                                                               {kPostClientDataUrlKey, Value(Url("/client"))},
                                                               {kPostCrashInfoUrlKey, Value(Url("/crash"))}}));
    features_ = std::make_unique<FeatureModel>(*defaults_);
  }

  void TearDown() override {
    // Goes first because the agent still points at transport_, which belongs to the base fixture.
    agent_.reset();
    TransportFixture::TearDown();
  }

  // May be called more than once in a test. The new agent is built before the assignment destroys
  // the old one, so a reference from an earlier call dangles afterwards, while settings, files and
  // identity carry over to the new agent.
  AnalyticsAgent& MakeAgent(int32_t policy, AgentSettings settings = {}) {
    AgentServices services;
    // Everything assigned here is a borrowed pointer; the fixture keeps ownership and has to
    // outlive the agent.
    services.transport = transport_.get();
    services.defaults = defaults_.get();
    services.notifications = &center_;
    services.identity = identity_.get();
    services.fileStore = files_.get();
    services.features = features_.get();
    agent_ = std::make_unique<AnalyticsAgent>(std::move(services), std::move(settings));
    // These values come back in the assertions: "APPKEY" and "3.0" as members of the posts, and
    // the /collect address as the target of batches and the base of /collect/postActivityLog.
    agent_->Start("APPKEY", policy, Url("/collect"), "3.0");
    return *agent_;
  }

  // Reads through the current agent, so one must exist. The order is that of the archive, oldest
  // first, which lets tests compare with a plain list.
  std::vector<std::string> ArchivedEventIds() {
    std::vector<std::string> ids;
    for (const Event& e : agent_->Archives().Events()) ids.push_back(e.event_id);
    return ids;
  }

  // Members are destroyed in reverse order, so agent_ stands last and goes first, identity_ goes
  // before the secret items it was built on, and the temporary home goes after all that was given
  // a path in it.
  testing_support::TempHome home_;
  std::unique_ptr<UserDefaults> defaults_;
  platform::NotificationCenter center_;
  std::unique_ptr<PlatformSecretItems> secrets_;
  std::unique_ptr<DeviceIdentity> identity_;
  std::unique_ptr<ArchiveFileStore> files_;
  std::unique_ptr<FeatureModel> features_;
  std::unique_ptr<AnalyticsAgent> agent_;
};

// Under policy 0 each PostEvent becomes a post of its own to /event, and an accepted event leaves
// nothing in the archive.
TEST_F(AgentTest, PolicyZeroSendsEachEventAtOnce) {
  AnalyticsAgent& agent = MakeAgent(0);
  agent.PostEvent("launch");
  agent.PostEvent("share", "screen", 3);
  ASSERT_TRUE(peer_.WaitForPosts(2, 10000));
  // A post counted by the collector only shows that the request arrived. The agent must also have
  // dealt with the reply before the archive is inspected at the end.
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  const auto posts = peer_.PostsTo("/event");
  ASSERT_EQ(posts.size(), 2u);
  // PostEvent with only a name fills in an empty label and a count of 1; the second call passes
  // "screen" and 3 through unchanged.
  AgentExpectMembers(posts[0], {{"event_code", "launch"}, {"label", ""}, {"acc", "1"}});
  AgentExpectMembers(posts[1], {{"event_code", "share"}, {"label", "screen"}, {"acc", "3"}});
  for (const auto& p : posts) {
    EXPECT_EQ(p.Member("version"), "3.0");
    EXPECT_EQ(p.Member("appkey"), "APPKEY");
    EXPECT_EQ(p.Member("activity"), kDefaultAppIdentifier);
    EXPECT_EQ(p.Member("deviceId"), agent.GetZulqUDID());
    EXPECT_TRUE(std::regex_match(*p.Member("time"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  }
  EXPECT_TRUE(ArchivedEventIds().empty());
}

TEST_F(AgentTest, PolicyOneKeepsEventsUntilTheNextReturnToTheForeground) {
  AnalyticsAgent& agent = MakeAgent(1);
  agent.PostEvent("a");
  agent.PostEvent("b", 2);
  // Without this wait the check for no posts could pass merely because the agent had not got round
  // to sending yet.
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  EXPECT_TRUE(peer_.Posts().empty());
  EXPECT_EQ(ArchivedEventIds(), (std::vector<std::string>{"a", "b"}));

  // The notification, not a timer or a further event, is what starts the batch under policy 1.
  center_.Post(kAppDidBecomeActiveNotification);
  ASSERT_TRUE(peer_.WaitForPosts(1, 10000));
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  const auto batches = peer_.PostsTo("/collect");
  ASSERT_EQ(batches.size(), 1u);
  // Client data is kept too under policy 1, so it rides in the batch.
  EXPECT_TRUE(peer_.PostsTo("/client").empty());
  // The exact key list also shows that lists with nothing in them are left out: no page times or
  // error records were kept, so no member stands for them.
  EXPECT_EQ(batches[0].Keys(), (std::vector<std::string>{"appkey", "eventInfo", "clientData"}));
  EXPECT_EQ(AgentBatchMembers(batches[0], "eventInfo", "event_code"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(AgentBatchMembers(batches[0], "clientData", "platform"), (std::vector<std::string>{"iOS"}));
  EXPECT_TRUE(ArchivedEventIds().empty());
  // Emptying the client data list removes its key altogether, so absence is checked rather than an
  // empty array.
  EXPECT_FALSE(defaults_->Get(kClientDataArrayKey).has_value());
}

// Events that could not be sent are kept and go out in the next batch; the
// batch's reply decides whether they are removed.
TEST_F(AgentTest, UnsentEventsTravelInTheNextBatch) {
  struct Case {
    const char* reply;
    bool removed;
  };
  // The collector is shared by all runs and keeps their posts, so run doubles as the expected
  // total: in the third pass there are three batches and three client posts, and back() picks the
  // newest.
  int run = 0;
  for (const Case& c : {Case{"{\"flag\":1}", true}, Case{"{\"flag\":0}", false}, Case{"{\"flag\":-3}", false}}) {
    SCOPED_TRACE(c.reply);
    ++run;
    // Nothing listens on port 1: the event posts find no service.
    UseDefaults("unreachable" + std::to_string(run) + ".json", "https://127.0.0.1:1/event");
    // ScriptOnce queues the reply for this pass alone. Using a new settings file per pass likewise
    // keeps events left by a refusing reply out of the next batch.
    peer_.ScriptOnce("/collect", servers::collector::JsonReply(c.reply));
    AnalyticsAgent& agent = MakeAgent(0);
    agent.PostEvent("first");
    agent.PostEvent("second");
    ASSERT_TRUE(agent.WaitIdle(kAgentBound));
    // Both failed events must be archived before the notification, in the order they were posted,
    // since the batch is built from the archive.
    ASSERT_EQ(ArchivedEventIds(), (std::vector<std::string>{"first", "second"}));

    center_.Post(kAppDidBecomeActiveNotification);
    ASSERT_TRUE(agent.WaitIdle(kAgentBound));
    const auto batches = peer_.PostsTo("/collect");
    ASSERT_EQ(batches.size(), static_cast<size_t>(run));
    EXPECT_EQ(batches.back().Member("appkey"), "APPKEY");
    EXPECT_EQ(AgentBatchMembers(batches.back(), "eventInfo", "event_code"),
              (std::vector<std::string>{"first", "second"}));
    // The client data was sent on its own (flag 1), so the batch has none.
    EXPECT_EQ(peer_.PostsTo("/client").size(), static_cast<size_t>(run));
    EXPECT_FALSE(batches.back().Member("clientData").has_value());
    // Only flag 1 clears the archive. Both 0 and -3 arrive as proper replies and still leave
    // "first" and "second" in place.
    EXPECT_EQ(ArchivedEventIds().empty(), c.removed);
  }
}

// A batch removes what it sent and nothing else: an event kept while the
// batch was on its way stays for the next one.
TEST_F(AgentTest, ABatchRemovesOnlyWhatItSent) {
  // The 800 ms delay opens the gap the test needs: the batch with "old" has arrived, its reply has
  // not, and "new" is archived in between.
  peer_.Script("/collect", servers::collector::SlowReply("{\"flag\":1}", 800));
  AnalyticsAgent& agent = MakeAgent(1);
  agent.PostEvent("old");
  center_.Post(kAppDidBecomeActiveNotification);
  // Waiting for the arrival fixes the order. If "new" were posted earlier it could be picked up by
  // the batch and the test would prove nothing.
  ASSERT_TRUE(peer_.WaitForPosts(1, 10000));
  agent.PostEvent("new");
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  const auto batches = peer_.PostsTo("/collect");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(AgentBatchMembers(batches[0], "eventInfo", "event_code"), (std::vector<std::string>{"old"}));
  // Clearing the whole list on a good reply would lose "new" here, though it was never sent.
  EXPECT_EQ(ArchivedEventIds(), (std::vector<std::string>{"new"}));
  EXPECT_FALSE(defaults_->Get(kClientDataArrayKey).has_value());
}

TEST_F(AgentTest, ClientDataIsSentWithItsKeysAndKeptWhenTheServiceFails) {
  // Both services refuse, so the record has to survive two separate decisions: the failed single
  // post puts it in the archive, and the batch reply with flag 0 leaves it there.
  peer_.Script("/client", servers::collector::JsonReply("{\"flag\":-1}"));
  peer_.Script("/collect", servers::collector::JsonReply("{\"flag\":0}"));
  AnalyticsAgent& agent = MakeAgent(0);
  // Bound before the notification, because the user identifier is read into the client data record
  // that the return to the foreground produces.
  agent.BindUserIdentifier("u-17");
  center_.Post(kAppDidBecomeActiveNotification);
  // The two posts are the client data and then the batch that carries the same record again.
  ASSERT_TRUE(peer_.WaitForPosts(2, 10000));
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  const auto posts = peer_.PostsTo("/client");
  ASSERT_EQ(posts.size(), 1u);
  // Keys are compared as a list, so this fixes the order of the members as well as their names.
  EXPECT_EQ(posts[0].Keys(), (std::vector<std::string>{"platform", "os_version", "language", "resolution", "deviceId",
                                                       "appkey", "userid", "mccmnc", "version", "network",
                                                       "devicename", "modulename", "time", "longitude", "latitude"}));
  EXPECT_EQ(posts[0].Member("userid"), "u-17");
  EXPECT_EQ(posts[0].Member("version"), "3.0");
  // Kept after the failed post, and offered in the batch (which kept it).
  const auto batches = peer_.PostsTo("/collect");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(AgentBatchMembers(batches[0], "clientData", "userid"), (std::vector<std::string>{"u-17"}));
  EXPECT_TRUE(defaults_->Get(kClientDataArrayKey).has_value());
}

TEST_F(AgentTest, PageTimesAreSentUnderPolicyZero) {
  AnalyticsAgent& agent = MakeAgent(0);
  // Ending a page that has no start produces no post. The total of one post checked further down
  // covers this call too.
  agent.EndTracPage("never-started");
  agent.StartTracPage("home");
  agent.EndTracPage("home");
  ASSERT_TRUE(peer_.WaitForPosts(1, 10000));
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  const auto posts = peer_.PostsTo("/collect/postActivityLog");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Keys(), (std::vector<std::string>{"start_millis", "end_millis", "duration", "activity", "appkey",
                                                       "version", "deviceId"}));
  EXPECT_EQ(posts[0].Member("activity"), "home");
  // The duration is text with exactly six decimals, such as 5.000000, whatever the measured time.
  EXPECT_TRUE(std::regex_match(*posts[0].Member("duration"), std::regex(R"(\d+\.\d{6})")));
  EXPECT_EQ(peer_.Posts().size(), 1u);
  // The start date is gone once the page time ended.
  EXPECT_FALSE(defaults_->Get(kPageStartTimesKey).has_value());
}

// Start times live in one dictionary under kPageStartTimesKey, with page names as keys inside it.
// A page name can then equal any top-level settings key without touching that setting.
TEST_F(AgentTest, PageStartTimesNeverOverwriteOtherSettings) {
  AnalyticsAgent& agent = MakeAgent(1);
  agent.PostEvent("kept");
  // A page named like an archive must not replace it.
  agent.StartTracPage(kEventArrayKey);
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  EXPECT_EQ(ArchivedEventIds(), (std::vector<std::string>{"kept"}));
  const auto starts = defaults_->GetDictionary(kPageStartTimesKey);
  ASSERT_TRUE(starts.has_value());
  EXPECT_TRUE(starts->contains(kEventArrayKey));

  // Closing the page has to remove the entry inside the dictionary and not the top-level key of
  // the same name, or the archived event "kept" would vanish.
  agent.EndTracPage(kEventArrayKey);
  agent.EndTracPage("never-started");
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  EXPECT_EQ(ArchivedEventIds(), (std::vector<std::string>{"kept"}));
  const auto kept = agent.Archives().GetArchiveActivityLog("APPKEY");
  ASSERT_EQ(kept.size(), 1u);
  // The kept record is an ordered list of fields, and its fourth one names the page. It is called
  // "activities" here, whereas the directly posted form uses "activity".
  EXPECT_EQ(kept[0][3].first, "activities");
  EXPECT_EQ(kept[0][3].second, Value(kEventArrayKey));
  EXPECT_TRUE(peer_.Posts().empty());
}

TEST_F(AgentTest, AMissingPageStartIsLoggedOnlyWhenLinesAreEnabled) {
  // Created before the agent so that lines written while the agent is built and started would be
  // caught as well.
  AnalyticsLogCapture capture;
  AnalyticsAgent& agent = MakeAgent(1);
  agent.EndTracPage("quiet");
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  // The wait comes first because the page end is handled after the call returns; an earlier look
  // would find no lines in any case.
  EXPECT_TRUE(capture.Lines().empty());
  agent.SetIsLogEnabled(true);
  agent.EndTracPage("lost");
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Page Start time not found. in saveActivityUsingTime pagename = lost"}));
  EXPECT_TRUE(agent.Archives().GetArchiveActivityLog("APPKEY").empty());
}

TEST_F(AgentTest, LeavingAndReturningToTheForegroundMeasuresThePageAgain) {
  // The refusing reply matters for the final count: flag 1 would let the batch on return remove
  // the first page record, leaving one instead of two.
  peer_.Script("/collect", servers::collector::JsonReply("{\"flag\":0}"));
  AnalyticsAgent& agent = MakeAgent(1);
  agent.StartTracPage("room");
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  // Leaving the foreground closes the open page as if it had ended, which archives one record and
  // drops its start time.
  center_.Post(kAppWillResignActiveNotification);
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  EXPECT_EQ(agent.Archives().GetArchiveActivityLog("APPKEY").size(), 1u);
  EXPECT_FALSE(defaults_->GetDictionary(kPageStartTimesKey).has_value());

  center_.Post(kAppDidBecomeActiveNotification);
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  // The agent remembers that "room" was open and starts it again by itself, with no second
  // StartTracPage. The value_or turns a missing dictionary into a failed check instead of an
  // access to an empty optional.
  EXPECT_TRUE(defaults_->GetDictionary(kPageStartTimesKey).value_or(Value::Dictionary{}).contains("room"));
  EXPECT_TRUE(defaults_->Get(kDefaultAppIdentifier).has_value());
  center_.Post(kAppWillResignActiveNotification);
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  // One record from each stretch in the foreground; the time spent away is in neither.
  EXPECT_EQ(agent.Archives().GetArchiveActivityLog("APPKEY").size(), 2u);
}

TEST_F(AgentTest, IdentityStartsEmptyAndIgnoresNothing) {
  AnalyticsAgent& agent = MakeAgent(0);
  // The room has "0" as its starting value while user name and company start as empty strings, and
  // the first event carries exactly these.
  EXPECT_EQ(agent.LastRoomID(), "0");
  EXPECT_EQ(agent.LastUserName(), "");
  EXPECT_EQ(agent.LastCompanyID(), "");
  agent.PostEvent("before");
  ASSERT_TRUE(peer_.WaitForPosts(1, 10000));
  // The first event must be finished before the setters run, so that it is certain to hold the
  // starting values.
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));

  agent.SetLastRoomID("901");
  agent.SetLastUserName("bob");
  agent.SetLastCompanyID("12");
  // An empty optional leaves the stored value as it is and does not reset it, so the second event
  // still carries 901, bob and 12.
  agent.SetLastRoomID(std::nullopt);
  agent.SetLastUserName(std::nullopt);
  agent.SetLastCompanyID(std::nullopt);
  EXPECT_EQ(agent.LastRoomID(), "901");
  agent.PostEvent("after");
  ASSERT_TRUE(peer_.WaitForPosts(2, 10000));
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  const auto posts = peer_.PostsTo("/event");
  ASSERT_EQ(posts.size(), 2u);
  AgentExpectMembers(posts[0], {{"roomId", "0"}, {"userId", ""}, {"companyId", ""}});
  AgentExpectMembers(posts[1], {{"roomId", "901"}, {"userId", "bob"}, {"companyId", "12"}});
}

TEST_F(AgentTest, CrashRecordRoutineWritesItsTexts) {
  AnalyticsAgent& agent = MakeAgent(1);
  // Handled on the calling thread: the record, the last crash text and the settings entry are all
  // read straight afterwards without WaitIdle.
  agent.SetCustomCrashInfo("SIGSEGV", "bad access", "0 main\n1 start");
  const auto errors = agent.Archives().ErrorLogs();
  ASSERT_EQ(errors.size(), 1u);
  // The archived trace is a single text with labelled parts. The last crash text begins with the
  // same text and appends app key, version, time and activity, one per line.
  EXPECT_EQ(errors[0].stackTrace, "exception:SIGSEGV\nreason:bad access\nstacksInfo:0 main\n1 start");
  EXPECT_EQ(errors[0].appkey, "APPKEY");
  EXPECT_EQ(errors[0].version, "3.0");
  EXPECT_EQ(errors[0].activity, kDefaultAppIdentifier);
  // The time is taken from the stored record since it is not known beforehand; this also proves
  // that both texts carry the same time.
  EXPECT_EQ(agent.LastCrashLog(), "exception:SIGSEGV\nreason:bad access\nstacksInfo:0 main\n1 start\nAPPKEY\n3.0\n" +
                                      errors[0].time + "\n" + kDefaultAppIdentifier);
  const auto last = defaults_->GetDictionary(kLastCrashExceptionKey);
  ASSERT_TRUE(last.has_value());
  // The same three inputs are kept a second time, separately by name, and the later crash post is
  // made from stored parts like these.
  EXPECT_EQ(*last, (Value::Dictionary{{"reason", Value("bad access")},
                                      {"name", Value("SIGSEGV")},
                                      {"callStackSymbols", Value("0 main\n1 start")}}));
}

TEST_F(AgentTest, CrashPostWithoutALinkKeepsTheCrashState) {
  AgentSettings settings;
  // Keeps the wait for the package link to a few milliseconds, so the background job gives up well
  // inside the WaitIdle bound.
  settings.crashLinkWait = {3, milliseconds(1)};
  AnalyticsAgent& agent = MakeAgent(0, settings);
  agent.SetCustomCrashInfo("SIGABRT", "abort", "0 a");
  agent.SetLastCrashDownLink(std::nullopt);
  agent.PostCrashInfoInBackground();
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  EXPECT_TRUE(peer_.PostsTo("/crash").empty());
  // Giving up must not clear anything: the exception entry and the error record are the only
  // source for a post at the next start.
  EXPECT_TRUE(defaults_->Get(kLastCrashExceptionKey).has_value());
  EXPECT_EQ(agent.Archives().ErrorLogs().size(), 1u);

  // At the next start, with the package link, the post goes out and its
  // reply clears the state.
  AnalyticsAgent& next = MakeAgent(0, settings);
  next.SetLastCrashDownLink("ios/crash/2024-05-06/p.zip");
  next.SetLastRoomID("55");
  // Unlike PostCrashInfoInBackground, this call does its work before it returns, so the collector
  // can be read without a wait.
  next.PostCrashInfoToAnalyze();
  const auto posts = peer_.PostsTo("/crash");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Member("crashDesc"), "reason:abort \nstack information:0 a");
  EXPECT_EQ(posts[0].Member("downloadURL"), "ios/crash/2024-05-06/p.zip");
  EXPECT_EQ(posts[0].Member("crashAddress"), "SIGABRT");
  EXPECT_EQ(posts[0].Member("roomId"), "55");
  // An accepting reply clears three things together: the exception entry, the stored package link
  // and the archived error record.
  EXPECT_FALSE(defaults_->Get(kLastCrashExceptionKey).has_value());
  EXPECT_FALSE(defaults_->Get(kLastCrashDownloadUrlKey).has_value());
  EXPECT_TRUE(next.Archives().ErrorLogs().empty());
  // The last crash text stays.
  EXPECT_TRUE(next.LastCrashLog().has_value());
}

TEST_F(AgentTest, FailedCrashPostKeepsTheCrashState) {
  // The link is present this time, so the post does go out. It is the reply with flag -2 that has
  // to keep exception, link and error record for another attempt.
  peer_.Script("/crash", servers::collector::JsonReply("{\"flag\":-2}"));
  AnalyticsAgent& agent = MakeAgent(0);
  agent.SetCustomCrashInfo("SIGABRT", "abort", "0 a");
  agent.SetLastCrashDownLink("ios/crash/d/p.zip");
  agent.PostCrashInfoToAnalyze();
  EXPECT_EQ(peer_.PostsTo("/crash").size(), 1u);
  EXPECT_TRUE(defaults_->Get(kLastCrashExceptionKey).has_value());
  EXPECT_TRUE(defaults_->Get(kLastCrashDownloadUrlKey).has_value());
  EXPECT_EQ(agent.Archives().ErrorLogs().size(), 1u);
}

TEST_F(AgentTest, StopEndsTheWaitForACrashLink) {
  AgentSettings settings;
  // The numbers make the wait far longer than a test may last, so the test can only finish
  // promptly if Stop wakes the waiting job.
  settings.crashLinkWait = {1000, milliseconds(60000)};
  AnalyticsAgent& agent = MakeAgent(0, settings);
  agent.SetCustomCrashInfo("SIGABRT", "abort", "0 a");
  agent.PostCrashInfoInBackground();
  // No WaitIdle here: Stop itself has to end the job, and the archives must stay readable on the
  // stopped agent.
  agent.Stop();
  EXPECT_TRUE(peer_.PostsTo("/crash").empty());
  EXPECT_TRUE(defaults_->Get(kLastCrashExceptionKey).has_value());
  EXPECT_EQ(agent.Archives().ErrorLogs().size(), 1u);
}

TEST_F(AgentTest, ErrorRecordsGoToTheFileStoreOnlyUnderPolicyOne) {
  const ErrorLog record{"trace", "2024-05-06 07:08:09", "com.korvana.app", "K", "12", "D", "3.0"};
  // Both agents share files_, and the first must leave no entry behind, so the single record found
  // later can only come from the agent under policy 1.
  MakeAgent(0).ArchiveError(record);
  EXPECT_FALSE(files_->GetArchivedLog(ArchiveFileStore::kErrorLogEntry).has_value());
  MakeAgent(1).ArchiveError(record);
  const auto stored = files_->GetArchivedLog(ArchiveFileStore::kErrorLogEntry);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->at(0), ToValue(record));
}

TEST_F(AgentTest, TheAgentsLineSwitchAlsoGovernsTheFileStoresLines) {
  // An error record too large for the store is dropped with the store's two
  // lines, but only while the agent's console lines are on.
  const ErrorLog big{std::string(ArchiveFileStore::kMaxFileBytes, 'x'), "", "", "", "", "", ""};
  // The stack trace alone fills the limit of 2097152 bytes, so with any encoding around it the
  // file is over the limit.
  AnalyticsLogCapture capture;
  AnalyticsAgent& agent = MakeAgent(1);
  agent.ArchiveError(big);
  EXPECT_FALSE(files_->GetArchivedLog(ArchiveFileStore::kErrorLogEntry).has_value());
  EXPECT_TRUE(capture.Lines().empty());
  // The agent passes its switch on to the store it borrowed. The record is dropped in all three
  // attempts; only the lines differ.
  agent.SetIsLogEnabled(true);
  agent.ArchiveError(big);
  EXPECT_FALSE(files_->GetArchivedLog(ArchiveFileStore::kErrorLogEntry).has_value());
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("size exceeds limit: 2097152"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Just REMOVED!"), std::string::npos) << lines[1];
  agent.SetIsLogEnabled(false);
  agent.ArchiveError(big);
  // The capture keeps adding up, so the count staying at two means the third attempt wrote
  // nothing.
  EXPECT_EQ(capture.Lines().size(), 2u);
}

TEST_F(AgentTest, EventsFromSeveralThreadsAreAllKept) {
  AnalyticsAgent& agent = MakeAgent(1);
  constexpr int kThreads = 6;
  constexpr int kEach = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&agent, t] {
      for (int i = 0; i < kEach; ++i) agent.PostEvent("e" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  // Read right after the joins with no WaitIdle, which works only because PostEvent under policy 1
  // has archived the event by the time it returns.
  const auto ids = ArchivedEventIds();
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  // The names are unique, from e0-0 to e5-29. The size of 180 would show lost events, and the set
  // shows that none was stored twice in place of another. The archive limit must be at least 180
  // for this to hold.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(AgentTest, StopKeepsEventsQueuedAndInFlight) {
  // The reply is both late and refusing: late so that "in-flight" is still open when Stop is
  // called, refusing so that this event too has to end up in the archive.
  peer_.Script("/event", servers::collector::SlowReply("{\"flag\":-1}", 1500));
  AnalyticsAgent& agent = MakeAgent(0);
  agent.PostEvent("in-flight");
  ASSERT_TRUE(peer_.WaitForPosts(1, 10000));
  for (const char* name : {"q1", "q2", "q3"}) agent.PostEvent(name);
  agent.Stop();
  EXPECT_EQ(peer_.PostsTo("/event").size(), 1u);
  const auto ids = ArchivedEventIds();
  // Compared as sets because the order between the event in flight and the queued ones is not part
  // of what is promised here.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"in-flight", "q1", "q2", "q3"}));
  // After Stop, events are kept instead of sent.
  agent.PostEvent("late");
  // Four kept at the stop plus "late" make five, while the post count stays at one.
  EXPECT_EQ(ArchivedEventIds().size(), 5u);
  EXPECT_EQ(peer_.PostsTo("/event").size(), 1u);
}

TEST_F(AgentTest, AFullQueueKeepsTheEventInsteadOfSendingIt) {
  // The two-second reply keeps the sender busy with "sent-1" while the next two calls are made.
  peer_.Script("/event", servers::collector::SlowReply("{\"flag\":1}", 2000));
  AgentSettings settings;
  // Only waiting work counts against the limit. Once "sent-1" is being sent it no longer takes the
  // one place, so "sent-2" fits and "kept" does not.
  settings.queueLimit = 1;
  AnalyticsAgent& agent = MakeAgent(0, settings);
  agent.PostEvent("sent-1");
  ASSERT_TRUE(peer_.WaitForPosts(1, 10000));
  agent.PostEvent("sent-2");
  agent.PostEvent("kept");
  // Kept on the caller's thread, before PostEvent returned.
  EXPECT_EQ(ArchivedEventIds(), (std::vector<std::string>{"kept"}));
  // The second post is awaited before the idle check, and the final look shows that the overflow
  // event is not sent later on its own.
  ASSERT_TRUE(peer_.WaitForPosts(2, 10000));
  ASSERT_TRUE(agent.WaitIdle(kAgentBound));
  const auto posts = peer_.PostsTo("/event");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].Member("event_code"), "sent-2");
  EXPECT_EQ(ArchivedEventIds(), (std::vector<std::string>{"kept"}));
}

TEST_F(AgentTest, FeatureQueriesFillTheFeatureStore) {
  // Replies for one path are used up in order, so each address is queried twice with a different
  // outcome. The number 1 and the text "on" both have to come out as strings.
  peer_.ScriptOnce("/features", servers::collector::JsonReply(R"({"result":[{"code":"C","value":1},{"code":"D","value":"on"}]})"));
  peer_.ScriptOnce("/features", servers::collector::JsonReply(R"({"flag":1})"));
  peer_.ScriptOnce("/local", servers::collector::JsonReply(R"({"result":{"mode":"b","n":2}})"));
  peer_.ScriptOnce("/local", servers::collector::ClosedReply());
  AnalyticsAgent& agent = MakeAgent(0);

  LocalFeatureJSONModel model;
  model.url = Url("/features");
  model.appkey = "APPKEY";
  model.version = "3.0";
  model.bpartnerId = 8;
  std::map<std::string, std::string> seen;
  // The completion has run by the time the call returns, which is why it may capture the local
  // variable by reference.
  EXPECT_TRUE(agent.ObtainNetworkFeatureWith(model, [&](const auto& features, const auto& error) {
    seen = features;
    EXPECT_FALSE(error.has_value());
  }));
  const std::map<std::string, std::string> expected{{"C", "1"}, {"D", "on"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(agent.ObtainNetworkFeature(), expected);
  // A reply without features empties the store.
  EXPECT_FALSE(agent.ObtainNetworkFeatureWith(model, [](const auto&, const auto&) {}));
  EXPECT_FALSE(agent.ObtainNetworkFeature().has_value());

  agent.SetLocalFeatureVersion(7);
  model.url = Url("/local");
  std::optional<Value::Dictionary> local;
  EXPECT_TRUE(agent.ObtainLocalFeatureWith(model, [&](const auto& features, const auto& error) {
    local = features;
    EXPECT_FALSE(error.has_value());
  }));
  const Value::Dictionary expectedLocal{{"mode", Value("b")}, {"n", Value(2)}};
  EXPECT_EQ(local, expectedLocal);
  // The query fills the store in memory; this separate step writes the configuration to the
  // settings under kConfigFeatureKey.
  EXPECT_TRUE(agent.SaveFeatureToLocal());
  EXPECT_EQ(defaults_->GetDictionary(kConfigFeatureKey), expectedLocal);
  // Taken before the second query to /local, so exactly one post is expected. The version set as
  // the number 7 travels as text.
  const auto sent = peer_.PostsTo("/local");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Member("featureVersion"), "7");
  EXPECT_TRUE(sent[0].signValid);

  // No reply: the completion gets the error, the store keeps its configuration.
  std::optional<QueryError> failed;
  EXPECT_FALSE(agent.ObtainLocalFeatureWith(model, [&](const auto& features, const auto& error) {
    EXPECT_FALSE(features.has_value());
    failed = error;
  }));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->errorinfo, "get nothing");
  EXPECT_EQ(features_->LocalFeatureDic(), expectedLocal);
}

// The device information goes up from a worker of the room while the usage
// reports may stop: an upload under way ends before the agent goes, and
// one asked for after the stop reaches nothing.
TEST_F(AgentTest, AnUploadFromAnotherThreadEndsBeforeTheStopAndNoneStartsAfterIt) {
  // The one-second reply keeps the upload open while the agent is stopped and destroyed on the
  // test's thread.
  peer_.Script("/devices", servers::collector::SlowReply("{\"flag\":1}", 1000));
  AnalyticsAgent& agent = MakeAgent(0);
  // The function object is used after the agent is gone, so it has to notice the stop by itself
  // and cannot count on the agent being alive.
  std::function<void(LocalFeatureJSONModel&)> upload = agent.DeviceInfoUploader();
  LocalFeatureJSONModel model;
  model.url = Url("/devices");
  model.appkey = "APPKEY";
  model.version = "3.0";
  std::thread worker([&] {
    // The uploader takes the model by reference and fills it in, so the worker uses its own copy
    // and the test's model stays unchanged for the later call.
    LocalFeatureJSONModel mine = model;
    upload(mine);
  });
  // The post has reached the service, whose answer is still to come.
  const auto deadline = std::chrono::steady_clock::now() + kAgentBound;
  while (peer_.PostsTo("/devices").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(peer_.PostsTo("/devices").size(), 1u);
  agent.Stop();
  // Destroyed before the join on purpose: the worker may still be returning from the uploader at
  // this point.
  agent_.reset();
  worker.join();
  LocalFeatureJSONModel later = model;
  // With agent and worker gone this call must return without posting, so the count of one still
  // holds.
  upload(later);
  EXPECT_EQ(peer_.PostsTo("/devices").size(), 1u);
}

TEST_F(AgentTest, DeviceUploadFillsTheModelAndSendsItsParts) {
  peer_.Script("/devices", servers::collector::JsonReply("{\"flag\":1}"));
  AnalyticsAgent& agent = MakeAgent(0);
  LocalFeatureJSONModel model;
  model.url = Url("/devices");
  model.appkey = "APPKEY";
  model.version = "3.0";
  model.meetingObj.meetingStatus = "in";
  model.meetingObj.roomId = 4321;
  model.meetingObj.userName = "carol";
  // Runs on the calling thread and writes back into the model, so both the post and the filled
  // fields can be checked at once.
  agent.UploadDeviceInfosWithModel(model);
  const auto posts = peer_.PostsTo("/devices");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Keys(),
            (std::vector<std::string>{"appkey", "version", "sign", "timestamp", "device", "event", "meeting"}));
  EXPECT_TRUE(posts[0].signValid);
  ASSERT_EQ(model.deviceParamsDic.size(), 8u);
  EXPECT_EQ(model.deviceParamsDic[4].first, "deviceId");
  EXPECT_EQ(model.deviceParamsDic[4].second, Value(agent.GetZulqUDID()));
  EXPECT_EQ(model.eventObj.code, "POST_CLIENT_DATA");
  ASSERT_EQ(model.eventInfoDic.size(), 2u);
  // The event time is set once and used in both places; taking it a second time could give two
  // different values.
  EXPECT_EQ(model.eventInfoDic[1].second, Value(model.eventObj.time));
  EXPECT_EQ(model.meetingInfoDic, model.meetingObj.UploadFields());
  rapidjson::Document meeting;
  // The meeting part arrives as JSON text inside a member. If it is absent, the empty text fails
  // to parse and the next check stops the test before any field is read.
  meeting.Parse(posts[0].Member("meeting").value_or("").c_str());
  ASSERT_TRUE(meeting.IsObject());
  EXPECT_STREQ(meeting["meetingStatus"].GetString(), "in");
  EXPECT_EQ(meeting["roomId"].GetInt64(), 4321);
  EXPECT_STREQ(meeting["username"].GetString(), "carol");
}

}  // namespace
}  // namespace analytics::test
