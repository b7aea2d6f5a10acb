// The client update and entrance configuration adaptors end to end: the
// process's conference core against the loopback conference server (its
// update and entrance roles), the results reaching a recording receiver on
// the main loop.
#include "bridge/updateadaptors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conference/confconfig.h"
#include "stateadaptorfixture.h"

namespace {

using bridge_states_test::StateAdaptorFixture;
using servers::conference::UpdateAnswer;

// Each callback becomes one line of text in a log, so a test can compare the number, order and
// content of the results in a single check. SetUp first stores a client version and the server's
// entrance application id in the configuration that the requests run with. A typical test starts a
// request, pumps the main loop until the log fills, then drains the loop so that a second delivery
// would show. The tests about stopping an update check hold the loop still until the answer is
// queued, so that the stop falls between answer and delivery.
class UpdateRecording : public bridge::ClientUpdateDelegate {
 public:
  void OnNotNeedUpdate() override { log.push_back("none"); }
  void OnNeedUpdate(bool force, std::string version, std::vector<std::string> urls) override {
    // With force false, version 2.2 and two addresses the entry is need:optional:2.2 followed by a
    // comma and each address in turn. One text comparison thus covers the flag, the version and
    // the number and order of addresses.
    std::string entry = std::string("need:") + (force ? "forced:" : "optional:") + version;
    for (const std::string& url : urls) entry += "," + url;
    log.push_back(entry);
  }
  void OnCheckUpdateFail(int32_t code) override { log.push_back("fail:" + std::to_string(code)); }
  std::vector<std::string> log;
};

// Both callbacks write to the same log and are told apart by their prefix, so a reply followed by
// a failure would show as two entries in that order.
class EntranceRecording : public bridge::EntranceConfigDelegate {
 public:
  void OnEntranceConfigRep(std::string platformType, std::string address) override {
    log.push_back("reply:" + platformType + "," + address);
  }
  void OnEntranceConfigFailed(int32_t code) override { log.push_back("failed:" + std::to_string(code)); }
  std::vector<std::string> log;
};

class UpdateAdaptors : public StateAdaptorFixture {
 protected:
  void SetUp() override {
    // A fatal assertion only returns from the function it is in. Without this wrapper the lines
    // below would run on after a failed base set-up.
    ASSERT_NO_FATAL_FAILURE(StateAdaptorFixture::SetUp());
    ClientConfig client;
    // Read, change and write back, so the fields not set here keep their stored values.
    Box()->GetConfConfig()->ReadClientConfig(&client);
    client.Version = "2.1.3";
    client.EntranceSrvAppID = server_.GetOptions().entranceAppId;
    Box()->GetConfConfig()->WriteClientConfig(client);
    // Separate from the login the base fixture puts in the container's cache: this object is
    // handed to startUpdate directly.
    login_.strLoginAddrLink = server_.AddrLink();
  }

