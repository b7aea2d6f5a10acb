/*
 * Turns whiteboard objects from the bridge into layers of plain drawing items (paths, text,
 * pictures) that a painter can draw without knowing the object classes. MakeWBDrawLayer is the
 * centre: it reads the object's point texts, picks a path builder by m_obj_type, dresses the path
 * with pen and brush, and last of all works out the bounds of the items and of the layer.
 * MakeWBDrawLayers does this for a list and skips objects that yield no layer. No state is kept
 * between calls; screen size, scale and root folder arrive through the context.
 */
#include "screens/data/wbgraphicsdraw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bridge/wbconvert.h"
#include "services/fileutil.h"

namespace dataarea {

namespace {

constexpr double kMaxDouble = std::numeric_limits<double>::max();
// Page coordinates past this are held to it: the engine's own are 32-bit
// integers, and a painter must not meet values its rasteriser cannot place.
constexpr double kCoordinateBound = 1e9;
// Corner radius of a rounded rectangle, in page units.
constexpr double kRoundRectRadius = 10;
// A cubic curve's control distance for a quarter circle of radius 1.
constexpr double kQuarterArc = 0.5522847498307936;
// Below this length an arrow has no direction, and so no head.
constexpr double kArrowMinLength = 1.1920928955078125e-07;  // 2^-23

WBPathElement Move(WBDrawPoint p) { return {WBPathOp::kMoveTo, p, {}, {}}; }
WBPathElement Line(WBDrawPoint p) { return {WBPathOp::kLineTo, p, {}, {}}; }
WBPathElement Curve(WBDrawPoint c1, WBDrawPoint c2, WBDrawPoint p) { return {WBPathOp::kCurveTo, p, c1, c2}; }
WBPathElement Close() { return {WBPathOp::kClose, {}, {}, {}}; }

bool Finite(const WBDrawRect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// A default-made rectangle means "nothing drawn" and is skipped, so an item without visible
// content does not stretch the layer. Otherwise the result spans both: {0, 0, 10, 10} and {5, 5,
// 10, 10} give {0, 0, 15, 15}.
WBDrawRect Union(const WBDrawRect& a, const WBDrawRect& b) {
  if (a == WBDrawRect{}) return b;
  if (b == WBDrawRect{}) return a;
  const double x0 = std::min(a.x, b.x);
  const double y0 = std::min(a.y, b.y);
  const double x1 = std::max(a.x + a.width, b.x + b.width);
  const double y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

WBDrawRect Outset(const WBDrawRect& r, double d) { return {r.x - d, r.y - d, r.width + 2 * d, r.height + 2 * d}; }

// A pen without colour, with zero alpha or with no width leaves no mark, so PathItemBounds must
// not grow a box for it.
bool Strokes(const WBDrawPen& pen) { return pen.color.has_value() && pen.color->alpha > 0 && pen.width > 0; }
bool Fills(const WBDrawBrush& brush) { return brush.color.has_value() && brush.color->alpha > 0; }

// What a path item can cover: its control points, grown by how far the pen
// reaches past them (a miter can reach its limit's half across).
WBDrawRect PathItemBounds(const WBDrawItem& item) {
  if (item.path.empty()) return {};
  const bool strokes = Strokes(item.pen);
  // Neither outline nor fill shows, so the default rectangle is returned and Union passes over it.
  if (!strokes && !Fills(item.brush)) return {};
  WBDrawRect r = WBPathBounds(item.path);
  if (!Finite(r)) return {};
  if (strokes) {
    // Half the pen's width lies on either side of the path. With width 4 and a miter limit of 10
    // the reach is 2 * 10 = 20; the floor of 1 keeps a small limit from shrinking it below the
    // half width. A square cap's corner lies on the diagonal, hence the root of 2.
    double reach = item.pen.width / 2;
    if (item.pen.join == WBLineJoin::kMiter) reach *= std::max(1.0, item.pen.miterLimit);
    if (item.pen.cap == WBLineCap::kSquare) reach *= std::sqrt(2.0);
    r = Outset(r, reach);
  }
  return r;
}

// A layer of shape items: the pen every shape layer starts from (the
// object's width, butt caps and, but for the arrow head, the dash pattern of
// its line style).
WBDrawItem ShapeItem(WBPath path, const bridge::WBLineGraphics& obj, WBLineJoin join, bool dashed) {
  WBDrawItem item;
  item.kind = WBDrawKind::kPath;
  item.path = std::move(path);
  item.pen.width = obj.m_point_width;
  item.pen.color = obj.m_point_color;
  item.pen.cap = WBLineCap::kButt;
  item.pen.join = join;
  if (dashed) {
    // A solid line has no pattern, and then the pen keeps the dashes it was made with.
    if (auto dashes = WBStrokeDashPattern(obj.m_line_style, obj.m_point_width)) item.pen.dashes = std::move(*dashes);
  }
  return item;
}

// The points of an object, or nothing when one of them is not a number.
std::optional<std::vector<WBDrawPoint>> ObjectPoints(const bridge::WBPointGraphics& obj) {
  // One NaN coordinate rejects the whole object, because a path with a gap in it could not be
  // placed. An object without points is not a failure: it gives an empty vector, not nullopt.
  std::vector<WBDrawPoint> points = WBPointsFromTexts(obj.m_point);
  for (const WBDrawPoint& p : points) {
    if (std::isnan(p.x) || std::isnan(p.y)) return std::nullopt;
  }
  return points;
}

// Points between the first and the last are ignored, as a straight line needs its two ends alone.
// A single point serves as both ends and gives a line of no length.
WBPath EndToEnd(const std::vector<WBDrawPoint>& points) {
  if (points.empty()) return {};
  return {Move(points.front()), Line(points.back())};
}

void AddPlaneShape(WBPath path, const bridge::WBPlaneGraphics& obj, WBDrawLayer* layer) {
  WBDrawItem item = ShapeItem(std::move(path), obj, WBLineJoin::kMiter, true);
  // Both colours are set first and the fill mode then takes one away; a mode other than 0 or 2
  // keeps outline and fill together.
  item.brush.color = obj.m_brush_color;
  // The fill mode decides last: 0 outline only, 2 fill only.
  if (obj.m_fill_mode == 0) item.brush.color.reset();
  if (obj.m_fill_mode == 2) item.pen.color.reset();
  layer->items.push_back(std::move(item));
}

}  // namespace

// Rejects NaN, infinite and zero or negative sizes alike, so the box WBPointsBoundingBox returns
// for no points fails here through its negative size.
bool WBDrawRect::isDrawable() const {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0 &&
         height > 0;
}

WBDrawContext MakeWBDrawContext(double screenScale, double screenWidth, double screenHeight) {
  WBDrawContext context;
  context.screenScale = screenScale;
  context.screenWidth = screenWidth;
  context.screenHeight = screenHeight;
  context.rootFolder = services::FileUtil::rootFolder();
  return context;
}

// Gives exactly one point per text, in order; MakeWBDrawLayer compares the two counts to notice
// points that could not be used.
std::vector<WBDrawPoint> WBPointsFromTexts(const std::vector<std::string>& texts) {
  std::vector<WBDrawPoint> points;
  points.reserve(texts.size());
  for (const std::string& text : texts) {
    const bridge::WBPointValue v = bridge::PointFromText(text);
    WBDrawPoint p{v.x, v.y};
    // NaN is left standing so that ObjectPoints can still find it and reject the object. An
    // infinite coordinate becomes plus or minus 1e9.
    if (!std::isnan(p.x)) p.x = std::clamp(p.x, -kCoordinateBound, kCoordinateBound);
    if (!std::isnan(p.y)) p.y = std::clamp(p.y, -kCoordinateBound, kCoordinateBound);
    points.push_back(p);
  }
  return points;
}

// Dash and gap lengths are multiples of the pen width, so the pattern scales with the line: style
// 3 at width 2 gives {6, 2, 2, 2}. Style 0 returns nullopt for a solid line, while an unknown
// style returns an empty list. The lengths are rounded to single precision before they are stored.
std::optional<std::vector<double>> WBStrokeDashPattern(int64_t style, double width) {
  const float w = static_cast<float>(width);
  const float w3 = static_cast<float>(3 * width);
  switch (style) {
    case 0:
      return std::nullopt;
    case 1:
      return std::vector<double>{w3, w};
    case 2:
      return std::vector<double>{w, w};
    case 3:
      return std::vector<double>{w3, w, w, w};
    case 4:
      return std::vector<double>{w3, w, w, w, w, w};
    default:
      return std::vector<double>{};
  }
}

WBPath WBStraightPath(const std::vector<WBDrawPoint>& points) {
  WBPath path;
  if (points.empty()) return path;
  path.reserve(points.size());
  path.push_back(Move(points.front()));
  for (size_t i = 1; i < points.size(); ++i) path.push_back(Line(points[i]));
  return path;
}

// Draws a Catmull-Rom curve through the points as short straight lines. A span needs a neighbour
// on both sides, so the first and last spans stay straight, and with three points or fewer the
// whole path is straight. Five points give 21 elements: a move and a line, two curved spans of
// nine lines, and the last line.
WBPath WBSmoothedPath(const std::vector<WBDrawPoint>& points) {
  const size_t n = points.size();
  if (n <= 3) return WBStraightPath(points);
  WBPath path;
  path.reserve(2 + (n - 3) * 9 + 1);
  path.push_back(Move(points[0]));
  path.push_back(Line(points[1]));
  // This round draws the span from p1 to p2; p0 and p3 only shape its bend.
  for (size_t i = 3; i < n; ++i) {
    const WBDrawPoint& p0 = points[i - 3];
    const WBDrawPoint& p1 = points[i - 2];
    const WBDrawPoint& p2 = points[i - 1];
    const WBDrawPoint& p3 = points[i];
    for (int j = 1; j <= 8; ++j) {
      // t and its powers in single precision, the curve in double.
      const float t = static_cast<float>(j * 0.1111111111111111);
      const float tt = t * t;
      const float ttt = tt * t;
      // The polynomial is a1 at t = 0 and a2 at t = 1. Evenly spaced values stay even: for 0, 1,
      // 2, 3 the square and cube terms cancel and it yields 1 + t, so the first step (t = 1/9)
      // gives about 1.111.
      auto at = [&](double a0, double a1, double a2, double a3) {
        return 0.5 * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * tt + (3 * a1 - a0 - 3 * a2 + a3) * ttt);
      };
      path.push_back(Line({at(p0.x, p1.x, p2.x, p3.x), at(p0.y, p1.y, p2.y, p3.y)}));
    }
    // The span ends on the point itself rather than on a computed t = 1, so rounding cannot move
    // the line off a point of the stroke.
    path.push_back(Line(p2));
  }
  path.push_back(Line(points[n - 1]));
  return path;
}

WBDrawRect WBPointsBoundingBox(const std::vector<WBDrawPoint>& points) {
  // With no points there is no box. The negative size keeps this result from being drawable, and
  // MakeWBDrawLayer tests for an empty list before it calls.
  if (points.empty()) return {kMaxDouble, kMaxDouble, -kMaxDouble, -kMaxDouble};
  // The maxima start at the lowest double, so that a box of points left of
  // or above the origin ends at its last point, not at 0.
  double minX = kMaxDouble, minY = kMaxDouble;
  double maxX = std::numeric_limits<double>::lowest(), maxY = std::numeric_limits<double>::lowest();
  for (const WBDrawPoint& p : points) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  // Points (-5, -3) and (-1, -2) give {-5, -3, 4, 1}.
  return {minX, minY, maxX - minX, maxY - minY};
}

// Builds a triangle whose base lies across the line's last point and whose tip stands 2 units
// beyond it. For a line from (0, 0) to (10, 0) the base corners are (10, -1) and (10, 1) and the
// tip is (12, 0). Its size in the path is fixed; it looks larger on a thick line because
// MakeWBDrawLayer also strokes it with the object's width.
WBPath WBArrowHeadPath(const std::vector<WBDrawPoint>& points) {
  if (points.empty()) return {};
  const WBDrawPoint a = points.front();
  const WBDrawPoint b = points.back();
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  // The comparison is negated so that a NaN length fails it too. Returning here also keeps the
  // divisions below away from a zero length.
  if (!(length >= kArrowMinLength) || !std::isfinite(length)) return {};
  const double ux = dx / length;
  const double uy = dy / length;
  const double k = 1;  // a new path's own line width, not the object's
  return {Move(b), Line({b.x + k * uy, b.y - k * ux}), Line({b.x + 2 * k * ux, b.y + 2 * k * uy}),
          Line({b.x - k * uy, b.y + k * ux}), Close()};
}

WBPath WBRectPath(const WBDrawRect& box) {
  const double x1 = box.x + box.width, y1 = box.y + box.height;
  return {Move({box.x, box.y}), Line({x1, box.y}), Line({x1, y1}), Line({box.x, y1}), Close()};
}

// The radius is cut to half the shorter side so that corners cannot overlap: a box 12 by 30 with
// radius 10 gets 6. A box of no or negative size ends up with radius 0 and falls back to the plain
// rectangle.
WBPath WBRoundRectPath(const WBDrawRect& box, double radius) {
  const double r = std::max(0.0, std::min({radius, box.width / 2, box.height / 2}));
  if (r <= 0) return WBRectPath(box);
  const double x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
  // Distance from the box corner to a curve's control point, measured along the side; for r = 10
  // it is about 4.48.
  const double c = r * (1 - kQuarterArc);
  return {Move({x0 + r, y0}),
          Line({x1 - r, y0}),
          Curve({x1 - c, y0}, {x1, y0 + c}, {x1, y0 + r}),
          Line({x1, y1 - r}),
          Curve({x1, y1 - c}, {x1 - c, y1}, {x1 - r, y1}),
          Line({x0 + r, y1}),
          Curve({x0 + c, y1}, {x0, y1 - c}, {x0, y1 - r}),
          Line({x0, y0 + r}),
          Curve({x0, y0 + c}, {x0 + c, y0}, {x0 + r, y0}),
          Close()};
}

// Four cubic quarters, beginning at the point of greatest x and passing next through the point of
// greatest y. A box {0, 0, 20, 10} has its centre at (10, 5) and control offsets of about 5.52 and
// 2.76. The last curve returns to the start before the path is closed.
WBPath WBEllipsePath(const WBDrawRect& box) {
  const double rx = box.width / 2, ry = box.height / 2;
  const double cx = box.x + rx, cy = box.y + ry;
  const double kx = rx * kQuarterArc, ky = ry * kQuarterArc;
  return {Move({cx + rx, cy}),
          Curve({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry}),
          Curve({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy}),
          Curve({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry}),
          Curve({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy}),
          Close()};
}

// Counts a curve's control points as well as its end. A cubic curve stays within the hull of its
// four points, so the box can be larger than the curve but cannot cut it off.
WBDrawRect WBPathBounds(const WBPath& path) {
  bool any = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  auto add = [&](const WBDrawPoint& p) {
    // The first point sets all four limits; starting from 0 would pull the origin into the box.
    if (!any) {
      minX = maxX = p.x;
      minY = maxY = p.y;
      any = true;
      return;
    }
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  };
  for (const WBPathElement& e : path) {
    // A close element carries an empty point, which would otherwise be counted as a real position.
    if (e.op == WBPathOp::kClose) continue;
    if (e.op == WBPathOp::kCurveTo) {
      add(e.c1);
      add(e.c2);
    }
    add(e.p);
  }
  if (!any) return {};
  return {minX, minY, maxX - minX, maxY - minY};
}

// The sign of the height is dropped and the value scaled by 72/96, so both 16 and -16 give 12. The
// result is capped at kWBMaxFontSize.
double WBTextFontSize(int64_t fontHeight) {
  // |INT64_MIN| does not fit; anything that large is held to the bound anyway.
  const double height = fontHeight == std::numeric_limits<int64_t>::min() ? 9.3e18 : std::fabs(double(fontHeight));
  return std::min(height / 96 * 72, kWBMaxFontSize);
}

// Longest side, in pixels, at which a picture is worth holding: the least of twice the box's
// shorter side, the screen's longer side and 3000. A 400 by 300 box on a 1920 by 1080 screen at
// scale 2 compares 1200, 3840 and 3000, and gets 1200.
double WBPictureLimit(const WBDrawRect& box, const WBDrawContext& context) {
  const double scale = context.screenScale;
  const double byBox = 2 * std::min(box.width, box.height) * scale;
  const double byScreen = std::max(context.screenWidth, context.screenHeight) * scale;
  double limit = std::min({byBox, byScreen, 3000.0});
  // Negated so that NaN becomes 0 along with negative values.
  if (!(limit > 0)) limit = 0;
  return limit;
}

// Brings the longer side down to the limit and the other down in proportion: 4000 by 3000 with
// limit 1200 gives 1200 by 900. The products are taken in double, so large sizes do not overflow
// an int, and fractions are cut off.
std::optional<WBPixelSize> WBPictureDrawSize(int width, int height, double limit) {
  const double w = width, h = height;
  if (h > limit && h > w) return WBPixelSize{static_cast<int>(w * limit / h), static_cast<int>(limit)};
  if (w > limit && w > h) return WBPixelSize{static_cast<int>(limit), static_cast<int>(h * limit / w)};
  return std::nullopt;
}

// An empty result means there is no usable file; MakeWBDrawLayer then leaves the picture item
// without bounds.
std::string WBPictureFilePath(const std::string& rootFolder, const std::string& fileGuid,
                              const std::string& fileName) {
  if (rootFolder.empty()) return "";
  const std::string guidFolder = services::FileUtil::formatGuidString(fileGuid);
  // A text of too few fields names no folder of its own: the name is then
  // looked for in the whiteboard folder itself.
  const std::string folder = guidFolder.empty() ? rootFolder : services::FileUtil::childPath(rootFolder, guidFolder);
  if (folder.empty()) return "";
  return services::FileUtil::childPath(folder, fileName);
}

// Returns nullopt when the type number is not handled or does not match the object's real class,
// which the casts check. An object whose points cannot be read still gets a layer, with an empty
// path or box, so that its id and type stay known.
std::optional<WBDrawLayer> MakeWBDrawLayer(const bridge::WBGraphicsObj& object, const WBDrawContext& context) {
  WBDrawLayer layer;
  layer.objectId = object.m_id;
  layer.objectType = object.m_obj_type;
  const auto* pointObj = dynamic_cast<const bridge::WBPointGraphics*>(&object);
  std::vector<WBDrawPoint> points;
  if (pointObj != nullptr) {
    auto read = ObjectPoints(*pointObj);
    // A point that is not a number leaves the object with an empty layer.
    if (read) points = std::move(*read);
  }
  // When ObjectPoints refused, points is still empty while the object has texts, so the counts
  // differ. An object with no points at all counts as readable, which is why the box cases below
  // test for an empty list too.
  const bool readable = pointObj == nullptr || points.size() == pointObj->m_point.size();

  switch (object.m_obj_type) {
    case 1: {
      const auto* o = dynamic_cast<const bridge::WBBeeLineGraphics*>(&object);
      if (o == nullptr) return std::nullopt;
      layer.items.push_back(ShapeItem(readable ? EndToEnd(points) : WBPath{}, *o, WBLineJoin::kRound, true));
      break;
    }
    case 2: {
      const auto* o = dynamic_cast<const bridge::WBArrowGraphics*>(&object);
      if (o == nullptr) return std::nullopt;
      // The shaft goes in first and the head after it. The head takes no dashes and is filled with
      // the line's colour, so it stays a solid triangle on a dashed arrow.
      layer.items.push_back(ShapeItem(readable ? EndToEnd(points) : WBPath{}, *o, WBLineJoin::kMiter, true));
      WBDrawItem head = ShapeItem(readable ? WBArrowHeadPath(points) : WBPath{}, *o, WBLineJoin::kMiter, false);
      head.brush.color = o->m_point_color;
      layer.items.push_back(std::move(head));
      break;
    }
    case 3: {
      const auto* o = dynamic_cast<const bridge::WBPencilGraphics*>(&object);
      if (o == nullptr) return std::nullopt;
      layer.items.push_back(ShapeItem(readable ? WBSmoothedPath(points) : WBPath{}, *o, WBLineJoin::kRound, true));
      break;
    }
    case 4: {
      const auto* o = dynamic_cast<const bridge::WBMaskPencilGraphics*>(&object);
      if (o == nullptr) return std::nullopt;
      WBDrawItem item = ShapeItem(readable ? WBSmoothedPath(points) : WBPath{}, *o, WBLineJoin::kRound, true);
      // A highlighter is half transparent whatever alpha its colour had.
      if (item.pen.color) item.pen.color->alpha = 0.5;
      layer.items.push_back(std::move(item));
      break;
    }
    case 5:
    case 6:
    case 7: {
      // The three closed shapes share one path through the code, but each number is cast to its
      // own class, so a rectangle's number on an ellipse object is refused.
      const bridge::WBPlaneGraphics* o = nullptr;
      if (object.m_obj_type == 5) o = dynamic_cast<const bridge::WBRectGraphics*>(&object);
      if (object.m_obj_type == 6) o = dynamic_cast<const bridge::WBRoundRectGraphics*>(&object);
      if (object.m_obj_type == 7) o = dynamic_cast<const bridge::WBEllipseGraphics*>(&object);
      if (o == nullptr) return std::nullopt;
      WBPath path;
      // Without points the bounding box would start at the largest double and have a negative
      // size, so the path is left empty instead.
      if (readable && !points.empty()) {
        const WBDrawRect box = WBPointsBoundingBox(points);
        if (object.m_obj_type == 5) path = WBRectPath(box);
        if (object.m_obj_type == 6) path = WBRoundRectPath(box, kRoundRectRadius);
        if (object.m_obj_type == 7) path = WBEllipsePath(box);
      }
      AddPlaneShape(std::move(path), *o, &layer);
      break;
    }
    case 8: {
      const auto* o = dynamic_cast<const bridge::WBTextGraphics*>(&object);
      if (o == nullptr) return std::nullopt;
      WBDrawItem item;
      item.kind = WBDrawKind::kText;
      if (readable && !points.empty()) item.box = WBPointsBoundingBox(points);
      item.text = o->m_text;
      item.fontSize = WBTextFontSize(o->fontHeight);
      // Italic wins over bold.
      item.italic = o->fontItalic;
      item.bold = !o->fontItalic && o->fontWeight > 400;
      item.underline = o->fontUnderLine;
      item.strikeOut = o->fontStrikeOut;
      item.textColor = o->m_text_color;
      // Bounds are set when there is something to see; the item joins the layer either way.
      if (item.box.isDrawable() && item.fontSize > 0 && !item.text.empty() && item.textColor) item.bounds = item.box;
      layer.items.push_back(std::move(item));
      break;
    }
    case 10: {
      const auto* o = dynamic_cast<const bridge::WBPictureGraphics*>(&object);
      if (o == nullptr) return std::nullopt;
      WBDrawItem item;
      item.kind = WBDrawKind::kPicture;
      if (readable && !points.empty()) item.box = WBPointsBoundingBox(points);
      item.picturePath = WBPictureFilePath(context.rootFolder, o->m_file_guid, o->m_file_name);
      item.pictureLimit = WBPictureLimit(item.box, context);
      if (item.box.isDrawable() && !item.picturePath.empty()) item.bounds = item.box;
      layer.items.push_back(std::move(item));
      break;
    }
    default:
      return std::nullopt;
  }

  // Bounds come last because a path's reach depends on the final pen and brush, which the cases
  // above still change after ShapeItem. Text and picture items already set theirs.
  for (WBDrawItem& item : layer.items) {
    if (item.kind == WBDrawKind::kPath) item.bounds = PathItemBounds(item);
    layer.bounds = Union(layer.bounds, item.bounds);
  }
  return layer;
}

// Keeps the order of the objects, but skipped ones leave no gap, so a layer must be matched to its
// object by objectId and not by position.
std::vector<WBDrawLayer> MakeWBDrawLayers(const std::vector<std::shared_ptr<bridge::WBGraphicsObj>>& objects,
                                          const WBDrawContext& context) {
  std::vector<WBDrawLayer> layers;
  layers.reserve(objects.size());
  for (const auto& object : objects) {
    if (object == nullptr) continue;
    if (auto layer = MakeWBDrawLayer(*object, context)) layers.push_back(std::move(*layer));
  }
  return layers;
}

}  // namespace dataarea
