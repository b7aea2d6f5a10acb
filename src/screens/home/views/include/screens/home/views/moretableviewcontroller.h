#pragma once
// The in-meeting More page: a presenter button for everyone but listeners,
// then the rows for the meeting information, telephone calls, inviting
// contacts (signed in with the service platform) and the settings.
#include <QAbstractButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screens/home/morepagemodel.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"

class QScrollArea;

namespace shell::views {
class CustomToolBarButton;
}

namespace home::views {

inline constexpr char kMoreTableControllerName[] = "MoreTableViewController";

using ScreenMaker = std::function<std::shared_ptr<platform::ui::ViewController>()>;

// What the program provides to the page: the screens its rows open and the
// contacts' and calls' interfaces.
struct MorePageHooks {
  ScreenMaker makeMeetingInfo;
  ScreenMaker makePhoneCall;
  ScreenMaker makePhoneCallPlaceholder;
  // Presents the contacts for selection from the page in a mode (1: to
  // invite into the meeting); done gets the chosen entries.
  std::function<void(platform::ui::ViewController& from, int mode,
                     std::function<void(std::vector<home::SelectedContact>)> done)>
      selectContacts;
  // The contact-call view model's invitation of users into the meeting.
  std::function<void(std::vector<bridge::tagOnlineUserInfoObj> userInfos)> addMeetingUserWithUserList;
  // The settings screen of a style and an event prefix.
  std::function<std::shared_ptr<platform::ui::ViewController>(int style, const std::string& prefix)> makeSettings;
  // The page's services; default: the process's.
  std::function<home::MorePageSeam()> seam;
};

// One row: icon, title and the arrow, on white, with a full-width line
// below (and above the first).
class MoreRowButton : public QAbstractButton {
 public:
  MoreRowButton(const QString& icon, const QString& title, bool first, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QPixmap icon_;
  QPixmap arrow_;
  bool first_;
};

class MoreTableViewController : public shell::views::BaseViewController, public shell::RoutableController {
 public:
  explicit MoreTableViewController(MorePageHooks hooks);
  ~MoreTableViewController() override;

  std::string controllerClassName() const override { return kMoreTableControllerName; }
  void setViewModel(std::shared_ptr<shell::ViewModel>) override {}

  home::MorePageModel& model() { return *model_; }
  bool isHideCallInvite() const { return model_->hideCallInvite(); }
  // None for a listener's page.
  shell::views::CustomToolBarButton* mainSpeakButton() const { return mainSpeak_; }
  QWidget* tableHeader() const { return header_; }
  QScrollArea* tableView() const { return table_; }
  const std::vector<MoreRowButton*>& rowButtons() const { return rows_; }
  const std::shared_ptr<platform::ui::ViewController>& confInfoTVC() const { return confInfo_; }

  void mainSpeakerButtonTap();
  void selectRow(int index);
  // Pops back to this page.
  void backToMore();

  static constexpr int kHeaderHeight = 180;
  static constexpr int kButtonSide = 120;
  static constexpr int kRowHeight = 44;
  // The grouped table's gap above its section.
  static constexpr int kSectionGap = 20;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  void setupViews();
  void refreshPresenter(const home::PresenterLook& look);
  void push(const std::shared_ptr<platform::ui::ViewController>& vc);
  void alert(const std::string& key);
  void layoutTable();

  MorePageHooks hooks_;
  std::unique_ptr<home::MorePageModel> model_;
  QScrollArea* table_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* header_ = nullptr;
  shell::views::CustomToolBarButton* mainSpeak_ = nullptr;
  std::vector<MoreRowButton*> rows_;
  std::shared_ptr<platform::ui::ViewController> confInfo_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Registers "MoreTableViewController" with the program's hooks.
void RegisterMorePage(shell::ControllerFactories& factories, MorePageHooks hooks);

}  // namespace home::views
