#pragma once
// What a nick-name field lets the user type, apart from the widgets: the
// emoji refusal (with the nine-key keyboard's placeholders let through), the
// cut at a length limit that never splits a composed character, and the
// ruling of one proposed edit of a rename field. Lengths and positions are
// UTF-16 units, as the fields count them. Pure functions, any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// The placeholder characters the Chinese nine-key keyboard types while a
// syllable is being composed (2, 3, 6, 5, 4, 7, 8, 9 in circles); never taken
// for emoji although they lie in the emoji test's range.
inline constexpr char16_t kNineKeyPlaceholders[] = u"\u278B\u278C\u278F\u278E\u278D\u2790\u2791\u2792";

// Whether the inserted text is a piece of the placeholder run (empty is
// not).
bool IsNineKeyPlaceholder(std::u16string_view inserted);

// Whether a name field takes the insertion as far as emoji go: a piece of
// the placeholder run always, anything else when it holds no emoji.
bool NameInsertionFreeOfEmoji(std::u16string_view inserted);

// The text cut before the composed character sequence that holds the unit
// at index limit: a character of several units is never split, so the cut
// text may be shorter than the limit. A text within the limit is kept.
std::u16string CutNickName(std::u16string_view text, size_t limit);

// The ruling of a proposed edit of a name field: the range [start,
// start + length) of the current text replaced by the replacement.
struct NameEditRuling {
  enum class Kind {
    kAccept,  // the edit goes ahead
    kRefuse,  // nothing changes (the field forgets its undo history)
    kCut,     // the field shows text instead of the edit (and forgets its undo history)
  };
  Kind kind = Kind::kAccept;
  std::u16string text;  // for kCut
};
// Emoji are refused; an edit that would make the text longer than limit
// is replaced by the resulting text cut (CutNickName). A range outside the
// text is clamped to it.
NameEditRuling RuleNameEdit(std::u16string_view current, size_t start, size_t length,
                            std::u16string_view replacement, size_t limit);

}  // namespace shell
