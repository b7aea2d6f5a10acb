#pragma once
// The settings list of the four places (before joining, before signing in,
// the home tab, the meeting's More page): its rows by the place, the login
// server's kind and the user's role, each opening its screen; the signed-in
// user's header and the logout button on the home tab.
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "screens/settings/settingslist.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"

class QLabel;

namespace settings::views {

class SettingsCell;
class SettingsTable;

// A screen that takes the list's event prefix when the list pushes it.
class PrefixTaking {
 public:
  virtual ~PrefixTaking() = default;
  virtual void setPrefix(const std::string& prefix) = 0;
};

// What the program provides to the list.
struct SettingsScreenHooks {
  // A screen by its class name (the private server's, the pen search's,
  // the feedback's, and any not made here); none: nothing is pushed.
  std::function<std::shared_ptr<platform::ui::ViewController>(const std::string& className)> makeScreen;
  // Signs out through the meeting list's loginOut; unset: nothing happens.
  std::function<void()> logout;
  // Hands a web page to the system; false when it cannot (the page is then
  // pushed in the app). Unset: the desktop's URL handler.
  std::function<bool(const std::string& url)> openExternalUrl;
};

class SettingsViewController : public shell::views::BaseViewController, public shell::RoutableController {
 public:
  SettingsViewController(int style, std::string prefix, SettingsScreenHooks hooks = {},
                         SettingsSeam seam = SettingsProductSeam());
  ~SettingsViewController() override;

  std::string controllerClassName() const override { return kSettingsControllerName; }
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

  SettingsListModel& model() { return model_; }
  int style() const { return model_.style(); }
  const std::string& prefix() const { return model_.prefix(); }

  // Reloads the rows ("ServerLoginStyleChange" calls it too).
  void updateUI();
  void selectItem(SettingsItem item);
  void onLoginOutButtonClicked();
  void userBtnAction();

  SettingsTable* tableView() const { return table_; }
  std::vector<SettingsCell*> cells() const;
  SettingsCell* cellOf(SettingsItem item) const;
  QWidget* userInfoHeader() const { return header_; }
  QPushButton* userInfoButton() const { return headerButton_; }
  QLabel* nickNameLab() const { return nickNameLab_; }
  QPushButton* logoutButton() const { return logout_; }

  static constexpr int kHeaderHeight = 70;
  static constexpr int kFooterHeight = 90;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

 private:
  void setupViews();
  void layoutTable();
  void push(const std::shared_ptr<platform::ui::ViewController>& vc);
  std::shared_ptr<platform::ui::ViewController> screenFor(const SettingsRowAction& action);
  void openAccountPage();

  SettingsListModel model_;
  SettingsScreenHooks hooks_;
  SettingsTable* table_ = nullptr;
  QWidget* header_ = nullptr;
  QPushButton* headerButton_ = nullptr;
  QLabel* nickNameLab_ = nullptr;
  QPushButton* logout_ = nullptr;
  bool headerWanted_ = false;
  std::optional<bool> lastShowUserInfo_;
  platform::reactive::Disposable showUserInfoWatch_;
  platform::reactive::Disposable serverStyleWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace settings::views
