/*
 * Text helpers for UTF-8 input: blank tests, percent coding, query strings, version comparison,
 * emoji detection and name sorting. Tests on characters first convert to UTF-16 through one helper
 * and then look at units, while the URL and version functions work directly on bytes. ICU supplies
 * the conversions and the character boundaries. The two sorting functions rely on
 * HanziFirstLetter, which answers '#' for a unit outside its table, to file Chinese names among
 * the Latin letters.
 */
#include "shell/stringhelpers.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace shell {

namespace {

// The text as UTF-16 units; invalid UTF-8 bytes become U+FFFD.
std::u16string StringsToUtf16(std::string_view text) {
  // UTF-8 never needs more UTF-16 units than it has bytes, so this size is enough; the extra unit
  // keeps the buffer non-empty for empty text.
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, text.data(),
                       int32_t(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(size_t(length));
  return out;
}

bool StringsIsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool StringsIsBlank(char32_t c) {  // blanks and tabs, not newlines
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

template <typename Pred>
bool StringsAllUnits(std::string_view text, Pred pred) {
  const std::u16string u = StringsToUtf16(text);
  // Empty text passes any predicate. Characters beyond U+FFFF are tested as two surrogates, which
  // neither blank test accepts.
  return std::all_of(u.begin(), u.end(), [&](char16_t c) { return pred(char32_t(c)); });
}

int StringsHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StringsValidUtf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // A dry run without a buffer: ICU reports overflow when well-formed text merely lacks room, and
  // a different error for malformed bytes. That is why overflow counts as valid.
  u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

}  // namespace

bool IsWhitespaceAndNewlines(std::string_view text) { return StringsAllUnits(text, StringsIsWhiteSpace); }

// Unlike IsEmptyString, this gives false for "\n", because line breaks are not among the blanks.
bool IsEmptyOrWhitespace(std::string_view text) { return StringsAllUnits(text, StringsIsBlank); }

bool IsEmptyString(std::string_view text) { return StringsAllUnits(text, StringsIsWhiteSpace); }

std::string URLEncodedString(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: a negative char would make the shift below index before kHex. A
  // space becomes "%20", and the bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> URLDecodedString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Decoding is strict: "%4" or "%zz" fails the whole text. A '+' is kept as a plus, not
      // turned into a space.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = StringsHexValue(text[i + 1]);
      const int lo = StringsHexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  // Checked only once everything is decoded, because one character may span several escapes:
  // "%C3%A9" is valid, "%C3" alone is not.
  if (!StringsValidUtf8(out)) return std::nullopt;
  return out;
}

std::map<std::string, std::string> QueryDictionary(std::string_view text) {
  // Expects only the query part; a '?' would become part of the first key. "a=1&b=2;c" gives a and
  // b, and the piece without '=' is left out.
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '&' || text[i] == ';')) ++i;
    // Blanks and newlines at the start of a piece are skipped.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    const size_t end = std::min(text.find_first_of("&;", i), text.size());
    const std::string_view piece = text.substr(i, end - i);
    // Advanced before the checks below, so a skipped piece cannot stall the loop.
    i = end;
    const size_t eq = piece.find('=');
    // Exactly one '=' is required: "a=" is kept with an empty value, "a=1=2" is dropped.
    if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) continue;
    auto key = URLDecodedString(piece.substr(0, eq));
    auto value = URLDecodedString(piece.substr(eq + 1));
    if (!key || !value) continue;
    // A repeated key keeps its last value.
    out[*key] = *value;
  }
  return out;
}

std::string StringByAddingQueryDictionary(std::string_view text,
                                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(text);
  // The joining sign is added even for an empty list. Adding a = "b c" to "/r?x=1" gives
  // "/r?x=1&a=b%20c". Order and repeated keys are kept.
  out += text.find('?') == std::string_view::npos ? '?' : '&';
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    out += URLEncodedString(pairs[i].first);
    out += '=';
    out += URLEncodedString(pairs[i].second);
  }
  return out;
}

