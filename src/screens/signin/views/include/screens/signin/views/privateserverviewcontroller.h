#pragma once
// The private-server screen: a switch between the public meeting service
// and a private server, the private server's address (with a drop-down
// history of the saved servers) and port. There is no save button: what the
// screen shows is applied each time it disappears (its back button, Esc, a
// pop); the back gestures (Alt+Left, the mouse's back button) are off.
// Fields admit only their characters and are cut to their length. The
// logic lives in signin::PrivateServerSetting. Main thread.
#include <QAbstractButton>
#include <QWidget>
#include <memory>
#include <string>

#include "screens/signin/privateserversetting.h"
#include "shell/router.h"
#include "shell/views/windowservices.h"

class QLabel;

namespace platform::ui {
class TextField;
}
namespace shell::views {
class DropDownList;
}

namespace signin::views {

// The class name routes make the screen by.
inline constexpr char kPrivateServerControllerName[] = "PrivateServerViewController";

// Colours (RRGGBB) and the page's background.
inline constexpr char kPrivateServerTextColour[] = "28282D";
inline constexpr char kPrivateServerLineColour[] = "DDDEE1";
inline constexpr QRgb kPrivateServerBackground = 0xffedf0f4;  // 237, 240, 244

// The on/off switch of the switch row (Space toggles it).
class ServerSwitch : public QAbstractButton {
 public:
  explicit ServerSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {51, 31}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The history button: "openHistory" when closed, "closeHistory" when open
// (selected, a state the screen sets); the pictures are loaded once.
class HistoryButton : public QAbstractButton {
 public:
  explicit HistoryButton(QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap open_;
  QPixmap close_;
  bool selected_ = false;
};

class PrivateServerViewController : public shell::views::RoutableScreen {
 public:
  // Over the process's saved servers, front service and user defaults.
  PrivateServerViewController();
  explicit PrivateServerViewController(PrivateServerPorts ports);
  ~PrivateServerViewController() override;

  PrivateServerSetting& setting() { return *setting_; }

  // The screen's parts, made when the view loads.
  QWidget* switchView = nullptr;
  QLabel* serverLabel = nullptr;
  ServerSwitch* serverSwitch = nullptr;
  QWidget* lineView = nullptr;
  QWidget* addressView = nullptr;
  platform::ui::TextField* addressTextField = nullptr;
  HistoryButton* historyBtn = nullptr;
  QWidget* serverView = nullptr;
  platform::ui::TextField* portTextField = nullptr;
  // The open history list; none when closed.
  const std::shared_ptr<shell::views::DropDownList>& dropDownList() const { return dropDownList_; }

  // Applies what the screen shows (also on every disappearance).
  void saveSetting();
  // The switch changed.
  void switchAction();
  // Opens or closes the history.
  void onClickedHistoryBtn();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  class Page;
  void layoutSubviews();
  void showServerRow(bool shown);
  void showFields();
  void applyHistoryTap(PrivateServerSetting::HistoryTap tap);
  void openHistory();
  void forgetHistory();
  void selectServer(int index);
  void deleteServer(int index);
  // Esc: closes the open history, else goes back.
  void escape();

  std::unique_ptr<PrivateServerSetting> setting_;
  std::shared_ptr<shell::views::DropDownList> dropDownList_;
  // A list that was let go while it closes (its own event may still be
  // under way).
  std::shared_ptr<shell::views::DropDownList> closingList_;
};

// Makes the screen for a route (the view model is not used).
shell::ControllerPtr MakePrivateServerViewController(std::shared_ptr<shell::ViewModel> viewModel);
// Registers MakePrivateServerViewController under kPrivateServerControllerName.
void RegisterPrivateServerViewController(shell::ControllerFactories& factories);

}  // namespace signin::views
