/*
 * Checks texts inserted into the join fields, cuts texts to a length, and turns the update check's
 * dictionary into a prompt choice. No function here keeps state, so each result depends on the
 * arguments alone. Length limits count UTF-16 units and differ between public and private login.
 */
#include "screens/home/joinfieldrules.h"

#include <limits>

#include "screens/home/joinrules.h"
#include "shell/namefieldrules.h"
#include "shell/stringhelpers.h"

namespace home {

namespace {

bool JoinIsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

bool JoinIsQuote(char16_t c) { return c == u'\'' || c == u'"'; }

}  // namespace

bool JoinRoomIDInsertionAllowed(std::u16string_view inserted) {
  for (char16_t c : inserted)
    if (c < u'0' || c > u'9') return false;
  return true;
}

bool JoinNickInsertionAllowed(std::u16string_view inserted, bool publicLogin) {
  if (!shell::NameInsertionFreeOfEmoji(inserted)) return false;
  // Only the ends of the inserted piece are tested: a"b passes, "ab does not.
  if (!publicLogin && !inserted.empty() && (JoinIsQuote(inserted.front()) || JoinIsQuote(inserted.back())))
    return false;
  return true;
}

std::u16string JoinCutUnits(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return std::u16string(text);
  // Cutting between surrogates would leave half a character: at limit 3, two letters and an emoji
  // (4 units) become the two letters.
  if (limit > 0 && JoinIsHighSurrogate(text[limit - 1])) --limit;
  return std::u16string(text.substr(0, limit));
}

size_t JoinNickLimit(bool publicLogin) { return publicLogin ? kJoinPublicNickMaxUnits : kJoinPrivateNickMaxUnits; }

size_t JoinPromptPasswordLimit(bool publicLogin) {
  return publicLogin ? kJoinPublicPromptPwdMaxUnits : kJoinPrivatePromptPwdMaxUnits;
}

bool JoinButtonEnabled(std::string_view roomID, std::string_view nickName) {
  return RoomNumberValue(roomID) != 0 && !shell::IsEmptyString(nickName);
}

std::string JoinStartupTextKey(int64_t state) { return "startupMeetingRoomWnd_StartupState_" + std::to_string(state); }

// A missing flag or one without digits reads as 0, and text after the digits is ignored: " -12x"
// gives -12.
int64_t JoinUpdateFlag(const UpdateInformation& info) {
  auto it = info.find("flag");
  if (it == info.end()) return 0;
  const std::string& text = it->second;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return negative ? -1 : 1;  // too large: not 0
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

JoinUpdatePrompt JoinUpdatePromptFor(const UpdateInformation& info) {
  // A nonzero flag continues whatever the other keys say.
  if (JoinUpdateFlag(info) != 0 || !JoinUpdateTruth(info, "hasNewVersion")) return JoinUpdatePrompt::kContinue;
  return JoinUpdateTruth(info, "optionalUpdate") ? JoinUpdatePrompt::kOptional : JoinUpdatePrompt::kForced;
}

UpdateInformation JoinWithoutNewVersion(UpdateInformation info) {
  info["hasNewVersion"] = "0";
  return info;
}

}  // namespace home
