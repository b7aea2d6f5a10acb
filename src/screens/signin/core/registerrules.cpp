#include "screens/signin/registerrules.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace signin {

namespace {

icu::UnicodeString FromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The character boundaries of a text, which must outlive the iterator;
// none when ICU cannot make one (then code points stand for characters).
std::unique_ptr<icu::BreakIterator> Characters(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return nullptr;
  it->setText(text);
  return it;
}

// The code-unit offset after the first count characters.
int32_t EndOfCharacters(const icu::UnicodeString& text, size_t count) {
  auto it = Characters(text);
  if (!it) return text.moveIndex32(0, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
  int32_t end = it->first();
  for (size_t i = 0; i < count; ++i) {
    const int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return end;
}

size_t Count(const icu::UnicodeString& text) {
  auto it = Characters(text);
  if (!it) return static_cast<size_t>(text.countChar32());
  size_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace

size_t CharacterCount(std::string_view text) { return Count(FromUtf8(text)); }

std::string FirstCharacters(std::string_view text, size_t count) {
  const icu::UnicodeString u = FromUtf8(text);
  return ToUtf8(u.tempSubString(0, EndOfCharacters(u, count)));
}

std::string SettledMobileText(std::string_view text) {
  const icu::UnicodeString u = FromUtf8(text);
  // The text keeps something besides decimal digits as long as it reaches
  // past the first code point that is none.
  int32_t firstOther = -1;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    if (!u_isdigit(u.char32At(i))) {
      firstOther = i;
      break;
    }
  }
  if (firstOther < 0) {
    if (Count(u) > kMobileMaxCharacters) return FirstCharacters(text, kMobileMaxCharacters);
    return std::string(text);
  }
  auto it = Characters(u);
  int32_t end = u.length();
  size_t removals = 0;
  while (end > firstOther && removals < kMobileStripLimit) {
    int32_t before = it ? it->preceding(end) : u.moveIndex32(end, -1);
    if (before == icu::BreakIterator::DONE) before = 0;
    end = before;
    ++removals;
  }
  if (removals == kMobileStripLimit) return "0";
  // A pasted run of digits longer than the field takes is cut as typed
  // ones are.
  const icu::UnicodeString stripped = u.tempSubString(0, end);
  return ToUtf8(stripped.tempSubString(0, EndOfCharacters(stripped, kMobileMaxCharacters)));
}

std::string SettledPasswordText(std::string_view text) {
  const icu::UnicodeString u = FromUtf8(text);
  if (Count(u) > kPasswordCharacters) return ToUtf8(u.tempSubString(0, EndOfCharacters(u, kPasswordCharacters)));
  return std::string(text);
}

bool SendMessageAllowed(std::string_view mobile) { return CharacterCount(mobile) > 6; }

bool RegisterAllowed(std::string_view company, std::string_view nickName, std::string_view mobile,
                     std::string_view password) {
  return CharacterCount(mobile) >= 6 && CharacterCount(password) >= kPasswordCharacters &&
         CharacterCount(company) >= 1 && CharacterCount(nickName) >= 1;
}

std::string CountdownTitle(int counter) { return std::to_string(counter) + "s"; }

}  // namespace signin
