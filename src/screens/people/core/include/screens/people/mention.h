#pragma once
// The chat's private-chat mention ("@" and the target's nick name) as one
// unit of the composed text. Positions and lengths count UTF-16 code units,
// as the input box and the attributed text do: a character outside the
// basic plane is two units, an emoticon one.
//
// The mention's place is never searched for in the text: it is where the
// pick put it, moved by every edit before it. An edit that touches it takes
// it out whole (and with it the private target); typing inside it is
// refused. A typed "@name" elsewhere is ordinary text.
#include <cstdint>

namespace people {

// A range of UTF-16 code units.
struct CharRange {
  int64_t location = 0;
  int64_t length = 0;
  int64_t end() const { return location + length; }
  bool operator==(const CharRange&) const = default;
};

enum class MentionEditKind {
  // Let the edit happen; `mention` is where the mention stands afterwards.
  Apply,
  // Leave the text as it is.
  Refuse,
  // Do not apply the edit as asked: take `removed` out of the text (the
  // edited range together with the whole mention), put the replacement in
  // its place, end the private target and put the caret at `caret`.
  RemoveMention,
};

struct MentionEdit {
  MentionEditKind kind = MentionEditKind::Apply;
  CharRange mention;
  CharRange removed;
  int64_t caret = 0;
  bool operator==(const MentionEdit&) const = default;
};

// What an edit replacing `edit` (clamped to a text of textLength units) by
// replacementLength units does to the mention at `mention` (length 0: none).
// A deletion has replacementLength 0.
MentionEdit EditAroundMention(CharRange mention, CharRange edit, int64_t replacementLength, int64_t textLength);

}  // namespace people
