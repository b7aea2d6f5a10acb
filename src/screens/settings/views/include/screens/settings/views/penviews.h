#pragma once
// The pen screens of the in-meeting settings: the search screen (finds
// pens, lists them with their link state, connects the tapped one, guides
// the user when Bluetooth is off), the connected pen's information screen
// (name, MAC address, battery, disconnect) and its rename screen. All leave
// when the pen's link drops.
#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/ui/viewcontroller.h"
#include "screens/settings/penmodels.h"
#include "screens/settings/settingslist.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"

class QScrollArea;
class QPushButton;
class QVariantAnimation;

namespace platform::ui {
class AlertController;
class TextField;
}  // namespace platform::ui

namespace settings::views {

// A picture turning about its centre, one turn in 0.8 s, endlessly.
class PenSpinView : public QWidget {
 public:
  explicit PenSpinView(const QString& image, QWidget* parent = nullptr);
  void startSpin();
  void stopSpin();
  bool spinning() const { return spinning_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap picture_;
  QVariantAnimation* animation_ = nullptr;
  double angle_ = 0;
  bool spinning_ = false;
};

// One row of the search screen: the Bluetooth mark, name, MAC address, the
// connecting ring and "Connected".
class SearchPeripheralCell : public QAbstractButton {
 public:
  explicit SearchPeripheralCell(QWidget* parent = nullptr);
  ~SearchPeripheralCell() override;
  void bindViewModel(const settings::SearchPeripheralItem& item);
  const settings::SearchPeripheralItem& item() const { return item_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* macLabel() const { return mac_; }
  QLabel* stateLabel() const { return state_; }
  PenSpinView* ring() const { return ring_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void follow(int64_t connectState);
  settings::SearchPeripheralItem item_;
  QLabel* icon_;
  QLabel* name_;
  QLabel* mac_;
  QLabel* state_;
  PenSpinView* ring_;
  platform::reactive::Disposable watch_;
};

// What the pen screens take from the program; every member has a default.
struct PenScreenLinks {
  // The pen service: default the shared one.
  std::shared_ptr<services::PeripheralService> service;
  // Whether a screen on the stack is the settings screen that Bluetooth
  // going off returns to; default: a screen whose class is named so.
  std::function<bool(const platform::ui::ViewController&)> isSettingsScreen;
  // The system settings page of the app ("go to settings"); default: none,
  // the alert only closes.
  std::function<void()> openSystemSettings;
};

// Routes reach it by kSearchPeripheralControllerName; it takes no view
// model from them.
class SearchPeripheralViewController : public platform::ui::ViewController, public shell::RoutableController {
 public:
  explicit SearchPeripheralViewController(PenScreenLinks links = {});
  ~SearchPeripheralViewController() override;
  std::string controllerClassName() const override { return kSearchPeripheralControllerName; }
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

  settings::SearchPeripheralViewModel* viewModel() const { return viewModel_.get(); }
  bool isSearch() const { return isSearch_; }
  bool isNeedSearch() const { return isNeedSearch_; }
  QWidget* tableView() const { return table_; }
  QWidget* emptyView() const { return empty_; }
  QWidget* searchView() const { return searchView_; }
  PenSpinView* searchLoadingView() const { return loading_; }
  QPushButton* refreshButton() const { return refresh_; }
  const std::shared_ptr<platform::ui::AlertController>& alert() const { return alert_; }
  std::vector<SearchPeripheralCell*> cells() const { return cells_; }
  // The back button's work.
  void goBack();
  // A row tapped.
  void selectRow(size_t row);

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void startSearch();
  void bind();
  void busyChanged(bool busy);
  void reload();
  void layoutRows();
  void showBluetoothOff();
  void dismissAlert();
  void layoutViews();
  void becameActive();

  PenScreenLinks links_;
  std::shared_ptr<services::PeripheralService> service_;
  std::unique_ptr<settings::SearchPeripheralViewModel> viewModel_;
  QPointer<QScrollArea> table_;
  QPointer<QWidget> rows_;
  QPointer<QLabel> header_;
  QPointer<QLabel> searchView_;
  QPointer<PenSpinView> loading_;
  QPointer<QWidget> empty_;
  QPointer<QLabel> noResultView_;
  QPointer<QLabel> noResultLabel_;
  QPointer<QPushButton> refresh_;
  std::vector<SearchPeripheralCell*> cells_;
  std::shared_ptr<platform::ui::AlertController> alert_;
  bool isSearch_ = false;
  bool isNeedSearch_ = false;
  std::vector<platform::reactive::Disposable> bindings_;
};

// The information screen's name row: "DeviceName", the name, the arrow.
class PeripheralNameCell : public QAbstractButton {
 public:
  explicit PeripheralNameCell(QWidget* parent = nullptr);
  QLabel* nameLabel() const { return name_; }
  QLabel* valueLabel() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QLabel* name_;
  QLabel* value_;
  QLabel* arrow_;
};

// The information screen's address and battery rows.
class PeripheralAddressCell : public QWidget {
 public:
  explicit PeripheralAddressCell(QWidget* parent = nullptr);
  QLabel* nameLabel() const { return name_; }
  QLabel* hintLabel() const { return hint_; }
  QLabel* valueLabel() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QLabel* name_;
  QLabel* hint_;
  QLabel* value_;
};

class PeripheralInfoViewController : public shell::views::BaseViewController {
 public:
  explicit PeripheralInfoViewController(PenScreenLinks links = {});
  ~PeripheralInfoViewController() override;

  settings::PeripheralInfomationViewModel* viewModel() const { return viewModel_.get(); }
  PeripheralNameCell* nameCell() const { return nameCell_; }
  PeripheralAddressCell* macCell() const { return macCell_; }
  PeripheralAddressCell* batteryCell() const { return batteryCell_; }
  QPushButton* disconnectButton() const { return disconnect_; }
  void disconnectDevice();
  void openRename();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void reloadData();
  void layoutViews();
  void leave();

  PenScreenLinks links_;
  std::shared_ptr<services::PeripheralService> service_;
  std::unique_ptr<settings::PeripheralInfomationViewModel> viewModel_;
  QPointer<QScrollArea> table_;
  QPointer<QWidget> content_;
  QPointer<QLabel> header0_;
  QPointer<QLabel> header1_;
  PeripheralNameCell* nameCell_ = nullptr;
  PeripheralAddressCell* macCell_ = nullptr;
  PeripheralAddressCell* batteryCell_ = nullptr;
  QPointer<QPushButton> disconnect_;
  std::vector<platform::reactive::Disposable> bindings_;
};

class ModifyPeripheralNameViewController : public shell::views::BaseViewController {
 public:
  explicit ModifyPeripheralNameViewController(PenScreenLinks links = {});
  ~ModifyPeripheralNameViewController() override;

  // The current name; set before the screen shows.
  std::string name;
  platform::ui::TextField* nameTextField() const { return field_; }
  QLabel* hintLabel() const { return hint_; }
  QAbstractButton* saveBarButton() const { return save_; }
  void saveDeviceName();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void applyLengthRule();
  void leaveToSearch();

  PenScreenLinks links_;
  std::shared_ptr<services::PeripheralService> service_;
  QPointer<QWidget> band_;
  QPointer<platform::ui::TextField> field_;
  QPointer<QLabel> hint_;
  QPointer<QAbstractButton> save_;
  std::vector<platform::reactive::Disposable> bindings_;
};

}  // namespace settings::views
