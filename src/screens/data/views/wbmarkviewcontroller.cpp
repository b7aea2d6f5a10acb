/*
 * The screen for drawing marks on a shared block, with a pen, an eraser, eight colours and a done
 * button. It builds an upright and a sideways set of controls and keeps both;
 * screenOrientationChange() shows one and moves the block into its container. Taps go to the
 * WBMarkViewModel, which answers through handlers that refresh the buttons, turn the layout, drop
 * the stroke being drawn or close the screen. The block is only borrowed and is let go in the
 * destructor.
 */
#include "screens/data/views/wbmarkviewcontroller.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <algorithm>

#include "platform/ui/uikit.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/keyrootview.h"
#include "screens/data/views/wbuiview.h"
#include "shell/localizedstrings.h"
#include "shell/views/smallviews.h"

namespace dataarea::views {
namespace {

constexpr int kMarkTitleHeight = 64;
constexpr int kMarkBottomHeight = 104;
constexpr int kMarkLandscapeBarHeight = 60;
constexpr int kMarkLandscapeBarMaxWidth = 560;
constexpr int kMarkColourSize = 32;
constexpr int kMarkToolSize = 44;
const QColor kMarkDoneColour(0x32, 0x90, 0xf6);
const QColor kMarkTitleColour(0x28, 0x28, 0x2d);

QColor MarkPenQColor(uint64_t tag) {
  const auto c = MarkPenColor(tag);
  // A tag without a colour gives an invalid QColor, not black.
  return c ? QColor::fromRgbF(float(c->red), float(c->green), float(c->blue)) : QColor();
}

QString MarkText(const std::string& key) { return QString::fromStdString(shell::LocalizedStrings::CommonString(key)); }

// The palette colour is painted just when the widget fills its own background, so both are set
// together.
void MarkFillWith(QWidget* w, const QColor& c) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
}

// A rectangle whose two top corners are cut to quarter circles.
QRegion MarkTopRoundedRegion(int w, int h, double radius) {
  QPainterPath path;
  const double d = 2 * radius;
  path.moveTo(0, h);
  path.lineTo(0, radius);
  // Qt counts angles anticlockwise from three o'clock: this arc goes from 180, the left edge, back
  // to 90, the top. The second goes from 90 to 0, the right edge.
  path.arcTo(QRectF(0, 0, d, d), 180, -90);
  path.lineTo(w - radius, 0);
  path.arcTo(QRectF(w - d, 0, d, d), 90, -90);
  path.lineTo(w, h);
  path.closeSubpath();
  return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

// ---- buttons

WBMarkColorButton::WBMarkColorButton(uint64_t tag, QColor colour, QWidget* parent)
    : QAbstractButton(parent), tag_(tag), colour_(colour) {
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QString("WBMarkColor%1").arg(tag));
}

void WBMarkColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.35);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  // A checked button shrinks its dot to leave room for the ring: at 32 wide the dot is 30 - 12 =
  // 18 across instead of 30 - 8 = 22.
  const double inner = isChecked() ? 6 : 4;
  if (isChecked()) {
    p.setPen(QPen(kMarkDoneColour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
  }
  // A light outline keeps the white pen visible on the white bar.
  p.setPen(QPen(QColor(0xc8, 0xcc, 0xd2), 1));
  p.setBrush(colour_);
  p.drawEllipse(r.adjusted(inner, inner, -inner, -inner));
}

WBMarkToolButton::WBMarkToolButton(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
}

void WBMarkToolButton::setPictures(const std::string& normal, const std::string& selected) {
  normal_ = normal;
  selected_ = selected;
  update();
}

void WBMarkToolButton::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void WBMarkToolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(opacity_);
  const QPixmap picture = platform::ui::NamedImage(shownPicture());
  if (picture.isNull()) return;
  // Fits the picture into the button without stretching it and centres it: 88x66 in a 44x44 button
  // becomes 44x33, drawn 5 from the top.
  const QSize s = picture.size().scaled(size(), Qt::KeepAspectRatio);
  p.drawPixmap(QRect((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), picture);
}

// ---- the screen

WhiteBoardMarkViewController::WhiteBoardMarkViewController(WBMarkScreenLinks links)
    : links_(std::move(links)), alive_(std::make_shared<bool>(true)) {
  viewModel_ = std::make_unique<WBMarkViewModel>(links_.core);
}

WhiteBoardMarkViewController::~WhiteBoardMarkViewController() {
  *alive_ = false;
  // The model's handlers capture this controller, so the model goes before the rest is taken
  // apart.
  viewModel_.reset();
  // The block belongs to the data area screen, which places it back.
  if (contentView_ && contentView_->parentWidget() &&
      (contentView_->parentWidget() == vertical_.container || contentView_->parentWidget() == landscape_.container)) {
    // A block still under one of the two containers would be deleted along with the view. One that
    // has already moved to another parent is left alone.
    contentView_->hide();
    contentView_->setParent(nullptr);
  }
}

std::shared_ptr<WhiteBoardMarkViewController> WhiteBoardMarkViewController::initWithDataBlockView(
    DataBlockView* block, WBMarkScreenLinks links) {
  auto vc = std::make_shared<WhiteBoardMarkViewController>(std::move(links));
  // The block is just remembered here; it enters a container in screenOrientationChange().
  vc->contentView_ = block;
  return vc;
}

QWidget* WhiteBoardMarkViewController::loadView() {
  return new KeyRootView([this] { layoutSubviews(); }, [this](int key) { return handleKey(key); });
}

// Makes one of the two sets of controls under the root. It sets no places; layoutSubviews() does
// that for both sets.
void WhiteBoardMarkViewController::buildLayout(Layout& l, bool landscape) {
  QWidget* root = view();
  l.view = new QWidget(root);
  l.view->setObjectName(landscape ? "WBMarkLandscape" : "WBMarkVertical");
  MarkFillWith(l.view, Qt::white);
  l.container = new QWidget(l.view);
  l.container->setObjectName(landscape ? "WBMarkLandscapeContainer" : "WBMarkVerticalContainer");
  MarkFillWith(l.container, Qt::white);
  l.toolBar = new QWidget(l.view);
  l.toolBar->setObjectName(landscape ? "WBMarkLandscapeToolView" : "WBMarkVerticalBottomView");
  MarkFillWith(l.toolBar, QColor(0xf7, 0xf8, 0xfa));

  l.pen = new WBMarkToolButton(l.toolBar);
  l.pen->setObjectName("WBMarkPenButton");
  l.pen->setToolTip(MarkText("Mark"));
  QObject::connect(l.pen, &QAbstractButton::clicked, l.pen, [this] { onPenButtonTap(); });
  l.eraser = new WBMarkToolButton(l.toolBar);
  l.eraser->setObjectName("WBMarkEraserButton");
  l.eraser->setPictures("markEraser_normal", "markEraser_selected");
  QObject::connect(l.eraser, &QAbstractButton::clicked, l.eraser, [this] { onEraserBtnTap(); });
  for (uint64_t tag = kMarkFirstColorTag; tag <= kMarkLastColorTag; ++tag) {
    auto* b = new WBMarkColorButton(tag, MarkPenQColor(tag), l.toolBar);
    // The tag is captured by value, since the loop variable is gone when the button is clicked.
    // The button is also the context object, so the connection ends with it.
    QObject::connect(b, &QAbstractButton::clicked, b, [this, tag] { onColorBtnTap(tag); });
    l.colours[tag - kMarkFirstColorTag] = b;
  }

  // The upright button starts under the root because its title bar does not exist yet;
  // viewDidLoad() moves it there.
  l.done = new QPushButton(MarkText("done"), landscape ? l.view.data() : root);
  l.done->setObjectName(landscape ? "WBMarkLandscapeDone" : "WBMarkDone");
  l.done->setFocusPolicy(Qt::NoFocus);
  l.done->setFont(platform::ui::SystemFontPx(16));
  if (landscape) {
    l.done->setStyleSheet(
        "QPushButton { color: white; background: #3290f6; border: none; border-radius: 10px; padding: 0 12px; }");
  } else {
    l.done->setFlat(true);
    l.done->setStyleSheet("QPushButton { color: #3290f6; border: none; background: transparent; }");
  }
  QObject::connect(l.done, &QPushButton::clicked, l.done, [this] { onDoneButtonTap(); });
}

void WhiteBoardMarkViewController::viewDidLoad() {
  QWidget* root = view();
  root->setObjectName("WhiteBoardMarkViewController");
  MarkFillWith(root, Qt::white);

  buildLayout(vertical_, false);
  buildLayout(landscape_, true);
  verticalWBMarkView_ = vertical_.view;
  landscapeWBMarkView_ = landscape_.view;
  verticalBottomView_ = vertical_.toolBar;
  landscapeToolView_ = landscape_.toolBar;

  // The portrait title bar: "Mark" with the done button at its right.
  titleView_ = new QWidget(vertical_.view);
  titleView_->setObjectName("WBMarkTitleView");
  MarkFillWith(titleView_, Qt::white);
  titleLabel_ = new QLabel(MarkText("Mark"), titleView_);
  titleLabel_->setObjectName("WBMarkTitleLabel");
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setFont(platform::ui::SystemFontPx(17, true));
  QPalette tp = titleLabel_->palette();
  tp.setColor(QPalette::WindowText, kMarkTitleColour);
  titleLabel_->setPalette(tp);
  vertical_.done->setParent(titleView_);
  landscape_.done->raise();

  // The handlers are set and both layouts built before open(), so a handler called from within it
  // finds its widgets.
  WBMarkViewModel& vm = *viewModel_;
  vm.onStateChanged = [this] { refreshButtons(); };
  vm.onOrientation = [this](bool landscape) { screenOrientationChange(landscape); };
  vm.onDropCurrentStroke = [this] {
    if (contentView_) {
      // The block may hold something other than a whiteboard, hence the check for null.
      if (WBUIView* wb = contentView_->whiteboardView()) wb->setNeedsRemoveCurrentDraw();
    }
  };
  vm.onClose = [this] { close(); };
  vm.open();
  layoutSubviews();
}

void WhiteBoardMarkViewController::screenOrientationChange(bool landscape) {
  showsLandscape_ = landscape;
  Layout& shown = landscape ? landscape_ : vertical_;
  Layout& other = landscape ? vertical_ : landscape_;
  if (other.view) other.view->hide();
  if (shown.view) shown.view->show();
  markContainerView_ = shown.container;
  penBtn_ = shown.pen;
  eraserBtn_ = shown.eraser;
  // Places the container first, because the block then takes its size from the container's
  // rectangle.
  layoutSubviews();
  if (contentView_ && markContainerView_) {
    // A widget has one parent, so the block wanders between the containers. setParent() hides the
    // widget, which is why show() follows and why an unchanged parent is not set again.
    if (contentView_->parentWidget() != markContainerView_) contentView_->setParent(markContainerView_);
    contentView_->setGeometry(markContainerView_->rect());
    contentView_->show();
  }
  refreshButtons();
}

void WhiteBoardMarkViewController::refreshButtons() {
  const WBMarkViewModel& vm = *viewModel_;
  // Both sets are refreshed, so the hidden one is already right when the screen turns. The pen is
  // null until buildLayout() has run.
  for (Layout* l : {&vertical_, &landscape_}) {
    if (!l->pen) continue;
    l->pen->setChecked(vm.penSelected());
    l->pen->setPictures(MarkPenNormalImage(vm.selectedColorTag()), MarkPenSelectedImage(vm.selectedColorTag()));
    l->pen->setOpacity(vm.penOpacity());
    l->eraser->setChecked(vm.eraserSelected());
    for (auto& c : l->colours) {
      c->setEnabled(vm.colorButtonsEnabled());
      // Qt flips a checkable button by itself at each click. Setting the state from the model puts
      // it right, so that exactly the selected colour is ringed.
      c->setChecked(c->tag() == vm.selectedColorTag());
      c->update();
    }
    l->pen->update();
    l->eraser->update();
  }
}

void WhiteBoardMarkViewController::layoutSubviews() {
  // A resize can arrive before viewDidLoad() has built the layouts.
  if (!isViewLoaded() || !vertical_.view) return;
  QWidget* root = view();
  const int w = root->width();
  const int h = root->height();
  const bool notch = links_.isNotch ? links_.isNotch() : shell::views::isiPhoneXDevice();

  // Portrait: the title bar, the block frame, the tool bar at the bottom.
  vertical_.view->setGeometry(0, 0, w, h);
  const int titleH = notch ? static_cast<int>(kMarkNotchTitleHeight) : kMarkTitleHeight;
  titleView_->setGeometry(0, 0, w, titleH);
  // The label and the done button are 42 high and end at this line: their top is 64 - 42 = 22, or
  // 80 - 42 = 38 with a notch.
  const int labelBottom = notch ? 80 : titleH;
  titleLabel_->setGeometry(80, labelBottom - 42 + (notch ? 0 : 0), std::max(0, w - 160), 42);
  // At a width of 375 the button runs from 299 to 367, which leaves 8 at the right. The label
  // keeps 80 free on both sides, so the two do not meet.
  vertical_.done->setGeometry(std::max(0, w - 76), labelBottom - 42, 68, 42);
  // A notched phone's bar moves up 10 and grows by 10; its frame loses 10.
  const int bottomH = kMarkBottomHeight + (notch ? 10 : 0);
  const int bottomTop = h - bottomH;
  // The block frame gets what the bars leave: at a height of 667 without a notch the tool bar
  // starts at 563 and the frame is 563 - 64 = 499 high.
  vertical_.container->setGeometry(0, titleH, w, std::max(0, bottomTop - titleH));
  vertical_.toolBar->setGeometry(0, bottomTop, w, bottomH);
  {
    // Top row: the eight colours spread evenly; bottom row: pen and eraser.
    const int n = 8;
    // At 375 a slot is 375 / 8 = 46 wide and the 7 left over put the row at 3; the first button
    // sits at 3 + (46 - 32) / 2 = 10. Below 256 the slots stay 32 and the row runs over both sides
    // evenly.
    const int slot = std::max(kMarkColourSize, w / n);
    const int left = (w - slot * n) / 2;
    for (int i = 0; i < n; ++i)
      vertical_.colours[i]->setGeometry(left + i * slot + (slot - kMarkColourSize) / 2, 10, kMarkColourSize,
                                        kMarkColourSize);
    const int rowY = 10 + kMarkColourSize + 8;
    vertical_.pen->setGeometry(w / 2 - kMarkToolSize - 20, rowY, kMarkToolSize, kMarkToolSize);
    vertical_.eraser->setGeometry(w / 2 + 20, rowY, kMarkToolSize, kMarkToolSize);
  }

  // Landscape: the block fills the screen; the tool bar over its bottom
  // edge, its top corners rounded; the done button at the top right.
  landscape_.view->setGeometry(0, 0, w, h);
  landscape_.container->setGeometry(0, 0, w, h);
  const int barW = std::min(w, kMarkLandscapeBarMaxWidth);
  landscape_.toolBar->setGeometry((w - barW) / 2, h - kMarkLandscapeBarHeight, barW, kMarkLandscapeBarHeight);
  // The mask is made for one width, so it is set again at each layout.
  landscape_.toolBar->setMask(MarkTopRoundedRegion(barW, kMarkLandscapeBarHeight, kMarkLandscapeCornerRadius));
  {
    const int y = (kMarkLandscapeBarHeight - kMarkToolSize) / 2;
    const int cy = (kMarkLandscapeBarHeight - kMarkColourSize) / 2;
    const int total = 2 * kMarkToolSize + 8 * kMarkColourSize;
    // Ten controls have eleven gaps around them. At the full 560 that is (560 - 344) / 11 = 19, so
    // the pen is at 19 and the first colour at 82; at 375 it is 31 / 11 = 2.
    const int gap = std::max(2, (barW - total) / 11);
    int x = gap;
    landscape_.pen->setGeometry(x, y, kMarkToolSize, kMarkToolSize);
    x += kMarkToolSize + gap;
    for (int i = 0; i < 8; ++i) {
      landscape_.colours[i]->setGeometry(x, cy, kMarkColourSize, kMarkColourSize);
      x += kMarkColourSize + gap;
    }
    landscape_.eraser->setGeometry(x, y, kMarkToolSize, kMarkToolSize);
  }
  landscape_.done->setGeometry(std::max(0, w - 88), 12, 76, 34);
  // The bar and the button lie over the container that holds the block, so they are raised above
  // it.
  landscape_.toolBar->raise();
  landscape_.done->raise();

  if (contentView_ && markContainerView_ && contentView_->parentWidget() == markContainerView_)
    contentView_->setGeometry(markContainerView_->rect());
}

WBMarkColorButton* WhiteBoardMarkViewController::colorButton(uint64_t tag) const {
  // Keeps the array index within range. A valid tag gives the button of the set now shown, so the
  // result changes when the screen turns.
  if (tag < kMarkFirstColorTag || tag > kMarkLastColorTag) return nullptr;
  const Layout& l = showsLandscape_ ? landscape_ : vertical_;
  return l.colours[tag - kMarkFirstColorTag];
}

QPushButton* WhiteBoardMarkViewController::shownDoneButton() const {
  return showsLandscape_ ? landscape_.done.data() : vertical_.done.data();
}

bool WhiteBoardMarkViewController::showsLandscape() const { return showsLandscape_; }

void WhiteBoardMarkViewController::onPenButtonTap() { viewModel_->tapPen(); }

void WhiteBoardMarkViewController::onEraserBtnTap() { viewModel_->tapEraser(); }

void WhiteBoardMarkViewController::onColorBtnTap(uint64_t tag) { viewModel_->tapColor(tag); }

void WhiteBoardMarkViewController::onDoneButtonTap() { viewModel_->done(); }

void WhiteBoardMarkViewController::close() {
  // Reached through the model's onClose. A screen that nobody presents has nothing to dismiss.
  if (presentingViewController()) dismissViewController(true);
}

bool WhiteBoardMarkViewController::handleKey(int key) {
  // Escape takes the same way as the done button, so both end the marking through the model.
  if (key == Qt::Key_Escape) {
    onDoneButtonTap();
    return true;
  }
  return false;
}

}  // namespace dataarea::views
