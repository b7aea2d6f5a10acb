#pragma once
// Images drawn from colours, widgets and other images, and the button image
// and gradient helpers. Every image operation leaves its argument unchanged
// and returns a new image (or the argument itself where it says so); a null
// QImage stands for "no image". Sizes are pixels unless said otherwise.
#include <QColor>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QSize>
#include <QSizeF>
#include <QTransform>

#include <string>
#include <string_view>

#include "shell/colour.h"

class QAbstractButton;
class QPainter;
class QPainterPath;
class QRect;
class QRectF;
class QWidget;

namespace shell::views {

// The Qt colour of an interface colour.
inline QColor ToQColor(const RgbaColour& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}
// The colour of a hex design text ("3290f6"); see shell::RgbByHexString.
inline QColor RgbByHexString(std::string_view text, double alpha = 1.0) {
  return ToQColor(shell::RgbByHexString(text, alpha));
}

// The orientation an image is shown in (the numbering of the image
// orientation: 0 up … 7 right mirrored).
enum class ImageOrientation {
  Up = 0,
  Down = 1,
  Left = 2,
  Right = 3,
  UpMirrored = 4,
  DownMirrored = 5,
  LeftMirrored = 6,
  RightMirrored = 7,
};

// How images are resampled.
enum class InterpolationQuality { Default = 0, None = 1, Low = 2, Medium = 4, High = 3 };

// A named image made stretchable: caps of half its height at the top and
// bottom and half its width at the left and right; the middle stretches.
struct StretchableImage {
  QImage image;
  QMargins caps;
};

// The PNG "<resources>/images/<name>.png"; null when missing or when the
// name is no plain file name.
QImage NamedImage(const std::string& name);
StretchableImage ResizableImageWithName(const std::string& name);
// Paints a stretchable image over a rectangle (caps kept, middle stretched).
void DrawStretchable(QPainter& painter, const QRect& target, const StretchableImage& image);

// A 1 x 1 image of the colour, and one of a size (not opaque, scale 1).
QImage ImageByColor(const QColor& colour);
QImage ImageByColor(const QColor& colour, const QSize& size);
// The widget (with its children) drawn into an image of its size, scale 1.
QImage ImageByView(QWidget* view);
// The image clipped to a rounded rectangle whose corner radius is half the
// shorter side, transparent outside; same size and scale.
QImage CircleImageWithOriginalImage(const QImage& image);

// The image itself when its width or height is 0 or the size is its own;
// else the image stretched to the new size at scale 1.
QImage ResizeImageWithNewSize(const QImage& image, const QSize& size);
bool HasAlpha(const QImage& image);
// The image itself when it has alpha, else a copy with premultiplied alpha.
QImage ImageWithAlpha(const QImage& image);
// The image centred on a canvas 2 x border larger, inside a transparent frame.
QImage TransparentBorderImage(const QImage& image, int border);
// An 8-bit grey mask: black, with a white rectangle inset by the border.
QImage NewBorderMask(int border, const QSize& size);
// The image (given alpha) clipped to a rounded rectangle inset by the border,
// with corner ovals of cornerSize x cornerSize.
QImage RoundedCornerImage(const QImage& image, int cornerSize, int border);
// Adds a rounded rectangle to the path; a plain rectangle when either oval
// size is 0.
void AddRoundedRectToPath(QPainterPath& path, const QRectF& rect, double ovalWidth, double ovalHeight);
// The image drawn at the origin into a width x height image clipped to a
// rounded rectangle of the radius.
QImage ImageWithRadius(const QImage& image, double radius, int width, int height);
// A canvas 2 x border larger, clipped to a rounded rectangle of the radius
// and filled with the colour; on it, at (border, border), the image with
// corners of radius - border.
QImage ImageWithRadiusBorder(const QImage& image, double radius, int borderWidth, const QColor& borderColor);
// The image with a drop shadow; the image itself when offset and blur are 0.
// An invalid colour means black.
QImage ImageWithShadow(const QImage& image, const QColor& colour, const QSizeF& offset, double blur);
// The image's shape filled with the colour, on a canvas 10 larger each way,
// centred (offsets rounded up), with the shadow.
QImage MaskWithColor(const QImage& image, const QColor& colour);
QImage MaskWithColor(const QImage& image, const QColor& colour, const QColor& shadowColour, const QSizeF& shadowOffset,
                     double shadowBlur);
// The part of the image inside the rectangle (clipped to the image).
QImage CroppedImage(const QImage& image, const QRect& rect);
// Resized to fill a side x side square, cropped to its centre, framed by a
// transparent border when border > 0, then given rounded corners.
QImage ThumbnailImage(const QImage& image, int side, int border, double cornerRadius, InterpolationQuality quality);
// The image shown in the orientation, turned upright and drawn at the size.
QImage ResizedImage(const QImage& image, ImageOrientation orientation, const QSize& size, InterpolationQuality quality);
// The image scaled by one factor to the bounds: mode 1 (aspect fit) the
// smaller ratio, mode 2 (aspect fill) the larger; any other mode gives a
// null image.
QImage ResizedImageWithContentMode(const QImage& image, int contentMode, const QSize& bounds,
                                   InterpolationQuality quality, ImageOrientation orientation = ImageOrientation::Up);
// Draws the image into an image of the integral size through the transform;
// width and height of the drawn rectangle swapped when transposed.
QImage ResizedImage(const QImage& image, const QSize& size, const QTransform& transform, bool drawTransposed,
                    InterpolationQuality quality);
// The transform that turns an image shown in the orientation upright.
QTransform TransformForOrientation(ImageOrientation orientation, const QSizeF& size);
// The image drawn turned to the orientation 1 to 7; null for 0 and others.
QImage Rotate(const QImage& image, int orientation);

// Sets the named images of the normal, highlighted (pressed or hovered) and
// disabled states; an empty name leaves that state as it was.
void SetButtonImages(QAbstractButton* button, const std::string& normal, const std::string& focused,
                     const std::string& disabled);
// Gives the button a horizontal gradient background of the colours with
// corners of half its height, and a shadow of the colour (offset (0, 7),
// opacity 0.44, radius 8).
void GradientWithColors(QAbstractButton* button, const QList<QColor>& colours, const QColor& shadowColour);

}  // namespace shell::views