  // Waits, without running the main loop, until the update server has
  // answered count requests and the check's result waits on the main loop.
  bool AnsweredWithoutDelivering(uint32_t count) {
    // Work left queued by earlier steps has to go first, since the loop below takes any pending
    // entry for the check's result.
    Drain();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Waits while either sign is lacking: the count shows that the server has had the request, the
    // pending entry that something has come back to this process. Pumping here would deliver the
    // result, so the loop only yields.
    while (server_.UpdateRequests() < count || platform::MainLoop::Main().Pending() == 0) {
      // Gives up after kWaitMs, 20000 ms, so a lost answer fails the test instead of hanging it.
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  bridge::LoginParamObj login_;
  bridge::NetworkParamObj network_;
};

TEST_F(UpdateAdaptors, EachAnswerOfTheUpdateServerReachesTheReceiverOnce) {
  // The last three fields are what the adaptor holds after the row's check, which makes the rows
  // depend on their order: the failed check in the last row must leave the 3.0 versions and the
  // address of the forced row before it.
  struct Case {
    const char* name;
    UpdateAnswer answer;
    std::string message;
    std::string lastVersion;
    std::string minVersion;
    std::vector<std::string> urls;
  } cases[] = {
      {"up to date", UpdateAnswer::UpToDate("2.1.3"), "none", "2.1.3", "2.1.3", {}},
      {"optional", UpdateAnswer::Optional("2.2", "2.0", {"http://u/1", "http://u/2"}),
       "need:optional:2.2,http://u/1,http://u/2", "2.2", "2.0", {"http://u/1", "http://u/2"}},
      {"forced", UpdateAnswer::Forced("3.0", "3.0", {"http://u/3"}), "need:forced:3.0,http://u/3", "3.0", "3.0",
       {"http://u/3"}},
      {"no answer", UpdateAnswer::Failure(), "fail:2", "3.0", "3.0", {"http://u/3"}},
  };
  auto receiver = std::make_shared<UpdateRecording>();
  bridge::ClientUpdateAdaptor adaptor(receiver);
  // Before any reply: empty texts, not missing ones.
  EXPECT_EQ("", adaptor.getLastVersion());
  EXPECT_EQ("", adaptor.getMinVersion());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the wait below would end at once on the previous row's entry.
    receiver->log.clear();
    server_.SetUpdateAnswer(c.answer);
    ASSERT_TRUE(adaptor.startUpdate(&login_, &network_));
    ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
    // Gives a second report the chance to arrive; the comparison with a one-entry list would then
    // fail.
    Drain();
    EXPECT_EQ(std::vector<std::string>{c.message}, receiver->log);
    EXPECT_EQ(c.lastVersion, adaptor.getLastVersion());
    EXPECT_EQ(c.minVersion, adaptor.getMinVersion());
    // Starts with an entry so that a list that was appended to, rather than replaced, would not
    // match.
    std::vector<std::string> urls{"held before"};
    adaptor.getDownloadUrl(&urls);
    EXPECT_EQ(c.urls, urls);
  }
  adaptor.getDownloadUrl(nullptr);
}

TEST_F(UpdateAdaptors, MissingObjectsStartNoCheck) {
  auto receiver = std::make_shared<UpdateRecording>();
  bridge::ClientUpdateAdaptor adaptor(receiver);
  // Set before the refused calls, so that a check started by one of them would be answered and
  // logged too.
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  EXPECT_FALSE(adaptor.startUpdate(nullptr, &network_));
  EXPECT_FALSE(adaptor.startUpdate(&login_, nullptr));
  // A real check afterwards is the only one the server sees and reports.
  ASSERT_TRUE(adaptor.startUpdate(&login_, &network_));
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  Drain();
  EXPECT_EQ(std::vector<std::string>{"none"}, receiver->log);
  EXPECT_EQ(1u, server_.UpdateRequests());
}

TEST_F(UpdateAdaptors, StopAfterTheAnswerLeavesItUnreported) {
  auto receiver = std::make_shared<UpdateRecording>();
  bridge::ClientUpdateAdaptor adaptor(receiver);
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  ASSERT_TRUE(adaptor.startUpdate(&login_, &network_));
  // The result is now queued but not delivered, the moment at which stop has something to hold
  // back.
  ASSERT_TRUE(AnsweredWithoutDelivering(1));
  adaptor.stop();
  // Runs the queued entry, so the empty log means that the result was dropped and not merely late.
  Drain();
  EXPECT_TRUE(receiver->log.empty()) << ::testing::PrintToString(receiver->log);
  // The adaptor still works: a new check reports.
  ASSERT_TRUE(adaptor.startUpdate(&login_, &network_));
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"none"}, receiver->log);
}

TEST_F(UpdateAdaptors, AReleasedAdaptorStopsItsCheckFirst) {
  auto receiver = std::make_shared<UpdateRecording>();
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  {
    // The inner block ends the adaptor's life while the receiver lives on, so the empty log cannot
    // be put down to a missing receiver.
    bridge::ClientUpdateAdaptor adaptor(receiver);
    ASSERT_TRUE(adaptor.startUpdate(&login_, &network_));
    ASSERT_TRUE(AnsweredWithoutDelivering(1));
  }
  // The result in flight finds no callback object (a deleted one would be
  // called here otherwise).
  Drain();
  EXPECT_TRUE(receiver->log.empty());
}

TEST_F(UpdateAdaptors, TheLastReceiverSetGetsTheResultAndAGoneOneNothing) {
  auto first = std::make_shared<UpdateRecording>();
  auto second = std::make_shared<UpdateRecording>();
  bridge::ClientUpdateAdaptor adaptor(first);
  adaptor.setUICallback(second);
  server_.SetUpdateAnswer(UpdateAnswer::UpToDate("2.1.3"));
  ASSERT_TRUE(adaptor.startUpdate(&login_, &network_));
  ASSERT_TRUE(Pump([&] { return !second->log.empty(); }));
  // The first receiver is still alive here and could have been called, so its empty log shows that
  // setUICallback replaces the receiver rather than adding one.
  EXPECT_TRUE(first->log.empty());

  // A receiver that has gone gets nothing, and nothing breaks.
  second.reset();
  ASSERT_TRUE(adaptor.startUpdate(&login_, &network_));
  // No log can mark the end of this check, so the wait is on the server's count: one request from
  // the check above and one from this makes 2.
  ASSERT_TRUE(Pump([&] { return server_.UpdateRequests() >= 2; }));
  Drain();
  EXPECT_TRUE(first->log.empty());
}

