#pragma once
// The in-meeting participant list. Management mode (from the tool bar):
// every user with role and camera and microphone buttons, the user count
// in the title, and on a selection an action sheet of what the local user
// may do to that user (rename, award or withdraw the presenter role).
// Chat-target mode (from the chat's "@"): the possible private-chat
// partners without buttons; a pick hands the user to the chat and closes
// the list. A search bar filters by nick name in both. The list reloads on
// each user event, a burst folded into one reload at once and one 0.3 s
// later. Main thread only.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/ui/alertcontroller.h"
#include "screens/people/participantscreen.h"
#include "screens/people/participantservices.h"
#include "screens/people/participantviewmodel.h"
#include "screens/people/textmeasurer.h"
#include "shell/views/basescreens.h"

class QLabel;
class QScrollArea;

namespace shell::views {
class PlainSearchBar;
}

namespace people::views {

class ParticipantRowCell;

class ParticipantViewController : public shell::views::BoundViewController {
 public:
  // Null services: the meeting's own; null measurer: the window's fonts.
  // Create makes the screen and follows its view model and the room at
  // once; a screen made otherwise does so when its view loads.
  static std::shared_ptr<ParticipantViewController> Create(
      std::shared_ptr<people::ParticipantServices> services = nullptr,
      people::ParticipantScreenSources sources = people::RoomParticipantScreenSources(),
      const people::TextMeasurer* measurer = nullptr);
  explicit ParticipantViewController(std::shared_ptr<people::ParticipantServices> services = nullptr,
                                     people::ParticipantScreenSources sources = people::RoomParticipantScreenSources(),
                                     const people::TextMeasurer* measurer = nullptr);
  ~ParticipantViewController() override;

  // The list's view model; the chat sets entrance and chatViewModel
  // before pushing the screen.
  const std::shared_ptr<people::ParticipantViewModel>& participantViewModel() const { return model_; }

  // ---- the list
  void reloadTableView();
  void delayLoadtableView();
  void resetCurrentUserList();
  void performUserListFilter();
  bool isOnSearch() const;
  void resetTitle();
  const services::UserList& currentUserList() const { return currentUserList_; }
  const services::UserList& searchUserList() const { return searchUserList_; }
  // The rows the table shows (the filtered list while searching).
  const services::UserList& activeList() const;
  int numberOfRows() const;
  // The table's reloads so far (tests count them).
  int reloadCount() const { return reloads_; }
  bool canReloadData() const { return throttle_ && throttle_->canReloadData(); }

  // ---- selection, sheet and dialogs
  void didSelectRow(int row);
  void changeNickName();
  void emptyNicknameTips();
  // The rename dialog's Ok with the kept text.
  void applyNewName(const std::string& name);
  const std::shared_ptr<platform::ui::AlertController>& userRightSheet() const { return userRightSheet_; }
  const std::shared_ptr<platform::ui::AlertController>& changeNicknameAlert() const { return changeNicknameAlert_; }
  const std::shared_ptr<platform::ui::AlertController>& emptyNicknameTipsAlert() const { return emptyNicknameTipsAlert_; }
  // The rename dialog's latest text.
  const std::string& keptNickName() const { return keptName_; }

  // ---- views (after the view loaded)
  shell::views::PlainSearchBar* searchBar() const { return searchBar_; }
  QScrollArea* usersTableView() const { return table_; }
  QLabel* emptySearchLabel() const { return emptySearchLabel_; }
  // The row cell shown for a row now, or null when it is off screen.
  ParticipantRowCell* cellForRow(int row) const;
  bool statusBarHidden() const { return shouldStatusbarHidden; }

  static constexpr int kSearchBarHeight = 56;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  class Page;
  class Table;
  void subscribeModel();
  void reloadTable();
  void layoutRows();
  void layoutPage();
  void orientationChangeUI(bool landscape);
  void pushSheet(const std::shared_ptr<platform::ui::AlertController>& sheet);
  void openSheet(int64_t kind);
  // Closes an alert that shows for the user, then forgets the selection.
  void closeForUser(const std::shared_ptr<platform::ui::AlertController>& alert, uint64_t userId);
  static bool Showing(const std::shared_ptr<platform::ui::AlertController>& alert);
  void postOnlineCount();
  std::string Text(const std::string& key) const;

  std::shared_ptr<people::ParticipantServices> services_;
  people::ParticipantScreenSources sources_;
  std::unique_ptr<people::TextMeasurer> ownMeasurer_;
  const people::TextMeasurer* measurer_ = nullptr;
  std::shared_ptr<people::ParticipantViewModel> model_;
  std::unique_ptr<people::ReloadThrottle> throttle_;
  bool subscribed_ = false;
  bool landscape_ = false;
  int reloads_ = 0;

  services::UserList currentUserList_;
  services::UserList searchUserList_;
  std::shared_ptr<platform::ui::AlertController> userRightSheet_;
  std::shared_ptr<platform::ui::AlertController> changeNicknameAlert_;
  std::shared_ptr<platform::ui::AlertController> emptyNicknameTipsAlert_;
  std::string keptName_;
  std::optional<std::u16string> pendingCut_;

  Page* page_ = nullptr;
  QWidget* searchBack_ = nullptr;
  shell::views::PlainSearchBar* searchBar_ = nullptr;
  QScrollArea* table_ = nullptr;
  Table* rows_ = nullptr;
  QLabel* emptySearchLabel_ = nullptr;
  // Row cells by the row they show; a pool reused as the list scrolls.
  std::vector<ParticipantRowCell*> cells_;
  std::vector<int> cellRows_;
  platform::reactive::CompositeDisposable subscriptions_;
  platform::reactive::Disposable selectValues_;
};

}  // namespace people::views
