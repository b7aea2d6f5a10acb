// Starting a room from the room list, verifying the user, the room's sample
// information, the platform authorisation and the platform login, end to
// end over loopback.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "bridge/clientsupport.h"
#include "frontservicefixture.h"
#include "services/errors.h"

namespace services::fronttest {
namespace {

using FrontStartupTest = FrontServiceFixture;

// This is the text form of the userId 31 that the platform fixture sets. The account is added to
// the platform under this text while the service logs in with the number, so the two must be
// changed together.
constexpr const char* kStartupPaasUser = "31";

// Only the id and the node id are filled in; all other members keep their defaults. The node id is
// read from the options of the server passed in, so the entry matches whichever server a test has
// started.
bridge::TagRoomInfoObj StartupListedRoom(const servers::conference::ConfServer& conf, uint32_t roomId) {
  bridge::TagRoomInfoObj room;
  room.roomId = roomId;
  room.nodeID = conf.GetOptions().roomNodeId;
  return room;
}

// The cached parameters are read first and then changed, so members not named here keep their
// cached values. Clearing the name and password matters because an earlier account login could
// have left its own there.
void StartupSignInAnonymously(MeetingFrontService& service) {
  bridge::LoginParamObj param;
  service.getCachedLoginParam(&param);
  param.nUserLoginType = 2;
  param.bLoginWithUnRegister = true;
  param.strLastNickName = "Guest";
  param.strLastUserName.clear();
  param.strUserPassword.clear();
  service.saveLoginParam2Cache(param);
}

// A room whose module cannot log in still opens: the failure is published
// with its module and code, and the join completes.
TEST_F(FrontStartupTest, AFailedRoomModuleIsPublishedAndTheJoinStillCompletes) {
  // A second server local to this test, so the missing module servers do not affect the fixture's
  // own conf_.
  servers::conference::ConfServer bare(CConfDataContainer::GetInstance()->GetComponentFactory());
  servers::conference::ConfServer::Options options;
  options.noAVServer = true;
  options.noFilesServer = true;
  ASSERT_TRUE(bare.Start(options));
  bare.AddAccount({"ann", "pw-ann", 0, "Ann", 3});
  bare.AddRoom({920, "Bare", 16, false, ""});
  // The address is switched before the login, so both the login and the join that follows go to
  // this server. Port() is read only after Start has succeeded.
  service_->updateCurrentServerAddr("127.0.0.1", std::to_string(bare.Port()));
  auto signedIn = Subscribe(service_->loginWithUserName("ann", "pw-ann"));
  ASSERT_TRUE(Pump([&] { return signedIn->ended(); }));
  // The streamed text is evaluated only when the assertion fails. That matters because error holds
  // nothing after a completed run, and reading its description then would be undefined.
  ASSERT_TRUE(signedIn->completed) << signedIn->error->description;

  // The vector is shared with the callback by value because the subscription sits in keep_, a
  // fixture member that outlives this function's locals.
  auto failures = std::make_shared<std::vector<std::pair<int32_t, int32_t>>>();
  // Subscribed before the join starts, so a failure published early in the join is counted too.
  keep_.push_back(service_->startupModuleFailures().Subscribe(
      [failures](const std::pair<int32_t, int32_t>& f) { failures->push_back(f); }));
  auto seen = Subscribe(service_->joinMeetingWithRoomInfo(StartupListedRoom(bare, 920), false, std::nullopt));
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  EXPECT_TRUE(seen->completed) << seen->error->description;
  ASSERT_FALSE(failures->empty());
  // Each pair is module first, code second. The code is only required to be non-zero, so the test
  // does not depend on which code the failed login yields.
  EXPECT_EQ(failures->front().first, bridge::kStartupModuleMeetingJoin);
  EXPECT_NE(failures->front().second, 0);
  // The room is left and the main loop drained before Stop, because bare is a local: work still
  // queued for this room would otherwise run after its server has gone.
  bridge::ConfDataContainerAdaptor::getInstance()->exitRoom();
  Pump([] { return platform::MainLoop::Main().Pending() == 0; });
  bare.Stop();
}

TEST_F(FrontStartupTest, RoomListJoinAsksForThePasswordThenSavesTheLogin) {
  conf_->AddRoom({910, "Board", 16, false, "secret"});
  UsePrivateServer();
  auto signedIn = Subscribe(service_->loginWithUserName("ann", "pw-ann"));
  ASSERT_TRUE(Pump([&] { return signedIn->ended(); }));
  ASSERT_TRUE(signedIn->completed) << signedIn->error->description;

  auto seen = std::make_shared<Seen<int64_t>>();
  // The plain Subscribe helper only records, while this join needs an answer in the middle of its
  // run, so the value callback sends the password itself. With no answer the join would stay
  // waiting and Pump would not see it end.
  keep_.push_back(service_->joinMeetingWithRoomInfo(StartupListedRoom(*conf_, 910), false, std::nullopt)
                      .Subscribe(
                          [&, seen](int64_t v) {
                            seen->values.push_back(v);
                            // -1 is the first request for a password and -2 the request after a
                            // wrong one. Answering "wrong" and then "secret" walks through both:
                            // -1, wrong, -2, secret, joined.
                            if (v == -1) service_->inputMeetingPassword("wrong");
                            if (v == -2) service_->inputMeetingPassword("secret");
                          },
                          [seen](const platform::reactive::Error& e) { seen->error = e; },
                          [seen] { seen->completed = true; }));
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->completed) << seen->error->description;
  std::vector<int64_t> asked;
  // Requests for a password are the negative values, and progress steps such as 12 are positive.
  // Filtering leaves exactly {-1, -2}, which also shows that neither request was repeated.
  for (int64_t v : seen->values)
    if (v < 0) asked.push_back(v);
  EXPECT_EQ(asked, (std::vector<int64_t>{-1, -2}));
  // Step 12 only has to appear somewhere; its place among the other steps is left open.
  EXPECT_NE(std::find(seen->values.begin(), seen->values.end(), 12), seen->values.end());
  // This is the server's own view: the room holds ann and nobody else, so the refused first
  // password left no second entry.
  EXPECT_EQ(conf_->RoomUsers(910), std::vector<uint32_t>{annId_});
  // The account user's login went into the configuration with the room.
  bridge::LoginParamObj configured;
  ASSERT_TRUE(service_->getConfigLoginParam(&configured));
  EXPECT_EQ(configured.strLastUserName, "ann");
  EXPECT_FALSE(configured.bLoginWithUnRegister);
}

TEST_F(FrontStartupTest, RoomListJoinRefusedOrWithoutSessionFailsWithTheCodesText) {
  UsePrivateServer();
  auto signedIn = Subscribe(service_->loginWithUserName("ann", "pw-ann"));
  ASSERT_TRUE(Pump([&] { return signedIn->ended(); }));
  ASSERT_TRUE(signedIn->completed);

  // An unknown room: the server's code.
  auto refused = Subscribe(service_->joinMeetingWithRoomInfo(StartupListedRoom(*conf_, 4242), false, std::string("x")));
  ASSERT_TRUE(Pump([&] { return refused->ended(); }));
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->domain, kDefaultErrorDomain);
  // The server's number travels in the text, not in the code member: 8454 becomes
  // "Protocol_Error_8454" while code stays 0. Callers that need the number cannot take it from
  // code.
  EXPECT_EQ(refused->error->code, 0);
  EXPECT_EQ(refused->error->description, "Protocol_Error_8454");
  EXPECT_EQ(refused->error->messageType, 0);

