/*
 * Loads, creates and reshapes pictures as QImage values and puts them on buttons. Most operations
 * paint the source onto a new transparent canvas and return that, leaving the source as it was. A
 * null image is the usual answer to input that cannot be drawn, so callers test for it before
 * going on. Larger operations chain smaller ones: a thumbnail is scaled, cropped, framed and
 * rounded, and every oriented resize ends in the one function that draws through a transform.
 */
#include "shell/views/imagedrawing.h"

#include <QAbstractButton>
#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVariant>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/resources.h"

namespace shell::views {

namespace {

QImage::Format ImageArgb() { return QImage::Format_ARGB32_Premultiplied; }

QImage ImageCanvas(const QSize& size) {
  // Painting on an image without pixels fails, so the callers check for this null result before
  // they open a painter.
  if (size.width() <= 0 || size.height() <= 0) return QImage();
  QImage canvas(size, ImageArgb());
  // A new QImage holds undefined pixels until it is filled.
  canvas.fill(Qt::transparent);
  return canvas;
}

void ImageQuality(QPainter& painter, InterpolationQuality quality) {
  // Only None turns smooth scaling off; the other qualities all draw alike.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, quality != InterpolationQuality::None);
  painter.setRenderHint(QPainter::Antialiasing, true);
}

// Takes the full width and height of the corner oval, not its radii, which is why callers that
// have a radius pass it doubled.
QPainterPath ImageRoundedRect(const QRectF& rect, double ovalWidth, double ovalHeight) {
  QPainterPath path;
  AddRoundedRectToPath(path, rect, ovalWidth, ovalHeight);
  return path;
}

// The image's shape filled with the colour.
QImage ImageSilhouette(const QImage& image, const QColor& colour) {
  QImage out = ImageCanvas(image.size());
  if (out.isNull()) return out;
  QPainter p(&out);
  p.drawImage(0, 0, image);
  // SourceIn keeps the fill only as far as the canvas is already covered: a half-transparent pixel
  // becomes the colour at half strength, and a transparent one stays empty. The image must
  // therefore be drawn first.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), colour);
  return out;
}

// Draws the picture blurred by the radius at a position of the painter.
void ImageDrawBlurred(QPainter& painter, const QImage& picture, const QPointF& at, double blur) {
  if (blur <= 0) {
    painter.drawImage(at, picture);
    return;
  }
  // Blur effects work on scene items, so a temporary scene carries the picture. The scene owns the
  // item and the item its effect, and both go when the scene does.
  QGraphicsScene scene;
  auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(picture));
  auto* effect = new QGraphicsBlurEffect;
  effect->setBlurRadius(blur);
  effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
  item->setGraphicsEffect(effect);
  scene.addItem(item);
  // The blur spreads past the picture's edges. A 20 px picture with blur 4 gets the area from -8
  // to 28, 36 px wide; source and target have the same size, so nothing is scaled and the
  // picture's corner lands on the given position.
  const QRectF area(-2 * blur, -2 * blur, picture.width() + 4 * blur, picture.height() + 4 * blur);
  scene.setSceneRect(area);
  scene.render(&painter, area.translated(at), area);
}

}  // namespace

QImage NamedImage(const std::string& name) {
  // Names are plain file names directly inside the images folder. One that is empty, holds a slash
  // or starts with a dot gives a null image without a log line, unlike a file that fails to load.
  if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') return QImage();
  const std::string path = platform::ResourcesFolder() + "images/" + name + ".png";
  QImage image(QString::fromStdString(path));
  if (image.isNull()) std::fprintf(stderr, "images: no image %s\n", path.c_str());
  return image;
}

StretchableImage ResizableImageWithName(const std::string& name) {
  StretchableImage out;
  out.image = NamedImage(name);
  // Integer halves: a 41 x 21 picture gets caps of 20 and 10, leaving one pixel to stretch, while
  // a 40 px width leaves none. A missing picture gets caps of 0.
  const int h = out.image.height() / 2, w = out.image.width() / 2;
  out.caps = QMargins(w, h, w, h);
  return out;
}

void DrawStretchable(QPainter& painter, const QRect& target, const StretchableImage& image) {
  if (image.image.isNull()) return;
  // The corners inside the caps keep their size; the edges and the middle stretch to fill the
  // target.
  qDrawBorderPixmap(&painter, target, image.caps, QPixmap::fromImage(image.image));
}

QImage ImageByColor(const QColor& colour) { return ImageByColor(colour, QSize(1, 1)); }

