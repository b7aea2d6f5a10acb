/*
 * Decides what happens to an edit of a name field: an insertion with emoji is refused, a result
 * over the limit is cut, and otherwise the ruling stays as constructed. Lengths and positions are
 * in UTF-16 units.
 */
#include "shell/namefieldrules.h"

#include <algorithm>

#include "shell/stringhelpers.h"

namespace shell {

bool IsNineKeyPlaceholder(std::u16string_view inserted) {
  // The search accepts a run of neighbouring placeholders as well as a single one. Empty text is
  // excluded because find would report it at position 0.
  return !inserted.empty() && std::u16string_view(kNineKeyPlaceholders).find(inserted) != std::u16string_view::npos;
}

bool NameInsertionFreeOfEmoji(std::u16string_view inserted) {
  return IsNineKeyPlaceholder(inserted) || !StringContainsEmoji(Utf16ToUtf8(inserted));
}

std::u16string CutNickName(std::u16string_view text, size_t limit) {
  if (text.size() <= limit) return std::u16string(text);
  // The cut falls on a character start: if a surrogate pair fills units 9 and 10, a limit of 10
  // keeps 9 units.
  return std::u16string(text.substr(0, ComposedCharacterStart(text, limit)));
}

NameEditRuling RuleNameEdit(std::u16string_view current, size_t start, size_t length,
                            std::u16string_view replacement, size_t limit) {
  NameEditRuling ruling;
  if (!NameInsertionFreeOfEmoji(replacement)) {
    ruling.kind = NameEditRuling::Kind::kRefuse;
    return ruling;
  }
  // start is clamped first, otherwise the unsigned subtraction below could wrap. For a text of 4
  // units, start 10 becomes 4 and length 0, an append.
  start = std::min(start, current.size());
  length = std::min(length, current.size() - start);
  std::u16string result(current.substr(0, start));
  result.append(replacement);
  result.append(current.substr(start + length));
  if (result.size() > limit) {
    ruling.kind = NameEditRuling::Kind::kCut;
    ruling.text = CutNickName(result, limit);
  }
  return ruling;
}

}  // namespace shell