  // The server is gone: no session to the room's server.
  conf_->AddRoom({911, "Open", 16, false, ""});
  // A non-zero step is planted so that the zero checked at the end is a real change and not just
  // the starting value.
  service_->currentInfo()->meetingStep = 1;
  service_->loginInfoDidChange();
  // The server stops only after the login has completed, so it is the join alone that finds nobody
  // to connect to.
  conf_->Stop();
  auto failed = Subscribe(service_->joinMeetingWithRoomInfo(StartupListedRoom(*conf_, 911), false, std::nullopt));
  ASSERT_TRUE(Pump([&] { return failed->ended(); }));
  ASSERT_TRUE(failed->error.has_value());
  EXPECT_EQ(failed->error->domain, kDefaultErrorDomain);
  // 0002 is the text when no session could be made. A session that was up and then closed gives
  // 0001, as the next test shows.
  EXPECT_EQ(failed->error->description, "File_Error_0002")
      << failed->error->description;
  EXPECT_EQ(service_->meetingStep, 0u);  // clearMark ran first
}

TEST_F(FrontStartupTest, RoomListJoinWhoseServerGoesAwayEndsWithTheClosedSessionsText) {
  conf_->AddRoom({912, "Open", 16, false, ""});
  UsePrivateServer();
  auto signedIn = Subscribe(service_->loginWithUserName("ann", "pw-ann"));
  ASSERT_TRUE(Pump([&] { return signedIn->ended(); }));
  ASSERT_TRUE(signedIn->completed);
  // As in the test before, a non-zero step makes the final check for zero meaningful.
  service_->currentInfo()->meetingStep = 1;
  service_->loginInfoDidChange();
  auto seen = std::make_shared<Seen<int64_t>>();
  // The server has to disappear at a fixed point of the join, so it is stopped from inside the
  // value callback. Stopping it after Subscribe returned would leave open how far the join had
  // come.
  keep_.push_back(service_->joinMeetingWithRoomInfo(StartupListedRoom(*conf_, 912), false, std::nullopt)
                      .Subscribe(
                          [&, seen](int64_t v) {
                            seen->values.push_back(v);
                            // The room's session is up: the server vanishes.
                            if (v == 3) conf_->Stop();
                          },
                          [seen](const platform::reactive::Error& e) { seen->error = e; },
                          [seen] { seen->completed = true; }));
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->domain, kDefaultErrorDomain);
  // The session existed when the server stopped, so the text is 0001 and not the 0002 of a failed
  // connection. The recorded steps are printed on failure to show how far the join got.
  EXPECT_EQ(seen->error->description, "File_Error_0001") << testing::PrintToString(seen->values);
  EXPECT_EQ(service_->meetingStep, 0u);
}

