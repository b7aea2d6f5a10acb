/*
 * Computes the about page's frames from the screen's measures and builds its texts; no state is
 * kept, so changed measures need a new LayoutAbout call.
 */
#include "screens/settings/settingsabout.h"

#include <algorithm>

namespace settings {

// Taking the longer side makes the test hold in both orientations: 320x568 and 568x320 both match.
bool IsSmallPhone(const AboutInput& in) { return in.phone && std::max(in.screenWidth, in.screenHeight) == 568; }

AboutLayout LayoutAbout(const AboutInput& in) {
  const bool small = IsSmallPhone(in);
  AboutLayout l;
  const double logoTop = !in.landscape ? 37 : (small ? 20 : 30);
  l.logo = {(in.screenWidth - in.logoWidth) / 2, logoTop, in.logoWidth, in.logoHeight};
  l.version = {0, l.logo.bottom(), in.screenWidth, 20};
  const double below = !in.landscape ? 37 : (small ? 18 : 30);
  l.iconBackground = {0, 0, in.screenWidth, l.version.bottom() + below};
  const double margin = in.landscape && small ? 18 : 30;
  // Measured up from the bottom: with viewHeight 600 and margin 30 the lines start at 538 and 557,
  // 6 apart.
  l.firstLine = {0, in.viewHeight - 26 - 6 - margin, in.screenWidth, 13};
  l.secondLine = {0, in.viewHeight - 13 - margin, in.screenWidth, 13};
  return l;
}

std::string AboutVersionText(const std::string& productName, const std::string& version) {
  return productName + " V" + version;
}

std::string AboutNoticeText(const std::string& companyInfo, const std::string& copyright) {
  return companyInfo + " " + copyright;
}

}  // namespace settings
