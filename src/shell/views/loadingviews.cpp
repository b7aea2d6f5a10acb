/*
 * Draws the app's waiting feedback: bubbles circling over a dimming cover, spinner boxes, a
 * message strip that hides itself, and a cover dismissed by a tap. Plain functions at the top
 * compute layout, timing curves and spring progress; the bubble view feeds them elapsed seconds on
 * each tick of its frame timer. Starts and stops of that view are posted to the GUI thread, and
 * the last message and host are kept under a mutex for the posted call to read. The spinner
 * helpers share one static set of guarded pointers and attach their views to the app window only
 * while shown.
 */
#include "shell/views/loadingviews.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Monotonic, so a change of the system clock cannot make an animation jump or run backwards. Only
// the difference of two readings has a meaning.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// x(t) and y(t) of a cubic Bezier from (0,0) to (1,1).
double BezierAt(double a, double b, double t) {
  // The end points are 0 and 1, so the first Bezier term drops out and the last has no factor.
  // With a = 0.42, b = 1, t = 0.5 the sum is 0.1575 + 0.375 + 0.125 = 0.6575.
  double u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}
// The derivative of BezierAt() with respect to t, used as the divisor of the Newton step.
double BezierSlope(double a, double b, double t) {
  double u = 1 - t;
  return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

// Runs fn on the GUI thread after the calls already queued there.
void PostToMain(QObject* context, std::function<void()> fn) {
  // Queued even when the caller is already on the GUI thread, so fn does not run inside the
  // caller. Qt drops the call if context is destroyed first.
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

double LoadingTextWidth(int showMode, double screenWidth) { return screenWidth * (showMode == 1 ? 0.8 : 0.6); }

// Pure geometry with no widget access. Mode 0 on a screen 1000 wide, with radius 20, bubble width
// 10 and text height 30: the circle centre is (300, 44), the label top 44 + 20 + 18 = 82, and the
// frame height 82 + 30 + 18 = 130.
LoadingLayout ComputeLoadingLayout(const LoadingLayoutInput& in) {
  LoadingLayout out;
  out.frame = in.showMode == 0 ? LoadingRect{0, 0, in.screenWidth * 0.6, 100}
                               : LoadingRect{0, 0, in.screenWidth, in.screenHeight};
  double cx = out.frame.w / 2;
  // Mode 1 fills the screen, so the circle is placed above its middle and the label top lands at
  // half the height, less the bubble width, plus 4.
  out.circleCenter = in.showMode == 1
                         ? LoadingPoint{cx, in.screenHeight / 2 - in.loadingRadius - in.bubbleWidth - 14}
                         : LoadingPoint{cx, in.loadingRadius + in.bubbleWidth + 14};
  if (in.hasText) {
    double labelTop = out.circleCenter.y + in.loadingRadius + 18;
    if (in.showMode != 1) out.frame.h = labelTop + in.textHeight + 18;
    out.labelShown = true;
    out.labelFrame = LoadingRect{0, labelTop, out.frame.w, in.textHeight};
  } else {
    // Without text the box shrinks to a 100-point square with the circle at (50, 50); mode 1 keeps
    // the screen-sized frame.
    if (in.showMode != 1) out.frame = LoadingRect{0, 0, 100, 100};
    // The circle moves to the view's centre (its origin is still (0, 0)).
    out.circleCenter = LoadingPoint{out.frame.w / 2, out.frame.h / 2};
  }
  return out;
}

BubbleParams BubbleParamsAt(unsigned i, unsigned n) {
  BubbleParams p;
  float x = n == 0 ? 0.0f : static_cast<float>(i) / static_cast<float>(n);
  p.c1y = x + 0.1f;
  p.initialScale = 1.0f - x;
  p.finalScale = x + 0.2f;
  return p;
}

// Solves x(s) = t for the curve parameter s and returns y(s). x1 and x2 must lie in 0 to 1: x then
// rises steadily with s and there is one solution to find.
double CubicBezierTiming(double x1, double y1, double x2, double y2, double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // Newton steps on x(s) = t, bisection when the slope is flat.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    double err = BezierAt(x1, x2, s) - t;
    if (std::fabs(err) < 1e-7) return BezierAt(y1, y2, s);
    double d = BezierSlope(x1, x2, s);
    if (std::fabs(d) < 1e-6) break;
    s -= err / d;
  }
  // Reached on a flat slope or when eight Newton steps were not enough. The search starts afresh
  // from t with the bracket 0 to 1, so a Newton step that left the range does no harm.
  double lo = 0, hi = 1;
  s = t;
  for (int i = 0; i < 60; ++i) {
    double x = BezierAt(x1, x2, s);
    if (std::fabs(x - t) < 1e-7) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return BezierAt(y1, y2, s);
}

// Places a bubble for a moment in its lap. At lap 0 the angle is 3/2 pi, where the cosine is 0 and
// the sine -1, so each lap starts at the top of the circle.
BubbleFrame BubbleAt(const BubbleParams& p, double elapsed, double duration, LoadingPoint centre, double radius) {
  BubbleFrame f;
  // Elapsed 4 s with a duration of 1.5 s leaves 1 s, a lap of 0.667. Negative time counts as 0,
  // and a duration of zero or less holds the lap at 0 instead of dividing by it.
  double lap = duration > 0 ? std::fmod(std::max(0.0, elapsed), duration) / duration : 0;
  double along = CubicBezierTiming(p.c1x, p.c1y, p.c2x, p.c2y, lap);
  double angle = 3 * kPi / 2 + 2 * kPi * along;  // clockwise on a y-down screen
  f.x = centre.x + radius * std::cos(angle);
  f.y = centre.y + radius * std::sin(angle);
  // Ease in while shrinking, ease out while growing.
  double eased = p.initialScale > p.finalScale ? CubicBezierTiming(0.42, 0, 1, 1, lap)
                                                : CubicBezierTiming(0, 0, 0.58, 1, lap);
  // The lap stays below 1, so the scale nears finalScale and returns to initialScale as the next
  // lap begins.
  f.scale = p.initialScale + (p.finalScale - p.initialScale) * eased;
  return f;
}

// Maps the elapsed fraction p to spring progress. Below full damping the result can pass 1 before
// it settles, so callers that need a bound must clamp it.
double SpringProgress(double p, double damping) {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  // The lower limit keeps the division by zeta below finite.
  double zeta = std::clamp(damping, 0.05, 1.0);
  // A damped oscillator settled (within 0.1 %) at the end of the duration.
  double decay = 6.9;  // e^-6.9 ~ 0.001
  // With this choice zeta * omega equals decay, so every damping settles at the same time and only
  // the swing differs. Damping 0.6 gives omega 11.5 and omegaD 11.5 * 0.8 = 9.2.
  double omega = decay / zeta;
  double omegaD = omega * std::sqrt(std::max(0.0, 1 - zeta * zeta));
  double env = std::exp(-decay * p);
  // At full damping omegaD is 0 and the oscillating form would divide by it, so the critically
  // damped form is used there.
  double v = zeta >= 1.0 ? 1 - env * (1 + omega * p) : 1 - env * (std::cos(omegaD * p) + zeta * omega / omegaD * std::sin(omegaD * p));
  return v;
}

// ---- LoadingCoverView ----

LoadingCoverView::LoadingCoverView(QWidget* parent) : QWidget(parent) {
  setObjectName("loadingCover");
  setAttribute(Qt::WA_NoSystemBackground);
  QSize s = ScreenSize();
  setGeometry(0, 0, s.width(), s.height());
}

void LoadingCoverView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The clamp keeps alpha within the range that QColor::fromRgbF accepts.
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, std::clamp(alpha, 0.0, 1.0)));
}

