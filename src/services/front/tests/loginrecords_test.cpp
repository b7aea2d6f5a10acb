// The login-server records: first launch, the keys of earlier versions,
// choosing servers, URL-scheme launches with clearMark, the stored form and
// its passwords kept apart, across restarts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "platform/userdefaults.h"
#include "services/frontservice.h"
#include "services/loginrecords.h"
#include "services/privateservers.h"
#include "services/shellstandins.h"
#include "testing/temphome.h"

namespace services {
namespace {

// The tests drive a front service through its record calls and check three places: the records in
// memory, the text stored in user defaults and the passwords in a separate secret store. A test
// calls Start() before it touches the service, because the helpers read through the service it
// creates. Calling Start() again stands for a restart: it drops the old service and builds another
// over the same defaults, secret folder and saved-server list. The shell's launch flags and the
// setup for the next service live outside the fixture, so they are reset around each test.
constexpr const char* kRecordsDefaultHost = "public.korvana.test";

// The saved private servers as the service reads them, newest first.
class FakePrivateServers : public PrivateServerLoginInfos {
 public:
  // Hands out a copy, so a caller's changes to the list do not reach the fake.
  std::vector<PrivateServerObj> privateServerInfos() override { return servers; }
  void savePrivateServerWithAddress(const std::string& address, const std::string& port) override {
    // Inserting at the front keeps the newest-first order that the migration cases rely on.
    servers.insert(servers.begin(), PrivateServerObj{address, port});
  }
  std::vector<PrivateServerObj> servers;
};

// A service over the test's own user defaults and secret folder; a restart
// makes a new one over the same two.
class LoginRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flags are shared by the whole process. One left set by an earlier test would change what
    // clearMark does to the current record.
    Shell().appDelegate = AppDelegateState{};
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    web_ = bridge::MeetingFrontManager::create();
    // When another test has started the process's engine, its client
    // configuration holds no saved account for the migration to find.
    if (auto config = bridge::ConfDataContainerAdaptor::getInstance()->config) {
      // A default-constructed parameter object overwrites whatever account the configuration
      // holds. With no configuration there is nothing to blank, so the step is skipped.
      bridge::LoginParamObj blank;
      config->WriteLoginParam(&blank);
    }
  }
  void TearDown() override {
    // The service goes first because it was set up with a raw pointer to defaults_, which the
    // fixture owns. The setup is cleared next, since it holds that pointer too.
    service_.reset();
    NextFrontServiceSetup() = FrontServiceSetup{};
    Shell().appDelegate = AppDelegateState{};
  }
  // Makes a new store object on each call, over the same folder. A test's lookups therefore go
  // through a different object from the one the service was given.
  std::shared_ptr<LoginPasswords> Passwords() { return SecretStoreLoginPasswords(home_.path() + "secrets/"); }
  MeetingFrontService& Start() {
    // Releases the old service before the new one reads the shared defaults. References returned
    // by an earlier Start() must not be used after this.
    service_.reset();
    FrontServiceSetup& setup = NextFrontServiceSetup();
    // Starts from an empty setup so that no field from an earlier Start() carries over. The fields
    // must be filled before Create(), which takes no arguments.
    setup = FrontServiceSetup{};
    setup.defaults = defaults_.get();
    setup.passwords = Passwords();
    setup.web = web_;
    setup.publicDefaultHost = kRecordsDefaultHost;
    setup.privateServers = privateServers_;
    service_ = MeetingFrontService::Create();
    return *service_;
  }
  // Keeps the array's order, so comparing the result checks the position of the records as well as
  // their presence.
  std::vector<std::string> Addresses() {
    std::vector<std::string> out;
    for (const LoginServerInfo& info : service_->loginInfoArray) out.push_back(info.address);
    return out;
  }
  // A missing key and an empty stored text both come back as "", so this helper cannot tell them
  // apart.
  std::string Stored() { return defaults_->GetString(kLoginServerInfoKey).value_or(""); }