QImage ImageByColor(const QColor& colour, const QSize& size) {
  QImage out = ImageCanvas(size);
  if (!out.isNull()) out.fill(colour);
  return out;
}

QImage ImageByView(QWidget* view) {
  if (!view) return QImage();
  // The canvas has one pixel for each logical pixel of the widget, whatever the density of the
  // screen.
  QImage out = ImageCanvas(view->size());
  if (out.isNull()) return out;
  view->render(&out, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return out;
}

QImage CircleImageWithOriginalImage(const QImage& image) {
  if (image.isNull()) return QImage();
  QImage out = ImageCanvas(image.size());
  // Has to be set before the painter opens, since it makes the painter count in logical units. A
  // 200 x 100 image at ratio 2 is then 100 x 50 and gets a radius of 25. Only a square image
  // becomes a circle; others get half-round ends.
  out.setDevicePixelRatio(image.devicePixelRatio());
  const QSizeF logical = image.deviceIndependentSize();
  const double radius = std::min(logical.width(), logical.height()) / 2;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(ImageRoundedRect(QRectF(QPointF(), logical), radius * 2, radius * 2));
  p.drawImage(QRectF(QPointF(), logical), image);
  return out;
}

QImage ResizeImageWithNewSize(const QImage& image, const QSize& size) {
  if (image.width() == 0 || image.height() == 0 || size == image.size()) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Tells whether the format can hold alpha, not whether some pixel is in fact transparent.
bool HasAlpha(const QImage& image) { return image.hasAlphaChannel(); }

QImage ImageWithAlpha(const QImage& image) {
  if (HasAlpha(image) || image.isNull()) return image;
  return image.convertToFormat(ImageArgb());
}

QImage NewBorderMask(int border, const QSize& size) {
  if (size.width() <= 0 || size.height() <= 0) return QImage();
  QImage mask(size, QImage::Format_Grayscale8);
  mask.fill(Qt::black);
  QPainter p(&mask);
  // White marks the pixels to keep. With a border of 0 the white covers everything.
  p.fillRect(QRect(border, border, size.width() - 2 * border, size.height() - 2 * border), Qt::white);
  return mask;
}

QImage TransparentBorderImage(const QImage& image, int border) {
  if (image.isNull()) return QImage();
  const QSize size(image.width() + 2 * border, image.height() + 2 * border);
  QImage out = ImageCanvas(size);
  if (out.isNull()) return out;
  {
    // The inner block ends the painter before the loop below writes to the pixels directly.
    QPainter p(&out);
    p.drawImage(border, border, image);
  }
  // The frame: alpha from the mask (black transparent, white kept).
  const QImage mask = NewBorderMask(border, size);
  for (int y = 0; y < size.height(); ++y) {
    const uchar* m = mask.constScanLine(y);
    // The cast relies on the canvas having 32 bits a pixel, in which the value 0 is fully
    // transparent. The mask has one byte a pixel.
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size.width(); ++x)
      if (m[x] == 0) row[x] = 0;
  }
  return out;
}

void AddRoundedRectToPath(QPainterPath& path, const QRectF& rect, double ovalWidth, double ovalHeight) {
  // An oval without width or height means square corners.
  if (ovalWidth == 0 || ovalHeight == 0) {
    path.addRect(rect);
    return;
  }
  path.addRoundedRect(rect, ovalWidth / 2, ovalHeight / 2);
}

// The border is a strip already inside the image, not added here: at 100 x 100 with border 2 the
// clip is 96 x 96 from (2, 2), and the strip comes out transparent. cornerSize is the oval's full
// width, so 10 rounds by 5.
QImage RoundedCornerImage(const QImage& image, int cornerSize, int border) {
  const QImage source = ImageWithAlpha(image);
  QImage out = ImageCanvas(source.size());
  if (out.isNull()) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(ImageRoundedRect(QRectF(border, border, source.width() - 2 * border, source.height() - 2 * border),
                                 cornerSize, cornerSize));
  p.drawImage(0, 0, source);
  return out;
}

// The image is drawn unscaled from the top left corner: a larger one is cut off, a smaller one
// leaves the rest transparent. A null image gives an empty canvas of the requested size.
QImage ImageWithRadius(const QImage& image, double radius, int width, int height) {
  QImage out = ImageCanvas(QSize(width, height));
  if (out.isNull() || image.isNull()) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(ImageRoundedRect(QRectF(0, 0, width, height), radius * 2, radius * 2));
  p.drawImage(0, 0, image);
  return out;
}

QImage ImageWithRadiusBorder(const QImage& image, double radius, int borderWidth, const QColor& borderColor) {
  if (image.isNull()) return QImage();
  const QSize size(image.width() + 2 * borderWidth, image.height() + 2 * borderWidth);
  QImage out = ImageCanvas(size);
  if (out.isNull()) return out;
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(ImageRoundedRect(QRectF(0, 0, size.width(), size.height()), radius * 2, radius * 2));
  // The border colour fills the whole rounded shape, and the image then covers all but the band.
  // It also shows through where the image is transparent.
  p.fillRect(out.rect(), borderColor);
  // The inner radius is smaller by the border, which keeps the band equally wide around the
  // corners: radius 10 and border 3 give 7. max stops at square corners when the border is the
  // wider.
  const QImage inner = ImageWithRadius(image, std::max(0.0, radius - borderWidth), image.width(), image.height());
  p.drawImage(borderWidth, borderWidth, inner);
  return out;
}

QImage ImageWithShadow(const QImage& image, const QColor& colour, const QSizeF& offset, double blur) {
  const double w = offset.width(), h = offset.height();
  if ((w == 0 && h == 0 && blur == 0) || image.isNull()) return image;
  const QColor c = colour.isValid() ? colour : QColor(Qt::black);
  // The added room is the larger of the offset and twice the blur, not their sum: offset 3 and
  // blur 2 add 4 px.
  const int extraW = int(std::ceil(std::max(std::abs(w), 2 * blur)));
  const int extraH = int(std::ceil(std::max(std::abs(h), 2 * blur)));
  QImage out = ImageCanvas(QSize(image.width() + extraW, image.height() + extraH));
  if (out.isNull()) return out;
  // A negative offset moves the image itself, so that the shadow does not start outside the
  // canvas: with h = -4 and blur 3 the image sits at y 4 and its shadow at 0.
  const double x = std::max(blur, w < 0 ? -w : 0.0);
  const double y = std::max(blur, h < 0 ? -h : 0.0);
  QPainter p(&out);
  // Drawn before the image, which then covers the part beneath it.
  ImageDrawBlurred(p, ImageSilhouette(image, c), QPointF(x + w, y + h), blur);
  p.drawImage(QPointF(x, y), image);
  return out;
}

QImage MaskWithColor(const QImage& image, const QColor& colour) {
  // No offset and no blur make the other overload skip the shadow, so the black is never drawn.
  return MaskWithColor(image, colour, Qt::black, QSizeF(0, 0), 0);
}

QImage MaskWithColor(const QImage& image, const QColor& colour, const QColor& shadowColour, const QSizeF& shadowOffset,
                     double shadowBlur) {
  if (image.isNull()) return QImage();
  // The margin is fixed and does not grow with the shadow: a 20 x 20 image gives 30 x 30 with the
  // shape at (5, 5). A shadow reaching further than the canvas is cut off.
  QImage out = ImageCanvas(QSize(image.width() + 10, image.height() + 10));
  const QPointF at(std::ceil((out.width() - image.width()) / 2.0), std::ceil((out.height() - image.height()) / 2.0));
  QPainter p(&out);
  const QImage shape = ImageSilhouette(image, colour);
  if (shadowColour.isValid() && (shadowOffset != QSizeF(0, 0) || shadowBlur > 0))
    ImageDrawBlurred(p, ImageSilhouette(image, shadowColour), at + QPointF(shadowOffset.width(), shadowOffset.height()),
                     shadowBlur);
  p.drawImage(at, shape);
  return out;
}

QImage CroppedImage(const QImage& image, const QRect& rect) {
  // QImage::copy would pad the parts outside the image; cutting the rectangle down first avoids
  // that, so the result can be smaller than asked for.
  const QRect inside = rect.intersected(image.rect());
  if (inside.isEmpty()) return QImage();
  return image.copy(inside);
}

QImage ThumbnailImage(const QImage& image, int side, int border, double cornerRadius, InterpolationQuality quality) {
  if (image.isNull() || side <= 0) return QImage();
  const double hr = double(side) / image.width(), vr = double(side) / image.height();
  // The larger ratio makes the picture cover the square. For 200 x 100 and side 50 the ratios are
  // 0.25 and 0.5, so it is scaled to 100 x 50 and cropped from x 25.
  const double ratio = std::max(hr, vr);
  // Rounding up keeps a fraction lost in the division from leaving a side one pixel short of the
  // crop.
  const QSize fill(int(std::ceil(image.width() * ratio)), int(std::ceil(image.height() * ratio)));
  const QImage resized = ResizedImage(image, ImageOrientation::Up, fill, quality);
  const QRect crop(int(std::lround((fill.width() - side) / 2.0)), int(std::lround((fill.height() - side) / 2.0)), side,
                   side);
  QImage thumb = CroppedImage(resized, crop);
  // The frame comes after the crop and before the rounding, which leaves it out of its clip. The
  // result measures side + 2 * border.
  if (border > 0) thumb = TransparentBorderImage(thumb, border);
  return RoundedCornerImage(thumb, int(cornerRadius), border);
}

// The size is that of the finished picture, after any turn. Each QTransform call acts before the
// ones already made, so a point is mirrored first, then turned, then moved back into view. For
// Right with a 50 x 100 target, the corner (0, 0) goes to (50, 0) and (100, 50) to (0, 100).
QTransform TransformForOrientation(ImageOrientation orientation, const QSizeF& size) {
  // Qt's y axis points down, so quarter turns have the opposite sign of a
  // y-up context's.
  const double w = size.width(), h = size.height();
  QTransform t;
  switch (orientation) {
    case ImageOrientation::Down:
    case ImageOrientation::DownMirrored:
      t.translate(w, h);
      t.rotate(180);
      break;
    case ImageOrientation::Left:
    case ImageOrientation::LeftMirrored:
      t.translate(0, h);
      t.rotate(-90);
      break;
    case ImageOrientation::Right:
    case ImageOrientation::RightMirrored:
      t.translate(w, 0);
      t.rotate(90);
      break;
    default:
      break;
  }
  switch (orientation) {
    case ImageOrientation::UpMirrored:
    case ImageOrientation::DownMirrored:
      t.translate(w, 0);
      t.scale(-1, 1);
      break;
    // Before a quarter turn the picture is as wide as the target is high, so the mirror runs
    // across h instead of w.
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored:
      t.translate(h, 0);
      t.scale(-1, 1);
      break;
    default:
      break;
  }
  return t;
}

QImage ResizedImage(const QImage& image, const QSize& size, const QTransform& transform, bool drawTransposed,
                    InterpolationQuality quality) {
  if (image.isNull()) return QImage();
  QImage out(size, image.hasAlphaChannel() ? ImageArgb() : QImage::Format_RGB32);
  if (out.isNull()) return out;
  out.fill(Qt::transparent);
  QPainter p(&out);
  ImageQuality(p, quality);
  p.setTransform(transform);
  // The rectangle is given in coordinates before the transform. For a 50 x 100 target with a
  // quarter turn it is 100 x 50, which the turn makes fit exactly.
  const QRectF rect =
      drawTransposed ? QRectF(0, 0, size.height(), size.width()) : QRectF(0, 0, size.width(), size.height());
  p.drawImage(rect, image);
  return out;
}

QImage ResizedImage(const QImage& image, ImageOrientation orientation, const QSize& size,
                    InterpolationQuality quality) {
  const bool transposed = orientation == ImageOrientation::Left || orientation == ImageOrientation::LeftMirrored ||
                          orientation == ImageOrientation::Right || orientation == ImageOrientation::RightMirrored;
  return ResizedImage(image, size, TransformForOrientation(orientation, QSizeF(size)), transposed, quality);
}

QImage ResizedImageWithContentMode(const QImage& image, int contentMode, const QSize& bounds,
                                   InterpolationQuality quality, ImageOrientation orientation) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return QImage();
  const double hr = double(bounds.width()) / image.width(), vr = double(bounds.height()) / image.height();
  double ratio;
  // Mode 1 fits inside the bounds and mode 2 covers them without cropping: 400 x 200 in 100 x 100
  // gives 100 x 50 or 200 x 100.
  if (contentMode == 1) ratio = std::min(hr, vr);
  else if (contentMode == 2) ratio = std::max(hr, vr);
  else {
    std::fprintf(stderr, "images: Unsupported content mode: %d\n", contentMode);
    return QImage();
  }
  const QSize size(int(image.width() * ratio), int(image.height() * ratio));
  return ResizedImage(image, orientation, size, quality);
}

