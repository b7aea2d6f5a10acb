/*
 * Holds styled text as one UTF-16 string plus a list of runs, each giving a stretch of code units
 * its colour, font, mention and attachment. The runs lie back to back from 0, none is empty, and
 * together they cover the whole text. Edits in the middle clamp the range, cut the run list into
 * pieces before, inside and after it, change the middle, then call normalize() to recompute
 * positions and merge equal neighbours. Appending skips that and extends the list at its end. All
 * indexes and lengths count UTF-16 units, not bytes or visible characters.
 */
#include "screens/people/attributedtext.h"

#include <algorithm>
#include <utility>

#include "shell/stringhelpers.h"

namespace people {

namespace attributedtext_detail {

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Expects a valid code point, which Utf8ToUtf16 has checked before calling. Above 0xFFFF it writes
// a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
void AppendUnit(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(char16_t(c));
  } else {
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
  }
}

// Runs are kept as consecutive (length, attributes) pieces.
using Pieces = std::vector<AttributedText::Run>;

// The location is left at 0 as a placeholder, so a piece list must pass through normalize() before
// its ranges mean anything.
void AppendPiece(Pieces& out, size_t length, const TextAttributes& attributes) {
  if (length == 0) return;
  out.push_back({{0, length}, attributes});
}

}  // namespace attributedtext_detail


std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than the UTF-8 had bytes, so this one reservation is enough.
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(char16_t(b));
      ++i;
      continue;
    }
    size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they fall through to the
    // replacement branch, as do stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07, min = 0x10000;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    size_t k = 1;
    // k stops at the first byte that is not a continuation, or at the end of input. It exceeds
    // need only if the sequence was complete.
    for (; k <= need && i + k < n && (byte(i + k) & 0xC0) == 0x80; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
    // The min test rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogate values
    // and anything above 0x10FFFF are refused too.
    if (k <= need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // A broken sequence stands for one replacement character; its
      // continuation bytes that were read go with it.
      out.push_back(u'\uFFFD');
      // Skips only the bytes that belonged to the sequence. For E2 41, k is 1, so the 0x41 is
      // still decoded as "A".
      i += std::max<size_t>(1, k);
      continue;
    }
    attributedtext_detail::AppendUnit(out, c);
    i += need + 1;
  }
  return out;
}

AttachmentBounds AttachmentBoundsForLineHeight(double lineHeight) { return {0, -4, lineHeight, lineHeight}; }

bool TextAttributes::operator==(const TextAttributes& other) const {
  if (colour != other.colour || font != other.font || mentionUserId != other.mentionUserId) return false;
  // Attachments are compared by content, so two separate objects holding the same data count as
  // equal. One present and one missing do not.
  if (!attachment || !other.attachment) return !attachment && !other.attachment;
  return *attachment == *other.attachment;
}

AttributedText::AttributedText(std::u16string text, TextAttributes attributes) : text_(std::move(text)) {
  // Empty text gets no run, so the given attributes are dropped.
  if (!text_.empty()) runs_.push_back({{0, text_.size()}, std::move(attributes)});
}

AttributedText AttributedText::FromUtf8(std::string_view text, TextAttributes attributes) {
  return AttributedText(Utf8ToUtf16(text), std::move(attributes));
}

AttributedText AttributedText::WithAttachment(TextAttachment attachment) {
  TextAttributes attributes;
  // Copies of the run share this one object, and it is const so that no copy can alter another's
  // picture.
  attributes.attachment = std::make_shared<const TextAttachment>(std::move(attachment));
  return AttributedText(std::u16string(1, kObjectCharacter), std::move(attributes));
}

std::string AttributedText::utf8() const { return shell::Utf16ToUtf8(text_); }

TextRange AttributedText::clamp(TextRange range) const {
  const size_t start = std::min(range.location, text_.size());
  // Limiting the length by what remains after start avoids computing location + length, which
  // could overflow. In a text of 4 units, {10, 5} becomes {4, 0}.
  return {start, std::min(range.length, text_.size() - start)};
}

