#pragma once
// The numbers of a whiteboard page on screen, without a display: the
// eraser's hit tests on a page's objects, the page view's zoom fit and
// centring, and when the pen's writing area follows a page.
#include <cstdint>
#include <optional>
#include <vector>

#include "bridge/wbobjects.h"
#include "screens/data/wbgraphicsdraw.h"

namespace dataarea {

// How near, in page units, the eraser must pass to touch a line (inclusive).
inline constexpr double kWBEraserRadius = 15;

// Whether p lies within the eraser's radius of the segment a-b, measured
// along the segment: within the radius of its line where the foot of the
// perpendicular falls between a and b, else within the radius of the
// nearer end. A segment of no length is the point a.
bool WBPointIsInLine(WBDrawPoint p, WBDrawPoint a, WBDrawPoint b);

// Whether the eraser's path touches the object. The path is the eraser's
// points and the straight steps between consecutive ones. Lines (types 1 to
// 4): the path within the radius of any segment of the object's points (a
// single point is touched within the radius). Every other object: the path
// in the box of its points, left and top edges in, right and bottom edges
// out. An object without points is never touched.
bool WBEraserHits(const bridge::WBGraphicsObj& object, const std::vector<WBDrawPoint>& eraser);

// The zoom of a page view showing a page of pageWidth x pageHeight.
struct WBPageZoom {
  double minimum = 1;
  double maximum = 1;
  double current = 1;
  // False while the view has no size (or the page none): all scales 1.
  bool fitted = false;
  friend bool operator==(const WBPageZoom&, const WBPageZoom&) = default;
};
// Fits to the view's width: at most 2, at least the scale that shows the
// whole page (never below 1 when the page is smaller both ways), opening
// at the width's scale held between the two.
WBPageZoom WBPageFitZoom(double boundsWidth, double boundsHeight, double pageWidth, double pageHeight);

// Where the zoomed canvas of frameWidth x frameHeight sits in the view:
// centred (rounded down) along each side on which it is smaller, else at 0.
WBDrawPoint WBPageCentredOrigin(double boundsWidth, double boundsHeight, double frameWidth, double frameHeight);

// Whether the page view of whiteboard wbId sets the pen's writing area to
// the page size: only for the active data block's whiteboard and only when
// the area differs.
bool WBPageSetsPenArea(uint64_t wbId, std::optional<uint64_t> activeBlockId, double areaWidth, double areaHeight,
                       double pageWidth, double pageHeight);

}  // namespace dataarea
