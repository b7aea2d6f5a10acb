#pragma once
// Text measuring for the participant, chat and vote screens' geometry: the
// core computes row heights and frames ahead of time, without widgets, over
// this interface; the widgets give it the window's fonts (views'
// QtTextMeasurer), the tests a fake with known sizes.
#include <string_view>

#include "shell/globalmethods.h"

namespace people {

// The system font at a size in logical pixels (the screens' points), plain
// or bold.
struct TextFont {
  double pointSize = 17;
  bool bold = false;
  bool operator==(const TextFont&) const = default;
};

// How a line too long for its box breaks: between words, or between any two
// characters.
enum class TextWrap { Word, Character };

struct TextSize {
  double width = 0, height = 0;
  bool operator==(const TextSize&) const = default;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer();
  // The bounding size of UTF-8 `text` laid out in a box maxWidth wide and
  // unbounded high (the font's leading included), not rounded up. A
  // maxWidth of 0 or less means one unbounded line. An empty text is 0 x 0.
  virtual TextSize Measure(std::string_view text, TextFont font, double maxWidth, TextWrap wrap) const = 0;
};

}  // namespace people