namespace {

// Returns at least one piece, even for empty text, so callers may read element 0. The pieces are
// views and must not outlive the text.
std::vector<std::string_view> StringsSplit(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

// Compares two runs of digits by value, however long.
int StringsCompareDigits(std::string_view a, std::string_view b) {
  while (!a.empty() && a.front() == '0') a.remove_prefix(1);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone, the longer number is the larger, and equal lengths compare correctly
  // as text: "007" against "10" is "7" against "10", so -1. An empty run equals zero.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string_view StringsLeadingDigits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return s.substr(0, n);
}

// Dot-separated parts compared by their leading numbers, then by the rest
// as text; a missing part counts as 0.
int StringsCompareMain(std::string_view a, std::string_view b) {
  const auto pa = StringsSplit(a, '.');
  const auto pb = StringsSplit(b, '.');
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::string_view x = i < pa.size() ? pa[i] : std::string_view("0");
    const std::string_view y = i < pb.size() ? pb[i] : std::string_view("0");
    // For "1.2" and "1.10" the second parts compare as 2 and 10, so the first version is lower.
    // "1" and "1.0" are equal.
    const std::string_view dx = StringsLeadingDigits(x), dy = StringsLeadingDigits(y);
    if (int c = StringsCompareDigits(dx, dy)) return c;
    const int c = x.substr(dx.size()).compare(y.substr(dy.size()));
    if (c) return c < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace

int VersionStringCompare(std::string_view a, std::string_view b) {
  const auto pa = StringsSplit(a, 'a');
  const auto pb = StringsSplit(b, 'a');
  if (int c = StringsCompareMain(pa[0], pb[0])) return c;
  // With equal main parts, the side with more 'a' marks is the earlier version: "1.2a3" comes
  // before "1.2".
  if (pa.size() < pb.size()) return 1;
  if (pa.size() > pb.size()) return -1;
  if (pa.size() == 1) return 0;
  // Both have a mark, so the number after the first one decides: "1.2a3" is below "1.2a10".
  return StringsCompareDigits(StringsLeadingDigits(pa[1]), StringsLeadingDigits(pb[1]));
}

bool StringContainsEmoji(std::string_view text) {
  const std::u16string u = StringsToUtf16(text);
  if (u.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The iterator reads u in place, so u must stay unchanged until the iterator is closed.
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(u.data()), int32_t(u.size()),
                                 &status);
  if (U_FAILURE(status)) return false;
  bool found = false;
  int32_t start = ubrk_first(it);
  // Walks user-perceived characters, each from start up to end, and judges each by its first one
  // or two units.
  for (int32_t end = ubrk_next(it); end != UBRK_DONE && !found; start = end, end = ubrk_next(it)) {
    const char16_t hs = u[size_t(start)];
    const int32_t count = end - start;
    if (hs >= 0xD800 && hs <= 0xDBFF) {
      if (count > 1) {
        const char16_t ls = u[size_t(start) + 1];
        // Joins the surrogate pair: D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600, which lies
        // in the range tested next.
        const char32_t uc = ((char32_t(hs) - 0xD800) * 0x400) + (char32_t(ls) - 0xDC00) + 0x10000;
        found = uc >= 0x1D000 && uc <= 0x1F77F;
      }
    } else if (count > 1) {
      // U+20E3 is the enclosing keycap, so a digit followed by it counts while the digit alone
      // does not.
      found = u[size_t(start) + 1] == 0x20E3;
    } else {
      // The first range is broad: it also takes in arrows and mathematical signs, so U+2192 counts
      // as emoji.
      found = (hs >= 0x2100 && hs <= 0x27FF) || (hs >= 0x2B05 && hs <= 0x2B07) || (hs >= 0x2934 && hs <= 0x2935) ||
              (hs >= 0x3297 && hs <= 0x3299) || hs == 0xA9 || hs == 0xAE || hs == 0x303D || hs == 0x3030 ||
              hs == 0x2B55 || hs == 0x2B1C || hs == 0x2B1B || hs == 0x2B50;
    }
  }
  ubrk_close(it);
  return found;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  if (text.empty()) return std::string();
  // ICU counts in 32-bit lengths; a field's text is far shorter.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX / 3));
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // The first call only measures, and its overflow status is expected; the second fills a buffer
  // of exactly that size. Unpaired surrogates become U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &needed, text.data(), length, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, &needed, text.data(), length, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<size_t>(needed));
  return out;
}

size_t ComposedCharacterStart(std::u16string_view text, size_t index) {
  if (index >= text.size()) return text.size();
  // From the start of the code point that holds index.
  const bool low = text[index] >= 0xDC00 && text[index] <= 0xDFFF;
  // Moves from the second half of a pair to the first, so the fallback below cannot split the
  // pair.
  if (index > 0 && low && text[index - 1] >= 0xD800 && text[index - 1] <= 0xDBFF) --index;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it =
      ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
  // Without the break rules a surrogate pair at least stays whole.
  if (U_FAILURE(status)) return index;
  int32_t start = int32_t(index);
  // An index already on a boundary is returned unchanged. For "e" followed by U+0301, index 1 lies
  // inside a character and moves back to 0.
  if (!ubrk_isBoundary(it, start)) start = ubrk_preceding(it, start);
  ubrk_close(it);
  return start == UBRK_DONE ? 0 : size_t(start);
}

bool IsContainChinese(std::string_view text) {
  const std::u16string u = StringsToUtf16(text);
  return std::any_of(u.begin(), u.end(), [](char16_t c) { return c > 0x4E00 && c < 0x9FFF; });
}

bool IsLetterUnit(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

bool IsNumberUnit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

bool IsChineseUnit(char16_t unit) { return HanziFirstLetter(unit) != '#'; }

std::string SortSectionTitle(std::string_view text) {
  const std::u16string u = StringsToUtf16(text);
  // Only the first unit decides the title: "bob" gives "B", while empty text, digits and other
  // signs go under "#".
  if (u.empty()) return "#";
  const char16_t c = u[0];
  if (c >= u'A' && c <= u'Z') return std::string(1, char(c));
  if (c >= u'a' && c <= u'z') return std::string(1, char(c - u'a' + u'A'));
  const char letter = HanziFirstLetter(c);
  if (letter != '#') return std::string(1, char(letter - 'a' + 'A'));
  return "#";
}

namespace {

// The bucket of a unit: letters 0..25, digits 26..35, every other unit
// 36 + its value, so ascending bucket numbers are the section order.
uint32_t StringsSectionBucket(char16_t c) {
  // Both cases and Chinese units of the same first letter share a bucket: 'b' and 'B' give 1, '7'
  // gives 33.
  if (c >= u'a' && c <= u'z') return uint32_t(c - u'a');
  if (c >= u'A' && c <= u'Z') return uint32_t(c - u'A');
  const char letter = HanziFirstLetter(c);
  if (letter != '#') return uint32_t(letter - 'a');
  if (c >= u'0' && c <= u'9') return 26 + uint32_t(c - u'0');
  return 36 + uint32_t(c);
}

}  // namespace

// Filing each name into the bucket of its unit at the position, then the
// buckets in ascending order one position further on, with ended names
// first, is a stable sort by the names' bucket sequences from the position.
std::vector<size_t> SectionSortOrder(const std::vector<std::string>& names, size_t index) {
  std::vector<std::vector<uint32_t>> keys(names.size());
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string u = StringsToUtf16(names[i]);
    // A name no longer than index gets an empty key and sorts first. Keys are built once here, so
    // the comparisons need no conversion.
    for (size_t k = index; k < u.size(); ++k) keys[i].push_back(StringsSectionBucket(u[k]));
    order[i] = i;
  }
  // The result lists positions in names. For "b", "A1", "a" from index 0 the keys are {1}, {0,
  // 27}, {0}, so the order is 2, 1, 0; equal keys keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  return order;
}

}  // namespace shell