// Takes touch and wheel events as well as the mouse, so nothing under the cover scrolls while it
// is up. Key events still go to the base class.
bool LoadingCoverView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::Wheel:
      e->accept();  // input stops at the cover
      return true;
    default:
      return QWidget::event(e);
  }
}

// ---- BubbleView ----

BubbleView::BubbleView(QWidget* parent) : QWidget(parent) {
  // The mouse passes through to the loading view behind the bubble, whose event() swallows it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void BubbleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = color;
  // The fade multiplies the colour's own opacity: a half-transparent colour at alpha 0.5 is drawn
  // at 0.25.
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0) * color.alphaF()));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(rect()));
}

// ---- The message label ----

class LoadingMessageLabel : public QLabel {
 public:
  explicit LoadingMessageLabel(QWidget* parent) : QLabel(parent) {
    setObjectName("textMessage");
    setFont(PixelFont(17));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QColor color = Qt::white;

  // Height of the text laid out at the given width.
  double heightForWidthF(double w) const {
    // Uses the same Fill() as painting, so equal widths give equal wrapping. The height is rounded
    // up so that the last line is not cut.
    QTextDocument doc;
    Fill(doc, w);
    return std::ceil(doc.size().height());
  }

 protected:
  // Replaces QLabel's own drawing, which would not apply the line gap set in Fill().
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QTextDocument doc;
    Fill(doc, width());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, color);
    doc.documentLayout()->draw(&p, ctx);
  }

 private:
  void Fill(QTextDocument& doc, double w) const {
    doc.setDefaultFont(font());
    doc.setDocumentMargin(0);
    doc.setTextWidth(w);
    QTextCursor cur(&doc);
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignHCenter);
    block.setLineHeight(7, QTextBlockFormat::LineDistanceHeight);
    QTextCharFormat chars;
    chars.setForeground(color);
    QStringList paragraphs = text().split('\n');
    for (int i = 0; i < paragraphs.size(); ++i) {
      // A new document already holds one empty block, so a block is inserted only from the second
      // paragraph on: "a\nb" gives two blocks, not three.
      if (i > 0) cur.insertBlock();
      cur.setBlockFormat(block);
      cur.insertText(paragraphs[i], chars);
    }
  }
};

