#pragma once
// The view model of the room list, the home tab bar's first tab: loads the
// rooms the user may join (tab 0) and the rooms the user manages (tab 1)
// with a growing page size, filters them by a search text, joins a room
// (with its password prompt), shares, edits and deletes rooms, signs out,
// signs in again to a private server, and joins the room of a URL-scheme
// launch once the list has loaded. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/webobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/scheduler.h"
#include "platform/reactive/subject.h"
#include "screens/home/roomlistcommand.h"
#include "screens/home/roomlistrules.h"
#include "shell/viewmodel.h"

namespace home {

// What the room list calls: the front service, the web client, the stored
// values and the program's screens. The product's set reaches the
// process's services (RoomListProductSeam); tests put fakes in its place.
struct RoomListSeam {
  template <typename T>
  using Reply = std::function<void(int64_t code, const T* reply)>;
  using Observable64 = platform::reactive::Observable<int64_t>;
  using ObservableUnit = platform::reactive::Observable<platform::reactive::Unit>;

  // Where command work and deliveries run, and where the feature fetch
  // waits (it may block its thread).
  std::shared_ptr<platform::reactive::Scheduler> main;
  std::shared_ptr<platform::reactive::Scheduler> background;

  // State.
  std::function<bool()> bPublicLogin;
  std::function<bool()> isEnableInterNet;
  std::function<bool()> isPaasOnlineReconnecting;
  std::function<uint64_t()> meetingStep;
  std::function<bool()> bLoginByURL;
  std::function<bool()> cleanedDataBeforeURLLogin;
  std::function<void(bool)> setIsLogOut;

  // The web client. Each request's reply arrives on the main thread; the
  // time-out block is the client's one block, replaced by each request.
  std::function<void(int32_t count, Reply<bridge::tagRoomListObj>)> queryAllMeetingRoomWithCount;
  std::function<void(int32_t count, Reply<bridge::tagRoomListObj>)> queryAllManagerMeetingRoomWithCount;
  std::function<void(Reply<bridge::tagUserLevelObj>)> queryUserRight;
  std::function<void(Reply<bridge::tagUserInfoObj>)> queryUserInfo;
  std::function<void(int32_t roomId, Reply<bridge::tagRoomDetailInfoObj>)> queryMeetingRoomInfo;
  std::function<void(int32_t roomId, Reply<bridge::tagRespondInfoObj>)> removeMeetingRoom;
  // The result's kind and success, and on a failure the server's result
  // code (0: none came with it).
  std::function<void(const std::string& user, const std::string& password,
                     std::function<void(int64_t kind, bool success, int64_t code)>)>
      accessUser;
  std::function<void(std::function<void()>)> setTimeOutBlock;
  // The login server a relogin waits on (host:port) and the web client's
  // request time-out in seconds, which an unanswered relogin names.
  std::function<std::string()> loginServer;
  std::function<double()> requestTimeOut;
  std::function<void()> webLoginout;

  // The users service's last user level.
  std::function<void(uint8_t)> setLastUserLevel;

  // The cached login parameters: the room of a URL-scheme launch, the
  // stored account, and their rewrite (nUserLoginType, and
  // bLoginWithUnRegister when given).
  std::function<uint64_t()> cachedLoginRoomID;
  std::function<std::pair<std::string, std::string>()> cachedAccount;
  std::function<void(int32_t userLoginType, std::optional<bool> loginWithUnRegister)> rewriteCachedLoginParam;

  // The front service.
  std::function<ObservableUnit()> fetchNetFeature;
  std::function<Observable64(const bridge::TagRoomInfoObj&, bool containLoginRoomID)> joinMeetingWithRoomInfo;
  std::function<void(const std::string&)> inputMeetingPassword;
  std::function<void()> cancelStartup;
  std::function<void()> startupSuccess;
  std::function<void()> clearMark;
  // Sets the current login record's meeting step, then loginInfoDidChange.
  std::function<void(uint64_t)> setMeetingStep;
  // logout of the service-platform adaptor.
  std::function<void()> paasLogout;

  // User defaults and analytics.
  std::function<void(const std::string& key, const std::string& value)> setDefault;
  std::function<void(const std::string&)> postEvent;
  std::function<void(const std::string&)> postNotification;

  // The program's screens: a route, the busy indicator, an alert (title,
  // message, cancel button), destroying the contact-call view model when
  // there is one, and the first screen as the window's root.
  std::function<void(const std::string&)> route;
  std::function<void(bool)> showBusy;
  // The busy indicator with a Cancel (and Esc) that runs the function.
  std::function<void(std::function<void()> onCancel)> showCancellableBusy;
  std::function<void(const std::string&, const std::string&, const std::string&)> showAlert;
  std::function<void()> destroyContactCall;
  std::function<void()> showLoginRoot;

