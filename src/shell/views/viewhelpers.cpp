/*
 * Gives widgets view-style geometry, child order and screen positions, and builds the navigation
 * bar's buttons. Edges and centres are in the parent's coordinates, while the screen sums climb
 * the parents up to the window. The stacking functions work from the parent's child list, whose
 * last entry is in front, and change it by raising or lowering widgets. Sizes and resolution start
 * from AppWindow(), which feeds ScreenSize() and through it currentResolution().
 */
#include "shell/views/viewhelpers.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QColor>
#include <QFontMetricsF>
#include <QLabel>
#include <QToolButton>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/ui/appwindow.h"
#include "platform/ui/uikit.h"
#include "shell/globalmethods.h"
#include "shell/views/basescreens.h"
#include "shell/views/imagedrawing.h"

namespace shell::views {

namespace {

// A function-local static is built on first use, so a provider can be installed during static
// initialisation without depending on its order.
std::function<QWidget*()>& WindowProvider() {
  static std::function<QWidget*()> provider;
  return provider;
}

// The scroll area whose viewport holds w directly, when w is a scrolled
// content widget.
const QAbstractScrollArea* ScrollAreaOfContent(const QWidget* w) {
  const QWidget* viewport = w->parentWidget();
  if (viewport == nullptr) return nullptr;
  auto* area = qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
  // The parent must be the viewport itself. A widget that hangs from the area by another path,
  // such as a scroll bar in its container, does not move with the content.
  if (area == nullptr || area->viewport() != viewport) return nullptr;
  return area;
}

// Gives 0 for a widget that is not scrolled content, so callers can add it at every level without
// a check.
int ScrollOffset(const QWidget* w, bool horizontal) {
  const QAbstractScrollArea* area = ScrollAreaOfContent(w);
  if (area == nullptr) return 0;
  const QScrollBar* bar = horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
  return bar != nullptr ? bar->value() : 0;
}

// A button drawing a picture at its left and its title after the content
// inset, as the bar's back and text buttons.
class BarButton : public QAbstractButton {
 public:
  BarButton(QWidget* parent, QColor color) : QAbstractButton(parent), color_(color) {
    setFont(PixelFont(16));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }
  // Where the title starts, leaving room for the arrow; itemWithTitle() leaves it at 0, so its
  // centred title uses the whole width.
  int titleLeft = 0;
  bool centred = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(isDown() ? color_.lighter(160) : color_);
    QRect r = rect().adjusted(titleLeft, 0, 0, 0);
    p.drawText(r, (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, text());
  }

