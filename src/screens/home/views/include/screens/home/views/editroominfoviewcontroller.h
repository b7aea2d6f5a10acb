#pragma once
// The room form over EditRoomInfoViewModel: the room's name, maximum number
// of users and login type, then the chair password and the login password,
// each behind its switch, and Save in the navigation bar. One screen serves
// creating a room (fields go into the view model as typed) and editing one
// (the room's settings are read first; fields and view model follow each
// other). RoomLoginTypeViewController is the two-row choice of who may log
// in, pushed from the form's login-type row.
//
// The on-screen keyboard of a touch device is told through
// keyboardWillShow/keyboardWillHide; a desktop never sends them, but the
// rule that lifts the form over the keyboard is kept for devices that do.
//
// RegisterRoomFormScreens registers the view model, the controllers and the
// two scenes with the app. Main thread only.
#include <QAbstractButton>
#include <QColor>
#include <QRect>
#include <functional>
#include <memory>
#include <string>

#include "screens/home/editroominfoviewmodel.h"
#include "screens/home/views/homenames.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowservices.h"
#include "shell/views/roomformswitch.h"

class QLabel;
class QScrollArea;

namespace platform::ui {
class TextField;
}  // namespace platform::ui

namespace home::views {

inline constexpr char kEditRoomInfoControllerName[] = "EditRoomInfoViewController";
inline constexpr char kRoomLoginTypeControllerName[] = "RoomLoginTypeViewController";

// The form's on/off switch is the app's (shell views).
using shell::views::RoomFormSwitch;

// What the form needs besides its view model.
struct RoomFormScreenHooks {
  // Whether the device reaches the internet now; unset: the network state.
  std::function<bool()> isEnableInterNet;
  // The login-type screen for this view model; unset: a new
  // RoomLoginTypeViewController.
  std::function<std::shared_ptr<platform::ui::ViewController>(std::shared_ptr<EditRoomInfoViewModel>)>
      makeLoginTypeScreen;
};

class EditRoomInfoViewController : public shell::views::RoutableScreen {
 public:
  // The layout's numbers: rows, the name row's resting top, the room below
  // the login-password row the keyboard must leave, and the animations.
  static constexpr int kRowHeight = 48;
  static constexpr int kNameTop = 40;
  static constexpr int kKeyboardMargin = 64;
  static constexpr int kRowAnimationMs = 200;
  static constexpr int kKeyboardAnimationMs = 100;
  // The typing limits (UTF-16 units, as the field counts them).
  static constexpr int kUserNumberLimit = 8;
  static constexpr int kPasswordLimit = 16;
  static constexpr int kNameLimit = 32;

  explicit EditRoomInfoViewController(std::shared_ptr<EditRoomInfoViewModel> viewModel = nullptr,
                                      RoomFormScreenHooks hooks = {});
  ~EditRoomInfoViewController() override;

  // A route gives the view model after making the screen.
  void setViewModel(std::shared_ptr<shell::ViewModel> viewModel) override;
  const std::shared_ptr<EditRoomInfoViewModel>& editRoomInfoViewModel() const { return model_; }

  // Save: runs the save while the network is reachable, else says there is
  // none.
  void saveRoomInfo();
  // Shows (on) or hides (off) a password row, its switch label coloured
  // to match, in 0.2 s.
  void updateChairPasswordView(bool on);
  void updateRoomPasswordView(bool on);
  // Whether an edit of a field may happen (the typing limits); asked
  // while the field shows the edit, which a refusal undoes.
  bool shouldChangeCharacters(platform::ui::TextField* field, int start, int length, const QString& replacement);

  // The on-screen keyboard is about to show with that end frame (this
  // screen's view coordinates), or to hide.
  void keyboardWillShow(const QRect& keyboardEndFrame);
  void keyboardWillHide();