  testing_support::TempHome home_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<bridge::MeetingFrontManager> web_;
  std::shared_ptr<FakePrivateServers> privateServers_ = std::make_shared<FakePrivateServers>();
  std::shared_ptr<MeetingFrontService> service_;
};

// With nothing stored and no saved private servers, the default host is the sole record. The
// stored text is compared whole, which pins the key order and the number and boolean forms, and
// shows that no password key is written.
TEST_F(LoginRecordsTest, FirstLaunchMakesThePublicDefaultRecordCurrentAndStoresIt) {
  MeetingFrontService& service = Start();
  ASSERT_EQ(service.loginInfoArray.size(), 1u);
  const LoginServerInfo* current = service.currentInfo();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->address, kRecordsDefaultHost);
  EXPECT_EQ(current->port, "1089");
  EXPECT_EQ(current->serverType, LoginServerInfo::kPublicDefault);
  EXPECT_TRUE(current->bDefServer);
  EXPECT_TRUE(service.bPublicLogin());
  EXPECT_FALSE(service.bSetAddress());
  EXPECT_EQ(service.serverType, 0u);
  // The stored form, key by key in the record's order.
  EXPECT_EQ(Stored(), std::string("[{\"address\":\"") + kRecordsDefaultHost +
                          "\",\"port\":\"1089\",\"serverType\":0,\"lastRoomID\":\"\",\"lastNickName\":\"\","
                          "\"lastUserName\":\"\",\"lastCompanyId\":\"\",\"meetingStep\":0,\"bDefServer\":true,"
                          "\"bLoginByURL\":false}]");
  // The current server's address and type are also kept under keys of their own, beside the record
  // list.
  EXPECT_EQ(defaults_->GetString(kLastLoginSrvAddrKey), kRecordsDefaultHost);
  EXPECT_EQ(defaults_->GetInteger(kLastLoginSrvTypeKey), 0);
}

// The array has three entries but yields two records, since the 7 is dropped. The first lacks a
// port and gets 1089; the second lacks an address and gets the default host. The second is the
// current one, so its room 42 and step 1 show through the service's own fields.
TEST_F(LoginRecordsTest, StoredRecordsAreReadFromHandWrittenText) {
  // Missing keys keep the new-record values; a non-object entry is dropped.
  defaults_->SetString(kLoginServerInfoKey,
                       R"([{"address":"a.test","serverType":2,"lastUserName":"ann"},7,)"
                       R"({"port":"2000","bDefServer":true,"meetingStep":1,"lastRoomID":"42"}])");
  MeetingFrontService& service = Start();
  ASSERT_EQ(service.loginInfoArray.size(), 2u);
  const LoginServerInfo& first = service.loginInfoArray[0];
  EXPECT_EQ(first.address, "a.test");
  EXPECT_EQ(first.port, "1089");
  EXPECT_EQ(first.serverType, 2u);
  EXPECT_EQ(first.lastUserName, "ann");
  const LoginServerInfo& second = service.loginInfoArray[1];
  EXPECT_EQ(second.address, kRecordsDefaultHost);
  EXPECT_EQ(second.port, "2000");
  EXPECT_EQ(second.meetingStep, 1u);
  EXPECT_EQ(service.lastRoomID, "42");
  EXPECT_EQ(service.meetingStep, 1u);
}

TEST_F(LoginRecordsTest, UndecodableStoredRecordsGiveAFreshPublicRecord) {
  // The four texts are an object where an array is expected, plain words, a cut-off array and a
  // valid but empty array. All must end in the same single default record.
  for (const char* bad : {"{\"address\":\"x\"}", "not json", "[", "[]"}) {
    SCOPED_TRACE(bad);
    // Written again on each pass because the previous Start() has stored its fresh record under
    // this key. The key's presence, even with useless text, is what keeps the earlier versions'
    // keys below from being migrated.
    defaults_->SetString(kLoginServerInfoKey, bad);
    defaults_->SetString("privateSeverAddr", "old.test");  // earlier keys are not read then
    defaults_->SetBool("config_PrivateNetworkState", true);
    defaults_->SetString("privateSeverPort", "1");
    MeetingFrontService& service = Start();
    EXPECT_EQ(Addresses(), std::vector<std::string>{kRecordsDefaultHost});
    EXPECT_TRUE(service.currentInfo()->bDefServer);
  }
}

