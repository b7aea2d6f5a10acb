/*
 * Works out what an edit of the text means for the one tracked mention, using offsets alone and
 * changing no text itself. An edit is applied as it stands, refused, or widened so that the
 * mention goes whole. The result carries the mention's range after the edit.
 */
#include "screens/people/mention.h"

#include <algorithm>

namespace people {

MentionEdit EditAroundMention(CharRange mention, CharRange edit, int64_t replacementLength, int64_t textLength) {
  textLength = std::max<int64_t>(textLength, 0);
  replacementLength = std::max<int64_t>(replacementLength, 0);
  const int64_t start = std::clamp<int64_t>(edit.location, 0, textLength);
  const int64_t end = std::clamp<int64_t>(edit.location + std::max<int64_t>(edit.length, 0), start, textLength);

  MentionEdit out;
  out.kind = MentionEditKind::Apply;
  out.mention = mention;
  // No mention, or one that no longer lies in the text: nothing to keep.
  if (mention.length <= 0 || mention.location < 0 || mention.end() > textLength) {
    if (mention.length <= 0) out.mention = CharRange{};
    return out;
  }
  const int64_t ms = mention.location;
  const int64_t me = mention.end();

  if (end > start && start < me && end > ms) {
    // The edited characters include some of the mention: it goes whole.
    out.kind = MentionEditKind::RemoveMention;
    // With the mention at 5 to 9 and an edit of 7 to 12, 5 to 12 goes and a 2-character
    // replacement puts the caret at 7.
    out.removed.location = std::min(start, ms);
    out.removed.length = std::max(end, me) - out.removed.location;
    out.caret = out.removed.location + replacementLength;
    out.mention = CharRange{};
    return out;
  }
  if (end == start) {
    if (replacementLength == 0) return out;
    if (start > ms && start < me) {
      out.kind = MentionEditKind::Refuse;
      return out;
    }
    // Typing right at the mention's start pushes it along; typing at its end leaves it.
    if (start <= ms) out.mention.location += replacementLength;
    return out;
  }
  if (end <= ms) out.mention.location += replacementLength - (end - start);
  return out;
}

}  // namespace people