// Widens a range so that neither edge splits a surrogate pair. With "a", a pair and "b" (4 units),
// both {1, 1} and {2, 1} become {1, 2}. Only pairs are handled, not longer combining sequences.
TextRange AttributedText::characterRange(TextRange range) const {
  TextRange r = clamp(range);
  size_t start = r.location, end = r.end();
  if (start > 0 && start < text_.size() && attributedtext_detail::IsLow(text_[start]) && attributedtext_detail::IsHigh(text_[start - 1])) --start;
  // A caret stays a caret, at the pair's start.
  if (r.length == 0) return {start, 0};
  if (end > 0 && end < text_.size() && attributedtext_detail::IsLow(text_[end]) && attributedtext_detail::IsHigh(text_[end - 1])) ++end;
  return {start, end - start};
}

TextAttributes AttributedText::attributesAt(size_t index, TextRange* effective) const {
  for (const Run& run : runs_) {
    if (index >= run.range.location && index < run.range.end()) {
      if (effective) *effective = run.range;
      return run.attributes;
    }
  }
  // Past the end the caller gets default attributes and an empty range at the end of the text.
  if (effective) *effective = {text_.size(), 0};
  return {};
}

std::shared_ptr<const TextAttachment> AttributedText::attachmentAt(size_t index) const {
  if (index >= text_.size() || text_[index] != kObjectCharacter) return nullptr;
  return attributesAt(index).attachment;
}

namespace attributedtext_detail {
// Pieces of the runs inside a range (already cut back), in order.
Pieces Slice(const std::vector<AttributedText::Run>& runs, TextRange range) {
  Pieces out;
  const size_t end = range.end();
  for (const auto& run : runs) {
    const size_t a = std::max(run.range.location, range.location);
    const size_t b = std::min(run.range.end(), end);
    if (a < b) AppendPiece(out, b - a, run.attributes);
  }
  return out;
}
}  // namespace attributedtext_detail

// Rebuilds every location from the lengths alone, ignoring the stored ones. Lengths 2, 0 and 3
// with equal attributes and no attachment become the single run {0, 5}.
void AttributedText::normalize() {
  std::vector<Run> merged;
  merged.reserve(runs_.size());
  size_t at = 0;
  for (Run& run : runs_) {
    if (run.range.length == 0) continue;
    // Two pictures side by side stay two runs: each is a code of its own.
    if (!merged.empty() && !run.attributes.attachment && !merged.back().attributes.attachment &&
        merged.back().attributes == run.attributes) {
      merged.back().range.length += run.range.length;
    } else {
      merged.push_back({{at, run.range.length}, std::move(run.attributes)});
    }
    at += run.range.length;
  }
  runs_ = std::move(merged);
}

AttributedText AttributedText::substr(TextRange range) const {
  const TextRange r = clamp(range);
  AttributedText out;
  out.text_ = text_.substr(r.location, r.length);
  out.runs_ = attributedtext_detail::Slice(runs_, r);
  out.normalize();
  return out;
}

void AttributedText::replace(TextRange range, const AttributedText& with) {
  const TextRange r = clamp(range);
  attributedtext_detail::Pieces pieces = attributedtext_detail::Slice(runs_, {0, r.location});
  for (const Run& run : with.runs_) attributedtext_detail::AppendPiece(pieces, run.range.length, run.attributes);
  for (Run& run : attributedtext_detail::Slice(runs_, {r.end(), text_.size() - r.end()})) pieces.push_back(std::move(run));
  // The text changes only after the tail has been sliced, because that slice needs the old
  // text_.size().
  text_.replace(r.location, r.length, with.text_);
  runs_ = std::move(pieces);
  normalize();
}

void AttributedText::replace(TextRange range, std::u16string_view plain) {
  const TextRange r = clamp(range);
  TextAttributes typing;
  // Plain text takes the style of the unit before it, or of the first unit when inserted at 0.
  // Attachment and mention are then removed, so typed text never becomes part of either.
  if (!text_.empty()) typing = attributesAt(r.location > 0 ? r.location - 1 : 0);
  typing.attachment.reset();
  typing.mentionUserId = 0;
  replace(r, AttributedText(std::u16string(plain), std::move(typing)));
}

// Extends the runs for text the caller has already added to text_. The lengths must match or the
// runs no longer cover the text. It merges by the same rule as normalize().
void AttributedText::pushRun(size_t length, const TextAttributes& attributes) {
  if (length == 0) return;
  if (!runs_.empty() && !attributes.attachment && !runs_.back().attributes.attachment &&
      runs_.back().attributes == attributes) {
    runs_.back().range.length += length;
    return;
  }
  const size_t at = runs_.empty() ? 0 : runs_.back().range.end();
  runs_.push_back({{at, length}, attributes});
}

