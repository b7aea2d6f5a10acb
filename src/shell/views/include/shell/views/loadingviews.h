#pragma once
// Overlays a screen puts over its content while something is in progress or
// to show a hint:
// - BubbleLoadingView: the shared loading view, a ring of small bubbles
//   circling a centre with an optional message below, over a faint cover
//   (LoadingCoverView) that swallows input;
// - BusyAnimation: the busy box (spinner and a two-line prompt), a lone
//   spinner and a large grey spinner, shown on the app window;
// - MessageStrip: a transient message strip on the app window, gone 5 s
//   after it was first shown;
// - IntroductionCoverView: a dark cover on which a caller draws a one-time
//   guide; a tap removes it.
// The layout and animation arithmetic is plain functions, tested without a
// display.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QLabel;
class QTimer;

namespace shell::views {

// ---- Arithmetic of the loading view ----
struct LoadingRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const LoadingRect&) const = default;
};
struct LoadingPoint {
  double x = 0, y = 0;
  bool operator==(const LoadingPoint&) const = default;
};
struct LoadingLayoutInput {
  int showMode = 0;  // 0 compact box, 1 full screen
  double screenWidth = 375, screenHeight = 667;
  double bubbleWidth = 6;
  double loadingRadius = 12;
  bool hasText = false;     // the message, trimmed, is not empty
  double textHeight = 0;    // the message's height at LoadingTextWidth
};
struct LoadingLayout {
  LoadingRect frame;          // origin (0, 0); the caller centres it on the host
  LoadingPoint circleCenter;  // in the view's own coordinates
  bool labelShown = false;
  LoadingRect labelFrame;
};
// Width the message is measured at: 0.8 (mode 1) or 0.6 of the screen width.
double LoadingTextWidth(int showMode, double screenWidth);
LoadingLayout ComputeLoadingLayout(const LoadingLayoutInput& in);

// One bubble of the ring: timing control points (0.5, x + 0.1, 0.25, 1) and
// scales 1 - x to x + 0.2, x = i / n.
struct BubbleParams {
  double c1x = 0.5, c1y = 0.1, c2x = 0.25, c2y = 1.0;
  double initialScale = 1, finalScale = 0.2;
};
BubbleParams BubbleParamsAt(unsigned i, unsigned n);
// y of a cubic Bezier timing curve (0,0)-(x1,y1)-(x2,y2)-(1,1) at x = t.
double CubicBezierTiming(double x1, double y1, double x2, double y2, double t);
struct BubbleFrame {
  double x = 0, y = 0;  // centre
  double scale = 1;
};
// Where a bubble is `elapsed` seconds into its endless laps: one clockwise
// turn per `duration` starting at the top of the circle, its scale eased in
// (shrinking) or out (growing) over each lap.
BubbleFrame BubbleAt(const BubbleParams& p, double elapsed, double duration, LoadingPoint centre, double radius);
// A spring's progress at p in [0, 1] of its duration: 0 at 0, 1 from 1 on,
// overshooting less as damping grows towards 1.
double SpringProgress(double p, double damping);

// ---- Widgets ----

// A faint shade that stops every mouse and touch event.
class LoadingCoverView : public QWidget {
 public:
  explicit LoadingCoverView(QWidget* parent = nullptr);
  double alpha = 0.1;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;
};

// One bubble: an ellipse inscribed in its bounds.
class BubbleView : public QWidget {
 public:
  explicit BubbleView(QWidget* parent = nullptr);
  QColor color = Qt::white;
  double alpha = 1;
  BubbleParams params;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The message label: centred lines 7 px apart, word wrapped.
class LoadingMessageLabel;

class BubbleLoadingView : public QWidget {
 public:
  // The one loading view (made again, with the same look, when its host
  // destroyed it). Main thread.
  static BubbleLoadingView* shareLoadingview();

  // Keeps the message (none: no label) and host at once; the start runs on
  // the main thread later. Callable from any thread.
  void startLoadingWithMessage(std::optional<QString> message, QWidget* view);
  void stopLoading();
  // When loading: stop, then start again 0.3 s later with the kept message
  // and host.
  void resumeLoading();
  void appBecomeActive();

  // The look (the launch sets full screen, blue, 8-point bubbles, 2.5 s,
  // radius 16).
  struct Look {
    int animationType = 0;
    QColor loadingBkColor = QColor::fromRgbF(22.0 / 225.0, 180.0 / 255.0, 250.0 / 255.0, 1.0);
    QColor textColor = Qt::white;
    int showMode = 0;
    unsigned numberOfBubbles = 5;
    QColor bubbleColor = Qt::white;
    QSizeF bubbleSize = QSizeF(6, 6);
    double animationDuration = 1.5;
    double loadingRadius = 12;
  };
  static Look& look();