// In each expected order the record made current stands last. With the private switch on, that is
// the server named by the old address key, whether it was saved before or not; with it off, it is
// the default record. The last case has the switch on, but the before-URL switch holds false and
// wins, giving the same result as the third.
TEST_F(LoginRecordsTest, MigrationOfEarlierVersionsKeys) {
  struct Case {
    const char* name;
    bool privateSwitch;
    bool beforeUrlSwitch;  // "config_BeforeUrlLoginPrivateNetworkState" set to false
    const char* address;
    std::vector<std::string> expectedOrder;
    const char* currentPort;
  } cases[] = {
      {"saved server made current", true, false, "10.0.0.2", {kRecordsDefaultHost, "10.0.0.1", "10.0.0.2"}, "4000"},
      {"unknown server appended", true, false, "10.0.0.9",
       {kRecordsDefaultHost, "10.0.0.2", "10.0.0.1", "10.0.0.9"}, "4000"},
      {"switch off keeps the default", false, false, "10.0.0.2",
       {"10.0.0.1", "10.0.0.2", kRecordsDefaultHost}, "1089"},
      {"earlier switch overrides", true, true, "10.0.0.2", {"10.0.0.1", "10.0.0.2", kRecordsDefaultHost}, "1089"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs defaults without stored records, because records written by the previous
    // case would stop the migration.
    testing_support::TempHome home;
    defaults_ = std::make_unique<platform::UserDefaults>(home.path() + "defaults.json");
    privateServers_->servers = {{"10.0.0.2", "3001"}, {"10.0.0.1", "3000"}};  // newest first
    defaults_->SetString("configPreLoginRoomID", "555");
    // Despite its name, this key carries the nickname: its value is expected in lastNickName
    // below.
    defaults_->SetString("configPreLoginPwd", "Nick");
    defaults_->SetString("configPrePrivateLoginUserName10.0.0.23001", "bob");
    defaults_->SetString("configPrePrivateLoginUserNamePwd10.0.0.23001", "bob-secret");
    defaults_->SetString("configPrePrivateLoginRoomID10.0.0.13000", "77");
    defaults_->SetBool("config_PrivateNetworkState", c.privateSwitch);
    if (c.beforeUrlSwitch) defaults_->SetBool("config_BeforeUrlLoginPrivateNetworkState", false);
    defaults_->SetString("privateSeverAddr", c.address);
    defaults_->SetString("privateSeverPort", "4000");
    MeetingFrontService& service = Start();
    EXPECT_EQ(Addresses(), c.expectedOrder);
    // In the first case the saved port 3001 gives way to 4000 from the old port key. When the
    // default record is current, that key is ignored and 1089 stays.
    EXPECT_EQ(service.currentInfo()->port, c.currentPort);
    for (const LoginServerInfo& info : service.loginInfoArray) {
      if (info.bDefServer) {
        EXPECT_EQ(info.lastRoomID, "555");
        EXPECT_EQ(info.lastNickName, "Nick");
      } else if (info.address == "10.0.0.2") {
        // This also holds in the first case, where the record's port is now 4000: the name and
        // password found under port 3001 stay with it.
        EXPECT_EQ(info.lastUserName, "bob");
        EXPECT_EQ(info.lastPwd, "bob-secret");
      } else if (info.address == "10.0.0.1") {
        EXPECT_EQ(info.lastRoomID, "77");
        EXPECT_EQ(info.lastUserName, "");
      }
    }
    // The migrated password went to the secret store, not into the records.
    EXPECT_EQ(Stored().find("bob-secret"), std::string::npos);
    EXPECT_EQ(testing_support::ReadFile(defaults_->Path()).find("\"lastPwd\""), std::string::npos);
    // A password's name depends on the server's type, address and port, so these three fields are
    // enough to look it up. The loop below takes the port from the real record, as it is 4000 in
    // the first case and 3001 in the others.
    LoginServerInfo bob;
    bob.address = "10.0.0.2";
    bob.port = "3001";
    bob.serverType = LoginServerInfo::kPrivate;
    for (const LoginServerInfo& info : service.loginInfoArray)
      if (info.address == "10.0.0.2") bob.port = info.port;
    EXPECT_EQ(Passwords()->Get(LoginPasswordName(bob)), "bob-secret");
    // The service must go before the next pass replaces defaults_, which it was given as a raw
    // pointer.
    service_.reset();
  }
}

// Choosing a server by hand never selects the default record, even when the address is the same.
// The list then holds two records for one host, told apart by bDefServer and serverType.
TEST_F(LoginRecordsTest, ChoosingTheDefaultAddressAsPrivateAddsARecord) {
  MeetingFrontService& service = Start();
  service.updateCurrentServerAddr(kRecordsDefaultHost, "1089");
  ASSERT_EQ(service.loginInfoArray.size(), 2u);
  EXPECT_FALSE(service.currentInfo()->bDefServer);
  EXPECT_EQ(service.currentInfo()->serverType, LoginServerInfo::kPrivate);
  // The same address again reuses the private record with the new port.
  service.updateCurrentServerAddr(kRecordsDefaultHost, "2000");
  ASSERT_EQ(service.loginInfoArray.size(), 2u);
  EXPECT_EQ(service.currentInfo()->port, "2000");
  service.resetServerAddrToDefault();
  EXPECT_TRUE(service.currentInfo()->bDefServer);
  // The double negation holds exactly when bPublicLogin() is true.
  EXPECT_FALSE(service.bPublicLogin() == false);
}

// The typed password belongs to one server, so both ways of switching must drop it. It becomes an
// empty string rather than an unset optional, which would not compare equal to "".
TEST_F(LoginRecordsTest, SwitchingServersForgetsTheTypedRoomPassword) {
  MeetingFrontService& service = Start();
  service.lastRoomPwd = "typed";
  service.loginInfoDidChange();  // same server: kept
  EXPECT_EQ(service.lastRoomPwd, "typed");
  service.updateCurrentServerAddr("10.1.1.1", "1089");
  EXPECT_EQ(service.lastRoomPwd, "");
  service.lastRoomPwd = "again";
  service.resetServerAddrToDefault();
  EXPECT_EQ(service.lastRoomPwd, "");
}

// On the public server the cache names no address and no port: both flags are false and the port
// is 0. A chosen private server fills them in, with the text "2345" turned into a number. The
// result of getCachedLoginParam follows the same split.
TEST_F(LoginRecordsTest, LoginParametersNameTheCurrentServer) {
  MeetingFrontService& service = Start();
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  bridge::LoginParamObj param;
  bridge::NetworkParamObj network;
  core->getLoginParamFromCache(&param);
  core->getNetworkParamFromCache(&network);
  EXPECT_EQ(param.strLastServerAddr, "");
  EXPECT_FALSE(param.bSetServerAddr);
  EXPECT_FALSE(network.bSetServerPort);
  EXPECT_EQ(network.dwServerPort, 0u);
  EXPECT_FALSE(service.getCachedLoginParam(&param));

  service.updateCurrentServerAddr("10.2.2.2", "2345");
  core->getLoginParamFromCache(&param);
  core->getNetworkParamFromCache(&network);
  EXPECT_EQ(param.strLastServerAddr, "10.2.2.2");
  EXPECT_TRUE(param.bSetServerAddr);
  EXPECT_EQ(param.strLoginAddrLink, "");
  EXPECT_TRUE(network.bSetServerPort);
  EXPECT_EQ(network.dwServerPort, 2345u);
  EXPECT_TRUE(service.getCachedLoginParam(&param));
}

TEST_F(LoginRecordsTest, UrlLaunchRecordIsCurrentButNeverStoredAndClearMarkEndsIt) {
  MeetingFrontService& service = Start();
  service.updateCurrentServerAddr("10.3.3.3", "1089");
  // Taken after the private server was chosen, so the later comparison shows that the URL launch
  // changed nothing in the stored text.
  const std::string before = Stored();
  Shell().appDelegate.openWithUrl = true;
  service.insertURLLoginInfoWithDic({{"svrAddress", "10.9.9.1,10.9.9.2"},
                                     {"svrPort", "5001,5002"},
                                     {"userType", "2"},
                                     {"roomID", "880"},
                                     {"nickName", "Guest"},
                                     {"userName", "url-user"},
                                     {"userPwd", "url-secret"}},
                                    LoginServerInfo::kPrivate);
  const LoginServerInfo* current = service.currentInfo();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->address, "10.9.9.1");
  EXPECT_EQ(current->port, "5001");
  EXPECT_EQ(current->lastRoomID, "880");
  // A launch that names a room gives step 2; the next test shows step 1 for an empty room.
  EXPECT_EQ(current->meetingStep, 2u);
  EXPECT_TRUE(current->bLoginByURL);
  EXPECT_FALSE(current->bDefServer);
  EXPECT_EQ(service.addressList, (std::vector<std::string>{"10.9.9.1", "10.9.9.2"}));
  EXPECT_EQ(service.portList, (std::vector<std::string>{"5001", "5002"}));
  EXPECT_TRUE(service.bLoginByURL);
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(testing_support::ReadFile(defaults_->Path()).find("url-secret"), std::string::npos);
  // The launch's settings leave its record for the configured ones.
  service.saveLoginParam2Config(bridge::LoginParamObj{});

  // Because openWithUrl is set, this removes the URL record and the private server chosen before
  // is current again. Two records remain, the default and 10.3.3.3.
  service.clearMark();
  EXPECT_FALSE(Shell().appDelegate.openWithUrl);
  EXPECT_EQ(service.currentInfo()->address, "10.3.3.3");
  EXPECT_EQ(service.loginInfoArray.size(), 2u);
  EXPECT_TRUE(service.addressList.empty());
  EXPECT_EQ(service.meetingStep, 0u);
}

