#pragma once
// The web pages the sign-in screens open. Their hosts are settings (user
// defaults), so that a deployment names its own: "isDevelopment" (truth
// value) chooses between "WebHostDevelopment" and "WebHostRelease" for the
// reset-password page; "AgreementHost" serves the user agreement. Unset
// hosts fall back to the project's own example hosts.
#include <string>

namespace platform {
class UserDefaults;
}

namespace signin {

inline constexpr char kIsDevelopmentKey[] = "isDevelopment";
inline constexpr char kWebHostDevelopmentKey[] = "WebHostDevelopment";
inline constexpr char kWebHostReleaseKey[] = "WebHostRelease";
inline constexpr char kAgreementHostKey[] = "AgreementHost";
inline constexpr char kDefaultWebHostDevelopment[] = "dev.korvana.example.org";
inline constexpr char kDefaultWebHostRelease[] = "korvana.example.org";

// "https://<host>/mobileWeb/reset-password.html".
std::string ResetPasswordUrl(const platform::UserDefaults& defaults);
std::string ResetPasswordUrl();
// "http://<host>/agreement.html" (the agreement page is served without TLS).
std::string AgreementUrl(const platform::UserDefaults& defaults);
std::string AgreementUrl();

}  // namespace signin
