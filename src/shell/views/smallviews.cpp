/*
 * Small self-drawn or self-arranged widgets: a count badge, labels with their own text rectangles,
 * a frame-rate label, search bars and a draggable button. Much of the arithmetic sits in free
 * functions that take plain numbers and rectangles, and the widgets' setters and event handlers
 * apply the results. The search bars share a base that owns the field, and PlainSearchBar passes
 * the field's signals on to optional callbacks. Some setters lay out again by calling resizeEvent
 * with null, so those handlers must not read their event.
 */
#include "shell/views/smallviews.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "shell/globalmethods.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/viewhelpers.h"

namespace shell::views {

// ---- BadgeView ----

BadgeText BadgeTextFor(long long count) {
  // The font shrinks as the text grows: 7 gives "7" at 16, 42 gives "42" at 13.5 and 100 gives
  // "99+" at 11.5. A negative count takes this first branch and is shown as it is.
  if (count < 10) return {QString::number(count), 16};
  if (count <= 99) return {QString::number(count), 13.5};
  return {QStringLiteral("99+"), 11.5};
}

QPixmap CircleImageOfColor(const QColor& color, int size) {
  return QPixmap::fromImage(CircleImageWithOriginalImage(ImageByColor(color, QSize(size, size))));
}

BadgeView* BadgeView::badgeViewWithColor(const QColor& color, const QColor& textColor, QWidget* parent) {
  return new BadgeView(color, textColor, parent);
}

BadgeView::BadgeView(const QColor& color, const QColor& textColor, QWidget* parent) : QWidget(parent) {
  setObjectName("badgeView");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setupView();
  // The circle is made once at 30 pixels and the label scales it, so a resize needs no new image.
  background_->setPixmap(CircleImageOfColor(color, 30));
  background_->setScaledContents(true);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, textColor);
  label_->setPalette(pal);
}

// The text label is created second, so Qt stacks it above the circle.
void BadgeView::setupView() {
  background_ = new QLabel(this);
  background_->setObjectName("backgroundView");
  label_ = new QLabel(this);
  label_->setObjectName("textLabel");
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(PixelFont(13.5, true));
}

void BadgeView::setCount(long long count) {
  count_ = count;
  BadgeText t = BadgeTextFor(count);
  fontSize_ = t.fontSize;
  label_->setText(t.text);
  label_->setFont(PixelFont(t.fontSize, true));
  resizeEvent(nullptr);
}

void BadgeView::resizeEvent(QResizeEvent*) {
  background_->setGeometry(rect());
  label_->setGeometry(rect());
}

// ---- EdgeInsetsLabel ----

EdgeInsetsLabel::EdgeInsetsLabel(EdgeInsets insets, QWidget* parent) : EdgeInsetsLabel(QRect(), insets, parent) {}

EdgeInsetsLabel::EdgeInsetsLabel(const QRect& frame, EdgeInsets insets, QWidget* parent) : QLabel(parent) {
  setGeometry(frame);
  setEdgeInsets(insets);
}

void EdgeInsetsLabel::setEdgeInsets(EdgeInsets insets) {
  insets_ = insets;
  // The insets are part of the size hint, so the layout has to hear of the change as well as the
  // painting.
  updateGeometry();
  update();
}

QRect EdgeInsetsLabel::textRectForBounds(const QRect& b) const {
  return QRect(b.x() + insets_.left, b.y() + insets_.top, b.width() - insets_.left - insets_.right,
               b.height() - insets_.top - insets_.bottom);
}

QSize EdgeInsetsLabel::sizeHint() const {
  // Adds back what textRectForBounds takes away, so at its hinted size the text keeps its full
  // room.
  return QLabel::sizeHint() + QSize(insets_.left + insets_.right, insets_.top + insets_.bottom);
}

// Replaces QLabel's own painting: text() is drawn as plain text in the inset rectangle, so a
// pixmap would not appear and rich text would show its tags.
void EdgeInsetsLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(textRectForBounds(rect()), static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0), text());
}

// ---- VerticalAlignLabel ----

double VerticalTextY(int alignment, double boundsY, double boundsHeight, double textHeight, double bottomInterval) {
  // With bounds from 0, 100 high, text 20 high and an interval of 5, alignment 1 gives 0, 2 gives
  // 75 and any other value centres at 40. The interval counts for 2 alone.
  switch (alignment) {
    case 1: return boundsY;
    case 2: return boundsY + boundsHeight - textHeight - bottomInterval;
    default: return boundsY + (boundsHeight - textHeight) / 2;
  }
}