TEST_F(LoginRecordsTest, UrlLaunchWithoutRoomIsSignedInStepAndRecoveryDropsIt) {
  MeetingFrontService& service = Start();
  service.insertURLLoginInfoWithDic({{"svrAddress", "10.9.9.1"}, {"svrPort", "5001"}, {"userType", "1"},
                                     {"roomID", ""}},
                                    LoginServerInfo::kPublicDefault);
  EXPECT_EQ(service.currentInfo()->meetingStep, 1u);
  EXPECT_TRUE(service.currentInfo()->bDefServer);
  EXPECT_EQ(service.currentInfo()->lastRoomID, "");
  // clearMark without a launch flag keeps the record (only its step goes).
  service.clearMark();
  EXPECT_TRUE(service.currentInfo()->bLoginByURL);
  // Unlike clearMark, this drops the URL record without a launch flag, leaving the original
  // default.
  service.recoveryLoginInfo();
  EXPECT_EQ(Addresses(), std::vector<std::string>{kRecordsDefaultHost});
}

TEST_F(LoginRecordsTest, RecordsAndPasswordsSurviveARestart) {
  {
    MeetingFrontService& service = Start();
    service.updateCurrentServerAddr("10.4.4.4", "7000");
    service.currentInfo()->lastUserName = "carol";
    service.currentInfo()->lastPwd = "carol-secret";
    service.currentInfo()->meetingStep = 1;
    service.currentInfo()->lastCompanyId = "12";
    service.loginInfoDidChange();
    // Making the default record current puts it last in the list, which gives the order expected
    // after the restart.
    service.resetServerAddrToDefault();
    service.currentInfo()->lastPwd = "public-secret";
    service.loginInfoDidChange();
  }
  // Both passwords contain the word "secret", so one search per file covers them. The second
  // search shows that the secret store does not keep them as plain text either.
  EXPECT_EQ(testing_support::ReadFile(defaults_->Path()).find("secret"), std::string::npos);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "secrets/secrets.dat").find("secret"), std::string::npos);

  MeetingFrontService& again = Start();
  ASSERT_EQ(Addresses(), (std::vector<std::string>{"10.4.4.4", kRecordsDefaultHost}));
  const LoginServerInfo& carol = again.loginInfoArray[0];
  EXPECT_EQ(carol.port, "7000");
  EXPECT_EQ(carol.lastUserName, "carol");
  EXPECT_EQ(carol.lastPwd, "carol-secret");
  EXPECT_EQ(carol.lastCompanyId, "12");
  EXPECT_EQ(carol.meetingStep, 1u);  // clearMark resets only the record made current
  EXPECT_EQ(again.lastPwd, "public-secret");

  // A cleared password is removed from the store.
  again.currentInfo()->lastPwd.clear();
  again.loginInfoDidChange();
  // From here the references again and carol must not be used, since Start() has dropped the
  // service they point into.
  MeetingFrontService& third = Start();
  EXPECT_EQ(third.lastPwd, "");
  EXPECT_EQ(third.loginInfoArray[0].lastPwd, "carol-secret");
}