QImage Rotate(const QImage& image, int orientation) {
  // The number is cast to the enum, so the range is checked first; 0 gives a null image, not a
  // copy.
  if (orientation < 1 || orientation > 7 || image.isNull()) return QImage();
  const auto o = static_cast<ImageOrientation>(orientation);
  const bool turned = o == ImageOrientation::Left || o == ImageOrientation::Right ||
                      o == ImageOrientation::LeftMirrored || o == ImageOrientation::RightMirrored;
  // A quarter turn swaps the sides, 200 x 100 to 100 x 200, so the pixel count stays the same and
  // no smoothing is needed.
  const QSize size = turned ? image.size().transposed() : image.size();
  return ResizedImage(image, o, size, InterpolationQuality::None);
}

namespace {

// Names of dynamic properties on the button. Their order has to match the names and modes arrays
// in SetButtonImages, which share the index.
constexpr const char* kImageButtonStates[] = {"korvanaImageNormal", "korvanaImageFocused", "korvanaImageDisabled"};

}  // namespace

void SetButtonImages(QAbstractButton* button, const std::string& normal, const std::string& focused,
                     const std::string& disabled) {
  if (!button) return;
  const std::string names[] = {normal, focused, disabled};
  for (int i = 0; i < 3; ++i)
    if (!names[i].empty()) button->setProperty(kImageButtonStates[i], QString::fromStdString(names[i]));
  // The icon of every state named so far, this call's or an earlier one's.
  QIcon icon;
  const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Active, QIcon::Disabled};
  QSize size;
  for (int i = 0; i < 3; ++i) {
    const QString name = button->property(kImageButtonStates[i]).toString();
    if (name.isEmpty()) continue;
    const QImage image = NamedImage(name.toStdString());
    if (image.isNull()) continue;
    const QPixmap pixmap = QPixmap::fromImage(image);
    icon.addPixmap(pixmap, modes[i]);
    if (i == 1) icon.addPixmap(pixmap, QIcon::Selected);
    // Only the normal image sets the icon size, in logical units, so a dense picture does not
    // appear enlarged.
    if (i == 0) size = image.deviceIndependentSize().toSize();
  }
  // Without an image of its own, a disabled button shows its normal image
  // dimmed, as a phone does, never washed grey: a participant's open camera
  // still reads as open on a button the user may not press.
  if (button->property(kImageButtonStates[2]).toString().isEmpty()) {
    const QString name = button->property(kImageButtonStates[0]).toString();
    const QImage image = name.isEmpty() ? QImage() : NamedImage(name.toStdString());
    if (!image.isNull()) {
      QImage dimmed(image.size(), QImage::Format_ARGB32_Premultiplied);
      dimmed.setDevicePixelRatio(image.devicePixelRatio());
      dimmed.fill(Qt::transparent);
      QPainter painter(&dimmed);
      painter.setOpacity(0.5);
      painter.drawImage(QPointF(0, 0), image);
      // The painter has to finish before the image is turned into a pixmap.
      painter.end();
      icon.addPixmap(QPixmap::fromImage(dimmed), QIcon::Disabled);
    }
  }
  button->setIcon(icon);
  // A default QSize is invalid, so without a loaded normal image the button keeps its icon size.
  if (size.isValid()) button->setIconSize(size);
}

