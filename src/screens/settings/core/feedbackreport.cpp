#include "screens/settings/feedbackreport.h"

namespace settings {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// White space and line ends as a trim takes them.
bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point that starts at i, and its length in units.
char32_t CodePointAt(std::u16string_view text, size_t i, size_t* units) {
  const char16_t c = text[i];
  if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    *units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
  }
  *units = 1;
  return c;
}

// The start of the code point that ends just before i.
size_t PreviousStart(std::u16string_view text, size_t i) {
  if (i >= 2 && IsLowSurrogate(text[i - 1]) && IsHighSurrogate(text[i - 2])) return i - 2;
  return i - 1;
}

constexpr char32_t kZeroWidthJoiner = 0x200D;

// Code points that belong to the character before them.
bool ExtendsPrevious(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
         (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x064B && cp <= 0x065F) || (cp >= 0x0900 && cp <= 0x0903) ||
         (cp >= 0x093A && cp <= 0x094F) || (cp >= 0x0E31 && cp <= 0x0E3A && cp != 0x0E32 && cp != 0x0E33) ||
         (cp >= 0x0E47 && cp <= 0x0E4E) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         (cp >= 0x3099 && cp <= 0x309A) || cp == kZeroWidthJoiner || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
         (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool IsRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

bool IsBlankReport(std::u16string_view text) {
  for (char16_t c : text)
    if (!IsSpace(c)) return false;
  return true;
}

bool ReportCanBeSent(std::u16string_view text) { return !text.empty() && !IsBlankReport(text); }

bool ReportEditAllowed(size_t start) { return start < kFeedbackMaxLength; }

std::optional<std::u16string> CutReport(std::u16string_view text) {
  if (text.size() < kFeedbackMaxLength) return std::nullopt;
  size_t cut = kFeedbackMaxLength;
  // Back off while the first unit left out belongs to the character before
  // it: the second half of a surrogate pair, a mark, a joiner or what a
  // joiner joins, a modifier, the second half of a flag.
  while (cut > 0 && cut < text.size()) {
    if (IsLowSurrogate(text[cut]) && IsHighSurrogate(text[cut - 1])) {
      --cut;
      continue;
    }
    size_t units = 0;
    const char32_t next = CodePointAt(text, cut, &units);
    const size_t before = PreviousStart(text, cut);
    const char32_t previous = CodePointAt(text, before, &units);
    if (ExtendsPrevious(next) || previous == kZeroWidthJoiner) {
      cut = before;
      continue;
    }
    if (IsRegionalIndicator(next) && IsRegionalIndicator(previous)) {
      // Flags pair their indicators from the run's start: an odd count
      // before the cut means the cut falls inside a flag.
      size_t count = 0;
      size_t i = cut;
      while (i > 0) {
        const size_t start = PreviousStart(text, i);
        if (!IsRegionalIndicator(CodePointAt(text, start, &units))) break;
        ++count;
        i = start;
      }
      if (count % 2 == 1) {
        cut = before;
        continue;
      }
    }
    break;
  }
  return std::u16string(text.substr(0, cut));
}

std::string ReportCounterText(size_t length) {
  return std::to_string(length) + "/" + std::to_string(kFeedbackMaxLength);
}

bool ContactInsertionAllowed(std::u16string_view inserted) {
  for (char16_t c : inserted)
    if (c < u'0' || c > u'9') return false;
  return true;
}

std::optional<std::u16string> CutContact(std::u16string_view text) {
  if (text.size() <= kFeedbackContactMaxLength) return std::nullopt;
  return std::u16string(text.substr(0, kFeedbackContactMaxLength));
}

bool IsValidContact(std::u16string_view text) { return text.empty() || text.size() >= kFeedbackContactMinLength; }

FeedbackLayout FeedbackLayoutFor(int width, bool landscape, bool notched) {
  const bool clear = notched && landscape;
  FeedbackLayout l;
  l.header = {0, kFeedbackHeaderTop, width, kFeedbackHeaderHeight};
  l.textBox = clear ? FeedbackRect{44, 0, width - 88, kFeedbackTextBoxHeight}
                    : FeedbackRect{0, 0, width, kFeedbackTextBoxHeight};
  l.counter = {clear ? width - 164 : width - 120, kFeedbackHeaderHeight - 40, 100, 30};
  l.contactPanel = {0, kFeedbackHeaderTop + kFeedbackHeaderHeight + kFeedbackPanelGap, width, kFeedbackContactHeight};
  l.contactField = clear ? FeedbackRect{56, 8, width - 112, 30} : FeedbackRect{12, 8, width - 24, 30};
  return l;
}

}  // namespace settings
