#pragma once
// View helpers every screen uses: frame accessors, positions on the screen,
// searches of the widget tree, stacking order among siblings, the bar
// buttons of the navigation bar and the screen-class code of the device.
//
// Also the few hooks the shared views need of the window they live in (the
// app window, its size, named images and localised texts); the window and
// strings modules install them at launch, the defaults serve tests.
#include <QResizeEvent>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QToolButton;
class QColor;
class QPixmap;

namespace shell::views {

// ---- Hooks into the app window, images and texts ----

// The app's one window: the busy views, the message strip and the guide
// cover are shown on it. Default: the UI layer's main window, else the
// active window, else the first visible top-level widget.
void SetAppWindowProvider(std::function<QWidget*()> provider);
QWidget* AppWindow();
// The screen of the Parts: the app window's client area (375 x 667 when
// there is no window).
QSize ScreenSize();

// A named picture of the app's images (the UI layer's); a null pixmap when
// there is none.
QPixmap ImageNamed(const QString& name);

// The localised text of a key (the base screens' lookup).
std::string Localized(const std::string& key);

// A colour from six hexadecimal digits ("9aa0a6"; the image helpers'
// reading: "#" and "0X" dropped, any other length black).
QColor ColorFromHex(const char* hex);

// The app's pixel font (DejaVu Sans, or DejaVu Sans Mono for "Menlo").
QFont PixelFont(double pixels, bool bold = false, const char* family = "DejaVu Sans");

// ---- Frame accessors (origin in the parent's coordinates) ----
int left(const QWidget* w);
int top(const QWidget* w);
int right(const QWidget* w);
int bottom(const QWidget* w);
double centerX(const QWidget* w);
double centerY(const QWidget* w);
int width(const QWidget* w);
int height(const QWidget* w);
QPoint origin(const QWidget* w);
QSize size(const QWidget* w);
void setLeft(QWidget* w, int x);
void setX(QWidget* w, int x);
void setTop(QWidget* w, int y);
void setY(QWidget* w, int y);
// Moves the widget so that its right (bottom) edge lands at the value.
void setRight(QWidget* w, int r);
void setBottom(QWidget* w, int b);
void setCenterX(QWidget* w, double cx);
void setCenterY(QWidget* w, double cy);
void setWidth(QWidget* w, int width);
void setHeight(QWidget* w, int height);
void setOrigin(QWidget* w, QPoint p);
void setSize(QWidget* w, QSize s);

// ---- Positions ----
// Sum of the x (y) origins over the widget and every ancestor, scroll
// offsets ignored.
int ttScreenX(const QWidget* w);
int ttScreenY(const QWidget* w);
// The same sums less the scroll offsets of every scroll area on the chain.
int screenViewX(const QWidget* w);
int screenViewY(const QWidget* w);
QRect screenFrame(const QWidget* w);
// The widget's frame in the coordinates of another widget.
QRect frameRelativeToView(const QWidget* w, const QWidget* view);

// ---- Tree ----
// The child widgets of w in stacking order, bottom first.
std::vector<QWidget*> subviews(const QWidget* w);
// Every descendant in pre-order.
std::vector<QWidget*> traverseSubViews(const QWidget* w);
// w itself when it is a T, else the first T of a depth-first walk.
template <typename T>
T* descendantOrSelfWithClass(QWidget* w) {
  if (w == nullptr) return nullptr;
  if (auto* t = dynamic_cast<T*>(w)) return t;
  for (QWidget* c : subviews(w))
    if (T* t = descendantOrSelfWithClass<T>(c)) return t;
  return nullptr;
}
template <typename T>
T* ancestorOrSelfWithClass(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget())
    if (auto* t = dynamic_cast<T*>(w)) return t;
  return nullptr;
}
// Removes (and destroys, the parent owning them) the child widgets, last
// first.
void removeAllSubviews(QWidget* w);

// ---- Stacking order among the parent's child widgets ----
int getSubviewIndex(const QWidget* w);  // -1 without a parent
void bringToFront(QWidget* w);
void sentToBack(QWidget* w);
void bringOneLevelUp(QWidget* w);
void sendOneLevelDown(QWidget* w);
bool isInFront(const QWidget* w);
bool isAtBack(const QWidget* w);
void swapDepthsWithView(QWidget* w, QWidget* other);

// ---- Bar buttons ----
// Back button: the "BackArrow" picture, 8 points, then the localised title
// (16 px); frame (0, 0, arrow width + 8 + text width, 40).
struct BackButtonLayout {
  int width = 0;
  int height = 40;
  int titleLeft = 0;  // content inset: arrow width + 8
};
BackButtonLayout ComputeBackButtonLayout(int arrowWidth, int textWidth);
QAbstractButton* createBackBtnWithTitle(const std::string& key, std::function<void()> action,
                                        QWidget* parent = nullptr);
// Back arrow alone for a white navigation bar: the "BackArrow" picture
// tinted (it is drawn for dark bars and would vanish on a white one), no
// focus, `action` on a click. Named "BackArrow".
QToolButton* createTintedBackArrow(const QColor& tint, std::function<void()> action, QWidget* parent = nullptr);
// Text button: frame (0, 0, text width + 10, text height + 10), the text
// measured within 100 x 30; the action is connected only when given.
QAbstractButton* itemWithTitle(const QString& title, const QColor& color, std::function<void()> action,
                               QWidget* parent = nullptr);
// Centres every picture child of the bar button again at (half its width,
// the button's centre y).
void adjustImgFrameWhenLandscape(QWidget* item);

// ---- Screen-class code ----
// 0 unknown phone, 1 phone at scale 1, 2/3/4/5 phone 960/1136/1334/2208
// pixels long, 6 tablet at scale 1, 7 tablet above scale 1.
int ResolutionCode(bool tablet, double scale, int pixelLength);
// The device profile (KORVANA_DEVICE, the shell core's; a phone by
// default), the window's device pixel ratio and the longer side of the
// screen in pixels, so the code does not change with the orientation.
int currentResolution();
// The device profile is a tablet.
bool DeviceIsTablet();

// A screen's root view that lays its content out again at each resize.
class ResizingView : public QWidget {
 public:
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (onResize) onResize();
  }
};

}  // namespace shell::views