void GradientWithColors(QAbstractButton* button, const QList<QColor>& colours, const QColor& shadowColour) {
  if (!button) return;
  QString stops;
  for (int i = 0; i < colours.size(); ++i) {
    // Spreads the colours evenly: three stand at 0, 0.5 and 1. A single colour is treated apart
    // because it would divide by zero.
    const double at = colours.size() == 1 ? 0.0 : double(i) / (colours.size() - 1);
    stops += QStringLiteral(", stop:%1 rgba(%2, %3, %4, %5)")
                 .arg(at)
                 .arg(colours[i].red())
                 .arg(colours[i].green())
                 .arg(colours[i].blue())
                 .arg(colours[i].alpha());
  }
  // Uses the height at this moment, 22 for a 44 px button, so the button has to be sized before
  // the call and styled again if its height changes.
  const int radius = button->height() / 2;
  button->setStyleSheet(QStringLiteral("QAbstractButton { border: none; border-radius: %1px; "
                                       "background: qlineargradient(x1:0, y1:0, x2:1, y2:0%2); }")
                            .arg(radius)
                            .arg(stops));
  auto* shadow = new QGraphicsDropShadowEffect(button);
  shadow->setOffset(0, 7);
  shadow->setBlurRadius(8);
  QColor c = shadowColour;
  // Scales the alpha the caller chose: an opaque colour ends at 0.44, a half-transparent one at
  // 0.22.
  c.setAlphaF(c.alphaF() * 0.44f);
  shadow->setColor(c);
  button->setGraphicsEffect(shadow);
}

}  // namespace shell::views