// ---- BubbleLoadingView ----

BubbleLoadingView::Look& BubbleLoadingView::look() {
  // One shared set of settings. tick() and paintEvent() read it on each frame, but the number and
  // colour of the bubbles are taken over only when an animation starts.
  static Look look;
  return look;
}

// While shown, the view is a child of its host and is destroyed with it. The QPointer then turns
// null and the next call makes a new view.
BubbleLoadingView* BubbleLoadingView::shareLoadingview() {
  static QPointer<BubbleLoadingView> instance;
  if (instance.isNull()) instance = new BubbleLoadingView();
  return instance.data();
}

BubbleLoadingView::BubbleLoadingView() {
  setObjectName("bubbleLoadingView");
  setAttribute(Qt::WA_NoSystemBackground);
  QSize s = ScreenSize();
  setGeometry(0, 0, static_cast<int>(s.width() * 0.6), 100);
  label_ = new LoadingMessageLabel(this);
  label_->hide();
  // Made without a parent; startOnMain() attaches it to the host together with this view.
  cover_ = new LoadingCoverView();
  frameTimer_ = new QTimer(this);
  // About 60 frames a second. Positions come from the clock and not from a frame count, so a late
  // tick skips ahead instead of slowing the motion.
  frameTimer_->setInterval(16);
  QObject::connect(frameTimer_, &QTimer::timeout, this, [this] { tick(); });
  hide();
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState st) {
    if (st == Qt::ApplicationActive) appBecomeActive();
  });
}

QLabel* BubbleLoadingView::textMessage() const { return label_; }

// Stores the request under the lock and posts the work. startOnMain() reads whatever is stored
// when it runs, so after two quick calls both runs see the second message.
void BubbleLoadingView::startLoadingWithMessage(std::optional<QString> message, QWidget* view) {
  {
    std::lock_guard<std::mutex> lock(lastMutex_);
    lastMessage_ = std::move(message);
    lastView_ = view;
  }
  PostToMain(this, [this] { startOnMain(); });
}

void BubbleLoadingView::stopLoading() {
  // Goes through the same queue as a start, so a start followed by a stop from one thread runs in
  // that order.
  PostToMain(this, [this] { stopOnMain(); });
}

// Restarts a running animation with the stored message and host, and does nothing when none is
// running.
void BubbleLoadingView::resumeLoading() {
  if (!isLoading_) return;
  stopOnMain();
  // The wait is longer than the 0.2 s closing spring. startOnMain() begins only on a hidden view,
  // so a start during the spring would have no effect.
  QTimer::singleShot(300, this, [this] {
    std::optional<QString> message;
    QWidget* view = nullptr;
    {
      // The values are copied and the lock released before startLoadingWithMessage(), which takes
      // the same non-recursive mutex and would otherwise deadlock.
      std::lock_guard<std::mutex> lock(lastMutex_);
      message = lastMessage_;
      view = lastView_.data();
    }
    startLoadingWithMessage(message, view);
  });
}

void BubbleLoadingView::appBecomeActive() { resumeLoading(); }