TEST_F(FrontStartupTest, VerifyUserCompletesAtStepElevenWithTheLocalUserId) {
  UsePrivateServer();
  StartupSignInAnonymously(*service_);
  auto seen = Subscribe(service_->veriyfyUser());
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->completed) << seen->error->description;
  ASSERT_TRUE(Core()->userMgr);
  // Checked before the comparison below, because two ids that were both still 0 would be equal and
  // prove nothing.
  EXPECT_NE(service_->userInfoObj.userId, 0);
  EXPECT_EQ(static_cast<uint32_t>(service_->userInfoObj.userId), Core()->userMgr->getLocalUserID());
}

TEST_F(FrontStartupTest, RefusedVerificationFailsAtOnce) {
  UsePrivateServer();
  StartupSignInAnonymously(*service_);
  // Refusal is switched on before the subscription, so the verification cannot slip through first.
  conf_->SetRefuseAll(true);
  auto seen = Subscribe(service_->veriyfyUser());
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->error.has_value());
  // Here the code member does carry a value of its own, kAnonymousJoinError, unlike the refused
  // room join, where it is 0. The server's 4100 again appears only in the text.
  EXPECT_EQ(seen->error->code, kAnonymousJoinError);
  EXPECT_EQ(seen->error->description, "Protocol_Error_4100");
}

TEST_F(FrontStartupTest, VerificationAgainstASilentServerEndsWithinTheWebTimeOut) {
  FrontSilentPort silent;
  ASSERT_NE(silent.port(), 0);
  service_->updateCurrentServerAddr("127.0.0.1", std::to_string(silent.port()));
  StartupSignInAnonymously(*service_);
  // The web request time-out also limits this wait on the conference server. The short 0.3 lets
  // the verification give up by itself before Pump does; it is set before subscribing so that it
  // applies to this run.
  front_->setRequestTimeOut(0.3);
  auto seen = Subscribe(service_->veriyfyUser());
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->code, kNoReplyInTimeError);
  EXPECT_EQ(seen->error->description, "TimeOutHint");
}