TEST_F(LoginRecordsTest, AnonymousUrlLoginMarkIsClearedOnlyForAnAnonymousCache) {
  MeetingFrontService& service = Start();
  // Type 1 is an account sign-in and type 2 an anonymous one. The launch's userType is "1" in both
  // passes, so the outcome follows the type in the cached parameters: 1 keeps the mark and the
  // openByLink flag, 2 clears both.
  for (int32_t loginType : {1, 2}) {
    SCOPED_TRACE(loginType);
    Shell().appDelegate.openByLink = true;
    service.insertURLLoginInfoWithDic({{"svrAddress", "10.7.7.7"}, {"svrPort", "1089"}, {"userType", "1"}},
                                      LoginServerInfo::kPrivate);
    bridge::LoginParamObj param;
    service.getCachedLoginParam(&param);
    param.nUserLoginType = loginType;
    service.saveLoginParam2Cache(param);
    service.clearMarkOfAnonymousUrlLogin();
    EXPECT_EQ(service.bLoginByURL, loginType == 1);
    EXPECT_EQ(Shell().appDelegate.openByLink, loginType == 1);
    // Removes the URL record so that the second pass does not start with the first one's.
    service.recoveryLoginInfo();
  }
}

TEST_F(LoginRecordsTest, APortChangeMovesThePasswordToTheNewName) {
  MeetingFrontService& service = Start();
  service.updateCurrentServerAddr("10.5.5.5", "1000");
  service.currentInfo()->lastPwd = "dave-secret";
  service.loginInfoDidChange();
  // A copy, not a pointer: the next call changes the port in the same record, and the old name can
  // be formed only from port 1000.
  LoginServerInfo old = *service.currentInfo();
  service.updateCurrentServerAddr("10.5.5.5", "2000");
  EXPECT_EQ(Passwords()->Get(LoginPasswordName(old)), std::nullopt);
  EXPECT_EQ(Passwords()->Get(LoginPasswordName(*service.currentInfo())), "dave-secret");
}

// Joining address and port with a plain colon would give "h:1:2" for both a and b, and one server
// would get the other's password. The type must count too, as the default host can also be saved
// as a private server.
TEST_F(LoginRecordsTest, PasswordNamesTellServersApart) {
  LoginServerInfo a;
  a.address = "h:1";
  a.port = "2";
  LoginServerInfo b;
  b.address = "h";
  b.port = "1:2";
  EXPECT_NE(LoginPasswordName(a), LoginPasswordName(b));
  LoginServerInfo c = a;
  c.serverType = LoginServerInfo::kPrivate;
  EXPECT_NE(LoginPasswordName(a), LoginPasswordName(c));
}

}  // namespace
}  // namespace services
