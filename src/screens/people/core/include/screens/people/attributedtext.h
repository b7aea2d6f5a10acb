#pragma once
// The chat's attributed text: UTF-16 units (the positions and lengths the
// input box, the selection and the mention use are unit offsets, a
// character outside the basic plane taking two) in runs of equal
// attributes. An inline picture is one object character (U+FFFC) whose run
// carries its attachment: an emoticon's attachment carries its text code,
// name and package, which is what the wire form is built from; the widgets
// draw it from its image file at the line height of its font, 4 below the
// baseline. Plain value type, main thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/people/textmeasurer.h"
#include "shell/colour.h"

namespace people {

// A range of UTF-16 units.
struct TextRange {
  size_t location = 0;
  size_t length = 0;
  size_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

// The picture an object character stands for.
struct TextAttachment {
  // An emoticon's picture (the chat's own kind); any other is a foreign
  // image, which the wire form drops.
  bool isEmoticon = false;
  // The emoticon's text code ("/:E12(SMILE)"); none when missing.
  std::optional<std::string> serverStr;
  std::string name;     // the emoticon's name as read from its package
  std::string pID;      // its package id
  std::string imgPath;  // full path of the image file
  // The font it was made for: its bounds are x 0, y -4, width and height
  // both the font's line height.
  TextFont font{15, false};
  bool operator==(const TextAttachment&) const = default;
};

// The bounds of an attachment drawn in a line of the given height: (0, -4)
// from the baseline's start, the line height wide and high.
struct AttachmentBounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const AttachmentBounds&) const = default;
};
AttachmentBounds AttachmentBoundsForLineHeight(double lineHeight);

// The attributes of one run; an unset attribute is the view's default.
struct TextAttributes {
  std::optional<shell::RgbaColour> colour;
  std::optional<TextFont> font;
  // The user id a mention names over its range; 0 for none. The range moves
  // with the edits around it as every attribute does.
  uint32_t mentionUserId = 0;
  // Set only on an object character.
  std::shared_ptr<const TextAttachment> attachment;

  bool empty() const { return !colour && !font && mentionUserId == 0 && !attachment; }
  // Equal attributes, attachments compared by value.
  bool operator==(const TextAttributes& other) const;
};

class AttributedText {
 public:
  static constexpr char16_t kObjectCharacter = u'\uFFFC';

  struct Run {
    TextRange range;
    TextAttributes attributes;
  };

  AttributedText() = default;
  // Plain text without attributes (or with the given ones).
  explicit AttributedText(std::u16string text, TextAttributes attributes = {});
  // From UTF-8; bytes that are no UTF-8 become U+FFFD.
  static AttributedText FromUtf8(std::string_view text, TextAttributes attributes = {});
  // One object character carrying the attachment (and no other
  // attribute).
  static AttributedText WithAttachment(TextAttachment attachment);

  const std::u16string& string() const { return text_; }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  // UTF-8 of the characters (object characters included as U+FFFC).
  std::string utf8() const;

  // The runs first to last: adjacent runs differ in their attributes; an
  // empty text has none.
  const std::vector<Run>& runs() const { return runs_; }
  // The attributes at a unit (nothing past the end); *effective, when
  // given, gets the run's range.
  TextAttributes attributesAt(size_t index, TextRange* effective = nullptr) const;
  // The attachment of the object character at the unit, or null.
  std::shared_ptr<const TextAttachment> attachmentAt(size_t index) const;

  // The part in the range, cut back to the text.
  AttributedText substr(TextRange range) const;
  // Replaces the range (cut back to the text) by the other text, its
  // attributes kept.
  void replace(TextRange range, const AttributedText& with);
  // Replaces the range by plain characters that take the attributes of the
  // unit before the range (of the first unit when it starts the text), as
  // typing does; attachments and mentions are not taken over.
  void replace(TextRange range, std::u16string_view plain);
  // Appends at the end (amortised in the length of what is appended).
  void append(const AttributedText& other);
  void append(std::u16string_view plain, const TextAttributes& attributes);
  void erase(TextRange range) { replace(range, AttributedText()); }

  // Gives the range (cut back) exactly these attributes, the attachment
  // included.
  void setAttributes(TextRange range, const TextAttributes& attributes);
  // Sets the colour, the font and the mention of the range where they are
  // given (a mention id of 0 leaves the mention), keeping the rest.
  void addAttributes(TextRange range, const TextAttributes& attributes);
  void setColour(TextRange range, shell::RgbaColour colour);
  void setFont(TextRange range, TextFont font);
  // Drops the mention id from the range.
  void clearMention(TextRange range);

  // The range of units the mention of this user covers (the run of units
  // carrying the id, from its first unit), or length 0 when none does.
  TextRange mentionRange(uint32_t userId) const;

  // The range cut back to the text and widened so that it neither starts
  // nor ends inside a surrogate pair; a caret (length 0) inside a pair moves
  // to the pair's start.
  TextRange characterRange(TextRange range) const;

  // Equal characters and equal attributes at every unit.
  bool operator==(const AttributedText& other) const;

 private:
  void normalize();
  void pushRun(size_t length, const TextAttributes& attributes);
  TextRange clamp(TextRange range) const;

  std::u16string text_;
  std::vector<Run> runs_;
};

// UTF-16 of UTF-8; bytes that are no UTF-8 become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace people
