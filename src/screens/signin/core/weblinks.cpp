#include "screens/signin/weblinks.h"

#include "platform/userdefaults.h"

namespace signin {

namespace {

// A host setting that is a plain host name (optionally with a port):
// anything that could change the page's path or scheme is not taken.
std::string WebLinkHost(const platform::UserDefaults& defaults, const char* key, const char* fallback) {
  const std::optional<std::string> host = defaults.GetString(key);
  if (!host || host->empty()) return fallback;
  for (char c : *host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return fallback;
  }
  return *host;
}

}  // namespace

std::string ResetPasswordUrl(const platform::UserDefaults& defaults) {
  const bool development = defaults.GetBool(kIsDevelopmentKey);
  const std::string host = development ? WebLinkHost(defaults, kWebHostDevelopmentKey, kDefaultWebHostDevelopment)
                                       : WebLinkHost(defaults, kWebHostReleaseKey, kDefaultWebHostRelease);
  return "https://" + host + "/mobileWeb/reset-password.html";
}

std::string ResetPasswordUrl() { return ResetPasswordUrl(platform::UserDefaults::Standard()); }

std::string AgreementUrl(const platform::UserDefaults& defaults) {
  return "http://" + WebLinkHost(defaults, kAgreementHostKey, kDefaultWebHostRelease) + "/agreement.html";
}

std::string AgreementUrl() { return AgreementUrl(platform::UserDefaults::Standard()); }

}  // namespace signin
