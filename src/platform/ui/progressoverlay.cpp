/*
 * Draws a centred box over its parent widget with a turning spinner, a text and an optional cancel
 * button, and fades it in and out. The box is computed afresh from the text, mode, margin and
 * button by one function that both the child layout and the painting use, so the two agree.
 * Changing any of these inputs therefore has to be followed by a relayout. A flag set on show and
 * cleared as soon as a hide begins decides whether Esc and further hides count, while the widget
 * itself stays up until the fade has finished.
 */
#include "platform/ui/progressoverlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/ui/animation.h"

namespace platform::ui {

namespace {
constexpr int kSpinnerSize = 37;
constexpr int kMinBezel = 60;
// The cancel button under the text.
constexpr int kCancelHeight = 32;
constexpr int kCancelMinWidth = 96;
constexpr int kCancelGap = 12;
}  // namespace

ProgressOverlay::ProgressOverlay(QWidget* view) : QWidget(view) {
  setAttribute(Qt::WA_NoSystemBackground);
  label_ = new QLabel(this);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignCenter);
  QFont f = label_->font();
  f.setPixelSize(16);
  f.setBold(true);
  label_->setFont(f);
  setContentColor(content_);
  spin_ = new QTimer(this);
  spin_->setInterval(80);
  QObject::connect(spin_, &QTimer::timeout, this, [this] {
    // Twelve steps match the twelve spokes painted, so a turn takes 12 * 80 = 960 ms.
    step_ = (step_ + 1) % 12;
    update();
  });
  delayedHide_ = new QTimer(this);
  delayedHide_->setSingleShot(true);
  // A hide that waited for this timer fades, whatever flag the delayed call was given.
  QObject::connect(delayedHide_, &QTimer::timeout, this, [this] { hideAnimated(true); });
  if (view) {
    // The filter lets the overlay follow the parent's size; without a parent its geometry is left
    // alone.
    view->installEventFilter(this);
    setGeometry(view->rect());
  }
  hide();
}

ProgressOverlay::~ProgressOverlay() {
  if (parentWidget()) parentWidget()->removeEventFilter(this);
}

void ProgressOverlay::setMode(Mode mode) {
  mode_ = mode;
  relayout();
}

void ProgressOverlay::setLabelText(const std::string& text) {
  label_->setText(QString::fromStdString(text));
  relayout();
}

std::string ProgressOverlay::labelText() const { return label_->text().toStdString(); }

void ProgressOverlay::setMargin(int margin) {
  margin_ = margin;
  relayout();
}

void ProgressOverlay::setBezelColor(const QColor& color) {
  bezel_ = color;
  update();
}

void ProgressOverlay::setContentColor(const QColor& color) {
  content_ = color;
  label_->setStyleSheet(QString("color:%1;background:transparent;").arg(color.name()));
  update();
}

void ProgressOverlay::setTakesInput(bool takes) {
  takesInput_ = takes;
  // With input off, clicks pass through to the widgets beneath, and the cancel button gets none
  // either.
  setAttribute(Qt::WA_TransparentForMouseEvents, !takes);
}

