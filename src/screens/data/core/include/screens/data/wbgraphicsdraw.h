#pragma once
// How one whiteboard object looks, worked out without a display: each
// object of the graphics family becomes a layer of drawing items (paths with
// their pen and brush, text runs, pictures) in page units, which the page
// canvas hands to the painter in order. Making a layer reads the object and
// changes nothing, so it may run on the canvas's rendering queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/convert.h"
#include "bridge/wbobjects.h"

namespace dataarea {

struct WBDrawPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const WBDrawPoint&, const WBDrawPoint&) = default;
};

struct WBDrawRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WBDrawRect&, const WBDrawRect&) = default;
  // A box with a positive, finite width and height.
  bool isDrawable() const;
};

// Components 0 to 1; alpha 0 is clear.
using WBDrawColor = bridge::Color;

enum class WBPathOp : uint8_t { kMoveTo, kLineTo, kCurveTo, kClose };

// One element of a path. kCurveTo is a cubic curve through the control
// points c1 and c2 to p; kClose ignores the points.
struct WBPathElement {
  WBPathOp op = WBPathOp::kMoveTo;
  WBDrawPoint p;
  WBDrawPoint c1;
  WBDrawPoint c2;
  friend bool operator==(const WBPathElement&, const WBPathElement&) = default;
};
using WBPath = std::vector<WBPathElement>;

enum class WBLineCap : uint8_t { kButt, kRound, kSquare };
enum class WBLineJoin : uint8_t { kMiter, kRound, kBevel };
enum class WBFillRule : uint8_t { kNonZero, kEvenOdd };

struct WBDrawPen {
  // No colour, or a width of 0, strokes nothing.
  std::optional<WBDrawColor> color;
  double width = 0;
  // Lengths of dashes and gaps in page units (not in widths); empty is solid.
  std::vector<double> dashes;
  WBLineCap cap = WBLineCap::kButt;
  WBLineJoin join = WBLineJoin::kMiter;
  // Longest miter as a multiple of the width, measured across the join.
  double miterLimit = 10;
};

struct WBDrawBrush {
  std::optional<WBDrawColor> color;  // none: not filled
  WBFillRule rule = WBFillRule::kNonZero;
};

enum class WBDrawKind : uint8_t { kPath, kText, kPicture };

// One drawing item. Which fields count depends on kind.
struct WBDrawItem {
  WBDrawKind kind = WBDrawKind::kPath;

  // kPath
  WBPath path;
  WBDrawPen pen;
  WBDrawBrush brush;

  // kText: wrapped at the box's width, clipped to the box, laid out from
  // its top left corner. The size is in page units (points at zoom 1),
  // already bounded. Underline and strike-out are carried from the object
  // but not drawn.
  std::string text;  // plain text, never markup
  double fontSize = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  std::optional<WBDrawColor> textColor;

  // kPicture: the file (empty when the object's names do not lead inside
  // the whiteboard folder), stretched to the box. The picture enters the
  // layer at no more than pictureLimit pixels on its longer side (see
  // WBPictureDrawSize).
  std::string picturePath;
  double pictureLimit = 0;

  // kText and kPicture: where it goes.
  WBDrawRect box;

  // The whole layer is painted at this opacity (1: as its colours say).
  double opacity = 1;

  // What the item can cover, the pen included; empty for an item that
  // paints nothing.
  WBDrawRect bounds;
};

// The layer of one object: its items, painted in order (an arrow's line,
// then its head), and the union of their bounds.
struct WBDrawLayer {
  uint32_t objectId = 0;
  int64_t objectType = 0;
  std::vector<WBDrawItem> items;
  WBDrawRect bounds;
};

// What a layer depends on besides the object: the screen (for the size of
// pictures) and the whiteboard folder (for their files).
struct WBDrawContext {
  double screenScale = 1;
  double screenWidth = 0;   // points
  double screenHeight = 0;  // points
  // The whiteboard folder; empty when there is none (pictures then show
  // nothing).
  std::string rootFolder;
};
// A context for the given screen with the whiteboard folder as it is now.
WBDrawContext MakeWBDrawContext(double screenScale, double screenWidth, double screenHeight);

// ---- the geometry a layer is made of

// The points of point texts, in order (unreadable texts read as (0, 0)).
std::vector<WBDrawPoint> WBPointsFromTexts(const std::vector<std::string>& texts);
// Dash pattern of a line style at a width: none for style 0 (solid), the
// pattern for 1 to 4, an empty one (solid too) for any other style.
std::optional<std::vector<double>> WBStrokeDashPattern(int64_t style, double width);
// Move to the first point, then a straight segment to each next one.
WBPath WBStraightPath(const std::vector<WBDrawPoint>& points);
// A curve through every point (8 points inserted per inner segment); the
// straight path for 3 points or fewer.
WBPath WBSmoothedPath(const std::vector<WBDrawPoint>& points);
// The points' bounding box. An empty list gives the origin at the largest
// double and a size of minus that value.
WBDrawRect WBPointsBoundingBox(const std::vector<WBDrawPoint>& points);
// The closed triangle of an arrow's head at the last point, pointing away
// from the first; empty when the two coincide.
WBPath WBArrowHeadPath(const std::vector<WBDrawPoint>& points);
// Rectangle, rounded rectangle (corner radius), and inscribed ellipse paths.
WBPath WBRectPath(const WBDrawRect& box);
WBPath WBRoundRectPath(const WBDrawRect& box, double radius);
WBPath WBEllipsePath(const WBDrawRect& box);
// The control-point box of a path (empty path: the empty box).
WBDrawRect WBPathBounds(const WBPath& path);

// Font size in points of an engine font height (96 to the inch), held to
// kWBMaxFontSize.
inline constexpr double kWBMaxFontSize = 720;
double WBTextFontSize(int64_t fontHeight);

// The longest side, in pixels, a picture in box may enter its layer at.
double WBPictureLimit(const WBDrawRect& box, const WBDrawContext& context);
// The size a picture of w x h is redrawn at under limit: a portrait picture
// taller than the limit becomes (w*limit/h, limit), a landscape one wider
// than it (limit, h*limit/w), each side truncated; nothing when it is used
// as loaded (also for a square picture).
struct WBPixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WBPixelSize&, const WBPixelSize&) = default;
};
std::optional<WBPixelSize> WBPictureDrawSize(int width, int height, double limit);
// The picture's file: the whiteboard folder, the folder of its braced GUID,
// its name. Empty when the folder is missing or a name would lead outside.
std::string WBPictureFilePath(const std::string& rootFolder, const std::string& fileGuid,
                              const std::string& fileName);

// ---- layers

// The layer of an object, chosen by its engine type (1 to 13): nothing for
// the types that draw nothing (9, 11, 12, 13), for other types, and for an
// object whose class is not the one its type needs.
std::optional<WBDrawLayer> MakeWBDrawLayer(const bridge::WBGraphicsObj& object, const WBDrawContext& context);
// The layers of a page's objects in drawing order (objects without one are
// left out).
std::vector<WBDrawLayer> MakeWBDrawLayers(const std::vector<std::shared_ptr<bridge::WBGraphicsObj>>& objects,
                                          const WBDrawContext& context);

}  // namespace dataarea