TEST_F(FrontStartupTest, SampleInformationSetsTheCompanyOnlyFromASuccessfulReply) {
  // The first reply has resCode 0 and names company 9, which must be ignored. The second has
  // resCode 1, and its company 6 must reach both the user information and the current room.
  struct Case {
    const char* reply;
    int64_t company;  // -1: left as it was
  } cases[] = {
      {R"({"resCode":0,"resMessage":"no","roomInfo":{"roomId":77,"companyId":9}})", -1},
      {R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":77,"companyId":6,"roomName":"B","roomDesc":"3F"}})", 6},
  };
  // The join-by-number screen has made the room current.
  Core()->setCurrentRoomInfoByID(77, conf_->GetOptions().roomNodeId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetReply(meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO_NEW, c.reply);
    // The values are read anew for each case, so "left as it was" is measured against the state
    // just before the request and not against a fixed number.
    bridge::RoomInfoObj before;
    Core()->getCurrentRoomInfo(&before);
    const int64_t userCompany = service_->userInfoObj.companyId;
    auto seen = Subscribe(service_->fetchMeetingRoomSampleInfoWithRoomID("77"));
    ASSERT_TRUE(Pump([&] { return seen->ended(); }));
    // Holds for both cases: a reply with resCode 0 is not an error for the subscriber, it just
    // changes nothing.
    EXPECT_TRUE(seen->completed);
    bridge::RoomInfoObj room;
    Core()->getCurrentRoomInfo(&room);
    if (c.company < 0) {
      EXPECT_EQ(service_->userInfoObj.companyId, userCompany);
      EXPECT_EQ(room.dwCompanyID, before.dwCompanyID);
    } else {
      EXPECT_EQ(service_->userInfoObj.companyId, c.company);
      EXPECT_EQ(room.dwCompanyID, static_cast<uint64_t>(c.company));
    }
  }
  // Two cases, two requests of this one kind, and no other web traffic.
  EXPECT_EQ(WebKeys(), (std::vector<std::string>(2, meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO_NEW)));
}

TEST_F(FrontStartupTest, UnansweredWebRequestsEndWithTimeOutHint) {
  front_->setRequestTimeOut(0.3);
  Hold();
  // All three signals are created before the first is subscribed, then run one after another. The
  // braced list also requires the three calls to return the same type.
  for (auto signal : {service_->fetchMeetingRoomSampleInfoWithRoomID("77"), service_->fetchRegisterPaasAuthInfo(),
                      service_->fetchAnonymousPaasAuthInfo()}) {
    auto seen = Subscribe(signal);
    ASSERT_TRUE(Pump([&] { return seen->ended(); }));
    ASSERT_TRUE(seen->error.has_value());
    EXPECT_EQ(seen->error->domain, kFrontErrorDomain);
    EXPECT_EQ(seen->error->code, kNoReplyInTimeError);
    EXPECT_EQ(seen->error->description, "TimeOutHint");
    EXPECT_EQ(seen->error->messageType, 0);
  }
}

TEST_F(FrontStartupTest, AuthorisationOfRegisteredAndAnonymousUsers) {
  // One reply serves both requests. Its exclusionGroup becomes terminalInfo, so {"iOS":0} is read
  // back below as terminalInfo.at("iOS") == 0.
  const std::string reply =
      R"({"resCode":1,"resMessage":"ok","result":{"appId":"app9","token":"tk","exclusionGroup":{"iOS":0}}})";
  SetReply(meetingmanager::INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO, reply);
  SetReply(meetingmanager::INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO, reply);
  // The registered user's authorisation goes with the account's token.
  auto signedIn = Subscribe(service_->loginWithUserName("bea", "pw-bea"));
  ASSERT_TRUE(Pump([&] { return signedIn->ended(); }));
  ASSERT_TRUE(signedIn->completed);
  // The login brings a web request of its own. Waiting until it is recorded keeps it from mixing
  // with the authorisation request that follows.
  Pump([&] { return WebKeys().size() == 1; });  // the user information
  auto registered = Subscribe(service_->fetchRegisterPaasAuthInfo());
  ASSERT_TRUE(Pump([&] { return registered->ended(); }));
  EXPECT_TRUE(registered->completed);
  ASSERT_TRUE(service_->paasAuthInfoObj.has_value());
  EXPECT_EQ(service_->paasAuthInfoObj->appId, "app9");
  EXPECT_EQ(service_->paasAuthInfoObj->token, "tk");
  EXPECT_EQ(service_->paasAuthInfoObj->terminalInfo.at("iOS"), 0);

  // The value from the registered user is dropped, so a value found afterwards can only have come
  // from the anonymous request.
  service_->paasAuthInfoObj.reset();
  service_->userInfoObj.userId = 9;
  auto anonymous = Subscribe(service_->fetchAnonymousPaasAuthInfo());
  ASSERT_TRUE(Pump([&] { return anonymous->ended(); }));
  EXPECT_TRUE(anonymous->completed);
  EXPECT_TRUE(service_->paasAuthInfoObj.has_value());
  // back() on an empty vector is undefined, so this has to stop the test.
  ASSERT_FALSE(WebTargets().empty());
  EXPECT_NE(WebTargets().back().find("userId=9"), std::string::npos) << WebTargets().back();

  // No reply at all (the network-use setting forbids traffic): none kept.
  webServices_->enableInterNet = [] { return false; };
  auto none = Subscribe(service_->fetchRegisterPaasAuthInfo());
  ASSERT_TRUE(Pump([&] { return none->ended(); }));
  // Completion alone does not mean there is an authorisation: without a reply the signal still
  // completes, and the one kept from the anonymous request is cleared. Callers have to look at
  // paasAuthInfoObj.
  EXPECT_TRUE(none->completed);
  EXPECT_FALSE(service_->paasAuthInfoObj.has_value());
}

