#pragma once
// The registration screen's field rules as pure functions. Lengths are
// user-perceived characters (extended grapheme clusters), not code units,
// so an emoji with its modifiers or a letter with its accents counts once.
// Texts are UTF-8; an invalid sequence reads as one replacement character.
#include <cstddef>
#include <string>
#include <string_view>

namespace signin {

// ---- Characters
size_t CharacterCount(std::string_view text);
// The first count characters (the whole text when it has fewer).
std::string FirstCharacters(std::string_view text, size_t count);

// ---- The mobile field
// At most this many characters stay in the field.
inline constexpr size_t kMobileMaxCharacters = 32;
// Stripping gives up after this many removals and leaves "0".
inline constexpr size_t kMobileStripLimit = 100;
// The text the mobile field settles on after an edit: the last character
// is removed while anything but Unicode decimal digits is left in the
// text, which keeps the leading run of digits; a text that needed
// kMobileStripLimit removals becomes "0"; a text of digits only is cut to
// its first kMobileMaxCharacters characters.
std::string SettledMobileText(std::string_view text);

// ---- The password field (the code received by text message)
inline constexpr size_t kPasswordCharacters = 6;
// A text of more than kPasswordCharacters characters is cut to its first
// kPasswordCharacters.
std::string SettledPasswordText(std::string_view text);

// ---- The buttons
// The send button: more than 6 characters of mobile number (7 and up).
bool SendMessageAllowed(std::string_view mobile);
// The register button: at least 6 characters of mobile number and of
// password, and a company and a nick name of at least one character.
bool RegisterAllowed(std::string_view company, std::string_view nickName, std::string_view mobile,
                     std::string_view password);

// ---- The countdown
inline constexpr int kCountdownSeconds = 60;
// The send button's title while counting: "60s" ... "1s".
std::string CountdownTitle(int counter);

}  // namespace signin