void BubbleLoadingView::startOnMain() {
  QWidget* host = nullptr;
  std::optional<QString> message;
  {
    std::lock_guard<std::mutex> lock(lastMutex_);
    host = lastView_.data();
    message = lastMessage_;
  }
  if (host == nullptr) return;  // the host went away before the start ran
  update();
  if (!isLoading_ && isHidden()) {
    // The cover is destroyed with a host it was attached to, so it may have to be made again.
    if (cover_.isNull()) cover_ = new LoadingCoverView();
    cover_->setParent(nullptr);
    setParent(host);
    cover_->setParent(host);
    // stackUnder() works only between siblings, so both widgets must already have the host as
    // parent.
    cover_->stackUnder(this);
    QSize s = ScreenSize();
    cover_->resize(s);
    // The cover is screen-sized and centred on the host. For a host 800 wide on a screen 1000
    // wide, x = 400 - 500 = -100, so it reaches past both sides.
    cover_->move(host->width() / 2 - s.width() / 2, host->height() / 2 - s.height() / 2);
    resetLayoutBytextChange();
    lastLoadingCenter_ = loadingCenter_;
    isLoading_ = true;
    // Needed on each start, because setParent() hides a widget.
    show();
    raise();
    cover_->alpha = 0.1;
    cover_->show();
    cover_->update();
    scale_ = 0.01;
    if (look().animationType == 0) skypeAnimationStart();
    return;
  }
  if (isLoading_) {
    // The label's text is empty without a message, so no message never
    // counts as the same.
    if (message.has_value() && *message == label_->text()) return;
    // New text is laid out in place while the bubbles keep moving. Only a circle centre that moved
    // 8 or more on either axis leads to a restart, as when mode 0 loses its text and the centre
    // goes from x = 300 to x = 50.
    resetLayoutBytextChange();
    if (std::fabs(loadingCenter_.x - lastLoadingCenter_.x) < 8 && std::fabs(loadingCenter_.y - lastLoadingCenter_.y) < 8)
      return;
    if (label_->text().isEmpty() && look().showMode == 1) return;
    resumeLoading();
    // Recorded after the restart was requested, so the next message is compared with the centre
    // now in use.
    lastLoadingCenter_ = loadingCenter_;
  }
  // Not loading but still shown (the stop spring is running): nothing.
}

// isLoading_ drops at once, though the view stays visible until tick() has finished the shrink. A
// second stop in that time returns early and does not restart the spring.
void BubbleLoadingView::stopOnMain() {
  if (!isLoading_) return;
  isLoading_ = false;
  // skypeAnimationStop() takes its starting size from scale_, so the shrink begins at full size
  // even when the opening spring was still running.
  scale_ = 1;
  if (!cover_.isNull()) cover_->alpha = 0.1;
  if (look().animationType == 0) skypeAnimationStop();
}

void BubbleLoadingView::resetLayoutBytextChange() {
  std::optional<QString> message;
  QWidget* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(lastMutex_);
    message = lastMessage_;
    host = lastView_.data();
  }
  const Look& l = look();
  QSize screen = ScreenSize();
  if (!message.has_value()) label_->hide();
  LoadingLayoutInput in;
  in.showMode = l.showMode;
  in.screenWidth = screen.width();
  in.screenHeight = screen.height();
  in.bubbleWidth = l.bubbleSize.width();
  in.loadingRadius = l.loadingRadius;
  // A message of only spaces counts as no text and gets the layout without a label.
  in.hasText = message.has_value() && !message->trimmed().isEmpty();
  auto* label = static_cast<LoadingMessageLabel*>(label_);
  if (in.hasText) {
    label->color = l.textColor;
    label->setText(*message);
    // Must follow setText(), since the measurement reads the label's current text.
    in.textHeight = label->heightForWidthF(LoadingTextWidth(l.showMode, screen.width()));
  }
  LoadingLayout out = ComputeLoadingLayout(in);
  loadingCenter_ = out.circleCenter;
  resize(static_cast<int>(std::lround(out.frame.w)), static_cast<int>(std::lround(out.frame.h)));
  if (out.labelShown) {
    label_->setGeometry(0, static_cast<int>(std::lround(out.labelFrame.y)), width(),
                        static_cast<int>(std::lround(out.labelFrame.h)));
    label_->show();
  } else {
    // The empty text matters beyond looks: startOnMain() compares new messages with it, and tick()
    // shows the label only when it is not empty.
    label_->clear();
    label_->hide();
  }
  // Centred on the host's own area.
  if (host != nullptr) move(host->width() / 2 - width() / 2, host->height() / 2 - height() / 2);
}

// Rebuilds the bubbles from the current settings and starts the opening spring: 0.1 s from 0.01 to
// full size, with enough swing to overshoot.
void BubbleLoadingView::skypeAnimationStart() {
  ++animationStarts_;
  for (BubbleView* b : bubbles_) delete b;
  bubbles_.clear();
  const Look& l = look();
  bubbles_.reserve(l.numberOfBubbles);
  for (unsigned i = 0; i < l.numberOfBubbles; ++i) {
    auto* b = new BubbleView(this);
    bubbles_.push_back(b);
    b->params = BubbleParamsAt(i, l.numberOfBubbles);
    b->color = l.bubbleColor;
    b->alpha = 0;
    b->resize(l.bubbleSize.toSize());
    b->show();
  }
  stopping_ = false;
  started_ = SteadySeconds();
  springFrom_ = 0.01;
  springTo_ = 1;
  springStart_ = started_;
  springDuration_ = 0.1;
  springDamping_ = 0.6;
  // Places the bubbles before the first timeout; until then they would sit at the view's top left
  // corner.
  tick();
  frameTimer_->start();
}

