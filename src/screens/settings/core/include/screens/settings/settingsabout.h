#pragma once
// The about screen's texts and geometry (logical pixels).
#include <string>

namespace settings {

struct AboutRect {
  double x = 0, y = 0, width = 0, height = 0;
  double bottom() const { return y + height; }
  bool operator==(const AboutRect&) const = default;
};

struct AboutInput {
  // The screen's bounds (the window's client area) and this screen's view
  // height.
  double screenWidth = 375, screenHeight = 667, viewHeight = 603;
  bool phone = true;
  // The last size change made it wider than high.
  bool landscape = false;
  // The logo's natural size.
  double logoWidth = 0, logoHeight = 0;
};

struct AboutLayout {
  AboutRect logo, version, iconBackground, firstLine, secondLine;
};

// A phone whose longer side is 568.
bool IsSmallPhone(const AboutInput& in);
AboutLayout LayoutAbout(const AboutInput& in);

// "<product> V<version>".
std::string AboutVersionText(const std::string& productName, const std::string& version);
// "<company info> <copyright>".
std::string AboutNoticeText(const std::string& companyInfo, const std::string& copyright);

}  // namespace settings
