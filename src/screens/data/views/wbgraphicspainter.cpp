/*
 * Draws lists of whiteboard items with QPainter: paths, text and pictures. Layers and items are
 * painted in the order given, so later ones cover earlier ones, and each item leaves the painter
 * as it found it. Numbers are checked before Qt sees them: boxes that cannot be drawn are skipped
 * and colours are clamped. Pictures are loaded from disk on first use and then kept under their
 * path and size limit.
 */
#include "screens/data/views/wbgraphicspainter.h"

#include <QImageReader>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/uikit.h"
#include "services/pictureshrink.h"

namespace dataarea::views {

namespace {

QColor ToQColor(const WBDrawColor& c) {
  // Out-of-range parts are clamped and non-finite ones become 0, so 1.7 turns into 1 and an alpha
  // of NaN into fully transparent.
  auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  return QColor::fromRgbF(float(unit(c.red)), float(unit(c.green)), float(unit(c.blue)), float(unit(c.alpha)));
}

QPointF ToQPoint(const WBDrawPoint& p) { return {p.x, p.y}; }
QRectF ToQRect(const WBDrawRect& r) { return {r.x, r.y, r.width, r.height}; }

QPainterPath ToQPath(const WBDrawItem& item) {
  QPainterPath path;
  path.setFillRule(item.brush.rule == WBFillRule::kEvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  for (const WBPathElement& e : item.path) {
    switch (e.op) {
      case WBPathOp::kMoveTo:
        path.moveTo(ToQPoint(e.p));
        break;
      case WBPathOp::kLineTo:
        path.lineTo(ToQPoint(e.p));
        break;
      case WBPathOp::kCurveTo:
        path.cubicTo(ToQPoint(e.c1), ToQPoint(e.c2), ToQPoint(e.p));
        break;
      case WBPathOp::kClose:
        path.closeSubpath();
        break;
    }
  }
  return path;
}

// Needs a colour and a finite width above 0, as it reads the optional and divides by the width.
// paint() asks Strokes() first.
QPen ToQPen(const WBDrawPen& pen) {
  QPen q(ToQColor(*pen.color), pen.width);
  q.setCosmetic(false);
  q.setCapStyle(pen.cap == WBLineCap::kRound ? Qt::RoundCap : pen.cap == WBLineCap::kSquare ? Qt::SquareCap
                                                                                             : Qt::FlatCap);
  q.setJoinStyle(pen.join == WBLineJoin::kRound   ? Qt::RoundJoin
                 : pen.join == WBLineJoin::kBevel ? Qt::BevelJoin
                                                  : Qt::MiterJoin);
  // Qt measures a miter from the join point, half the length across it.
  q.setMiterLimit(pen.miterLimit / 2);
  // Dashes come in pairs of line and gap; with an odd count the line stays solid. At width 3 the
  // dashes 6, 3 become 2, 1.
  if (!pen.dashes.empty() && pen.dashes.size() % 2 == 0) {
    // Qt counts dashes in widths.
    QList<qreal> pattern;
    bool usable = true;
    for (double d : pen.dashes) {
      const double inWidths = d / pen.width;
      if (!std::isfinite(inWidths) || inWidths < 0) usable = false;
      pattern.push_back(inWidths);
    }
    double sum = 0;
    for (qreal d : pattern) sum += d;
    // One negative or non-finite entry drops the whole pattern, and so does a pattern of zeros
    // alone; the line is then solid.
    if (usable && sum > 0) q.setDashPattern(pattern);
  }
  return q;
}

bool Strokes(const WBDrawPen& pen) {
  return pen.color.has_value() && pen.color->alpha > 0 && pen.width > 0 && std::isfinite(pen.width);
}

bool FiniteBox(const WBDrawRect& r) { return r.isDrawable(); }

}  // namespace

QImage LoadWBPicture(const std::string& path, double limit) {
  // Written as !(limit > 0) so that NaN is refused too. Each refusal in this function gives a null
  // image.
  if (path.empty() || !(limit > 0)) return {};
  // Only a plain file of its own: a link could lead out of the folder, and a
  // pipe or device would block the read.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  QImageReader reader(QString::fromStdString(path));
  reader.setDecideFormatFromContent(true);
  // The size is asked for ahead of the pixels, so the bounds below apply before the picture is
  // decoded. The area is multiplied in 64 bits because two int sides could overflow an int.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return {};
  // A header past the decoding bounds is not decoded at all.
  if (size.width() > services::kMaxPictureSide || size.height() > services::kMaxPictureSide ||
      int64_t(size.width()) * size.height() > services::kMaxPicturePixels) {
    return {};
  }
  // Without a target the picture is read at its own size. The scaled size must be set before
  // read(), which applies it while decoding.
  if (auto target = WBPictureDrawSize(size.width(), size.height(), limit)) {
    if (target->width <= 0 || target->height <= 0) return {};
    reader.setScaledSize(QSize(target->width, target->height));
  }
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

void WBGraphicsPainter::paint(QPainter& painter, const WBDrawItem& item) {
  if (!FiniteBox(item.bounds)) return;
  if (!(item.opacity > 0)) return;
  // The switch below is left by break and not by return, so that each path reaches restore().
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Multiplied with the painter's own opacity: an item at 0.5 on a painter at 0.5 is drawn at
  // 0.25.
  if (item.opacity < 1) painter.setOpacity(painter.opacity() * item.opacity);
  switch (item.kind) {
    case WBDrawKind::kPath: {
      const QPainterPath path = ToQPath(item);
      // As a shape layer does: the fill first, the stroke over it.
      if (item.brush.color && item.brush.color->alpha > 0) painter.fillPath(path, ToQColor(*item.brush.color));
      if (Strokes(item.pen)) painter.strokePath(path, ToQPen(item.pen));
      break;
    }
    case WBDrawKind::kText: {
      if (!item.textColor || !(item.fontSize > 0) || item.text.empty()) break;
      QFont font = platform::ui::SystemFontPx(12, item.bold);
      // The size is in the painter's units: points at the device's own dpi.
      const int dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : 96;
      // Turns device units into points: 24 at 96 dpi is 24 * 72 / 96 = 18 points, which Qt draws
      // 24 pixels high again. The size of 12 above is just a start value.
      font.setPointSizeF(std::min(item.fontSize, kWBMaxFontSize) * 72.0 / (dpi > 0 ? dpi : 96));
      font.setBold(item.bold);
      font.setItalic(item.italic);
      painter.setFont(font);
      painter.setPen(ToQColor(*item.textColor));
      const QRectF box = ToQRect(item.box);
      // Intersected, so the text keeps to its box and to a clip the caller has already set.
      painter.setClipRect(box, Qt::IntersectClip);
      QTextOption option(Qt::AlignLeft | Qt::AlignTop);
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      // Plain text: a name or a note from a peer is never read as markup.
      painter.drawText(box, QString::fromUtf8(item.text.data(), qsizetype(item.text.size())), option);
      break;
    }
    case WBDrawKind::kPicture: {
      const QImage& image = picture(item);
      if (!image.isNull()) painter.drawImage(ToQRect(item.box), image);
      break;
    }
  }
  painter.restore();
}

void WBGraphicsPainter::paint(QPainter& painter, const WBDrawLayer& layer) {
  for (const WBDrawItem& item : layer.items) paint(painter, item);
}

void WBGraphicsPainter::paint(QPainter& painter, const std::vector<WBDrawLayer>& layers) {
  for (const WBDrawLayer& layer : layers) paint(painter, layer);
}

void WBGraphicsPainter::clearPictures() { pictures_.clear(); }

// Replaces a picture kept under the same path and limit. A null image is ignored, as it would
// otherwise stop the file from being looked for.
void WBGraphicsPainter::addPicture(const WBDrawItem& item, QImage image) {
  if (image.isNull()) return;
  pictures_[std::make_pair(item.picturePath, item.pictureLimit)] = std::move(image);
}

// The limit is part of the key because the same file may be decoded at different sizes. The
// reference points into the cache, so clearPictures() ends it. A picture once kept is used without
// looking at the file again.
const QImage& WBGraphicsPainter::picture(const WBDrawItem& item) {
  const auto key = std::make_pair(item.picturePath, item.pictureLimit);
  auto found = pictures_.find(key);
  if (found != pictures_.end()) return found->second;
  QImage image = LoadWBPicture(item.picturePath, item.pictureLimit);
  // A file not there yet is looked for again at the next paint.
  if (image.isNull()) return none_;
  return pictures_.emplace(key, std::move(image)).first->second;
}

}  // namespace dataarea::views