VerticalAlignLabel::VerticalAlignLabel(QWidget* parent) : QLabel(parent) {}

void VerticalAlignLabel::setVerticalAlignment(int alignment) {
  alignment_ = alignment;
  update();
}

void VerticalAlignLabel::setBottomInterval(double interval) {
  bottomInterval_ = interval;
  update();
}

QRect VerticalAlignLabel::textRectForBounds(const QRect& bounds) const {
  int flags = (alignment() & Qt::AlignHorizontal_Mask) | (wordWrap() ? Qt::TextWordWrap : 0);
  QRect text = fontMetrics().boundingRect(bounds, flags, this->text());
  // Text taller than the bounds is cut to their height, so when centred it starts at the top edge
  // and not above it.
  int h = std::min(text.height(), bounds.height());
  int y = static_cast<int>(std::lround(VerticalTextY(alignment_, bounds.y(), bounds.height(), h, bottomInterval_)));
  return QRect(bounds.x(), y, bounds.width(), h);
}

void VerticalAlignLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  // The rectangle already sits at the wanted height, so the label's own vertical flag is masked
  // out and the text starts at the rectangle's top.
  int flags = (alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | (wordWrap() ? Qt::TextWordWrap : 0);
  p.drawText(textRectForBounds(contentsRect()), flags, text());
}

// ---- FPSLabel ----

double FpsHue(double fps) { return std::clamp((fps / 60.0 - 0.2) * 0.27, 0.0, 1.0); }

QString FpsText(double fps) { return QString("%1 FPS").arg(std::lround(fps)); }

FPSLabel::FPSLabel(const QRect& frame, QWidget* parent, bool ownTicks) : QLabel(parent) {
  setObjectName("fpsLabel");
  QRect f = frame;
  // Zero width and zero height mean that the caller gave no size, so the label uses its own.
  if (f.size().isEmpty() && f.width() == 0 && f.height() == 0) f.setSize(sizeThatFits());
  setGeometry(f);
  setAlignment(Qt::AlignCenter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgbF(0, 0, 0, 0.7));
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  setFont(PixelFont(14, false, "Menlo"));
  // The timer belongs to the label, so it stops and goes with it.
  link_ = new QTimer(this);
  link_->setInterval(16);
  link_->setTimerType(Qt::PreciseTimer);
  // The steady clock is not moved by changes to the system time, and tick expects seconds.
  QObject::connect(link_, &QTimer::timeout, this, [this] {
    tick(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
  });
  // Without ownTicks the timer stays idle and the owner calls tick with its own timestamps.
  if (ownTicks) link_->start();
}

// Counts calls and shows their rate once at least a second has passed. The first call just sets
// the start, with 0 marking "not started", and is not counted: a start at 10.0 and 60 more calls
// up to 11.0 give 60 / 1 = 60 FPS.
void FPSLabel::tick(double timestamp) {
  if (lastTime_ == 0) {
    lastTime_ = timestamp;
    return;
  }
  ++count_;
  double delta = timestamp - lastTime_;
  if (delta < 1) return;
  lastTime_ = timestamp;
  float fps = static_cast<float>(count_ / delta);
  count_ = 0;
  QPalette pal = palette();
  // The hue runs from red at 12 frames or fewer, where the formula is clamped to 0, to a
  // yellow-green at 60: (1 - 0.2) * 0.27 = 0.216.
  pal.setColor(QPalette::WindowText, QColor::fromHsvF(static_cast<float>(FpsHue(fps)), 1.0f, 0.9f, 1.0f));
  setPalette(pal);
  setText(FpsText(fps));
}

// ---- Search bars ----

namespace {

// The field: rounded, a magnifier drawn at its left.
class SearchField : public QLineEdit {
 public:
  explicit SearchField(QWidget* parent) : QLineEdit(parent) {
    setObjectName("searchField");
    setFrame(false);
    setClearButtonEnabled(true);
    setFont(PixelFont(14));
    // The magnifier's handle reaches x = 21, so a left margin of 26 keeps the text clear of it.
    setTextMargins(26, 0, 4, 0);
  }
  QColor background = ColorFromHex("f0f2f6");

 protected:
  // The inner block ends this painter before QLineEdit opens its own, as Qt allows one active
  // painter on a widget at a time. The bars give the field a transparent style sheet, so the base
  // painting does not cover the rounded fill.
  void paintEvent(QPaintEvent* e) override {
    {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 10, 10);
      p.fillPath(path, background);
      p.setPen(QPen(ColorFromHex("8e8e93"), 1.5));
      QPointF c(14, height() / 2.0 - 1);
      p.drawEllipse(c, 5, 5);
      // At 45 degrees the circle of radius 5 is left at about 3.5 on each axis, so the handle
      // starts on its edge.
      p.drawLine(c + QPointF(3.6, 3.6), c + QPointF(7, 7));
    }
    QLineEdit::paintEvent(e);
  }
};

}  // namespace