void AttributedText::append(const AttributedText& other) {
  // Appending to itself would push into the very vector the loop is reading, so a copy is appended
  // instead.
  if (&other == this) {
    const AttributedText copy = other;
    append(copy);
    return;
  }
  text_ += other.text_;
  for (const Run& run : other.runs_) pushRun(run.range.length, run.attributes);
}

void AttributedText::append(std::u16string_view plain, const TextAttributes& attributes) {
  text_ += plain;
  pushRun(plain.size(), attributes);
}

// Replaces the attributes outright: fields left unset in the argument are lost from the range,
// including any mention or attachment.
void AttributedText::setAttributes(TextRange range, const TextAttributes& attributes) {
  const TextRange r = clamp(range);
  if (r.length == 0) return;
  attributedtext_detail::Pieces pieces = attributedtext_detail::Slice(runs_, {0, r.location});
  attributedtext_detail::AppendPiece(pieces, r.length, attributes);
  for (Run& run : attributedtext_detail::Slice(runs_, {r.end(), text_.size() - r.end()})) pieces.push_back(std::move(run));
  runs_ = std::move(pieces);
  normalize();
}

// Overlays only the fields that are set and keeps the rest of each run. A mention of 0 means
// "leave alone", so removal needs clearMention(), and an attachment in the argument is ignored.
void AttributedText::addAttributes(TextRange range, const TextAttributes& attributes) {
  const TextRange r = clamp(range);
  if (r.length == 0) return;
  attributedtext_detail::Pieces pieces = attributedtext_detail::Slice(runs_, {0, r.location});
  for (Run run : attributedtext_detail::Slice(runs_, r)) {
    if (attributes.colour) run.attributes.colour = attributes.colour;
    if (attributes.font) run.attributes.font = attributes.font;
    if (attributes.mentionUserId != 0) run.attributes.mentionUserId = attributes.mentionUserId;
    pieces.push_back(std::move(run));
  }
  for (Run& run : attributedtext_detail::Slice(runs_, {r.end(), text_.size() - r.end()})) pieces.push_back(std::move(run));
  runs_ = std::move(pieces);
  normalize();
}

void AttributedText::setColour(TextRange range, shell::RgbaColour colour) {
  TextAttributes a;
  a.colour = colour;
  addAttributes(range, a);
}

void AttributedText::setFont(TextRange range, TextFont font) {
  TextAttributes a;
  a.font = font;
  addAttributes(range, a);
}

void AttributedText::clearMention(TextRange range) {
  const TextRange r = clamp(range);
  if (r.length == 0) return;
  attributedtext_detail::Pieces pieces = attributedtext_detail::Slice(runs_, {0, r.location});
  for (Run run : attributedtext_detail::Slice(runs_, r)) {
    run.attributes.mentionUserId = 0;
    pieces.push_back(std::move(run));
  }
  for (Run& run : attributedtext_detail::Slice(runs_, {r.end(), text_.size() - r.end()})) pieces.push_back(std::move(run));
  runs_ = std::move(pieces);
  normalize();
}

// Finds the first unbroken stretch for the user, joining runs that differ only in style. If {0, 3}
// and {3, 2} carry the mention, {5, 1} does not and {6, 4} does, the result is {0, 5}. User 0
// marks unmentioned text, so it yields an empty range.
TextRange AttributedText::mentionRange(uint32_t userId) const {
  if (userId == 0) return {};
  TextRange found{};
  bool in = false;
  for (const Run& run : runs_) {
    if (run.attributes.mentionUserId == userId) {
      if (!in && found.length == 0) {
        found = run.range;
        in = true;
      } else if (in) {
        found.length += run.range.length;
      }
    } else if (in) {
      break;
    }
  }
  return found;
}

// Comparing run by run relies on equal neighbours having been merged; otherwise the same styling
// split differently would compare unequal.
bool AttributedText::operator==(const AttributedText& other) const {
  if (text_ != other.text_ || runs_.size() != other.runs_.size()) return false;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i].range != other.runs_[i].range || !(runs_[i].attributes == other.runs_[i].attributes)) return false;
  }
  return true;
}

}  // namespace people