// Puts the service in the state just before a platform login: an account known to the platform, a
// matching user id and an authorisation. Tests then vary one of these, or script the platform's
// answer, before calling loginPaasWithRegister.
class FrontPlatformLoginTest : public FrontServiceFixture {
 protected:
  void SetUp() override {
    FrontServiceFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // lines below would use members that may not be set up.
    if (HasFatalFailure()) return;
    platform_->AddAccount(kStartupPaasUser, kFrontPaasAppId, kFrontPaasToken);
    platform_->ClearLoginScript(kStartupPaasUser);
    service_->userInfoObj.userId = 31;
    service_->userInfoObj.companyId = 4;
    Authorise({{"iOS", 0}});
  }
  // Replaces the whole authorisation, as a successful reply would, with code 1 and the same id and
  // token the platform account was added with. Only the terminal map differs between tests.
  void Authorise(std::map<std::string, int32_t> terminals) {
    bridge::tagPaasAuthInfoObj auth;
    auth.rep.nCode = 1;
    auth.appId = kFrontPaasAppId;
    auth.token = kFrontPaasToken;
    auth.terminalInfo = std::move(terminals);
    service_->paasAuthInfoObj = auth;
  }
  // Null when there is no online manager, so a caller that cannot be sure of one checks the result
  // first.
  std::shared_ptr<bridge::PaasOnlineAdaptor> Paas() {
    auto online = bridge::PresenceOnlineMgr();
    return online ? online->paasOnlineAdaptor() : nullptr;
  }
  // The "mutex_type" the platform received with the last login.
  std::string LastMutexType() {
    std::vector<servers::platform::PlatformServer::Record> logins = platform_->Received(10000);
    if (logins.empty()) return "?";
    const std::string& text = logins.back().text;
    const std::string mark = "\"mutex_type\":\"";
    // This is a plain text search, so it relies on the member being written without spaces. For
    // "mutex_type":"2" the mark is 14 characters long, the value starts at at + 14, the next quote
    // is at at + 15, and the result is "2". A missing login or member gives "?", which matches no
    // expected value.
    const size_t at = text.find(mark);
    if (at == std::string::npos) return "?";
    return text.substr(at + mark.size(), text.find('"', at + mark.size()) - at - mark.size());
  }
};

TEST_F(FrontPlatformLoginTest, OnlineCompletesWithTheLoginParameters) {
  // The second argument asks for a forced login; false leaves a session on another device in
  // place.
  auto seen = Subscribe(service_->loginPaasWithRegister(true, false));
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->completed) << seen->error->description;
  EXPECT_TRUE(platform_->IsLoggedIn(kStartupPaasUser));
  EXPECT_EQ(LastMutexType(), "0");
  const std::string login = platform_->Received(10000).back().text;
  EXPECT_NE(login.find(kFrontPaasToken), std::string::npos);
  // Platform login is off for this server: no contact-call view model.
  EXPECT_FALSE(Shell().appDelegate.contactCallViewModel);
}

TEST_F(FrontPlatformLoginTest, TerminalInformationPicksTheMutexTerminal) {
  // The outcome follows the iOS entry: 0 gives "0", while 1 or no entry gives "2". PC does not
  // change this, since PC 0 alone gives "2" and PC 4 beside iOS 0 gives "0".
  struct Case {
    std::map<std::string, int32_t> terminals;
    const char* mutex;
  } cases[] = {{{{"iOS", 1}}, "2"}, {{{"PC", 0}}, "2"}, {{{"iOS", 0}, {"PC", 4}}, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mutex);
    Authorise(c.terminals);
    auto seen = Subscribe(service_->loginPaasWithRegister(true, false));
    ASSERT_TRUE(Pump([&] { return seen->ended(); }));
    ASSERT_TRUE(seen->completed);
    EXPECT_EQ(LastMutexType(), c.mutex);
    // Each case needs a login of its own. Waiting until the platform has seen the logout keeps the
    // next case from starting while the user still counts as logged in.
    Paas()->logout();
    ASSERT_TRUE(platform_->WaitFor([&] { return !platform_->IsLoggedIn(kStartupPaasUser); }));
  }
}

