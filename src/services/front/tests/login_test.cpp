// Account sign-in on the public service (web API token) and on a private
// server (front-server login), its failures, and the anonymous join by room
// number with its password requests, end to end over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "conference/startuproomaction.h"
#include "frontservicefixture.h"
#include "../loginstate.h"
#include "services/errors.h"
#include "shell/localizedstrings.h"

namespace services::fronttest {
namespace {

// A port nothing listens on.
uint16_t FrontLoginClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

using FrontLoginTest = FrontServiceFixture;

TEST_F(FrontLoginTest, PublicAccountSignInCompletesThenTakesTheDisplayName) {
  SetReply(meetingmanager::INTERFACE_QUERY_USERINFO,
           R"({"resCode":1,"resMessage":"ok","userInfo":{"userName":"bea","userLevel":"2","userId":8,"sex":"1",)"
           R"("displayName":"Bea B","depName":"Sales","companyId":6}})");
  ASSERT_TRUE(service_->bPublicLogin());
  auto seen = Subscribe(service_->loginWithUserName("bea", "pw-bea"));
  EXPECT_FALSE(Shell().globals.isShowSettingUserInfoView());
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->completed) << seen->error->description;
  EXPECT_EQ(defaults_->GetString(kLastUserNameKey), "bea");
  // The user information comes after the completion.
  bridge::LoginParamObj cached;
  ASSERT_TRUE(Pump([&] {
    Core()->getLoginParamFromCache(&cached);
    return cached.strLastNickName == "Bea B";
  })) << testing::PrintToString(WebKeys()) << " " << cached.strLastNickName;
  EXPECT_TRUE(Shell().globals.isShowSettingUserInfoView());
  EXPECT_EQ(cached.nUserLoginType, 1);
  EXPECT_FALSE(cached.bLoginWithUnRegister);
  EXPECT_EQ(cached.strLastUserName, "bea");
  // The registered login went into the client configuration.
  bridge::LoginParamObj configured;
  ASSERT_TRUE(service_->getConfigLoginParam(&configured));
  EXPECT_EQ(configured.strLastUserName, "bea");
  EXPECT_EQ(oauth_.passwordGrants(), 1);
}

TEST_F(FrontLoginTest, PublicSignInRefusedCarriesTheServersFirstDetail) {
  auto seen = Subscribe(service_->loginWithUserName("bea", "wrong"));
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->domain, kFrontErrorDomain);
  EXPECT_EQ(seen->error->code, kAccountLoginError);
  // Details {"error", "error_description", ...}: the first in key order.
  EXPECT_EQ(seen->error->description, "invalid_grant");
  EXPECT_FALSE(seen->error->messageType.has_value());
}

TEST_F(FrontLoginTest, PrivateSignInAndWrongPassword) {
  UsePrivateServer();
  ASSERT_FALSE(service_->bPublicLogin());
  auto ok = Subscribe(service_->loginWithUserName("ann", "pw-ann"));
  ASSERT_TRUE(Pump([&] { return ok->ended(); }));
  ASSERT_TRUE(ok->completed) << ok->error->description;
  EXPECT_TRUE(front_->isPrivateLoginSuccess());

  service_->currentInfo()->meetingStep = 1;
  service_->loginInfoDidChange();
  auto refused = Subscribe(service_->loginWithUserName("ann", "nope"));
  ASSERT_TRUE(Pump([&] { return refused->ended(); }));
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->code, kAccountLoginError);
  EXPECT_EQ(refused->error->description, "Protocol_Error_6145");
  EXPECT_EQ(refused->error->messageType, 0);
  EXPECT_EQ(service_->meetingStep, 0u);  // the failure ran clearMark
}

// The private server's refusal comes with the conference login's code, not
// a web request: the text is the code's, never the details an earlier web
// request of the session was refused with.
TEST_F(FrontLoginTest, PrivateRefusalAfterARefusedWebSignInShowsItsOwnCode) {
  auto web = Subscribe(service_->loginWithUserName("bea", "wrong"));
  ASSERT_TRUE(Pump([&] { return web->ended(); }));
  ASSERT_TRUE(web->error.has_value());
  ASSERT_EQ(web->error->description, "invalid_grant");
  UsePrivateServer();
  auto refused = Subscribe(service_->loginWithUserName("ann", "nope"));
  ASSERT_TRUE(Pump([&] { return refused->ended(); }));
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->description, "Protocol_Error_6145");
}

