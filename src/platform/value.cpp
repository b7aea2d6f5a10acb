/*
 * Builds and unpacks lists of strings, and tells whether a whole value tree can be stored: strings
 * and dictionary keys must be well-formed UTF-8 and doubles finite, with lists and dictionaries
 * checked recursively up to the first failure.
 */
#include "platform/value.h"

#include <cmath>

namespace platform {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // These lead bytes narrow the range of the second byte only. ED A0 80 would encode the
      // surrogate U+D800, and it fails because A0 is above 9F.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence takes n + 1 bytes, so one cut off by the end of the string is refused before p[1]
    // is read.
    if (static_cast<size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace

Value Value::Strings(const std::vector<std::string>& texts) {
  List list;
  list.reserve(texts.size());
  for (auto& t : texts) list.emplace_back(t);
  return Value(std::move(list));
}

// One element that isn't a string gives nullopt for the whole list, while an empty list gives an
// empty vector.
std::optional<std::vector<std::string>> Value::AsStrings() const {
  const List* list = AsList();
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(list->size());
  for (auto& v : *list) {
    const std::string* s = v.AsString();
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

bool Value::Storable() const {
  if (const double* d = AsDouble()) return std::isfinite(*d);
  if (const std::string* s = AsString()) return ValidUtf8(*s);
  if (const List* l = AsList()) {
    for (auto& v : *l)
      if (!v.Storable()) return false;
    return true;
  }
  if (const Dictionary* d = AsDictionary()) {
    for (auto& [k, v] : *d)
      if (!ValidUtf8(k) || !v.Storable()) return false;
    return true;
  }
  return true;
}

}  // namespace platform
