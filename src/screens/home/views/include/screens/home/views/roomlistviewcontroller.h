#pragma once
// The room list, the home tabs' first screen: the rooms the user may join
// and, for users with a level, the rooms the user manages in a second tab;
// search, pull-down refresh and load-more, joining a room (mobile-data
// question, room password, start-up progress), sharing, editing and
// deleting managed rooms, and the sign-outs the service platform forces.
#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "screens/home/roomlistviewmodel.h"
#include "screens/home/views/homenames.h"
#include "screens/home/views/roomlistcell.h"
#include "shell/router.h"
#include "shell/views/windowservices.h"

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace platform::ui {
class AlertController;
class RefreshControl;
class TextField;
}  // namespace platform::ui

namespace home::views {

inline constexpr char kRoomListControllerName[] = "RoomListViewController";
inline constexpr char kRoomListViewModelName[] = "RoomListViewModel";

// What lies outside this screen's layer; the window program sets them.
struct RoomListProgram {
  // Whether the application was opened by a URL or a link.
  std::function<bool()> openedByURLOrLink;
  // Whether a meeting screen exists, and having it leave its room (done
  // runs afterwards).
  std::function<bool()> hasMeetingScreen;
  std::function<void(std::function<void()> done)> quitMeetingRoom;
  // Subscribes to the service platform's OnOffline (its first argument,
  // delivered on the main thread); answers the unsubscription.
  std::function<std::function<void()>(std::function<void(uint64_t code)>)> observeOffline;
  // The signed-in user's name (the front service's user information).
  std::function<std::string()> userName;
};

class RoomListViewController : public shell::views::RoutableScreen, private RoomListCellDelegate {
 public:
  static constexpr int kSwitcherHeight = 40;
  static constexpr int kSearchBarHeight = 44;
  static constexpr int kRowGap = 5;
  static constexpr int kPasswordFieldTag = 238;
  static constexpr int64_t kKickedCode = 50002;

  explicit RoomListViewController(std::shared_ptr<home::RoomListViewModel> viewModel, RoomListProgram program = {});
  ~RoomListViewController() override;

  void setViewModel(std::shared_ptr<shell::ViewModel> viewModel) override;
  home::RoomListViewModel* roomListViewModel() const { return model_.get(); }
  const std::shared_ptr<home::RoomListViewModel>& viewModel() const { return model_; }

  // Operations other screens call.
  void loginOut();
  void cancelStartupRoom();
  void setIsRelogin();
  void relogin();

  // Bar actions.
  void go2JoinMeeting();
  void go2CreateMeetingRoom();

  // Parts (after the view loaded).
  QWidget* segmentedView() const { return segmentedView_; }
  QPushButton* canJoinButton() const { return canJoinButton_; }
  QPushButton* myCreateButton() const { return myCreateButton_; }
  QFrame* canJoinLine() const { return canJoinLine_; }
  QFrame* myCreateLine() const { return myCreateLine_; }
  QWidget* searchBar() const { return searchBar_; }
  platform::ui::TextField* searchField() const { return searchField_; }
  QPushButton* searchCancelButton() const { return searchCancel_; }
  int searchBarTopConstraint() const { return searchBarTop_; }
  QScrollArea* tableView() const { return table_; }
  QWidget* noMeetingView() const { return noMeetingView_; }
  QLabel* searchResultLabel() const { return searchResultLabel_; }
  platform::ui::RefreshControl* refreshHeader() const { return header_; }
  platform::ui::RefreshControl* refreshFooter() const { return footer_; }
  QPushButton* joinMeetingBarButton() const { return joinBarButton_.data(); }
  QPushButton* createMeetingBarButton() const { return createBarButton_.data(); }
  const std::vector<RoomListCell*>& rows() const { return rows_; }
  const std::shared_ptr<platform::ui::AlertController>& passwordAlert() const { return passwordAlert_; }
  int showNoDataCountCanJoinRoom() const { return noDataCount_[0]; }
  int showNoDataCountMyCreateRoom() const { return noDataCount_[1]; }

  // Row actions: a tap (join), and deleting a row of tab 1 (after the
  // confirmation; none on tab 0).
  void didSelectRow(int section);
  bool canDeleteRow(int section) const;
  void confirmDeleteRow(int section);

  // Ends the refresh indicators after a load.
  void handleRefresh();
  // Pull-down and load-more, as the refresh controls run them.
  void headerRefresh();
  void footerRefresh();

  // The reactions to the service platform.
  void paasOnlineKicked();
  void paasOnlineReconnectFail();
  void updateSegmentedAfterCreateRoom();

  void bindViewModel() override;

 protected:
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void setupUI();
  void setupNavigationBar();
  void updateSegmentedView();
  void applyUserLevel(int64_t level);
  void switcherTapped(int tag);
  void onDataSource();
  void rebuildRows();
  void layoutContent();
  void consumeTrafficHint(const bridge::TagRoomInfoObj& room);
  void joinRoom(const bridge::TagRoomInfoObj& room);
  void onJoinValue(int64_t value);
  void pushEnterRoomPasswordView();
  void presentPasswordAlert(platform::ui::ViewController* presenter);
  void incorrectPassword();
  void loginOutAndReconnectFailTips();
  void showSignedOutAlert(const std::string& formatKey);
  void noInternetBox();
  void searchBegan();
  void searchCancelled();

  std::shared_ptr<home::RoomListViewModel> model_;
  RoomListProgram program_;
  platform::reactive::CompositeDisposable subs_;
  std::vector<uint64_t> notificationIds_;
  std::function<void()> stopOffline_;
  bool observesCreated_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QWidget* segmentedView_ = nullptr;
  QPushButton* canJoinButton_ = nullptr;
  QPushButton* myCreateButton_ = nullptr;
  QFrame* canJoinLine_ = nullptr;
  QFrame* myCreateLine_ = nullptr;
  QWidget* searchBar_ = nullptr;
  platform::ui::TextField* searchField_ = nullptr;
  QPushButton* searchCancel_ = nullptr;
  int searchBarTop_ = 0;
  QScrollArea* table_ = nullptr;
  QWidget* tableContent_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QWidget* noMeetingView_ = nullptr;
  QLabel* searchResultLabel_ = nullptr;
  platform::ui::RefreshControl* header_ = nullptr;
  platform::ui::RefreshControl* footer_ = nullptr;
  // The controls' return to their idle titles (owned by the controls).
  QPointer<QTimer> headerIdle_;
  QPointer<QTimer> footerIdle_;
  QPointer<QPushButton> joinBarButton_;
  QPointer<QPushButton> createBarButton_;
  std::vector<RoomListCell*> rows_;
  std::vector<QWidget*> gaps_;
  std::shared_ptr<platform::ui::AlertController> passwordAlert_;
  QPointer<QAbstractButton> shareButton_;
  int noDataCount_[2] = {0, 0};
};

// Registers the view model "RoomListViewModel" (unless it is registered),
// the controller "RoomListViewController" and the scene "RoomList" /
// "RoomListVC", which makes the screen with a new view model when none is
// given.
void RegisterRoomListScreens(shell::ControllerFactories& factories, RoomListProgram program);

}  // namespace home::views