 private:
  QColor color_;
};

}  // namespace

// Passing an empty function removes the provider, and AppWindow() goes back to its own search.
void SetAppWindowProvider(std::function<QWidget*()> provider) { WindowProvider() = std::move(provider); }

// The first source that answers wins: the provider, the main application window, Qt's active
// window, then a visible top-level widget. An installed provider has the last word: if it returns
// null, the search does not go on.
QWidget* AppWindow() {
  if (WindowProvider()) return WindowProvider()();
  if (QWidget* w = platform::ui::AppWindow::Main()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  // Dialogs, popups and tool windows can be top-level too; the window type leaves them out.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->parentWidget() == nullptr && w->windowType() == Qt::Window) return w;
  return nullptr;
}

// Without a window the size is 375 x 667, so layout code still gets a usable, nonzero size.
QSize ScreenSize() {
  QWidget* w = AppWindow();
  return w != nullptr ? w->size() : QSize(375, 667);
}

QPixmap ImageNamed(const QString& name) {
  if (name.isEmpty()) return QPixmap();
  return platform::ui::NamedImage(name.toStdString());
}

std::string Localized(const std::string& key) { return LocalizedText(key); }

QColor ColorFromHex(const char* hex) { return hex == nullptr ? QColor(Qt::black) : RgbByHexString(hex); }

QFont PixelFont(double pixels, bool bold, const char* family) { return platform::ui::FontPx(family, pixels, bold); }

int left(const QWidget* w) { return w->x(); }
int top(const QWidget* w) { return w->y(); }
// One more than QRect::right(): a widget at x 10 with width 20 gives 30, where geometry().right()
// is 29. setRight() and setBottom() follow the same rule, so a value read here can be set again.
int right(const QWidget* w) { return w->x() + w->width(); }
int bottom(const QWidget* w) { return w->y() + w->height(); }
// Halves are kept: x 10 and width 25 give 22.5, and setCenterX() with 22.5 moves the widget back
// to 10.
double centerX(const QWidget* w) { return w->x() + w->width() / 2.0; }
double centerY(const QWidget* w) { return w->y() + w->height() / 2.0; }
int width(const QWidget* w) { return w->width(); }
int height(const QWidget* w) { return w->height(); }
QPoint origin(const QWidget* w) { return w->pos(); }
QSize size(const QWidget* w) { return w->size(); }
void setLeft(QWidget* w, int x) { w->move(x, w->y()); }
void setX(QWidget* w, int x) { setLeft(w, x); }
void setTop(QWidget* w, int y) { w->move(w->x(), y); }
void setY(QWidget* w, int y) { setTop(w, y); }
// Uses the present width, so set the width first; a later resize keeps the left edge and shifts
// the right one.
void setRight(QWidget* w, int r) { w->move(r - w->width(), w->y()); }
void setBottom(QWidget* w, int b) { w->move(w->x(), b - w->height()); }
// Positions are whole pixels and halves round away from zero. Centre 20 with width 25 asks for
// 7.5, the widget lands at 8, and centerX() then answers 20.5.
void setCenterX(QWidget* w, double cx) { w->move(static_cast<int>(std::lround(cx - w->width() / 2.0)), w->y()); }
void setCenterY(QWidget* w, double cy) { w->move(w->x(), static_cast<int>(std::lround(cy - w->height() / 2.0))); }
// Qt holds a resize within the widget's minimum and maximum size, so the resulting width can
// differ from the one asked for.
void setWidth(QWidget* w, int width) { w->resize(width, w->height()); }
void setHeight(QWidget* w, int height) { w->resize(w->width(), height); }
void setOrigin(QWidget* w, QPoint p) { w->move(p); }
void setSize(QWidget* w, QSize s) { w->resize(s); }

// Qt moves a scroll area's content widget by the scroll offset, so the plain
// sums add the offsets back and the view sums keep them. The sums end below
// the window: the screen is the window's client area, wherever the desktop
// puts the window.
int ttScreenX(const QWidget* w) {
  int x = 0;
  // Content scrolled by 40 sits at x -40 in its viewport and adds -40 + 40 = 0, its unscrolled
  // place. screenViewX() would add -40, the place where it is seen.
  for (; w != nullptr && !w->isWindow(); w = w->parentWidget()) x += w->x() + ScrollOffset(w, true);
  return x;
}
int ttScreenY(const QWidget* w) {
  int y = 0;
  for (; w != nullptr && !w->isWindow(); w = w->parentWidget()) y += w->y() + ScrollOffset(w, false);
  return y;
}
int screenViewX(const QWidget* w) {
  int x = 0;
  for (; w != nullptr && !w->isWindow(); w = w->parentWidget()) x += w->x();
  return x;
}
int screenViewY(const QWidget* w) {
  int y = 0;
  for (; w != nullptr && !w->isWindow(); w = w->parentWidget()) y += w->y();
  return y;
}
QRect screenFrame(const QWidget* w) { return QRect(screenViewX(w), screenViewY(w), w->width(), w->height()); }

// The position is in the parent's coordinates, so it is mapped from the parent to global and then
// into view; the two widgets need no common parent. If w has no parent or view is null, the plain
// geometry comes back.
QRect frameRelativeToView(const QWidget* w, const QWidget* view) {
  const QWidget* parent = w->parentWidget();
  if (parent == nullptr || view == nullptr) return w->geometry();
  return QRect(view->mapFromGlobal(parent->mapToGlobal(w->pos())), w->size());
}

// Lists back to front, since raise() and lower() reorder Qt's child list along with the stacking.
// Layouts and other non-widget children are left out.
std::vector<QWidget*> subviews(const QWidget* w) {
  std::vector<QWidget*> out;
  if (w == nullptr) return out;
  for (QObject* o : w->children())
    if (o->isWidgetType()) out.push_back(static_cast<QWidget*>(o));
  return out;
}

// Depth first, each widget before its own children: A holding B, followed by C, gives A, B, C. The
// starting widget is not included.
std::vector<QWidget*> traverseSubViews(const QWidget* w) {
  std::vector<QWidget*> out;
  for (QWidget* c : subviews(w)) {
    out.push_back(c);
    std::vector<QWidget*> below = traverseSubViews(c);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

void removeAllSubviews(QWidget* w) {
  // The list is read anew after each deletion, because deleting one child may take others with it
  // and an old list would keep dangling pointers.
  for (std::vector<QWidget*> kids = subviews(w); !kids.empty(); kids = subviews(w)) delete kids.back();
}

// Index 0 is the backmost sibling. A widget without a parent gives -1, as subviews() returns an
// empty list for null.
int getSubviewIndex(const QWidget* w) {
  std::vector<QWidget*> sibs = subviews(w->parentWidget());
  auto it = std::find(sibs.begin(), sibs.end(), w);
  return it == sibs.end() ? -1 : static_cast<int>(it - sibs.begin());
}

void bringToFront(QWidget* w) { w->raise(); }
void sentToBack(QWidget* w) { w->lower(); }

namespace {
// Applies a new order of the parent's child widgets by raising each in turn.
void ApplyOrder(const std::vector<QWidget*>& order) {
  // Each raise goes above the ones before it, so the first entry ends at the back and the last in
  // front. The list must hold all the siblings, or those left out would end up below the listed
  // ones.
  for (QWidget* c : order) c->raise();
}
}  // namespace

void bringOneLevelUp(QWidget* w) {
  std::vector<QWidget*> sibs = subviews(w->parentWidget());
  int i = getSubviewIndex(w);
  // No parent (-1) and already in front both leave the order alone. Otherwise A in the order A, B,
  // C moves up to give B, A, C.
  if (i < 0 || i + 1 >= static_cast<int>(sibs.size())) return;
  std::swap(sibs[i], sibs[i + 1]);
  ApplyOrder(sibs);
}

void sendOneLevelDown(QWidget* w) {
  std::vector<QWidget*> sibs = subviews(w->parentWidget());
  int i = getSubviewIndex(w);
  // Covers both no parent (-1) and already at the back (0).
  if (i <= 0) return;
  std::swap(sibs[i], sibs[i - 1]);
  ApplyOrder(sibs);
}

// An only child is both in front and at the back, so this and isAtBack() can be true together.
bool isInFront(const QWidget* w) {
  if (w->parentWidget() == nullptr) return false;
  std::vector<QWidget*> sibs = subviews(w->parentWidget());
  return !sibs.empty() && sibs.back() == w;
}

bool isAtBack(const QWidget* w) {
  if (w->parentWidget() == nullptr) return false;
  std::vector<QWidget*> sibs = subviews(w->parentWidget());
  return !sibs.empty() && sibs.front() == w;
}

void swapDepthsWithView(QWidget* w, QWidget* other) {
  if (w == nullptr || other == nullptr || w == other) return;
  if (w->parentWidget() == nullptr || w->parentWidget() != other->parentWidget()) return;
  std::vector<QWidget*> sibs = subviews(w->parentWidget());
  // Both searches succeed, since the checks above require one shared parent; without them
  // iter_swap could be handed the end iterator.
  std::iter_swap(std::find(sibs.begin(), sibs.end(), w), std::find(sibs.begin(), sibs.end(), other));
  ApplyOrder(sibs);
}

// Leaves 8 pixels between arrow and title: an arrow of 12 and a title of 40 put the title at 20
// and make the button 60 wide. The height is not computed here and stays at the struct's default.
BackButtonLayout ComputeBackButtonLayout(int arrowWidth, int textWidth) {
  BackButtonLayout l;
  l.titleLeft = arrowWidth + 8;
  l.width = arrowWidth + 8 + textWidth;
  return l;
}

QAbstractButton* createBackBtnWithTitle(const std::string& key, std::function<void()> action, QWidget* parent) {
  auto* button = new BarButton(parent, QColor(Qt::white));
  button->setObjectName("backButton");
  QString title = QString::fromStdString(Localized(key));
  QPixmap arrow = ImageNamed("BackArrow");
  auto* arrowView = new QLabel(button);
  arrowView->setObjectName("BackArrow");
  if (arrow.isNull()) {
    // No picture installed: a drawn chevron of the usual 12 x 21 size.
    arrow = QPixmap(12, 21);
    arrow.fill(Qt::transparent);
    QPainter p(&arrow);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(Qt::white), 2.5));
    p.drawPolyline(QPolygonF({QPointF(10, 2), QPointF(2, 10.5), QPointF(10, 19)}));
  }
  arrowView->setPixmap(arrow);
  arrowView->resize(arrow.size());
  // The arrow is a child lying over the button; with this attribute a press on it goes straight to
  // the button.
  arrowView->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFontMetricsF fm(button->font());
  // The fractional width is rounded up, so a title measuring 40.2 gets 41 pixels instead of losing
  // part of its last letter.
  int textWidth = static_cast<int>(std::ceil(
      fm.boundingRect(QRectF(0, 0, 200, 1), Qt::AlignLeft | Qt::TextWordWrap, title).width()));
  BackButtonLayout l = ComputeBackButtonLayout(arrow.width(), textWidth);
  button->setText(title);
  button->titleLeft = l.titleLeft;
  button->setGeometry(0, 0, l.width, l.height);
  arrowView->move(0, (l.height - arrow.height()) / 2);
  // An empty function is not connected, because calling it would throw. The button is the context
  // object, so the connection ends with it.
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, [action] { action(); });
  return button;
}

QToolButton* createTintedBackArrow(const QColor& tint, std::function<void()> action, QWidget* parent) {
  auto* back = new QToolButton(parent);
  back->setObjectName("BackArrow");
  back->setAutoRaise(true);
  back->setFocusPolicy(Qt::NoFocus);
  back->setCursor(Qt::PointingHandCursor);
  QPixmap arrow = ImageNamed("BackArrow");
  if (!arrow.isNull()) {
    QPainter paint(&arrow);
    // SourceIn takes the colour from the tint and the shape from the picture's alpha, so
    // transparent parts stay transparent.
    paint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    paint.fillRect(arrow.rect(), tint);
  }
  back->setIcon(QIcon(arrow));
  // With no picture the icon is empty but keeps the 12 x 21 size of the chevron that
  // createBackBtnWithTitle() draws.
  back->setIconSize(arrow.isNull() ? QSize(12, 21) : arrow.size());
  back->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0 8px 0 0; }");
  if (action) QObject::connect(back, &QToolButton::clicked, back, [action] { action(); });
  return back;
}