  // The texts of the string tables.
  RoomListText text;
};

// The program's screens for the room lists the process makes: set once by
// the program (main thread). An empty route opens the shell's router.
struct RoomListScreenHooks {
  std::function<void(const std::string&)> route;
  std::function<void(bool)> showBusy;
  // The busy indicator with a Cancel (and Esc) that runs the function.
  std::function<void(std::function<void()> onCancel)> showCancellableBusy;
  std::function<void(const std::string&, const std::string&, const std::string&)> showAlert;
  std::function<void()> destroyContactCall;
  std::function<void()> showLoginRoot;
};
void SetRoomListScreenHooks(RoomListScreenHooks hooks);

// The set over the process's services, whose screens' hooks call the ones
// the program set (read at each call).
RoomListSeam RoomListProductSeam();

class RoomListViewModel : public shell::ViewModel {
 public:
  using Rows = std::vector<std::shared_ptr<const RoomListInfoViewModel>>;
  using Error = platform::reactive::Error;
  using Unit = platform::reactive::Unit;
  // A command input: nothing, a number, a text or a room record.
  struct Input {
    std::optional<int64_t> number;
    std::optional<std::string> text;
    std::optional<bridge::TagRoomInfoObj> room;
  };
  using Command = RoomListCommand<Input, int64_t>;
  using LoadCommand = RoomListCommand<Input, Unit>;

  explicit RoomListViewModel(RoomListSeam seam = RoomListProductSeam());
  ~RoomListViewModel() override;
  void initialize() override;

  // Rows.
  const Rows& dataSource() const { return dataSource_; }
  const Rows& canJoinRoomList() const { return canJoinRoomList_; }
  const Rows& myCreateRoomList() const { return myCreateRoomList_; }
  // Each publication of dataSource (also when it is set to itself).
  platform::reactive::Subject<Unit>& dataSourceChanged() { return dataSourceChanged_; }

  int32_t joinRoomCount = 15;
  int32_t createRoomCount = 15;
  int64_t roomType = 0;
  int64_t reloadType = 0;
  bool isReloadAll = true;
  int64_t userLevel() const { return userLevel_; }
  platform::reactive::Subject<int64_t>& userLevelChanged() { return userLevelChanged_; }
  const std::string& shareUrl() const { return shareUrl_; }
  platform::reactive::Subject<std::string>& shareUrlChanged() { return shareUrlChanged_; }
  int64_t maxPasswordLength = 16;
  bool isEditMeetingRoom = false;
  bool isLoading = true;
  bool isRelogin = false;
  bool isRoomListContainLoginRoomID() const { return roomListContainLoginRoomID_; }

  // Observed: setting them runs their bindings.
  const std::string& searchText() const { return searchText_; }
  void setSearchText(std::string text);
  int64_t searchBarState() const { return searchBarState_; }
  void setSearchBarState(int64_t state);

  // Commands.
  LoadCommand& loadRoomListCommand() { return *loadRoomList_; }
  Command& joinMeetingCommand() { return *join_; }
  Command& cancelJoinMeetingCommand() { return *cancelJoin_; }
  Command& editorMeetingCommand() { return *editor_; }
  Command& shareMeetingCommand() { return *share_; }
  Command& deleteMeetingCommand() { return *delete_; }
  Command& go2SettingCommand() { return *go2Setting_; }
  Command& go2JoinMeetingCommand() { return *go2Join_; }
  Command& loginOutCommand() { return *loginOut_; }

  // Methods.
  platform::reactive::Observable<Unit> loadRoomList();
  void filterRoomList(const Rows& rows);
  void enterMeetingRoom(int64_t roomId);
  void continueStartupMeetingRoom(const std::string& password);
  void autoStartupMeetingRoom();
  void relogin();
  // The network-abnormal alert; with a message, that message instead.
  void reloginFailTips(const std::string& message = std::string());
  // A relogin waits for the login server's answer.
  bool isRelogging() const { return relogging_; }

 private:
  std::string text(const std::string& key) const;
  Error message(const std::string& key, int type) const;
  void publish(Rows rows);
  const Rows& storedList() const { return roomType != 0 ? myCreateRoomList_ : canJoinRoomList_; }
  void onWillAppear();
  void onRoomList(int64_t code, const bridge::tagRoomListObj* reply, int64_t tab,
                  const platform::reactive::SubscriberPtr<Unit>& s);
  platform::reactive::Observable<int64_t> joinWork(const bridge::TagRoomInfoObj& room);
  // The room id of the row the input's number names; none outside the list.
  std::optional<int32_t> rowRoomId(const Input& input) const;
  platform::reactive::Observable<int64_t> shareWork(const Input& input);
  platform::reactive::Observable<int64_t> deleteWork(const Input& input);
  platform::reactive::Observable<int64_t> editorWork(const Input& input);
  platform::reactive::Observable<int64_t> loginOutWork(const Input& input);
  std::shared_ptr<RoomListViewModel> self();
  // The busy indicator's Cancel of the numbered relogin: its answer and
  // time-out change nothing, the user is signed out.
  void cancelRelogin(uint64_t run);
  uint64_t reloginRun_ = 0;
  uint64_t reloginGivenUp_ = 0;
  bool relogging_ = false;

  RoomListSeam seam_;
  Rows dataSource_, canJoinRoomList_, myCreateRoomList_;
  platform::reactive::Subject<Unit> dataSourceChanged_;
  int64_t userLevel_ = 0;
  platform::reactive::Subject<int64_t> userLevelChanged_;
  std::string shareUrl_;
  platform::reactive::Subject<std::string> shareUrlChanged_;
  std::string searchText_;
  int64_t searchBarState_ = 0;
  bool roomListContainLoginRoomID_ = false;

  std::unique_ptr<LoadCommand> loadRoomList_;
  std::unique_ptr<Command> join_, cancelJoin_, editor_, share_, delete_, go2Setting_, go2Join_, loginOut_;
  std::vector<platform::reactive::Disposable> bindings_;
};

}  // namespace home
