#pragma once
// The enter-meeting loading view: while the app enters a meeting a dimmed
// overlay (black at 50 %) covers the screen, and on it a card shows a
// spinner, the current start-up step's message and a Cancel button. There
// is one such view; the shell shows and stops it (through its
// EnterLoadingView interface, MeetingRoomEnterLoadingView below), the
// entering screens listen for Cancel and turn it off once the start-up can
// no longer be cancelled.
//
// Showing and stopping may be asked from any thread: they run on the main
// thread in the order asked. The rest is main thread only.
#include <QString>
#include <QWidget>

#include <string>

#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "shell/views/windowhelpers.h"

class QLabel;
class QPushButton;

namespace shell::views {
class ActivityIndicatorView;
}

namespace room::views {

class MeetingRoomLoadingView : public QWidget {
 public:
  // The card's size and the picture it is drawn with, as a pattern.
  static constexpr int kCardWidth = 270;
  static constexpr int kCardHeight = 150;
  static constexpr const char* kCardImage = "enterMeeting";

  // The one view, made on first use (main thread). The view it is shown
  // over owns it while it is shown: should that view go first, taking it
  // along, the next use makes it again.
  static MeetingRoomLoadingView* instance();

  // Shows the view over inView with the message, or, when it is shown
  // already, changes only the message (it stays over the view it was first
  // added to). Posted to the main thread.
  static void startLoadingwithContent(const QString& content, QWidget* inView);
  // Hides it and turns Cancel on again. Posted to the main thread.
  static void stopLoading();
  // While the spinner turns.
  static bool isLoading();
  // Turns Cancel off until the view is stopped or shown afresh.
  static void disableCancelBtn();
  // One value each time Cancel is touched (then the view stops). Lives as
  // long as the process, whatever happens to the view.
  static platform::reactive::Subject<platform::reactive::Unit>& onCancelSubject();

  QWidget* alertView() const { return alertView_; }
  shell::views::ActivityIndicatorView* activity() const { return activity_; }
  QPushButton* cancelBtn() const { return cancelBtn_; }
  QLabel* contentMessage() const { return contentMessage_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  MeetingRoomLoadingView();
  void startOnMain(const QString& content, QWidget* inView);
  void stopOnMain();
  void cancelBtnClicked();

  QWidget* alertView_ = nullptr;
  shell::views::ActivityIndicatorView* activity_ = nullptr;
  QPushButton* cancelBtn_ = nullptr;
  QLabel* contentMessage_ = nullptr;
};

// The shell's enter-meeting view interface over the one loading view:
// install with shell::views::AppAdditions::SetEnterLoadingView.
class MeetingRoomEnterLoadingView : public shell::views::EnterLoadingView {
 public:
  void startLoading(const std::string& content, QWidget* inView) override;
  void stopLoading() override;
  void disableCancel() override;
  platform::reactive::Subject<platform::reactive::Unit>& onCancel() override;
  bool cancelIfShowing() override;
};

}  // namespace room::views