void BubbleLoadingView::skypeAnimationStop() {
  stopping_ = true;
  springFrom_ = scale_;
  springTo_ = 0.01;
  springStart_ = SteadySeconds();
  springDuration_ = 0.2;
  springDamping_ = 0.9;
  frameTimer_->start();
}

// Advances one frame: spring scale first, then the closing fade, then the bubbles and the label.
// While closing, the frame on which the spring ends also cleans up and returns.
void BubbleLoadingView::tick() {
  double now = SteadySeconds();
  double sp = springDuration_ > 0 ? (now - springStart_) / springDuration_ : 1;
  scale_ = springFrom_ + (springTo_ - springFrom_) * SpringProgress(sp, springDamping_);
  const Look& l = look();
  if (stopping_) {
    // The cover fades linearly, not with the spring: halfway through the stop its alpha is 0.05.
    double fade = std::clamp(1 - sp, 0.0, 1.0);
    if (!cover_.isNull()) {
      cover_->alpha = 0.1 * fade;
      cover_->update();
    }
    if (sp >= 1) {
      // Completion: the bubbles go, the labels stay; hidden at once.
      frameTimer_->stop();
      for (BubbleView* b : bubbles_) delete b;
      bubbles_.clear();
      stopping_ = false;
      scale_ = 1;
      hide();
      if (!cover_.isNull()) {
        cover_->hide();
        // Detached so that the cover is not destroyed along with the host and can serve the next
        // start.
        cover_->setParent(nullptr);
      }
      return;
    }
  }
  double elapsed = now - started_;
  // The opening spring swings to about 1.09, which the upper limit still lets through.
  double s = std::clamp(scale_, 0.0, 1.2);
  LoadingPoint mid{width() / 2.0, height() / 2.0};
  for (BubbleView* b : bubbles_) {
    BubbleFrame f = BubbleAt(b->params, elapsed, l.animationDuration, loadingCenter_, l.loadingRadius);
    // Bubbles fade in over 0.8 s, so they are at half opacity after 0.4 s. During a stop they keep
    // the opacity they had reached.
    if (!stopping_) b->alpha = std::min(1.0, elapsed / 0.8);
    double bw = l.bubbleSize.width() * f.scale * s, bh = l.bubbleSize.height() * f.scale * s;
    // Distances from the view's middle shrink with the same s as the sizes, so the ring scales
    // together with the painted box. With the middle at 300 and s = 0.5, a bubble at 340 is drawn
    // at 320.
    double x = mid.x + (f.x - mid.x) * s, y = mid.y + (f.y - mid.y) * s;
    b->setGeometry(QRectF(x - bw / 2, y - bh / 2, bw, bh).toAlignedRect());
    b->update();
  }
  // The label is not scaled; it is hidden while the box is at half size or smaller.
  label_->setVisible(s > 0.5 && !label_->text().isEmpty());
  update();
}

void BubbleLoadingView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Look& l = look();
  double s = std::clamp(scale_, 0.0, 1.2);
  // Only the painted box is scaled, about the middle; the widget keeps its size, so the layout and
  // the bubble coordinates stay valid.
  QRectF r(width() / 2.0 - width() * s / 2, height() / 2.0 - height() * s / 2, width() * s, height() * s);
  double radius = l.showMode == 0 ? 8 * s : 0;
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, l.loadingBkColor);
}

bool BubbleLoadingView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      e->accept();  // no gesture starts on the loading view
      return true;
    default:
      return QWidget::event(e);
  }
}

// ---- ActivityIndicatorView ----

ActivityIndicatorView::ActivityIndicatorView(int st, QWidget* parent) : QWidget(parent), style(st) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_ = new QTimer(this);
  timer_->setInterval(80);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 80 ms make one turn in 0.96 s.
    step_ = (step_ + 1) % 12;
    update();
  });
  resize(sizeThatFits());
  hide();  // hidden while stopped
}

void ActivityIndicatorView::startAnimating() {
  timer_->start();
  show();
}

void ActivityIndicatorView::stopAnimating() {
  timer_->stop();
  hide();
}

bool ActivityIndicatorView::isAnimating() const { return timer_->isActive(); }

QSize ActivityIndicatorView::sizeThatFits() const { return style == 0 ? QSize(37, 37) : QSize(20, 20); }

void ActivityIndicatorView::sizeToFit() { resize(sizeThatFits()); }

