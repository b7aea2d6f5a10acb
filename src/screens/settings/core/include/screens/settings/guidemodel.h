#pragma once
// The new-version guide: its pages, its button, and where each part of a
// page sits for a window shape. The guide is a row of pages as wide as the
// window, scrolled a page at a time; the last page carries the button that
// leaves it. Everything here is plain arithmetic on points (logical pixels)
// so that the screen only places widgets at the frames it is handed.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace settings {

// The keys of one page's dictionary.
inline constexpr char kNewFeatureImageKey[] = "image";
inline constexpr char kNewFeatureTitleKey[] = "title";
inline constexpr char kNewFeatureDetailKey[] = "detail";

// What the guide shows and what its button does.
struct NewFeaturesModel {
  // The number of pages (the page control shows this many dots even when
  // fewer page dictionaries are given).
  int nFeaturesModelCount = 0;
  // One dictionary per page: "image" (image name), "title", "detail" (may be
  // empty or missing).
  std::vector<std::map<std::string, std::string>> arr_newFeatureDics;
  // The last page's button title.
  std::string str_newFeatureBtnTitle;
  // Run when the last page's button is pressed; may be empty.
  std::function<void()> btn_Block;
};

// The colours and fonts of the guide (hex texts as the colour helper reads
// them, sizes in points).
struct GuideLook {
  static constexpr const char* kCurrentPageColour = "3290f6";
  static constexpr const char* kOtherPageColour = "d7dceb";
  static constexpr int kTitleRed = 93, kTitleGreen = 97, kTitleBlue = 108;
  static constexpr double kTitleFontSize = 27;
  static constexpr int kDetailGrey = 154;
  static constexpr double kDetailFontSize = 13;
  static constexpr const char* kButtonGradientFrom = "10A8FF";
  static constexpr const char* kButtonGradientTo = "2885FF";
  static constexpr const char* kButtonShadow = "2886FF";
  static constexpr const char* kButtonTitleColour = "ffffff";
  static constexpr double kButtonFontSize = 16;
};

struct GuideRect {
  double x = 0, y = 0, width = 0, height = 0;
  double bottom() const { return y + height; }
  bool operator==(const GuideRect&) const = default;
};

// The window shape the guide lays out for: its client area (the screen of
// a phone), whether the device profile is a tablet, and its pixel scale.
struct GuideScreen {
  double width = 0;
  double height = 0;
  bool tablet = false;
  double scale = 1;
};

// The page control: 100 x 30, centred horizontally, its centre 30 above the
// view's bottom.
GuideRect GuidePageControlFrame(double viewWidth, double viewHeight);

// Whether the model's pages are built: a positive count and at least that
// many page dictionaries.
bool GuideBuildsPages(const NewFeaturesModel& model);

// Whether page i shows a detail line: its "detail" is there and not empty.
bool GuidePageHasDetail(const std::map<std::string, std::string>& page);

// The picture of page i whose image is imageWidth x imageHeight: halved on
// a tablet whose screen is 768 pixels wide; wider than the screen, it sits
// at the page's start, 50 from the top, as wide as the screen with its
// proportions kept; otherwise it is centred on the page in both directions.
GuideRect GuidePictureFrame(const GuideScreen& screen, int page, double pageWidth, double imageWidth,
                            double imageHeight);

// The title: at the page's start, top at 12 % of the screen's height, as
// wide as the page, 30 high.
GuideRect GuideTitleFrame(const GuideScreen& screen, int page, double pageWidth);

// The detail line: 15 below the title's bottom, as wide as the page, 15 high.
GuideRect GuideDetailFrame(const GuideScreen& screen, int page, double pageWidth);

// The last page's button: the screen's width / 230 (tablet: / 375) x 186
// wide, 40 high (tablet 45), centred on the page, top at 83 % of the
// screen's height, or higher where that would cover the page control (a
// landscape window): its bottom 8 above the control.
GuideRect GuideButtonFrame(const GuideScreen& screen, int page, double pageWidth);

// Whether page i carries the button: it is the last of count.
bool GuidePageHasButton(int page, int count);

// The width of all pages side by side.
double GuideContentWidth(double pageWidth, int count);

// The page the page control marks for a scroll offset: offset / page width
// + 0.5, cut to a whole number (the nearest page); 0 without a width.
int GuideCurrentPage(double offsetX, double pageWidth);

// Where a paging scroll comes to rest after a drag from startPage that
// moved the content by dragX points (positive: content pulled left, towards
// the next page): the nearest page, kept within 0 .. count - 1.
int GuideRestingPage(int startPage, double dragX, double pageWidth, int count);

}  // namespace settings
