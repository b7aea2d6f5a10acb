#pragma once
// The errors the app services fail their signals with: the front service's
// domain and codes, and the screens' default error.
#include <cstdint>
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

}  // namespace services