// With the shell's tables in place, both refusals read as words: the OAuth
// error code the public service names and the private server's result code.
TEST_F(FrontLoginTest, RefusalsReadAsWordsWithTheShellsStrings) {
  const std::shared_ptr<LocalizedStrings> kept = Shell().strings;
  Shell().strings = std::make_shared<ShellLocalizedStrings>();
  shell::LocalizedStrings::Instance().OnLanguage("en");
  auto web = Subscribe(service_->loginWithUserName("bea", "wrong"));
  ASSERT_TRUE(Pump([&] { return web->ended(); }));
  UsePrivateServer();
  auto refused = Subscribe(service_->loginWithUserName("ann", "nope"));
  ASSERT_TRUE(Pump([&] { return refused->ended(); }));
  Shell().strings = kept;
  ASSERT_TRUE(web->error.has_value());
  EXPECT_EQ(web->error->description, "The user name or the password is wrong.");
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->code, kAccountLoginError);
  EXPECT_EQ(refused->error->description, "The user name or the password is wrong.");
}

// The public service's web service refuses the connection: the sign-in
// fails at once saying so in words that name that server, not the
// transport's own text.
TEST_F(FrontLoginTest, PublicSignInToAClosedWebServiceSaysItRefused) {
  const std::shared_ptr<LocalizedStrings> kept = Shell().strings;
  Shell().strings = std::make_shared<ShellLocalizedStrings>();
  shell::LocalizedStrings::Instance().OnLanguage("en");
  const std::string base = web_.BaseUrl();
  const std::string server = base.substr(base.find("://") + 3);
  web_.Stop();
  ASSERT_TRUE(service_->bPublicLogin());
  auto seen = Subscribe(service_->loginWithUserName("bea", "pw-bea"));
  const bool ended = Pump([&] { return seen->ended(); });
  Shell().strings = kept;
  ASSERT_TRUE(ended);
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->code, kAccountLoginError);
  EXPECT_TRUE(services::IsServerUnreachable(*seen->error)) << seen->error->description;
  EXPECT_EQ(seen->error->description,
            "The server " + server + " refused the connection or cannot be reached.");
}

TEST_F(FrontLoginTest, SignInWithAClockBefore2017FailsWithoutARequest) {
  LoginClock() = [] { return std::chrono::system_clock::from_time_t(1470000000); };  // mid-2016
  auto seen = Subscribe(service_->loginWithUserName("bea", "pw-bea"));
  LoginClock() = [] { return std::chrono::system_clock::now(); };
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->code, kAccountLoginError);
  EXPECT_EQ(seen->error->description, "HTTPSInvalidError");
  EXPECT_EQ(front_->pendingTasks(), 0u);
  EXPECT_EQ(oauth_.passwordGrants(), 0);
}

TEST_F(FrontLoginTest, SilentLoginServerEndsTheSignInSayingItDidNotAnswer) {
  FrontSilentPort silent;
  ASSERT_NE(silent.port(), 0);
  service_->updateCurrentServerAddr("127.0.0.1", std::to_string(silent.port()));
  front_->setRequestTimeOut(0.3);
  auto seen = Subscribe(service_->loginWithUserName("ann", "pw-ann"));
  ASSERT_TRUE(Pump([&] { return seen->ended(); }));
  ASSERT_TRUE(seen->error.has_value());
  EXPECT_EQ(seen->error->code, kAccountLoginError);
  // Said as no answer from that server, within the web client's time.
  EXPECT_EQ(seen->error->description, "ServerNoAnswerMsg");
  EXPECT_TRUE(services::IsServerUnreachable(*seen->error));
}

// The join-by-number screen's preparation: an anonymous user in the cache
// and the room as the core's current room.
void LoginPrepareAnonymousJoin(MeetingFrontService& service, servers::conference::ConfServer& conf, uint32_t roomId) {
  bridge::LoginParamObj param;
  service.getCachedLoginParam(&param);
  param.nUserLoginType = 2;
  param.bLoginWithUnRegister = true;
  param.dwLoginRoomID = roomId;
  param.strLastNickName = "Guest";
  param.strLastUserName.clear();
  param.strUserPassword.clear();
  param.strRoomPassword = service.lastRoomPwd.value_or("");
  service.saveLoginParam2Cache(param);
  bridge::ConfDataContainerAdaptor::getInstance()->setCurrentRoomInfoByID(roomId, conf.GetOptions().roomNodeId);
}

