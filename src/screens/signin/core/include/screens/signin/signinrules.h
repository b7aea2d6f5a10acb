#pragma once
// The sign-in screens' rules as plain functions: the checks a sign-in makes
// before it sends anything, the date before which certificates cannot be
// trusted, the limits and the character filter of the two fields, what the
// first screen opens for a pending sign-in or join, and what the screen
// does with an update-check result. Texts are UTF-16 units, as the fields
// count them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screens/signin/frontsteps.h"

namespace signin {

// The account field keeps at most this many units; the password 32 on the
// public service, 64 on a private server.
inline constexpr size_t kAccountMaxUnits = 32;
inline constexpr size_t kPublicPasswordMaxUnits = 32;
inline constexpr size_t kPrivatePasswordMaxUnits = 64;
// A password must be longer than this (untrimmed units).
inline constexpr size_t kPasswordMinUnits = 4;
// What the Chinese nine-key keyboard inserts while the user composes.
inline constexpr char16_t kNineKeySymbols[] = u"\u278B\u278C\u278F\u278E\u278D\u2790\u2791\u2792";

// Whether the local calendar date of now is 1 August 2017 or later (before
// it, the device's clock is too wrong for certificates to be checked).
bool CheckHTTPSTime(std::chrono::system_clock::time_point now);

// What a sign-in checks before any request: the key of the text of the
// first failure, none when everything passes.
struct SignInInput {
  bool internet = true;
  std::string userID;    // UTF-8
  std::string password;  // UTF-8
  bool dateTrusted = true;
};
std::optional<std::string> SignInCheckFailure(const SignInInput& input);

// The account text after the cut: the whole text when it fits, else the
// text before the composed character sequence that holds unit 32 (so no
// character is split).
std::u16string CutAccount(std::u16string_view text);
// The password after the cut to 32 (public service) or 64 units; a
// surrogate pair the limit would split goes whole.
std::u16string CutPassword(std::u16string_view text, bool publicLogin);

// Whether the account field takes an insertion: the nine-key symbols (a
// piece of kNineKeySymbols) always, otherwise anything without an emoji.
bool AccountInsertionAllowed(std::u16string_view inserted);

// The force-login prompt's message: the format's one "%@" replaced by the
// account name (a format without one stays as it is).
std::string FillFormat(const std::string& format, const std::string& argument);

// What the first screen opens when a sign-in or a join is pending.
enum class PendingRoute { kNone, kSignIn, kJoinMeeting };
PendingRoute PendingRouteFor(uint64_t meetingStep, bool anonymousLogin);

// The update check's result as the sign-in screen treats it.
enum class UpdatePrompt {
  kContinue,  // "flag" not 0 or no new version: sign-in goes on
  kOptional,  // the optional update prompt
  kForced,    // the forced update prompt
};
UpdatePrompt UpdatePromptFor(const UpdateInformation& info);
// A truth value of the result ("1", "true"; anything else is false).
bool UpdateTruth(const UpdateInformation& info, const std::string& key);
// The same result with "hasNewVersion" false.
UpdateInformation WithoutNewVersion(UpdateInformation info);

}  // namespace signin