TEST_F(FrontPlatformLoginTest, LoggedInElsewhereSends36ThenAForcedLoginCompletesBoth) {
  // The platform answers that the user is logged in on another device. The empty last argument
  // makes this a question to the user; the next test passes "1" and gets an error instead.
  platform_->ScriptLogin(kStartupPaasUser, 1000010, "other-device", "");
  auto first = Subscribe(service_->loginPaasWithRegister(true, false));
  // The first signal sends 36 and stays open, so waiting only for its end would use up the whole
  // Pump.
  ASSERT_TRUE(Pump([&] { return !first->values.empty() || first->ended(); }));
  EXPECT_EQ(first->values, std::vector<int64_t>{36});
  EXPECT_FALSE(first->ended());

  // Without this the forced login would meet the same scripted answer.
  platform_->ClearLoginScript(kStartupPaasUser);
  auto forced = Subscribe(service_->loginPaasWithRegister(true, true));
  // The first subscription is still open from the 36 and is ended by the forced login's success,
  // so both are waited for.
  ASSERT_TRUE(Pump([&] { return forced->ended() && first->ended(); }));
  EXPECT_TRUE(forced->completed);
  EXPECT_TRUE(first->completed);
}

TEST_F(FrontPlatformLoginTest, LoggedInElsewhereInAMeetingFails) {
  platform_->ScriptLogin(kStartupPaasUser, 1000010, "other-device", "1");
  auto seen = Subscribe(service_->loginPaasWithRegister(true, false));
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->code, kAccountLoginError);
  EXPECT_EQ(seen->error->description, "accountIsCurrentlyInMeeting");
  // No 36 is sent before the error, so the user is not offered a forced login.
  EXPECT_TRUE(seen->values.empty());
}

TEST_F(FrontPlatformLoginTest, RefusalsCarryTheirCodeText) {
  // An unknown account: the platform's refusal (34).
  service_->userInfoObj.userId = 32;
  auto refused = Subscribe(service_->loginPaasWithRegister(false, false));
  ASSERT_TRUE(Pump([&] { return refused->ended(); }));
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->code, kAccountLoginError);
  // The refusal shares kAccountLoginError with the in-meeting case, so only the text tells them
  // apart; the platform's 34 becomes its ending.
  EXPECT_EQ(refused->error->description, "loginPaas_Error_34");
}

TEST_F(FrontPlatformLoginTest, AnOfflineReportFromAPlatformThreadIsHandledOnTheMainLoop) {
  // With the platform not answering logins, the report made below is the only thing that can end
  // the signal.
  platform_->StopAnswering(10000);
  // A default id equals no running thread, so the comparison at the end also fails if the error
  // callback never ran.
  std::thread::id errorThread;
  auto seen = std::make_shared<Seen<int64_t>>();
  keep_.push_back(service_->loginPaasWithRegister(true, false)
                      .Subscribe([seen](int64_t v) { seen->values.push_back(v); },
                                 [seen, &errorThread](const platform::reactive::Error& e) {
                                   errorThread = std::this_thread::get_id();
                                   seen->error = e;
                                 },
                                 [seen] { seen->completed = true; }));
  // The login must have reached the platform before the offline report, otherwise there would be
  // no login under way for it to end.
  ASSERT_TRUE(platform_->WaitForReceived(10000));
  std::shared_ptr<bridge::PaasOnlineAdaptor> paas = Paas();
  ASSERT_TRUE(paas);
  // Joining the thread means OnOffline has returned before the next check, so handling it directly
  // on that thread would already show there.
  std::thread([paas] { paas->OnOffline(5); }).join();
  EXPECT_FALSE(seen->ended());  // nothing before the main loop runs
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->description, "loginPaas_Error_5");
  EXPECT_EQ(errorThread, std::this_thread::get_id());
  platform_->ResumeAnswering(-1);
}

}  // namespace
}  // namespace services::fronttest
