#pragma once
// The screens the settings list opens itself: video reception (when video
// is received, stored on leaving), call settings (do-not-disturb during a
// meeting) and about (logo, product and version, legal lines).
#include <QAbstractButton>
#include <memory>
#include <string>
#include <vector>

#include "screens/settings/settingsabout.h"
#include "screens/settings/settingsreception.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "shell/views/basescreens.h"

class QLabel;

namespace settings::views {

class SettingSwitchCell;
class SettingsTable;

// A reception row: the title and, while chosen, the check mark.
class ReceptionCell : public QAbstractButton {
 public:
  explicit ReceptionCell(const QString& title, QWidget* parent = nullptr);
  bool checkMarked() const { return checkMarked_; }
  void setCheckMarked(bool on);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool checkMarked_ = false;
};

class SetInternetViewController : public shell::views::BaseViewController, public PrefixTaking {
 public:
  explicit SetInternetViewController(ReceptionPorts ports = ReceptionProductPorts());
  void setPrefix(const std::string& prefix) override { model_.setPrefix(prefix); }
  ReceptionSettingModel& model() { return model_; }
  const std::vector<ReceptionCell*>& cells() const { return cells_; }
  void selectRow(int row);

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void reload();

  ReceptionSettingModel model_;
  SettingsTable* table_ = nullptr;
  std::vector<ReceptionCell*> cells_;
};

class CallSetViewController : public shell::views::BaseViewController {
 public:
  explicit CallSetViewController(CallSettingPorts ports = CallSettingProductPorts());
  SettingSwitchCell* switchCell() const { return cell_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  CallSettingPorts ports_;
  SettingsTable* table_ = nullptr;
  SettingSwitchCell* cell_ = nullptr;
};

// The about screen's product texts.
struct AboutTexts {
  std::string productName;
  std::string version;
};
// The OEM product name and the client version of the process.
AboutTexts AboutProductTexts();

class SetAboutViewController : public shell::views::BaseViewController, public PrefixTaking {
 public:
  explicit SetAboutViewController(std::function<AboutTexts()> texts = AboutProductTexts);
  void setPrefix(const std::string& prefix) override { prefix_ = prefix; }
  const std::string& prefix() const { return prefix_; }

  QLabel* logoView() const { return logo_; }
  QLabel* versionLabel() const { return version_; }
  QWidget* iconBkView() const { return iconBk_; }
  QLabel* copyrightLabel() const { return first_; }
  QLabel* companyLabel() const { return second_; }
  // The inputs of the last rebuild.
  const AboutInput& lastInput() const { return input_; }
  // Rebuilds the content (after every layout pass).
  void setupViews();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  std::function<AboutTexts()> texts_;
  std::string prefix_;
  AboutInput input_;
  QLabel* logo_ = nullptr;
  QLabel* version_ = nullptr;
  QWidget* iconBk_ = nullptr;
  QLabel* first_ = nullptr;
  QLabel* second_ = nullptr;
};

}  // namespace settings::views
