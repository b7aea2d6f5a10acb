/*
 * Text rules for contacts: case-blind matching of nicknames through ICU, and the check of which
 * characters a group name may hold. Matching folds the case of both sides before a substring
 * search, while the name check walks the UTF-8 bytes one character at a time. Nothing is kept
 * between calls.
 */
#include "screens/contacts/contactsearch.h"

#include <unicode/unistr.h>

namespace contacts {

namespace {

// Decodes one UTF-8 character at i; false for a broken sequence.
bool NextCodePoint(const std::string& text, size_t& i, char32_t& out) {
  // char may be signed, so without the cast a lead byte such as 0xE4 could compare as negative and
  // pass for ASCII.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  if (lead < 0x80) {
    out = lead;
    length = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    out = lead & 0x1F;
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    out = lead & 0x0F;
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    out = lead & 0x07;
    length = 4;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return true;
}

}  // namespace

bool ContainsIgnoringCase(const std::string& haystack, const std::string& needle) {
  // An empty needle matches here, while MatchContactsByNickname finds no one for empty text.
  if (needle.empty()) return true;
  icu::UnicodeString h = icu::UnicodeString::fromUTF8(haystack);
  icu::UnicodeString n = icu::UnicodeString::fromUTF8(needle);
  h.foldCase();
  n.foldCase();
  return h.indexOf(n) >= 0;
}

OnlineUserList MatchContactsByNickname(const OnlineUserList& all, const std::string& text) {
  OnlineUserList result;
  if (text.empty()) return result;
  icu::UnicodeString needle = icu::UnicodeString::fromUTF8(text);
  needle.foldCase();
  for (const auto& user : all) {
    if (!user) continue;
    icu::UnicodeString name = icu::UnicodeString::fromUTF8(user->nickname());
    name.foldCase();
    if (name.indexOf(needle) >= 0) result.push_back(user);
  }
  return result;
}

bool CheckGroupName(const std::string& name) {
  if (name.empty()) return false;
  size_t i = 0;
  while (i < name.size()) {
    char32_t c = 0;
    // Bytes that do not decode refuse the whole name.
    if (!NextCodePoint(name, i, c)) return false;
    const bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    const bool chinese = c >= 0x4E00 && c <= 0x9FA5;
    if (!latin && !chinese) return false;
  }
  return true;
}

}  // namespace contacts
