/*
 * Works out where the guide's pictures, texts and buttons lie on a strip of pages side by side,
 * and on which page a drag comes to rest. The functions keep no state: page n starts at n times
 * the page width, and the detail and button frames build on the title and page control frames.
 */
#include "screens/settings/guidemodel.h"

#include <algorithm>
#include <cmath>

namespace settings {

namespace {

// The width in pixels of the tablet screen whose pictures are drawn at
// twice their size.
constexpr double kHalvedPictureScreenPixels = 768;

}  // namespace

GuideRect GuidePageControlFrame(double viewWidth, double viewHeight) {
  constexpr double kWidth = 100, kHeight = 30;
  return {viewWidth / 2 - kWidth / 2, viewHeight - 30 - kHeight / 2, kWidth, kHeight};
}

bool GuideBuildsPages(const NewFeaturesModel& model) {
  // The count is tested first because a negative one would turn into a huge size_t in the cast.
  return model.nFeaturesModelCount > 0 &&
         model.arr_newFeatureDics.size() >= static_cast<size_t>(model.nFeaturesModelCount);
}

bool GuidePageHasDetail(const std::map<std::string, std::string>& page) {
  auto it = page.find(kNewFeatureDetailKey);
  return it != page.end() && !it->second.empty();
}

GuideRect GuidePictureFrame(const GuideScreen& screen, int page, double pageWidth, double imageWidth,
                            double imageHeight) {
  double w = std::max(0.0, imageWidth), h = std::max(0.0, imageHeight);
  if (screen.tablet && screen.width * screen.scale == kHalvedPictureScreenPixels) {
    w /= 2;
    h /= 2;
  }
  const double start = page * pageWidth;
  if (w > screen.width) {
    const double scaledHeight = w > 0 ? h * screen.width / w : 0;
    // A 750 by 1000 picture on a screen 375 wide becomes 375 by 500, placed 50 from the top
    // instead of centred.
    return {start, 50, screen.width, scaledHeight};
  }
  return {start + (screen.width - w) / 2, (screen.height - h) / 2, w, h};
}

GuideRect GuideTitleFrame(const GuideScreen& screen, int page, double pageWidth) {
  return {page * pageWidth, screen.height * 0.12, pageWidth, 30};
}

GuideRect GuideDetailFrame(const GuideScreen& screen, int page, double pageWidth) {
  const GuideRect title = GuideTitleFrame(screen, page, pageWidth);
  return {page * pageWidth, title.bottom() + 15, pageWidth, 15};
}

GuideRect GuideButtonFrame(const GuideScreen& screen, int page, double pageWidth) {
  const double width = screen.width / (screen.tablet ? 375.0 : 230.0) * 186;
  const double height = screen.tablet ? 45 : 40;
  // In a window lower than it is wide the button would cover the page
  // control: it then ends 8 above the control's top.
  const double clearTop = GuidePageControlFrame(screen.width, screen.height).y - 8 - height;
  // On a 667 by 375 phone window the control starts at 330, so clearTop is 330 - 8 - 40 = 282 and
  // wins over 311.25.
  const double top = std::min(screen.height * 0.83, clearTop);
  return {page * pageWidth + (pageWidth - width) / 2, top, width, height};
}

bool GuidePageHasButton(int page, int count) { return page == count - 1; }

double GuideContentWidth(double pageWidth, int count) { return pageWidth * std::max(0, count); }

int GuideCurrentPage(double offsetX, double pageWidth) {
  // Written as a negation so that NaN is caught as well as zero and negative widths.
  if (!(pageWidth > 0)) return 0;
  return static_cast<int>(offsetX / pageWidth + 0.5);
}

int GuideRestingPage(int startPage, double dragX, double pageWidth, int count) {
  if (count <= 0) return 0;
  int page = startPage;
  // From page 1 at width 375, a drag of 200 gives 575 / 375 + 0.5 = 2.03, page 2; a drag of 180
  // gives 1.98 and stays on page 1.
  if (pageWidth > 0) page = GuideCurrentPage(std::max(0.0, startPage * pageWidth + dragX), pageWidth);
  // One drag turns one page at most, as a paging scroll does.
  page = std::clamp(page, startPage - 1, startPage + 1);
  return std::clamp(page, 0, count - 1);
}

}  // namespace settings
