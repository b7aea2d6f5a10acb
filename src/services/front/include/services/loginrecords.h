#pragma once
// How the front service keeps its login-server records: the records as JSON
// text in the user defaults (passwords left out), the passwords in a secret
// store, and the objects the next service is made over.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/frontservice.h"

namespace platform {
class UserDefaults;
}
namespace analytics {
class AnalyticsAgent;
}
namespace bridge {
class MeetingFrontManager;
}

namespace services {

class PrivateServerLoginInfos;

// User-defaults keys of the records.
inline constexpr const char* kLoginServerInfoKey = "QvLoginServerInfoKey";
inline constexpr const char* kLastLoginSrvAddrKey = "configLastloginSrvAddr";
inline constexpr const char* kLastLoginSrvTypeKey = "configLastloginSrvType";
inline constexpr const char* kLastUserNameKey = "configLastUserName";

// The saved account passwords, by name.
class LoginPasswords {
 public:
  virtual ~LoginPasswords() = default;
  // The stored password, or nothing.
  virtual std::optional<std::string> Get(const std::string& name) = 0;
  // Stores it (an empty password removes the name); false when it could
  // not be written.
  virtual bool Put(const std::string& name, const std::string& password) = 0;
};

// The passwords in the conference configuration's secret store, whose files
// live in folder.
std::shared_ptr<LoginPasswords> SecretStoreLoginPasswords(const std::string& folder);

// The name a record's password is kept under: its server type, address and
// port, length-prefixed so that no two servers share a name.
std::string LoginPasswordName(const LoginServerInfo& info);

// The stored form of records: a JSON array of objects with the keys
// "address", "port", "serverType", "lastRoomID", "lastNickName",
// "lastUserName", "lastCompanyId", "meetingStep", "bDefServer",
// "bLoginByURL" in that order (no password).
std::string EncodeLoginServerInfos(const std::vector<LoginServerInfo>& infos);
// Each object starts from a new record (address: defaultHost) and takes the
// keys it holds with the right kind; entries that are not objects are
// skipped. Nothing when the text is not a JSON array.
std::optional<std::vector<LoginServerInfo>> DecodeLoginServerInfos(const std::string& text,
                                                                   const std::string& defaultHost);

// What a service made by MeetingFrontService::Create (or the first
// instance()) works with; an empty slot takes the process's standard one.
struct FrontServiceSetup {
  // Null: the standard user defaults.
  platform::UserDefaults* defaults = nullptr;
  // Null: the secret store in the documents folder.
  std::shared_ptr<LoginPasswords> passwords;
  // The saved private servers an earlier version's login data is converted
  // with (the sign-in screens' store); null: none are read.
  std::shared_ptr<PrivateServerLoginInfos> privateServers;
  // Null: bridge::MeetingFrontManager::instance().
  std::shared_ptr<bridge::MeetingFrontManager> web;
  // The analytics agent told the signed-in user's identity and asked for
  // the device id (not owned; null: none).
  analytics::AnalyticsAgent* agent = nullptr;
  // The public service's default login-server host; empty: the first
  // default server of the client configuration.
  std::string publicDefaultHost;
};
FrontServiceSetup& NextFrontServiceSetup();

}  // namespace services