  // The views, for tests.
  QLabel* baseInfoLabel() const { return baseInfoLabel_; }
  QLabel* passwordInfoLabel() const { return passwordInfoLabel_; }
  QLabel* nameLabel() const { return nameLabel_; }
  platform::ui::TextField* nameTextField() const { return nameField_; }
  QLabel* userNumberLabel() const { return userNumberLabel_; }
  platform::ui::TextField* userNumberTextField() const { return userNumberField_; }
  QWidget* loginTypeView() const { return loginTypeView_; }
  QLabel* loginTypeLabel() const { return loginTypeLabel_; }
  QLabel* specificTypeLabel() const { return specificTypeLabel_; }
  QLabel* allowToChairLabel() const { return allowToChairLabel_; }
  RoomFormSwitch* allowToChairSwitch() const { return allowToChairSwitch_; }
  QWidget* chairPasswordView() const { return chairPasswordView_; }
  QLabel* chairPasswordLabel() const { return chairPasswordLabel_; }
  platform::ui::TextField* chairPasswordTextField() const { return chairPasswordField_; }
  QLabel* enableRoomPasswordLabel() const { return enableRoomPasswordLabel_; }
  RoomFormSwitch* enableRoomPasswordSwitch() const { return enableRoomPasswordSwitch_; }
  QWidget* roomPasswordView() const { return roomPasswordView_; }
  QLabel* roomPasswordLabel() const { return roomPasswordLabel_; }
  platform::ui::TextField* roomPasswordTextField() const { return roomPasswordField_; }
  QAbstractButton* saveBarButton() const { return saveButton_; }
  QColor saveBarButtonTint() const { return saveTint_; }
  QScrollArea* scrollView() const { return scroll_; }
  // The layout constraints now.
  double nameViewTopConstraint() const { return nameTop_; }
  double chairPasswordViewTopConstraint() const { return chairTop_; }
  double roomPasswordTopConstraint() const { return roomTop_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void bindViewModel() override;

 private:
  class Page;
  void setupUI();
  void layoutForm();
  void setSaveTint(bool enabled, const char* hex);
  void updatePasswordRow(bool on, QLabel* label, QWidget* row, double* top);
  void animateNameTop(double target);
  void bindField(platform::ui::TextField* field, platform::reactive::Property<std::string>& property, bool twoWay);
  void endEditing();
  void pushLoginType();
  void pop();

  std::shared_ptr<EditRoomInfoViewModel> model_;
  RoomFormScreenHooks hooks_;
  QScrollArea* scroll_ = nullptr;
  Page* page_ = nullptr;
  QLabel* baseInfoLabel_ = nullptr;
  QLabel* passwordInfoLabel_ = nullptr;
  QWidget* nameView_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  platform::ui::TextField* nameField_ = nullptr;
  QWidget* userNumberView_ = nullptr;
  QLabel* userNumberLabel_ = nullptr;
  platform::ui::TextField* userNumberField_ = nullptr;
  QWidget* loginTypeView_ = nullptr;
  QLabel* loginTypeLabel_ = nullptr;
  QLabel* specificTypeLabel_ = nullptr;
  QWidget* allowToChairView_ = nullptr;
  QLabel* allowToChairLabel_ = nullptr;
  RoomFormSwitch* allowToChairSwitch_ = nullptr;
  QWidget* chairPasswordView_ = nullptr;
  QLabel* chairPasswordLabel_ = nullptr;
  platform::ui::TextField* chairPasswordField_ = nullptr;
  QWidget* enableRoomPasswordView_ = nullptr;
  QLabel* enableRoomPasswordLabel_ = nullptr;
  RoomFormSwitch* enableRoomPasswordSwitch_ = nullptr;
  QWidget* roomPasswordView_ = nullptr;
  QLabel* roomPasswordLabel_ = nullptr;
  platform::ui::TextField* roomPasswordField_ = nullptr;
  QAbstractButton* saveButton_ = nullptr;
  QColor saveTint_;
  double nameTop_ = kNameTop;
  double chairTop_ = 0;
  double roomTop_ = 0;
  // Bumped by each animation of a constraint, so that a later one wins.
  int nameTopGeneration_ = 0;
  int chairGeneration_ = 0;
  int roomGeneration_ = 0;
};

// The choice of who may log in: registered users only (row 0, verify mode
// 4) or anonymous users too (row 1, verify mode 3).
class RoomLoginTypeViewController : public shell::views::BaseViewController, public shell::RoutableController {
 public:
  static constexpr int kRowHeight = 48;

  explicit RoomLoginTypeViewController(std::shared_ptr<EditRoomInfoViewModel> viewModel = nullptr);
  ~RoomLoginTypeViewController() override;

  std::string controllerClassName() const override { return kRoomLoginTypeControllerName; }
  void setViewModel(std::shared_ptr<shell::ViewModel> viewModel) override;
  const std::shared_ptr<EditRoomInfoViewModel>& editRoomInfoViewModel() const { return model_; }

  // Always 2.
  int numberOfRows() const { return 2; }
  // Selects a row as a click does.
  void didSelectRow(int row);
  // The row bearing the check mark.
  int oldIndexPath() const { return checked_; }
  // The row widgets (after the view loaded).
  QWidget* rowView(int row) const;
  QLabel* rowLabel(int row) const;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  class Row;
  std::shared_ptr<EditRoomInfoViewModel> model_;
  Row* rows_[2] = {nullptr, nullptr};
  int checked_ = 1;
};

// What the window program gives the room form.
struct RoomFormProgram {
  // Whether the device reaches the internet now; unset: the network state.
  std::function<bool()> isEnableInterNet;
};

// Registers the view model "EditRoomInfoViewModel", the controller
// "EditRoomInfoViewController" and the scenes ("RoomList",
// "EditRoomInfoVC") and ("RoomList", "RoomLoginTypeVC"); the form makes its
// login-type screen from the factories' scene. The factories must outlive
// the screens' use.
void RegisterRoomFormScreens(shell::ControllerFactories& factories, RoomFormProgram program = {});

}  // namespace home::views