TEST_F(FrontLoginTest, JoinByNumberAsksForThePasswordUntilItIsRight) {
  struct Case {
    const char* typed;  // lastRoomPwd before the join
    std::vector<int64_t> requests;
  } cases[] = {{"", {-1, -2, -2}}, {"typed-wrong", {-2, -2, -2}}};
  uint32_t roomId = 901;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    conf_->AddRoom({roomId, "Locked", 16, false, "secret"});
    UsePrivateServer();
    service_->lastRoomPwd = c.typed;
    LoginPrepareAnonymousJoin(*service_, *conf_, roomId);
    auto seen = std::make_shared<Seen<int64_t>>();
    int requests = 0;
    keep_.push_back(service_->joinMeetingWithRoomID(std::to_string(roomId), "", "Guest")
                        .Subscribe(
                            [&, seen](int64_t v) {
                              seen->values.push_back(v);
                              if (v < 0) service_->inputMeetingPwd(++requests < 3 ? "wrong" : "secret");
                            },
                            [seen](const platform::reactive::Error& e) { seen->error = e; },
                            [seen] { seen->completed = true; }));
    ASSERT_TRUE(Pump([&] { return seen->ended(); }));
    ASSERT_TRUE(seen->completed) << seen->error->description;
    std::vector<int64_t> asked;
    for (int64_t v : seen->values)
      if (v < 0) asked.push_back(v);
    EXPECT_EQ(asked, c.requests);
    EXPECT_EQ(conf_->RoomUsers(roomId).size(), 1u);
    // The anonymous login went into the configuration.
    bridge::LoginParamObj configured;
    ASSERT_TRUE(service_->getConfigLoginParam(&configured));
    EXPECT_EQ(configured.strLastNickName, "Guest");
    Core()->exitRoom();
    Pump([&] { return conf_->RoomUsers(roomId).empty(); });
    ++roomId;
  }
}

TEST_F(FrontLoginTest, JoinByNumberFailures) {
  // The server refuses the room: the error-code text.
  UsePrivateServer();
  LoginPrepareAnonymousJoin(*service_, *conf_, 4242);  // no such room
  auto refused = Subscribe(service_->joinMeetingWithRoomID("4242", "", "Guest"));
  ASSERT_TRUE(Pump([&] { return refused->ended(); }));
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->domain, kFrontErrorDomain);
  EXPECT_EQ(refused->error->code, kAnonymousJoinError);
  EXPECT_EQ(refused->error->description, "Protocol_Error_8454");
  EXPECT_EQ(refused->error->messageType, 0);

  // No server at the address: the session cannot be created.
  service_->updateCurrentServerAddr("127.0.0.1", std::to_string(FrontLoginClosedPort()));
  conf_->AddRoom({902, "Open", 16, false, ""});
  LoginPrepareAnonymousJoin(*service_, *conf_, 902);
  auto failed = Subscribe(service_->joinMeetingWithRoomID("902", "", "Guest"));
  ASSERT_TRUE(Pump([&] { return failed->ended(); }));
  ASSERT_TRUE(failed->error.has_value());
  EXPECT_EQ(failed->error->code, kAnonymousJoinError);
  EXPECT_EQ(failed->error->description, "RoomLoginFailedMsg");
}

TEST_F(FrontLoginTest, SocialAccountSignInKeepsTheBindingDataAndFailsWithoutDescription) {
  // The public service refuses the provider's token.
  auto refused = Subscribe(service_->loginWithOpenID("open-1", "provider-token", 4));
  ASSERT_TRUE(Pump([&] { return refused->ended(); }));
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->code, kAnonymousJoinError);
  EXPECT_EQ(refused->error->description, "");
  EXPECT_EQ(service_->bindInfo.bindingOpenId, "open-1");
  EXPECT_EQ(service_->bindInfo.bindingToken, "provider-token");
  EXPECT_EQ(service_->bindInfo.type, 4u);
  // A private server has no such sign-in: the signal ends at once.
  UsePrivateServer();
  auto none = Subscribe(service_->loginWithOpenID("open-2", "t", 1));
  ASSERT_TRUE(none->error.has_value());
  EXPECT_EQ(none->error->code, kAnonymousJoinError);
}

}  // namespace
}  // namespace services::fronttest