SearchBarBase::SearchBarBase(QWidget* parent) : QWidget(parent) {
  // Both subclasses cast field_ to SearchField without a check, so it must stay one.
  field_ = new SearchField(this);
  resize(375, 56);
}

void SearchBarBase::setPlaceholder(const QString& text) { field_->setPlaceholderText(text); }

// A field 36 high, centred, with 8 at each side: in the default 375 by 56 bar it lies at (8, 10)
// and is 359 wide.
void SearchBarBase::resizeEvent(QResizeEvent*) { field_->setGeometry(8, (height() - 36) / 2, width() - 16, 36); }

PlainSearchBar::PlainSearchBar(QWidget* parent) : SearchBarBase(parent) {
  setObjectName("plainSearchBar");
  setupUI();
}

void PlainSearchBar::setupUI() {
  // No background of the bar; the field grey.
  setAutoFillBackground(false);
  setAttribute(Qt::WA_NoSystemBackground);
  static_cast<SearchField*>(field_)->background = ColorFromHex("F0F2F6");
  field_->setStyleSheet("background: transparent");
  // A repeated call sets the look again but must stop here, or there would be a second button and
  // each signal would arrive twice.
  if (cancel_) return;
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName("searchCancel");
  cancel_->setFlat(true);
  cancel_->setCursor(Qt::PointingHandCursor);
  cancel_->setFont(PixelFont(16));
  cancel_->setStyleSheet("QPushButton{border:none;background:transparent;color:#007aff;}");
  cancel_->hide();
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    if (cancelButtonClicked) cancelButtonClicked();
  });
  // textEdited is sent for the user's typing and not for setText, so a change made by code does
  // not call textDidChange.
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (textDidChange) textDidChange(text);
  });
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] {
    if (searchButtonClicked) searchButtonClicked();
  });
  // QLineEdit has no signal for gaining focus, so eventFilter watches for it.
  field_->installEventFilter(this);
}

QString PlainSearchBar::text() const { return field_->text(); }

void PlainSearchBar::setText(const QString& text) {
  field_->setText(text);
}

void PlainSearchBar::resignFirstResponder() {
  if (field_->hasFocus()) field_->clearFocus();
}

void PlainSearchBar::setShowsCancelButton(bool shows) {
  if (showsCancel_ == shows) return;
  showsCancel_ = shows;
  cancel_->setVisible(shows);
  resizeEvent(nullptr);
}

void PlainSearchBar::setCancelTitle(const QString& title) {
  cancel_->setText(title);
  resizeEvent(nullptr);
}

// Splits the width between the field and the cancel button, which gets no width while hidden. For
// a title 50 wide in a 375 bar, cancelW is 66, the field runs from 8 to 301 and the button from
// 305 to 367.
void PlainSearchBar::resizeEvent(QResizeEvent*) {
  const int cancelW = showsCancel_ ? cancel_->fontMetrics().horizontalAdvance(cancel_->text()) + 16 : 0;
  field_->setGeometry(8, (height() - 36) / 2, std::max(0, width() - 16 - cancelW), 36);
  cancel_->setGeometry(width() - 8 - cancelW + 4, 0, std::max(0, cancelW - 4), height());
}

bool PlainSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::FocusIn && textDidBeginEditing) textDidBeginEditing();
  // The event is passed on after the callback, so the field still handles its own focus change.
  return SearchBarBase::eventFilter(watched, event);
}

GroupedSearchBar::GroupedSearchBar(QWidget* parent) : SearchBarBase(parent) {
  setObjectName("groupedSearchBar");
  // The grouped table background of the field.
  static_cast<SearchField*>(field_)->background = QColor(0xef, 0xef, 0xf4);
  field_->setStyleSheet("background: transparent");
}

void GroupedSearchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The bar's own grey, then a white 1-point border covering its hairlines.
  p.fillRect(rect(), QColor(0xc9, 0xc9, 0xce));
  p.fillRect(rect().adjusted(1, 1, -1, -1), QColor(0xf7, 0xf7, 0xf7));
  p.setPen(QPen(Qt::white, 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- DragButton ----

QRect DragMoveRange(const QRect& r) { return QRect(r.x(), 40, r.width(), r.height() - 30); }

// The point names the bottom right corner, raised by 30: (375, 667) with a 50 by 50 button gives
// (325, 587).
QPoint DragButtonOrigin(QPoint p, QSize size) { return QPoint(p.x() - size.width(), p.y() - size.height() - 30); }

// Refuses the whole step if it crosses a limit, even where one axis is free. The range's width and
// height serve as the right and bottom limits and its x is not read. DragMoveRange turns (0, 0,
// 375, 667) into (0, 40, 375, 637), so a button 50 high may have its top from 40 to 587.
std::optional<QPoint> DragStep(QPoint origin, QSize size, QPoint delta, const QRect& moveRange) {
  QPoint to = origin + delta;
  if (to.x() < 0 || to.y() < moveRange.y() || to.x() + size.width() > moveRange.width() ||
      to.y() + size.height() > moveRange.height())
    return std::nullopt;
  return to;
}

DragButton::DragButton(QWidget* parent) : QPushButton(parent) { setObjectName("dragButton"); }

void DragButton::setDragBtnSuperView(QWidget* view) {
  dragInView = view;
  setParent(view);
  // setParent hides a widget, so it has to be shown again.
  show();
}

void DragButton::setButtonMoveRange(const QRect& r) { moveRange = DragMoveRange(r); }

// Uses the present size, so the button must be sized before it is positioned.
void DragButton::setButtonPosition(QPoint p) { move(DragButtonOrigin(p, size())); }

void DragButton::mousePressEvent(QMouseEvent* e) {
  pressed_ = true;
  dragging_ = false;
  // Global positions, because the button moves under the pointer and local ones would shift with
  // it.
  pressAt_ = last_ = e->globalPosition().toPoint();
  // A press during the slide back holds the button where it is.
  if (snap_ != nullptr) snap_->stop();
  QPushButton::mousePressEvent(e);
}

void DragButton::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) return QPushButton::mouseMoveEvent(e);
  QPoint now = e->globalPosition().toPoint();
  if (!dragging_ && (now - pressAt_).manhattanLength() < 10) return;  // still a tap
  if (!dragging_) {
    dragging_ = true;
    setDown(false);  // a pan cancels the tap
  }
  // last_ was left alone below the threshold, so the first step covers the whole distance from the
  // press.
  QPoint delta = now - last_;
  last_ = now;  // the translation starts again at each step: a blocked step is dropped
  if (auto to = DragStep(pos(), size(), delta, moveRange)) move(*to);
}

void DragButton::mouseReleaseEvent(QMouseEvent* e) {
  pressed_ = false;
  // A plain tap goes to QPushButton, which sends the click; a drag returns without calling it, so
  // no click follows.
  if (!dragging_) return QPushButton::mouseReleaseEvent(e);
  dragging_ = false;
  setDown(false);
  e->accept();
  // Back to its column in 0.2 s.
  if (snap_ == nullptr) {
    snap_ = new QVariantAnimation(this);
    snap_->setDuration(200);
    // The slide changes x alone; the button keeps the height at which it was dropped.
    QObject::connect(snap_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { move(v.toInt(), y()); });
  }
  snap_->stop();
  // The animation object is reused, so both ends are set anew for each drop.
  snap_->setStartValue(x());
  snap_->setEndValue(buttonOriginX);
  snap_->start();
}

// ---- Phone check ----

bool IsNotchedPhone(bool tablet, double systemVersion, double bottomInset) {
  return !tablet && systemVersion >= 11.0 && (bottomInset == 34 || bottomInset == 21);
}

bool isiPhoneXDevice() {
  shell::DeviceProfile device = shell::DeviceProfile::FromEnvironment();
  // The fixed 11.0 meets the version test, so the kind of device and the bottom inset decide. A
  // device that is not a phone counts as a tablet.
  return IsNotchedPhone(!device.isPhone, 11.0, device.bottomSafeAreaInset);
}

}  // namespace shell::views
