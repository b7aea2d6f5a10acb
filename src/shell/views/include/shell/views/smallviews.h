#pragma once
// Small reusable views with one job each: a count badge, labels with inset
// or vertically aligned text, a live frame-rate read-out, two search bars, a
// button dragged along a column, and the check for a phone with a bottom
// safe area.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QTimer;
class QVariantAnimation;

namespace shell::views {

// ---- BadgeView ----
struct BadgeText {
  QString text;
  double fontSize = 16;
};
// Below 10 (negatives too): the number at 16; up to 99: the number at 13.5;
// from 100: "99+" at 11.5.
BadgeText BadgeTextFor(long long count);

class BadgeView : public QWidget {
 public:
  static BadgeView* badgeViewWithColor(const QColor& color, const QColor& textColor, QWidget* parent = nullptr);
  BadgeView(const QColor& color, const QColor& textColor, QWidget* parent = nullptr);
  void setupView();
  void setCount(long long count);
  long long count() const { return count_; }
  double fontSize() const { return fontSize_; }  // the Part's size in points
  QLabel* backgroundView() const { return background_; }
  QLabel* textLabel() const { return label_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  long long count_ = 0;
  double fontSize_ = 13.5;
  QLabel* background_ = nullptr;
  QLabel* label_ = nullptr;
};

// A size x size picture of one colour clipped to a circle.
QPixmap CircleImageOfColor(const QColor& color, int size);

// ---- EdgeInsetsLabel ----
struct EdgeInsets {
  int top = 0, left = 0, bottom = 0, right = 0;
};

class EdgeInsetsLabel : public QLabel {
 public:
  explicit EdgeInsetsLabel(EdgeInsets insets, QWidget* parent = nullptr);
  EdgeInsetsLabel(const QRect& frame, EdgeInsets insets, QWidget* parent = nullptr);
  EdgeInsets edgeInsets() const { return insets_; }
  void setEdgeInsets(EdgeInsets insets);
  // The plain label's size plus the insets.
  QSize intrinsicContentSize() const { return sizeHint(); }
  QRect textRectForBounds(const QRect& bounds) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  EdgeInsets insets_;
};

// ---- VerticalAlignLabel ----
enum class VerticalAlignment { Middle = 0, Top = 1, Bottom = 2 };
// y of the text: top, middle, or bottom less the interval.
double VerticalTextY(int alignment, double boundsY, double boundsHeight, double textHeight, double bottomInterval);

class VerticalAlignLabel : public QLabel {
 public:
  explicit VerticalAlignLabel(QWidget* parent = nullptr);
  void setVerticalAlignment(int alignment);
  int verticalAlignment() const { return alignment_; }
  void setBottomInterval(double interval);
  double bottomInterval() const { return bottomInterval_; }
  QRect textRectForBounds(const QRect& bounds) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int alignment_ = 0;
  double bottomInterval_ = 0;
};

// ---- FPSLabel ----
// Hue of the read-out: (fps / 60 - 0.2) x 0.27, red (0) at 12 and below.
double FpsHue(double fps);
// "%d FPS", halves rounded away from zero.
QString FpsText(double fps);

class FPSLabel : public QLabel {
 public:
  // A zero size becomes 55 x 20. Frames come from a 60 Hz timer; tests call
  // tick with their own time stamps instead.
  explicit FPSLabel(const QRect& frame = QRect(), QWidget* parent = nullptr, bool ownTicks = true);
  QSize sizeThatFits() const { return QSize(55, 20); }
  // One frame at the given time stamp (seconds).
  void tick(double timestamp);
  QTimer* link() const { return link_; }

 private:
  QTimer* link_ = nullptr;
  unsigned count_ = 0;
  double lastTime_ = 0;
};

// ---- Search bars ----
class SearchBarBase : public QWidget {
 public:
  explicit SearchBarBase(QWidget* parent = nullptr);
  QLineEdit* searchField() const { return field_; }
  void setPlaceholder(const QString& text);

 protected:
  void resizeEvent(QResizeEvent*) override;
  QLineEdit* field_ = nullptr;
};

// No bar background; the field grey "F0F2F6". A cancel button at the
// right shows on request; the owner hears the bar's events.
class PlainSearchBar : public SearchBarBase {
 public:
  explicit PlainSearchBar(QWidget* parent = nullptr);
  void setupUI();

  QString text() const;
  // A program change: no textDidChange.
  void setText(const QString& text);
  // The field gives up the keyboard.
  void resignFirstResponder();

  void setShowsCancelButton(bool shows);
  bool showsCancelButton() const { return showsCancel_; }
  void setCancelTitle(const QString& title);
  QPushButton* cancelButton() const { return cancel_; }

  // The field took the keyboard.
  std::function<void()> textDidBeginEditing;
  // The user changed the text (the clear button too).
  std::function<void(const QString&)> textDidChange;
  // Return in the field.
  std::function<void()> searchButtonClicked;
  std::function<void()> cancelButtonClicked;

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* cancel_ = nullptr;
  bool showsCancel_ = false;
};

// A white 1-point border over the bar's hairlines; the field in the grouped
// table background colour.
class GroupedSearchBar : public SearchBarBase {
 public:
  explicit GroupedSearchBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// ---- DragButton ----
// The move range the button keeps: (R.x, 40, R.width, R.height - 30).
QRect DragMoveRange(const QRect& r);
// The origin putting the button's bottom-right corner 30 points above P.
QPoint DragButtonOrigin(QPoint p, QSize size);
// One drag step: the new origin, or none when it leaves the range (whose
// width and height are the limits, not its right and bottom edges).
std::optional<QPoint> DragStep(QPoint origin, QSize size, QPoint delta, const QRect& moveRange);

class DragButton : public QPushButton {
 public:
  explicit DragButton(QWidget* parent = nullptr);
  void setDragBtnSuperView(QWidget* view);
  void setButtonMoveRange(const QRect& r);
  void setButtonPosition(QPoint p);
  QRect moveRange;
  QWidget* dragInView = nullptr;
  int buttonOriginX = 0;
  bool dragging() const { return dragging_; }

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QPoint last_;
  QPoint pressAt_;
  bool pressed_ = false;
  bool dragging_ = false;
  QVariantAnimation* snap_ = nullptr;
};

// ---- The phone check ----
// A phone whose system is 11.0 or later and whose first window's bottom
// safe-area inset is 34 or 21 points.
bool IsNotchedPhone(bool tablet, double systemVersion, double bottomInset);
// The device profile's answer (KORVANA_DEVICE; a phone without notch by
// default), as on system 11.
bool isiPhoneXDevice();

}  // namespace shell::views
