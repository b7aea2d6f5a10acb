/*
 * Rewrites command XML and phone numbers so that they can be logged without the values of the
 * listed fields. MaskCommandText copies the text in one pass and classifies every start tag by its
 * element name, replacing quoted values only inside tags of a listed kind. Phone values go through
 * MaskPhoneNumber, which callers may also use on a bare number. Nothing is kept between calls.
 */
#include "conference/logmask.h"

#include "conference/conflog.h"

#include <array>

namespace conflog {
namespace {

enum class FieldKind { kPlain, kSecret, kPhone };

constexpr std::array<std::string_view, 7> kSecretFields = {
    "UserPassword", "RoomPassword", "InputRoomPassword", "Token",
    "ChairPwd",     "CheckCode",    "ProxyUserPassword"};
constexpr std::array<std::string_view, 3> kPhoneFields = {"CalleeNum", "PhoneNum",
                                                          "CallNum"};

FieldKind KindOf(std::string_view name) {
  for (auto f : kSecretFields)
    if (f == name) return FieldKind::kSecret;
  for (auto f : kPhoneFields)
    if (f == name) return FieldKind::kPhone;
  return FieldKind::kPlain;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.' || c == ':';
}

}  // namespace

std::string MaskPhoneNumber(std::string_view number) {
  // Short numbers become a fixed "***", which hides their length too; "12345678" keeps its first
  // three digits and gives "123*****".
  if (number.size() <= 3) return "***";
  std::string out(number.substr(0, 3));
  out.append(number.size() - 3, '*');
  return out;
}

std::string MaskCommandText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '<') {
      out.push_back(c);
      ++i;
      continue;
    }
    // An element's start tag: find its name, then mask the values of its
    // attributes when the element is a secret or a phone number.
    size_t nameBegin = i + 1;
    size_t nameEnd = nameBegin;
    while (nameEnd < text.size() && IsNameChar(text[nameEnd])) ++nameEnd;
    // The name must match exactly, case included; an end tag yields an empty name, because '/' is
    // no name character, and so counts as plain.
    const FieldKind kind = KindOf(text.substr(nameBegin, nameEnd - nameBegin));
    out.append(text.substr(i, nameEnd - i));
    i = nameEnd;
    if (kind == FieldKind::kPlain) continue;
    while (i < text.size() && text[i] != '>') {
      const char q = text[i];
      out.push_back(q);
      ++i;
      if (q != '"' && q != '\'') continue;
      // Only the quote that opened the value closes it, so a '>' inside a value does not end the
      // tag.
      size_t close = text.find(q, i);
      // An unterminated value runs to the end of the text and is masked as a whole.
      if (close == std::string_view::npos) close = text.size();
      std::string_view value = text.substr(i, close - i);
      // An empty value stays empty, so the log still shows that nothing was sent.
      if (kind == FieldKind::kSecret)
        out.append(value.empty() ? "" : "***");
      else
        out.append(value.empty() ? std::string() : MaskPhoneNumber(value));
      i = close;
      if (i < text.size()) {
        out.push_back(text[i]);
        ++i;
      }
    }
  }
  return out;
}

}  // namespace conflog
