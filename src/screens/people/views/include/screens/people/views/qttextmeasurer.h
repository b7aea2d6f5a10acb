#pragma once
// The core's text measuring with the window's fonts.
#include "screens/people/textmeasurer.h"

namespace people::views {

class QtTextMeasurer : public people::TextMeasurer {
 public:
  people::TextSize Measure(std::string_view text, people::TextFont font, double maxWidth,
                           people::TextWrap wrap) const override;
};

}  // namespace people::views
