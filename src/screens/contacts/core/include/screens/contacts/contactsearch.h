#pragma once
// The contact search's match and the new group's name check.
#include <string>

#include "screens/contacts/onlineuserviewmodel.h"

namespace contacts {

// The contacts whose nickname contains the text, compared without regard
// to case, in the list's order; an empty text matches nothing. No other
// field is searched and the text is taken as typed.
OnlineUserList MatchContactsByNickname(const OnlineUserList& all, const std::string& text);
// Whether a text contains another without regard to case (ASCII letters
// folded; other characters compared as they are).
bool ContainsIgnoringCase(const std::string& haystack, const std::string& needle);

// A group name is accepted when it is not empty and made only of Latin
// letters, digits, the underscore and the Chinese characters U+4E00 to
// U+9FA5 (no length limit).
bool CheckGroupName(const std::string& name);

}  // namespace contacts
