#pragma once
// The front service: the one object through which the screens sign a user
// in, join or start a room, and learn which login server, platform access
// point and feature switches apply. It keeps the login servers the user has
// used (the last one is current) and the state its operations share; its
// operations that do network or core work answer cold signals whose work
// starts on each subscription.
//
// The operations fall into groups, each in a source file of its own:
// records and login parameters (frontservice.cpp), account and anonymous
// login (login.cpp), joining rooms and the platform login (startup.cpp),
// feature switches (features.cpp), the entrance configuration
// (entranceconfig.cpp), server addresses (serveraddress.cpp) and the update
// check (updatecheck.cpp). Main thread unless an operation says otherwise.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/signedquery.h"
#include "bridge/configclient.h"
#include "bridge/webobjects.h"
#include "platform/reactive/observable.h"

namespace services {

// One login server the user has used.
struct LoginServerInfo {
  // 0 the public service through its default server, 1 the public service
  // through an address the user set, 2 a private deployment.
  enum ServerType : uint64_t { kPublicDefault = 0, kPublicSetAddress = 1, kPrivate = 2 };
  // 0 signed out, 1 signed in (meeting list), 2 in a room.
  enum MeetingStep : uint64_t { kSignedOut = 0, kSignedIn = 1, kInRoom = 2 };

  std::string address;  // a new record: the public service's default host
  std::string port = "1089";
  uint64_t serverType = kPublicDefault;
  std::string lastRoomID;
  std::string lastNickName;
  std::string lastUserName;
  // Kept in the secret store, never in the settings file.
  std::string lastPwd;
  std::string lastCompanyId;
  bool bDefServer = false;
  uint64_t meetingStep = kSignedOut;
  // From a URL-scheme launch: never stored.
  bool bLoginByURL = false;

  bool operator==(const LoginServerInfo&) const = default;
};

class MeetingFrontService : public std::enable_shared_from_this<MeetingFrontService> {
 public:
  using Unit = platform::reactive::Unit;
  template <typename T>
  using Signal = platform::reactive::Observable<T>;

  // The one service of the process, made on the first call.
  static std::shared_ptr<MeetingFrontService> instance();
  // A service of its own (tests); instance() answers the process's one.
  static std::shared_ptr<MeetingFrontService> Create();
  ~MeetingFrontService();

  // ---- records and the current server
  std::vector<LoginServerInfo> loginInfoArray;
  // The last record, or null when there is none.
  LoginServerInfo* currentInfo();
  // The current record's server type is not private.
  bool bPublicLogin();
  // The current record is not the public default server.
  bool bSetAddress();

  // Copies of the current record's fields (written by loginInfoDidChange).
  uint64_t serverType = LoginServerInfo::kPrivate;
  std::string lastRoomID, lastNickName, lastUserName, lastPwd, lastCompanyId;
  uint64_t meetingStep = 0;
  bool bLoginByURL = false;
  // The room password typed on the join-by-number screen; emptied when the
  // login server changes.
  std::optional<std::string> lastRoomPwd;
  // The alternative addresses and ports of a URL-scheme launch.
  std::vector<std::string> addressList, portList;
  int64_t addressIndex = 0;
  // The platform access point's address link; empty without one.
  std::string KVPAccessStr;
  // The configuration centre's base addresses and its last sub-server
  // records.
  std::vector<std::string> analyticsServerArr;
  std::vector<analytics::ServerResult> analyticsSubServerArr;
  // The platform authorisation; none after a missing reply.
  std::optional<bridge::tagPaasAuthInfoObj> paasAuthInfoObj;
  bridge::tagUserInfoObj userInfoObj;
  bridge::BindInfoObj bindInfo;

  void loginInfoDidChange();
  void saveLoginServerInfo();
  void updateZulqInfo();
  void updateCurrentServerAddr(const std::string& address, const std::string& port);
  void resetServerAddrToDefault();
  void insertURLLoginInfoWithDic(const std::map<std::string, std::string>& launch, uint64_t serverType);
  void clearMark();
  void recoveryLoginInfo();

  // ---- login parameters
  bool getConfigLoginParam(bridge::LoginParamObj* param);
  bool getCachedLoginParam(bridge::LoginParamObj* param);
  void saveLoginParam2Cache(bridge::LoginParamObj param);
  void saveLoginParam2Config(const bridge::LoginParamObj& param);
  void saveLoginInfoCacheToConfigOnLoginAction();
  void saveLoginInfoCacheToConfigOnStartupAction();
  bool resetCachedLoginParamByConfig();

  // ---- account and anonymous login
  Signal<Unit> loginWithUserName(const std::string& userName, const std::string& password);
  bool checkHTTPSTime();
  Signal<Unit> loginWithOpenID(const std::string& openId, const std::string& token, uint64_t loginType);
  // Values: start-up steps (>= 0), -1 a password is needed, -2 it was wrong.
  Signal<int64_t> joinMeetingWithRoomID(const std::string& roomId, const std::string& roomPwd,
                                        const std::string& nickName);
  void inputMeetingPwd(const std::string& password);
  void initLoginAction();
  void startupSuccess();
  void cancelStartup();
  void clearMarkOfAnonymousUrlLogin();  // qv_clearMark

  // ---- joining a room from the list; the platform login
  Signal<int64_t> joinMeetingWithRoomInfo(const bridge::TagRoomInfoObj& room, bool containLoginRoomID,
                                          const std::optional<std::string>& password);
  void inputMeetingPassword(const std::string& password);
  void initStartupRoomAction();
  // Each room module (0 room join, 1 media processor, 2 file server) whose
  // login failed during a join, with its code, as the joins go on: a room
  // whose module failed still opens (its join completes) without that
  // module. Main thread.
  Signal<std::pair<int32_t, int32_t>> startupModuleFailures();
  Signal<Unit> veriyfyUser();
  Signal<Unit> fetchMeetingRoomSampleInfoWithRoomID(const std::string& roomNumber);
  Signal<Unit> fetchRegisterPaasAuthInfo();
  Signal<Unit> fetchAnonymousPaasAuthInfo();
  // Completes when online; sends 36 when the account is logged in
  // elsewhere (not in a meeting); fails with 669.
  Signal<int64_t> loginPaasWithRegister(bool registered, bool forceLogin);

  // ---- feature switches
  Signal<Unit> fetchLocalFeature();
  Signal<Unit> fetchNetFeature();
  bool checkKVPConfig(std::map<std::string, std::string>& features);
  bool isSupportKVPLogin();
  bool isSupportKVPSS();

  // ---- entrance configuration
  Signal<Unit> requestEntranceConfig();
  void initEntranceConfigAction();

  // ---- server addresses
  Signal<Unit> fetchServerAddr();
  void updateLocalURL();

  // ---- update check: one dictionary with the keys "newVersion", "desc",
  // "flag", "optionalUpdate", "hasNewVersion", "updateUrl", every value as
  // text (numbers in decimal, truth values "1" and "0").
  using UpdateInformation = std::map<std::string, std::string>;
  Signal<UpdateInformation> checkUpdate();
  void initUpdateAction();

  // The state of each group of operations, private to its source files
  // (made on first use). The core's adaptors call receivers held there (the
  // start-up, update and entrance receivers), which hold the service weakly.
  struct LoginState;
  struct ConfigState;
  LoginState& loginState();
  ConfigState& configState();

 protected:
  MeetingFrontService();

 private:
  std::shared_ptr<LoginState> login_;
  std::shared_ptr<ConfigState> config_;
};

}  // namespace services
