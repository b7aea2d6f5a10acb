#pragma once
// The rewrite of the web client's local stores from the configuration
// centre's sub-server records: the user-defaults dictionary
// "MeetingFrontURL" and the file "meetingMgrCfg.xml" (compact TinyXML).
#include <string>
#include <vector>

namespace analytics {
struct ServerResult;
}
namespace platform {
class UserDefaults;
}

namespace services {

// The values of "AppKey", "OauthKey" and "OauthSecret" for the server type.
struct FrontUrlValues {
  std::string appKey;
  std::string oauthKey;
  std::string oauthSecret;
};

// Rewrites both stores from records (nothing when there are none). A
// private server's "INTERFACE…" and "OAUTH_GET_TOKEN…" records get the first
// configuration centre prepended to their first address, in records itself.
// *kvpAccess becomes the "KVP_ACCESS" record's address. A file that cannot
// be read (or has no "root") is left alone and the dictionary is still
// rewritten; no dictionary stored leaves it absent.
void RewriteFrontUrls(std::vector<analytics::ServerResult>& records, const std::vector<std::string>& configCenters,
                      bool privateServer, const FrontUrlValues& values, const std::string& configPath,
                      platform::UserDefaults& defaults, std::string* kvpAccess);

}  // namespace services
