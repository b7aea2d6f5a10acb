#pragma once
// The screen for joining a meeting by room number over JoinMeetingViewModel:
// a banner, the room number, room password and nick name fields and the
// join button. The view model does the joining; the screen adds the fields'
// typing rules, the enter-meeting loading view with the start-up texts, the
// room password prompt, the update prompts and the settings button while
// no account is signed in. The fields open with the last join's values.
//
// Keyboard: Tab runs through the fields and the button; Enter in a field
// joins when the button is enabled, else moves on to the next field; Esc
// ends editing; a click outside the fields ends editing too.
//
// RegisterJoinMeetingScreen registers the view model and the screen with the
// app and sets the join hooks (see JoinMeetingProgram). Main thread only.
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>

#include "screens/home/joinmeetingviewmodel.h"
#include "shell/router.h"
#include "shell/views/formlook.h"
#include "shell/views/windowservices.h"

class QLabel;
class QLineEdit;
class QScrollArea;

namespace platform::ui {
class AlertController;
class TextField;
}  // namespace platform::ui

namespace home::views {

inline constexpr char kJoinMeetingControllerName[] = "JoinMeetingViewController";
inline constexpr char kJoinMeetingViewModelName[] = "JoinMeetingViewModel";

class JoinMeetingViewController : public shell::views::RoutableScreen {
 public:
  explicit JoinMeetingViewController(std::shared_ptr<JoinMeetingViewModel> viewModel);
  ~JoinMeetingViewController() override;

  const std::shared_ptr<JoinMeetingViewModel>& joinViewModel() const { return model_; }

  // Stops a join under way (the app does it when it stops a login).
  void cancelEnter();
  void go2Setting();
  // The field being edited gives up the keyboard.
  void hideKeyBoard();
  // An allowed edit of one of the three fields: the limits cut the texts,
  // then the view model and the front service get them.
  void textChange();
  // The room asks for its password / said the one given was wrong.
  void pushEnterRoomPasswordView();
  void incorrectPassword();
  // A password the user confirmed in the prompt (empty ones never reach
  // the front service).
  void onInputRoomPwd(const std::string& password);
  // The update prompt for an update-check result.
  void popUpdateAlertWindow(const UpdateInformation& info);

  QLabel* bannerImageView() const { return banner_; }
  platform::ui::TextField* roomIdTextField() const { return roomId_; }
  platform::ui::TextField* roomPwdTextField() const { return roomPwd_; }
  platform::ui::TextField* nickNameTextField() const { return nickName_; }
  shell::views::StretchButton* joinMeetingBtn() const { return join_; }
  // The settings button in the navigation bar while no account is signed
  // in; none otherwise.
  QToolButton* settingButton() const { return setting_.data(); }
  // The password prompt while it exists (the latest one shown).
  std::shared_ptr<platform::ui::AlertController> passwordAlert() const { return passwordAlert_; }
  QLineEdit* passwordAlertField() const;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void bindViewModel() override;

 private:
  class Page;
  void setupViews();
  void layoutPage();
  void refreshFromFront();
  void refreshSignedOut();
  void passwordPromptChanged();
  bool topOfNavigation() const;
  bool keyInForm(QKeyEvent* event);

  std::shared_ptr<JoinMeetingViewModel> model_;
  QScrollArea* scroll_ = nullptr;
  Page* page_ = nullptr;
  QLabel* banner_ = nullptr;
  platform::ui::TextField* roomId_ = nullptr;
  platform::ui::TextField* roomPwd_ = nullptr;
  platform::ui::TextField* nickName_ = nullptr;
  shell::views::StretchButton* join_ = nullptr;
  QPointer<QToolButton> setting_;
  std::shared_ptr<platform::ui::AlertController> passwordAlert_;
  // The front service's values as last shown (repeats are not shown again).
  struct Shown;
  std::unique_ptr<Shown> shown_;
};

// What the window program gives the join screen.
struct JoinMeetingProgram {
  // Records an analytics event (the launch's usage kit).
  std::function<void(const std::string& name)> postEvent;
  // Pushes the settings screen for a place of use (style, prefix of its
  // analytics events); unset: the route "/push/SettingsViewModel".
  std::function<void(int style, const std::string& eventPrefix)> pushSettings;
};

// Registers the view model "JoinMeetingViewModel" and the controller
// "JoinMeetingViewController" (which "/push/JoinMeetingViewModel" opens),
// and sets the join hooks: analytics and settings from the program, routes
// through the shell's router. The factories must outlive the screens' use.
void RegisterJoinMeetingScreen(shell::ControllerFactories& factories, JoinMeetingProgram program);

// The app stops a login in progress (at termination, before a URL launch):
// the living join screen, if any, cancels its join. True when there was one.
bool CancelEnterOnLivingJoinScreen();

}  // namespace home::views