void ActivityIndicatorView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor base = style == 2 ? QColor(128, 128, 128) : QColor(Qt::white);
  double side = std::min(width(), height());
  p.translate(width() / 2.0, height() / 2.0);
  double outer = side / 2, inner = side / 4, penW = std::max(1.5, side / 12);
  for (int i = 0; i < 12; ++i) {
    QColor c = base;
    // At step 0 the opacity rises from 0.25 on spoke 0 to 1.0 on spoke 11. Each step moves the
    // brightest spoke one place clockwise.
    c.setAlphaF(static_cast<float>(0.25 + 0.75 * ((12 + i - step_) % 12) / 11.0));
    p.setPen(QPen(c, penW, Qt::SolidLine, Qt::RoundCap));
    // Spokes are 30 degrees apart, counted clockwise from the top, hence sine for x and negative
    // cosine for y.
    double a = i * kPi / 6;
    p.drawLine(QPointF(std::sin(a) * inner, -std::cos(a) * inner),
               QPointF(std::sin(a) * (outer - penW / 2), -std::cos(a) * (outer - penW / 2)));
  }
}

// ---- BusyAnimation ----

namespace {

// Views shown on the app window are its children and are destroyed with it. The QPointers then
// read null instead of dangling.
struct BusyViews {
  QPointer<QWidget> container;
  QPointer<QWidget> box;
  QPointer<ActivityIndicatorView> boxSpinner;
  QPointer<QLabel> prompt;
  QPointer<ActivityIndicatorView> centreSpinner;
  QPointer<ActivityIndicatorView> largeSpinner;
  bool networkIndicator = false;
};

BusyViews& Busy() {
  static BusyViews views;
  return views;
}

// A clear area that catches input while shown.
class BusyContainer : public QWidget {
 public:
  BusyContainer() { setAttribute(Qt::WA_NoSystemBackground); }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
        e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::MouseMove) {
      e->accept();
      return true;
    }
    return QWidget::event(e);
  }
};

// The dark grey box at alpha 0.8, a 1-point border, 5-point corners.
class BusyBox : public QWidget {
 public:
  BusyBox() { setAttribute(Qt::WA_NoSystemBackground); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.8);
    QPainterPath path;
    // The half-point inset keeps the whole width of the border inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(path, QColor(85, 85, 85));
    p.setPen(QPen(Qt::black, 1));
    p.drawPath(path);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
      e->accept();
      return true;
    }
    return QWidget::event(e);
  }
};

// Does nothing without a window. setParent() hides the widget, so show() has to come after it;
// raise() puts the latest one on top.
void ShowOnWindow(QWidget* w) {
  QWidget* window = AppWindow();
  if (w == nullptr || window == nullptr) return;
  if (w->parentWidget() != window) w->setParent(window);
  w->show();
  w->raise();
}

// Detaching keeps the view out of the window's destruction, so it can be shown again. Null is
// accepted.
void RemoveFromWindow(QWidget* w) {
  if (w == nullptr) return;
  w->hide();
  w->setParent(nullptr);
}

void EnsureBusyViews() {
  // boxSpinner and prompt are children of the box and live and die with it, so checking the box
  // covers them.
  if (Busy().box.isNull() || Busy().container.isNull() || Busy().centreSpinner.isNull()) BusyAnimation::createBusyViews();
}

}  // namespace

void BusyAnimation::createBusyViews() {
  BusyViews& v = Busy();
  // Deleting first avoids a second set when only some views were lost. A null pointer is harmless
  // here, and the box takes its spinner and prompt along.
  delete v.container.data();
  delete v.box.data();
  delete v.centreSpinner.data();
  v.container = new BusyContainer();
  v.container->setObjectName("busyContainer");
  v.container->setGeometry(0, 0, 1024, 768);
  v.box = new BusyBox();
  v.box->setObjectName("busyBox");
  v.box->setGeometry(80, 258, 160, 70);
  v.boxSpinner = new ActivityIndicatorView(0, v.box);
  v.boxSpinner->setGeometry((160 - 25) / 2, 5, 25, 25);
  v.prompt = new QLabel(v.box);
  v.prompt->setObjectName("busyPrompt");
  v.prompt->setGeometry(0, 18, 160, 60);
  v.prompt->setWordWrap(true);
  v.prompt->setAlignment(Qt::AlignCenter);
  v.prompt->setFont(PixelFont(15, true));
  v.prompt->setStyleSheet("color: white; background: transparent");
  v.centreSpinner = new ActivityIndicatorView(0);
  v.centreSpinner->setGeometry((160 - 25) / 2, 5, 25, 25);
}