  bool isLoading() const { return isLoading_; }
  LoadingPoint loadingCenter() const { return loadingCenter_; }
  QLabel* textMessage() const;
  LoadingCoverView* coverView() const { return cover_; }
  const std::vector<BubbleView*>& bubbles() const { return bubbles_; }
  // How many times the bubbles were (re)started; tests read it.
  int animationStarts() const { return animationStarts_; }
  // The painted scale of the box (springs from 0.01 to 1 and back).
  double scale() const { return scale_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  BubbleLoadingView();
  void startOnMain();
  void stopOnMain();
  void resetLayoutBytextChange();
  void skypeAnimationStart();
  void skypeAnimationStop();
  void tick();

  bool isLoading_ = false;
  LoadingPoint loadingCenter_;
  LoadingPoint lastLoadingCenter_;
  QLabel* label_ = nullptr;
  QPointer<LoadingCoverView> cover_;
  QTimer* frameTimer_ = nullptr;
  double started_ = 0;       // seconds of the steady clock when the bubbles started
  double springFrom_ = 1, springTo_ = 1, springStart_ = 0, springDuration_ = 0, springDamping_ = 1;
  bool stopping_ = false;
  double scale_ = 1;
  double coverAlpha_ = 0.1;
  int animationStarts_ = 0;
  std::vector<BubbleView*> bubbles_;  // kept so a frame allocates nothing
  std::mutex lastMutex_;
  std::optional<QString> lastMessage_;
  QPointer<QWidget> lastView_;
};

// A spinning indicator: style 0 large white, 2 grey.
class ActivityIndicatorView : public QWidget {
 public:
  explicit ActivityIndicatorView(int style = 0, QWidget* parent = nullptr);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const;
  int style = 0;
  // The indicator's own size: 37 x 37 for style 0, 20 x 20 otherwise.
  QSize sizeThatFits() const;
  void sizeToFit();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QTimer* timer_ = nullptr;
  int step_ = 0;
};

// The busy box, the lone spinner and the large spinner, on the app window.
// Main thread.
class BusyAnimation {
 public:
  static void createBusyViews();
  static void startBusyAnimationWithString(const QString& text, const QRect& frame);
  static void startBusyAnimationWithString(const QString& text);
  static void startBusyAnimation();
  static void startActivityIndicatorAnimation();
  // Text "正在请求数据..." when none; the box at (80, offsetY, 160, 70).
  static void startBusyAnimationWithString(const std::optional<QString>& text, double offsetY);
  // The box, gone again after 1 s.
  static void startAutoAnimationWithString(const QString& text);
  static void startBusyAnimationCenter();
  static void startBusyAnimationByCenter(QPoint p);
  static void startBusyAnimationWithFrame(const QRect& r);
  static void create_UIActivityIndView(QPoint p);
  static void stopActivityIndicatorViewAnimation();
  static void startActivityIndicatorAnimationNOView();
  static void stopActivityIndicatorViewAnimationNOView();

  // The views (null until made).
  static QWidget* container();
  static QWidget* box();
  static ActivityIndicatorView* boxSpinner();
  static QLabel* promptLabel();
  static ActivityIndicatorView* centreSpinner();
  static ActivityIndicatorView* largeSpinner();
  // The desktop has no network activity indicator: the flag is kept.
  static bool networkActivityIndicatorVisible();
};

// The transient message strip on the app window. Main thread.
class MessageStrip {
 public:
  static MessageStrip& sharedMessageView();
  void showWithMessage(const QString& text, const QRect& frame);
  void showWithMessage(const QString& text);  // frame (0, 44, 320, 30)
  void hideMessageViewWing();                // hides at once
  void hideMessageView();                    // the timer's hide
  // Stops the busy box (not the strip).
  void stopMessage();

  bool isShow() const { return isShow_; }
  QWidget* backgroundView();
  QLabel* label();
  QTimer* timer() const { return timer_; }  // pending hide, null when none

 private:
  MessageStrip() = default;
  void ensureViews();
  QPointer<QWidget> background_;
  QPointer<QLabel> label_;
  QTimer* timer_ = nullptr;
  bool isShow_ = false;
};

// The one-time guide cover over the app window; a tap removes it.
class IntroductionCoverView : public QWidget {
 public:
  static IntroductionCoverView* instance();
  // Later on the main thread: clears the cover, lets build add its guide
  // views, fills the app window and comes to the front.
  void showWithUI(std::function<void(IntroductionCoverView*)> build);
  void dismiss();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;  // Esc dismisses as a tap does
  // Follows the window's size while shown.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  IntroductionCoverView();
};

}  // namespace shell::views
