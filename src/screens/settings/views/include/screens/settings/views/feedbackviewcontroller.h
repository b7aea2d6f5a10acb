#pragma once
// The feedback screen: a report of at most 400 characters and an optional
// contact number sent with the diagnostic logs (settings::FeedbackSender
// holds the rules and the sending), under a progress overlay over the whole
// window; "send success" pops the screen, "send fail" offers "retry". The
// settings list makes it by kFeedbackControllerName, hands it its analytics
// prefix (setPrefix) and pushes it. Main thread.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "screens/settings/feedbacksender.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "shell/router.h"
#include "shell/views/windowservices.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace platform::ui {
class TextField;
}
namespace shell::views {
class EdgeInsetsLabel;
}

namespace settings::views {

// The class name the settings list makes the screen by.
inline constexpr char kFeedbackControllerName[] = "FeedbackViewController";

// Colours: the page, the placeholder and counter, the send tint, the bar.
inline constexpr QRgb kFeedbackBackground = 0xffedf0f4;  // 237, 240, 244
inline constexpr QRgb kFeedbackHintColour = 0xffc7ccd1;  // 199, 204, 209
inline constexpr char kFeedbackTint[] = "3290F6";
inline constexpr char kLogUploadTrack[] = "e4e6e9";
inline constexpr char kLogUploadBar[] = "3290f6";

// The report box: a text view filling it and the placeholder laid over its
// top, hidden while there is text.
class FeedbackTextView : public QWidget {
 public:
  explicit FeedbackTextView(QWidget* parent = nullptr);
  QPlainTextEdit* textView = nullptr;
  shell::views::EdgeInsetsLabel* placeholder_lab = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The overlay while the log package uploads: "logUploading" above a bar.
// It covers the widget it is put on (all four edges, following its size)
// and takes every click and key there.
class LogUpdateProgressView : public QWidget {
 public:
  explicit LogUpdateProgressView(QWidget* over);
  // The bar's share, clamped to 0..1.
  void setProgress(double fraction);
  double progress() const { return progress_; }
  // Takes the overlay away (it is deleted later).
  void dismiss();
  QLabel* label() const { return label_; }
  // The bar's frame in the overlay.
  QRect barFrame() const;
  // The box's frame in the overlay.
  QRect boxFrame() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void relayout();
  QLabel* label_;
  double progress_ = 0;
};

// What the screen is made with.
struct FeedbackLinks {
  // Records an analytics event (unset: none recorded).
  std::function<void(const std::string& name)> postEvent;
  // The sender's ports (unset: the real ones, to settings::FeedbackReportServer()).
  std::function<FeedbackPorts()> ports;
};

class FeedbackViewController : public shell::views::RoutableScreen, public PrefixTaking {
 public:
  explicit FeedbackViewController(FeedbackLinks links = {});
  ~FeedbackViewController() override;

  void setPrefix(const std::string& prefix) override { prefix_ = prefix; }
  const std::string& prefix() const { return prefix_; }

  // The screen's parts, made when the view loads.
  FeedbackTextView* tv_feedback = nullptr;
  QLabel* lab_len = nullptr;
  QAbstractButton* sendBtn = nullptr;
  QWidget* headerView = nullptr;
  QWidget* contantView = nullptr;
  platform::ui::TextField* contactTextFiled = nullptr;
  // The overlay while a send runs (none otherwise).
  LogUpdateProgressView* logUpdateProgressView() const { return overlay_.data(); }
  // The share the bar showed last in the latest send.
  double lastProgress() const { return lastProgress_; }
  // The sender (made at the first send).
  FeedbackSender* sender() const { return sender_.get(); }

  // The send button and "retry".
  void send();
  // Lays the form out for the current width (also on every size change).
  void orientationChangeUI();
  // The last size change seen by a feedback screen went wider than tall.
  static bool landscape();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  class Page;
  void reportChanged(int position, int removed, int added);
  void contactEdited();
  void hideKeyboard();
  void showToast(const std::string& key);
  void dismissOverlay();
  void showSuccess();
  void retryAlert();
  void popScreen();
  void postEvent(const char* suffix);

  FeedbackLinks links_;
  std::string prefix_;
  std::unique_ptr<FeedbackSender> sender_;
  QPointer<LogUpdateProgressView> overlay_;
  // The report as it was before the latest edit (an edit refused returns to it).
  QString previousReport_;
  bool changingReport_ = false;
  double lastProgress_ = 0;
};

shell::ControllerPtr MakeFeedbackViewController(FeedbackLinks links);
// Registers the screen under kFeedbackControllerName.
void RegisterFeedbackViewController(shell::ControllerFactories& factories, FeedbackLinks links);

}  // namespace settings::views