void BusyAnimation::startBusyAnimationWithString(const QString& text, const QRect& frame) {
  EnsureBusyViews();
  BusyViews& v = Busy();
  v.networkIndicator = true;
  v.prompt->setText(text);
  v.box->setGeometry(frame);
  ShowOnWindow(v.box);
  v.boxSpinner->startAnimating();
}

void BusyAnimation::startBusyAnimationWithString(const QString& text) {
  startBusyAnimationWithString(text, QRect(80, 258, 160, 70));
}

void BusyAnimation::startBusyAnimation() { startBusyAnimationWithString(QString::fromUtf8("正在请求数据")); }

void BusyAnimation::startActivityIndicatorAnimation() {
  startBusyAnimationWithString(QString::fromUtf8("正在下载中,请您耐心等待!"));
}

void BusyAnimation::startBusyAnimationWithString(const std::optional<QString>& text, double offsetY) {
  // Only a missing text gets the default; an empty string is shown as it is.
  startBusyAnimationWithString(text.value_or(QString::fromUtf8("正在请求数据...")),
                               QRect(80, static_cast<int>(std::lround(offsetY)), 160, 70));
}

void BusyAnimation::startAutoAnimationWithString(const QString& text) {
  // After one second the stop clears whatever busy views are on the window at that time.
  QTimer::singleShot(1000, qApp, [] { MessageStrip::sharedMessageView().stopMessage(); });
  startBusyAnimationWithString(text);
}

void BusyAnimation::startBusyAnimationCenter() {
  EnsureBusyViews();
  BusyViews& v = Busy();
  v.networkIndicator = true;
  v.centreSpinner->setGeometry(140, 245, 40, 40);
  // The input-catching container goes first, because each ShowOnWindow() raises its widget and the
  // spinner has to end up above it.
  ShowOnWindow(v.container);
  ShowOnWindow(v.centreSpinner);
  v.centreSpinner->startAnimating();
}

void BusyAnimation::startBusyAnimationByCenter(QPoint p) {
  EnsureBusyViews();
  BusyViews& v = Busy();
  v.networkIndicator = true;
  // The point (0, 0) counts as not given and selects the default place and size.
  v.centreSpinner->setGeometry(p.isNull() ? QRect(140, 245, 40, 40) : QRect(p.x(), p.y(), 50, 50));
  ShowOnWindow(v.centreSpinner);
  v.centreSpinner->startAnimating();
}

void BusyAnimation::startBusyAnimationWithFrame(const QRect& r) {
  EnsureBusyViews();
  BusyViews& v = Busy();
  v.networkIndicator = true;
  // The rectangle is relative to the box, which is the spinner's parent.
  v.boxSpinner->setGeometry(r);
  v.boxSpinner->startAnimating();
}

void BusyAnimation::create_UIActivityIndView(QPoint p) {
  BusyViews& v = Busy();
  if (v.largeSpinner.isNull()) v.largeSpinner = new ActivityIndicatorView(2);
  v.largeSpinner->setGeometry(p.isNull() ? QRect(15, 980, 200, 200) : QRect(p, QSize(200, 200)));
  v.largeSpinner->startAnimating();
  v.largeSpinner->style = 2;
  // Replaces the size set above with the 20 x 20 of style 2; the position stays.
  v.largeSpinner->sizeToFit();
  ShowOnWindow(v.largeSpinner);
}

// May be called before any view was made, as missing views are skipped. The views are detached,
// not deleted, so the next start reuses them.
void BusyAnimation::stopActivityIndicatorViewAnimation() {
  BusyViews& v = Busy();
  if (!v.centreSpinner.isNull()) {
    v.centreSpinner->stopAnimating();
    RemoveFromWindow(v.centreSpinner);
  }
  if (!v.boxSpinner.isNull()) v.boxSpinner->stopAnimating();
  RemoveFromWindow(v.box);
  RemoveFromWindow(v.container);
  v.networkIndicator = false;
}

void BusyAnimation::startActivityIndicatorAnimationNOView() { Busy().networkIndicator = true; }
void BusyAnimation::stopActivityIndicatorViewAnimationNOView() { Busy().networkIndicator = false; }

// These accessors create nothing: they return null before the first busy display and after the
// window has destroyed the views.
QWidget* BusyAnimation::container() { return Busy().container; }
QWidget* BusyAnimation::box() { return Busy().box; }
ActivityIndicatorView* BusyAnimation::boxSpinner() { return Busy().boxSpinner; }
QLabel* BusyAnimation::promptLabel() { return Busy().prompt; }
ActivityIndicatorView* BusyAnimation::centreSpinner() { return Busy().centreSpinner; }
ActivityIndicatorView* BusyAnimation::largeSpinner() { return Busy().largeSpinner; }
bool BusyAnimation::networkActivityIndicatorVisible() { return Busy().networkIndicator; }