// Measures the content, then adds the margin on each side. Text wraps so that its box keeps 20
// pixels free left and right: a width of 400 with margin 20 allows 320 of text, hence a box of
// 360.
QRect ProgressOverlay::bezelFrame() const {
  const int maxText = std::max(0, width() - 2 * margin_ - 40);
  QSize text(0, 0);
  if (!label_->text().isEmpty()) {
    const int natural = label_->fontMetrics().horizontalAdvance(label_->text());
    // The extra pixel keeps a text that just fits from wrapping.
    const int w = std::min(natural + 1, maxText);
    text = QSize(w, label_->heightForWidth(w));
  }
  const bool spinner = mode_ == Mode::Busy;
  int contentW = std::max(text.width(), spinner ? kSpinnerSize : 0);
  int contentH = (spinner ? kSpinnerSize : 0) + text.height() + (spinner && text.height() > 0 ? 8 : 0);
  // isHidden tells only the button's own state, so the box is measured correctly even while the
  // overlay is not shown yet.
  if (cancelButton_ && !cancelButton_->isHidden()) {
    contentW = std::max(contentW, std::max(kCancelMinWidth, cancelButton_->sizeHint().width()));
    contentH += kCancelGap + kCancelHeight;
  }
  int w = contentW + 2 * margin_;
  int h = contentH + 2 * margin_;
  // A spinner with no text or button gets a square: with margin 20 the content gives 77 by 77, the
  // minimum widens it to 80, and the height follows to 80.
  if (spinner) {
    w = std::max(w, kMinBezel + 2 * margin_ - 20);
    h = std::max(h, w > h && text.height() == 0 ? w : h);
  }
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void ProgressOverlay::relayout() {
  const QRect box = bezelFrame();
  const bool spinner = mode_ == Mode::Busy;
  const int top = box.top() + margin_ + (spinner ? kSpinnerSize + 8 : 0);
  label_->setVisible(!label_->text().isEmpty());
  const bool cancel = cancelButton_ && !cancelButton_->isHidden();
  const int bottom = box.bottom() + 1 - margin_ - (cancel ? kCancelGap + kCancelHeight : 0);
  // The height is clamped because a lone spinner leaves no room: in a box of 80 with margin 20 the
  // text would start at 65 and end at 60.
  label_->setGeometry(box.left() + margin_, top, box.width() - 2 * margin_, std::max(0, bottom - top));
  if (cancel) {
    const int w = std::max(kCancelMinWidth, cancelButton_->sizeHint().width());
    cancelButton_->setGeometry(box.center().x() + 1 - w / 2, box.bottom() + 1 - margin_ - kCancelHeight, w,
                               kCancelHeight);
  }
  update();
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    relayout();
  }
  // The parent still handles its own resize.
  return false;
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  const QRect box = bezelFrame();
  QPainterPath path;
  path.addRoundedRect(QRectF(box), 5, 5);
  p.fillPath(path, bezel_);
  if (mode_ == Mode::Busy) {
    // Twelve spokes, the brightest one turning.
    const QPointF c(box.center().x() + 0.5, box.top() + margin_ + kSpinnerSize / 2.0);
    for (int i = 0; i < 12; ++i) {
      QColor col = content_;
      // Spoke step_ is the faintest (0.25) and the one before it the brightest (1.0): at step 3
      // these are spokes 3 and 2. Adding 12 keeps the remainder from going negative.
      col.setAlphaF(0.25 + 0.75 * ((12 + i - step_) % 12) / 11.0);
      p.save();
      p.translate(c);
      p.rotate(i * 30.0);
      QPen pen(col, 3, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      p.drawLine(QPointF(0, -kSpinnerSize / 4.0), QPointF(0, -kSpinnerSize / 2.0 + 2));
      p.restore();
    }
  }
}

void ProgressOverlay::mousePressEvent(QMouseEvent* e) {
  // Clicks stop here while the overlay takes input.
  e->accept();
}

void ProgressOverlay::setCancelAction(const std::string& title, std::function<void()> action) {
  onCancel_ = std::move(action);
  // An empty action takes the button away and stops the overlay accepting focus.
  if (!onCancel_) {
    if (cancelButton_) cancelButton_->hide();
    setFocusPolicy(Qt::NoFocus);
    relayout();
    return;
  }
  if (!cancelButton_) {
    cancelButton_ = new QPushButton(this);
    cancelButton_->setObjectName("progressCancelButton");
    cancelButton_->setCursor(Qt::PointingHandCursor);
    // A click on the button must not take the focus from the overlay, or Esc would no longer
    // arrive there.
    cancelButton_->setFocusPolicy(Qt::NoFocus);
    // Connected once; cancel() looks up the current action at each click, so a later action needs
    // no new connection.
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
  }
  cancelButton_->setText(QString::fromStdString(title));
  cancelButton_->setStyleSheet(
      QString("QPushButton { color: %1; background: transparent; border: 1px solid %1; border-radius: 4px;"
              " padding: 0px 14px; font-size: 15px; }"
              "QPushButton:pressed { background: rgba(255,255,255,40); }")
          .arg(content_.name()));
  cancelButton_->show();
  // Esc reaches the overlay while it shows.
  setFocusPolicy(Qt::StrongFocus);
  if (showing_) setFocus(Qt::OtherFocusReason);
  relayout();
}

bool ProgressOverlay::cancel() {
  if (!onCancel_) return false;
  // Once: a second press while the owner hides the overlay does nothing.
  auto action = std::move(onCancel_);
  // A moved-from function has no guaranteed state, so it is emptied explicitly before the action
  // can call back in here.
  onCancel_ = nullptr;
  action();
  return true;
}

void ProgressOverlay::keyPressEvent(QKeyEvent* e) {
  // Without an action to run, Esc goes on to the default handling.
  if (e->key() == Qt::Key_Escape && showing_ && cancel()) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void ProgressOverlay::showAnimated(bool animated) {
  // A delayed hide left from an earlier showing must not close this one.
  delayedHide_->stop();
  showing_ = true;
  if (parentWidget()) setGeometry(parentWidget()->rect());
  relayout();
  show();
  raise();
  if (onCancel_) setFocus(Qt::OtherFocusReason);
  if (mode_ == Mode::Busy) spin_->start();
  opacity_ = animated ? 0.0 : 1.0;
  QPointer<ProgressOverlay> self(this);
  Animate(this, animated ? kFadeMs : 0, [self](double t) {
    if (!self) return;
    self->opacity_ = t;
    // The label paints itself, outside the painter opacity used for the box, so its fade goes
    // through the text colour.
    self->label_->setStyleSheet(
        QString("color:rgba(%1,%2,%3,%4);background:transparent;")
            .arg(self->content_.red())
            .arg(self->content_.green())
            .arg(self->content_.blue())
            .arg(t));
    self->update();
  });
}

void ProgressOverlay::hideAnimated(bool animated) {
  delayedHide_->stop();
  if (!showing_) return;
  // Cleared before the fade, so Esc during it no longer cancels and a second hide does not start
  // another.
  showing_ = false;
  QPointer<ProgressOverlay> self(this);
  Animate(
      this, animated ? kFadeMs : 0,
      [self](double t) {
        if (!self) return;
        self->opacity_ = 1.0 - t;
        self->update();
      },
      // Only a fade that ran to its end hides the overlay: one cut short
      // because the overlay is being destroyed (its widget destructor is
      // deleting its children, the fade among them, while the guard still
      // sees it) must not reach its already deleted timers.
      [self](bool finished) {
        if (self && finished) self->finishHide();
      });
}

void ProgressOverlay::hideAnimated(bool animated, double afterSeconds) {
  if (afterSeconds <= 0) {
    hideAnimated(animated);
    return;
  }
  // The delay is the reader's time, not an animation: it never scales.
  (void)animated;
  // Starting again replaces a delay still running; 1.5 seconds gives 1500 ms.
  delayedHide_->start(static_cast<int>(std::lround(afterSeconds * 1000)));
}

void ProgressOverlay::finishHide() {
  spin_->stop();
  hide();
  // The copy keeps the running handler alive if it assigns a new one.
  auto handler = onHidden_;
  if (handler) handler();
  // Deferred, since this is reached from inside the overlay's own fade callback.
  if (removeOnHide_) deleteLater();
}

}  // namespace platform::ui
