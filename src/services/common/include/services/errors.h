#pragma once
// The errors the app services fail their signals with: the front service's
// domain and codes, and the screens' default error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/reactive/observable.h"

namespace services {

inline constexpr char kFrontErrorDomain[] = "MeetingFrontErrorDomain";
inline constexpr char kDefaultErrorDomain[] = "QvDefaultErrorDomain";
// How the screens show an error: 0 a message box, 2 a transient text
// overlay, any other value a tip.
inline constexpr char kMessageTypeKey[] = "QvViewControllerMessageTypeKey";

enum FrontErrorCode : int64_t {
  kEntranceConfigError = 666,
  kServerAddressError = 667,
  kAnonymousJoinError = 668,
  kAccountLoginError = 669,
  kNetworkFeatureError = 673,
  kNoReplyInTimeError = 674,
  kContactsLoadingError = 675,
};

// A front-service error with its description and message type (0: a
// message box).
inline platform::reactive::Error FrontError(int64_t code, std::string description, int messageType = 0) {
  return platform::reactive::Error{kFrontErrorDomain, code, std::move(description), messageType};
}

// The screens' default error: code 0 with the description and message type.
inline platform::reactive::Error DefaultError(std::string description, int messageType = 0) {
  return platform::reactive::Error{kDefaultErrorDomain, 0, std::move(description), messageType};
}

// Why a step could not reach its server at all: the connection was
// refused (or the host cannot be reached), no answer came in time, or the
// server's certificate is not trusted. Such an error is passed on by every
// chain, on a private server too: no later step would get further, and the
// user learns what happened instead of a general network text.
inline constexpr char kServerUnreachableDomain[] = "MeetingFrontServerErrorDomain";
enum class ServerFailure { kRefused, kNoAnswer, kUntrustedCertificate };
inline bool IsServerUnreachable(const platform::reactive::Error& e) { return e.domain == kServerUnreachableDomain; }
// The error of that kind for the server (host:port or an address) and, for
// kNoAnswer, the seconds waited; its text from the strings table
// (lookup: key to words).
platform::reactive::Error ServerUnreachableError(int64_t code, ServerFailure why, const std::string& server,
                                                 uint32_t seconds,
                                                 const std::function<std::string(const std::string&)>& lookup);
// The kind of a failed web request by libcurl's result code; none for a
// reply that came (0) and for other failures.
std::optional<ServerFailure> ServerFailureOfTransport(uint32_t curlCode);
// The host and port of a URL ("https://h:p/path" gives "h:p").
std::string ServerOfUrl(const std::string& url);

}  // namespace services