// ---- MessageStrip ----

MessageStrip& MessageStrip::sharedMessageView() {
  // Never deleted, so no widget is torn down during static destruction, after the application
  // object has gone.
  static MessageStrip* strip = new MessageStrip();
  return *strip;
}

void MessageStrip::ensureViews() {
  // The label is a child of the background, so this one check covers both; they are built again if
  // the window destroyed them.
  if (!background_.isNull()) return;
  background_ = new BusyBox();
  background_->setObjectName("messageStrip");
  label_ = new QLabel(background_);
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(PixelFont(17));
  label_->setStyleSheet("color: white; background: transparent");
}

QWidget* MessageStrip::backgroundView() {
  ensureViews();
  return background_;
}

QLabel* MessageStrip::label() {
  ensureViews();
  return label_;
}

void MessageStrip::showWithMessage(const QString& text, const QRect& frame) {
  ensureViews();
  isShow_ = true;
  background_->setGeometry(frame);
  label_->setGeometry(0, 0, frame.width(), frame.height());
  label_->setText(text);
  ShowOnWindow(background_);
  // A message that arrives while another is up replaces the text but not the countdown: with
  // messages at 0 s and 3 s, the strip hides at 5 s.
  if (timer_ == nullptr) {
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    timer_->setInterval(5000);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { hideMessageView(); });
    timer_->start();
  }
}

void MessageStrip::showWithMessage(const QString& text) { showWithMessage(text, QRect(0, 44, 320, 30)); }

void MessageStrip::hideMessageViewWing() { hideMessageView(); }

void MessageStrip::hideMessageView() {
  if (!isShow_) return;
  isShow_ = false;
  if (timer_ != nullptr) {
    timer_->stop();
    // This can run from the timer's own timeout signal, so the timer must not be deleted directly.
    timer_->deleteLater();
    timer_ = nullptr;
  }
  if (!background_.isNull()) RemoveFromWindow(background_);
}

// Ends the busy views, not the strip; the strip is taken down by hideMessageView().
void MessageStrip::stopMessage() { BusyAnimation::stopActivityIndicatorViewAnimation(); }

// ---- IntroductionCoverView ----

IntroductionCoverView* IntroductionCoverView::instance() {
  static QPointer<IntroductionCoverView> cover;
  if (cover.isNull()) cover = new IntroductionCoverView();
  return cover.data();
}

IntroductionCoverView::IntroductionCoverView() {
  setObjectName("introductionCover");
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  QSize s = ScreenSize();
  setGeometry(0, 0, s.width(), s.height());
}

// The work is posted, and the QPointer covers the cover being destroyed before it runs. Old
// subviews are removed before build adds new ones, so repeated calls do not pile up content.
// Without an app window the content is built but not shown.
void IntroductionCoverView::showWithUI(std::function<void(IntroductionCoverView*)> build) {
  QPointer<IntroductionCoverView> self(this);
  PostToMain(qApp, [self, build = std::move(build)] {
    if (self.isNull()) return;
    removeAllSubviews(self);
    if (build) build(self);
    QWidget* window = AppWindow();
    if (window == nullptr) return;
    if (self->parentWidget() != window) self->setParent(window);
    // Installing again keeps one filter.
    window->installEventFilter(self);
    self->setGeometry(0, 0, window->width(), window->height());
    self->show();
    self->raise();
    self->setFocus();
  });
}

// Posted like showWithUI(), so the two take effect in the order they were called. The cover is
// only detached, and its content stays until the next showWithUI() clears it.
void IntroductionCoverView::dismiss() {
  QPointer<IntroductionCoverView> self(this);
  PostToMain(qApp, [self] {
    if (self.isNull()) return;
    self->hide();
    self->setParent(nullptr);
  });
}

// Keeps the cover as large as the window. The filter stays installed after a dismiss, but then
// there is no parent to match and resizes are ignored.
bool IntroductionCoverView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == parentWidget())
    setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
  return QWidget::eventFilter(watched, event);
}

void IntroductionCoverView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.6));
}

// Accepting the press makes this widget receive the matching release, which does the dismissing.
void IntroductionCoverView::mousePressEvent(QMouseEvent* e) { e->accept(); }

void IntroductionCoverView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    dismiss();
    return;
  }
  QWidget::keyPressEvent(e);
}

void IntroductionCoverView::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // A press dragged out of the cover before release does not dismiss it.
  if (rect().contains(e->position().toPoint())) dismiss();
}

}  // namespace shell::views