TEST_F(UpdateAdaptors, EntranceAnswerReachesTheReceiverAndDoneClosesTheSession) {
  auto receiver = std::make_shared<EntranceRecording>();
  bridge::EntranceConfigAdaptor adaptor(receiver);
  ASSERT_TRUE(adaptor.startRequestEntranceConfig());
  // The start call has returned with nothing reported; the reply comes only once the main loop
  // runs.
  EXPECT_TRUE(receiver->log.empty());
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  Drain();
  const servers::conference::ConfServer::Options& options = server_.GetOptions();
  EXPECT_EQ(std::vector<std::string>{"reply:" + options.platformType + "," + options.configCenterAddr},
            receiver->log);
  // The reply alone does not close the session. Its id stays non-zero until the done call below
  // brings it to 0.
  EXPECT_NE(0, Box()->GetEntranceConfig()->GetSessionID());
  adaptor.requestEntranceConfigDone();
  EXPECT_EQ(0, Box()->GetEntranceConfig()->GetSessionID());
}

TEST_F(UpdateAdaptors, CancelAndDoneBothCloseTheSessionAndEndTheCallbacks) {
  // Cancel and done go through the same checks, each pass with new receivers and adaptors.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "done");
    auto ended = std::make_shared<EntranceRecording>();
    bridge::EntranceConfigAdaptor adaptor(ended);
    ASSERT_TRUE(adaptor.startRequestEntranceConfig());
    ASSERT_TRUE(Pump([&] { return !ended->log.empty(); }));
    if (cancel) {
      adaptor.cancelRequestEntranceConfig();
    } else {
      adaptor.requestEntranceConfigDone();
    }
    EXPECT_EQ(0, Box()->GetEntranceConfig()->GetSessionID());
    // The closed session is not reported; a later request's answer goes to
    // its own receiver only.
    auto later = std::make_shared<EntranceRecording>();
    bridge::EntranceConfigAdaptor next(later);
    ASSERT_TRUE(next.startRequestEntranceConfig());
    ASSERT_TRUE(Pump([&] { return !later->log.empty(); }));
    Drain();
    EXPECT_EQ(1u, later->log.size());
    // The one entry is the reply from before the session was closed, so a count of 1 means that
    // nothing was added since.
    EXPECT_EQ(1u, ended->log.size()) << ::testing::PrintToString(ended->log);
    // Closes the later session as well, so the next pass does not start with one open.
    next.requestEntranceConfigDone();
  }
}

TEST_F(UpdateAdaptors, AReleasedEntranceAdaptorEndsItsRequestFirst) {
  auto receiver = std::make_shared<EntranceRecording>();
  {
    bridge::EntranceConfigAdaptor adaptor(receiver);
    ASSERT_TRUE(adaptor.startRequestEntranceConfig());
    // The session exists as soon as the start call returns, before the main loop runs, so the 0
    // after the block comes from the adaptor's destruction.
    ASSERT_NE(0, Box()->GetEntranceConfig()->GetSessionID());
  }
  EXPECT_EQ(0, Box()->GetEntranceConfig()->GetSessionID());
  Drain();
  EXPECT_TRUE(receiver->log.empty());
}

TEST_F(UpdateAdaptors, AnEntranceSessionThatCannotBeMadeIsReportedBeforeTheCallReturns) {
  auto receiver = std::make_shared<EntranceRecording>();
  bridge::EntranceConfigAdaptor adaptor(receiver);
  // A stopped session manager refuses every session.
  Sessions()->Stop();
  std::vector<std::string> seenInside;
  const bool started = adaptor.startRequestEntranceConfig();
  // Copied with no run of the main loop since the call, which shows that the failure was reported
  // from inside it.
  seenInside = receiver->log;
  EXPECT_FALSE(started);
  EXPECT_EQ(std::vector<std::string>{"failed:4098"}, seenInside);
}

// Before the container has its services there is no update check: the
// adaptor answers as a request that could not start and calls nothing.
TEST(UpdateAdaptorsUnbound, WithoutTheEngineObjectNothingRuns) {
  // The container is shared by the whole process, so this relies on the fixture's TearDown having
  // released what an earlier test attached.
  ASSERT_EQ(nullptr, CConfDataContainer::GetInstance()->GetClientUpdate());
  auto receiver = std::make_shared<UpdateRecording>();
  bridge::ClientUpdateAdaptor adaptor(receiver);
  bridge::LoginParamObj login;
  bridge::NetworkParamObj network;
  EXPECT_FALSE(adaptor.startUpdate(&login, &network));
  adaptor.stop();
  std::vector<std::string> urls{"held before"};
  adaptor.getDownloadUrl(&urls);
  // The list is emptied even with no engine object to read from, so a caller does not go on with
  // old addresses.
  EXPECT_TRUE(urls.empty());
  EXPECT_EQ("", adaptor.getLastVersion());
  EXPECT_TRUE(receiver->log.empty());
}

}  // namespace
