#pragma once
// The progress overlay (busy and text HUD): a box centred over a view with
// a spinner and/or a text. It covers the view (taking its clicks unless told
// to let them through), follows its size, and can remove itself when hidden.
#include <functional>
#include <string>

#include <QColor>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace platform::ui {

class ProgressOverlay : public QWidget {
 public:
  enum class Mode { Busy, Text };

  explicit ProgressOverlay(QWidget* view);
  ~ProgressOverlay() override;

  void setMode(Mode mode);
  Mode mode() const { return mode_; }
  void setLabelText(const std::string& text);
  std::string labelText() const;
  void setMargin(int margin);
  int margin() const { return margin_; }
  void setBezelColor(const QColor& color);
  QColor bezelColor() const { return bezel_; }
  void setContentColor(const QColor& color);
  // Whether clicks stop here (true) or reach the views under it.
  void setTakesInput(bool takes);
  bool takesInput() const { return takesInput_; }
  void setRemoveFromSuperviewOnHide(bool remove) { removeOnHide_ = remove; }

  void showAnimated(bool animated);
  void hideAnimated(bool animated);
  void hideAnimated(bool animated, double afterSeconds);
  // Runs once the overlay is hidden (the "delegate"); cleared by setting none.
  void setHiddenHandler(std::function<void()> handler) { onHidden_ = std::move(handler); }
  bool isShowing() const { return showing_; }
  // A wait the user may end: a button with the title under the text, and
  // Esc while the overlay shows; either runs the action once (the overlay
  // stays until its owner hides it). An empty action takes the button away.
  void setCancelAction(const std::string& title, std::function<void()> action);
  bool cancellable() const { return static_cast<bool>(onCancel_); }
  // Runs the cancel action as the button does; false when there is none.
  bool cancel();
  QPushButton* cancelButton() const { return cancelButton_; }

  // The box's frame in the overlay.
  QRect bezelFrame() const;
  // Angle step of the spinner, for tests that it turns.
  int spinnerStep() const { return step_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void relayout();
  void finishHide();
  Mode mode_ = Mode::Busy;
  QLabel* label_;
  QTimer* spin_;
  QTimer* delayedHide_;
  int margin_ = 20;
  QColor bezel_ = QColor(0, 0, 0, 178);
  QColor content_ = QColor(255, 255, 255);
  bool takesInput_ = true;
  bool removeOnHide_ = false;
  bool showing_ = false;
  double opacity_ = 1.0;
  int step_ = 0;
  std::function<void()> onHidden_;
  QPushButton* cancelButton_ = nullptr;
  std::function<void()> onCancel_;
};

}  // namespace platform::ui
