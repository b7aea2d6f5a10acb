/*
 * Decides questions about signing in without keeping state: whether a form may be sent, how typed
 * text is cut, which screen a pending step leads to and how an update record is answered. Refusals
 * come back as message keys and other answers as enums, so callers do the showing and routing.
 * Numbers in an update record pass through one strict parser, whose empty result each caller
 * interprets for itself.
 */
#include "screens/signin/signinrules.h"

#include <ctime>

#include "shell/stringhelpers.h"

namespace signin {

namespace {

// UTF-16 units of a UTF-8 text (a malformed byte counts as one unit).
size_t RulesUtf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t bytes = 1;
    if (c >= 0xF0 && c <= 0xF4)
      bytes = 4;
    else if (c >= 0xE0)
      bytes = 3;
    else if (c >= 0xC2 && c < 0xE0)
      bytes = 2;
    // A sequence cut short by the end of the text counts as one unit. A whole four-byte one counts
    // as two, its surrogate pair.
    if (i + bytes > text.size()) bytes = 1;
    units += bytes == 4 ? 2 : 1;
    i += bytes;
  }
  return units;
}

std::optional<int64_t> RulesInteger(const UpdateInformation& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end() || it->second.empty()) return std::nullopt;
  size_t i = it->second[0] == '-' ? 1 : 0;
  // Eighteen characters, sign included, keep the value below 10^18, so the loop cannot overflow
  // int64_t. A lone "-" is refused too.
  if (i == it->second.size() || it->second.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (; i < it->second.size(); ++i) {
    const char c = it->second[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return it->second[0] == '-' ? -value : value;
}

}  // namespace

bool CheckHTTPSTime(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  // Year, then month, settle the answer: 31 July 2017 fails, 1 August 2017 passes, both in local
  // time.
  if (year != 2017) return year > 2017;
  if (month != 8) return month > 8;
  return local.tm_mday >= 1;
}

// The first failing check wins, so the order decides which message a form with several faults
// gets.
std::optional<std::string> SignInCheckFailure(const SignInInput& input) {
  if (!input.internet) return "noInternetTip";
  if (shell::IsEmptyString(input.userID)) return "UserNameEmptyMsg";
  if (shell::IsEmptyString(input.password)) return "PasswordEmptyMsg";
  if (RulesUtf16Length(input.password) < kPasswordMinUnits) return "pwdLengthTip";
  if (!input.dateTrusted) return "HTTPSInvalidError";
  return std::nullopt;
}

std::u16string CutAccount(std::u16string_view text) {
  if (text.size() <= kAccountMaxUnits) return std::u16string(text);
  return std::u16string(text.substr(0, shell::ComposedCharacterStart(text, kAccountMaxUnits)));
}

std::u16string CutPassword(std::u16string_view text, bool publicLogin) {
  size_t limit = publicLogin ? kPublicPasswordMaxUnits : kPrivatePasswordMaxUnits;
  if (text.size() <= limit) return std::u16string(text);
  // A lone half of a pair would not survive the trip to UTF-8.
  if (text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF) --limit;
  // With a limit of 6 and a high surrogate at index 5, five units are kept.
  return std::u16string(text.substr(0, limit));
}

bool AccountInsertionAllowed(std::u16string_view inserted) {
  // Without the empty check, find would match an empty insertion at position 0.
  if (!inserted.empty() && std::u16string_view(kNineKeySymbols).find(inserted) != std::u16string_view::npos)
    return true;
  return !shell::StringContainsEmoji(shell::Utf16ToUtf8(inserted));
}

std::string FillFormat(const std::string& format, const std::string& argument) {
  const size_t at = format.find("%@");
  if (at == std::string::npos) return format;
  // Just the first placeholder is filled: "%@ and %@" with "Bo" gives "Bo and %@".
  return format.substr(0, at) + argument + format.substr(at + 2);
}

PendingRoute PendingRouteFor(uint64_t meetingStep, bool anonymousLogin) {
  if (meetingStep == 0) return PendingRoute::kNone;
  // Step 1 leads to sign-in even for an anonymous login.
  if (anonymousLogin && meetingStep >= 2) return PendingRoute::kJoinMeeting;
  return PendingRoute::kSignIn;
}

bool UpdateTruth(const UpdateInformation& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return false;
  if (it->second == "true" || it->second == "YES") return true;
  const auto value = RulesInteger(info, key);
  return value && *value != 0;
}

UpdatePrompt UpdatePromptFor(const UpdateInformation& info) {
  // A flag that is missing or no number is no "0".
  const auto flag = RulesInteger(info, "flag");
  // Flag "0" with hasNewVersion "1" and no optionalUpdate gives kForced; flag "1" gives kContinue.
  if (!flag || *flag != 0 || !UpdateTruth(info, "hasNewVersion")) return UpdatePrompt::kContinue;
  return UpdateTruth(info, "optionalUpdate") ? UpdatePrompt::kOptional : UpdatePrompt::kForced;
}

UpdateInformation WithoutNewVersion(UpdateInformation info) {
  info["hasNewVersion"] = "0";
  return info;
}

}  // namespace signin