QAbstractButton* itemWithTitle(const QString& title, const QColor& color, std::function<void()> action,
                               QWidget* parent) {
  auto* button = new BarButton(parent, color);
  button->centred = true;
  button->setText(title);
  QFontMetricsF fm(button->font());
  QRectF r = fm.boundingRect(QRectF(0, 0, 100, 30), Qt::AlignLeft | Qt::TextWordWrap, title);
  // Adds 10 pixels in each direction to the rounded-up text: 30.5 x 18 becomes 41 x 28.
  button->setGeometry(0, 0, static_cast<int>(std::ceil(r.width())) + 10,
                      static_cast<int>(std::ceil(r.height())) + 10);
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, [action] { action(); });
  return button;
}

void adjustImgFrameWhenLandscape(QWidget* item) {
  if (item == nullptr) return;
  for (QWidget* c : traverseSubViews(item)) {
    auto* label = qobject_cast<QLabel*>(c);
    if (label == nullptr || label->pixmap().isNull()) continue;
    // The halves are whole numbers taken separately: an item 32 high and a label 21 high give 16 -
    // 10 = 6.
    label->move(0, item->height() / 2 - label->height() / 2);
  }
}

// The order of the checks matters: a tablet is decided by scale alone, and a phone at scale 1 or
// less is 1 whatever its length. Only then does the length count, so 1334 gives 4 and an unlisted
// length gives 0.
int ResolutionCode(bool tablet, double scale, int pixelLength) {
  if (tablet) return scale > 1.0 ? 7 : 6;
  if (scale <= 1.0) return 1;
  switch (pixelLength) {
    case 960: return 2;
    case 1136: return 3;
    case 1334: return 4;
    case 2208: return 5;
    default: return 0;
  }
}

bool DeviceIsTablet() { return !shell::DeviceProfile::FromEnvironment().isPhone; }

int currentResolution() {
  bool tablet = DeviceIsTablet();
  QWidget* w = AppWindow();
  double scale = w != nullptr ? w->devicePixelRatioF() : 1.0;
  QSize s = ScreenSize();
  // Taking the longer side makes the result independent of orientation. A 375 x 667 window at
  // scale 2 gives 1334, which is code 4 on a phone; rounding absorbs fractional scales.
  int length = static_cast<int>(std::lround(std::max(s.width(), s.height()) * scale));
  return ResolutionCode(tablet, scale, length);
}

}  // namespace shell::views
