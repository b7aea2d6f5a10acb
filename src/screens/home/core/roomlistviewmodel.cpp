#include "screens/home/roomlistviewmodel.h"

#include "services/errors.h"

#include <utility>

#include "bridge/meetingfrontmanager.h"
#include "services/errors.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"

namespace home {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;

namespace {

constexpr size_t kPrivateLoadMoreLimit = 50;
// A load that ends without rooms says why (a short tip): no answer within
// the web client's time-out, or the server's list failed.
constexpr char kRoomListTimeOutKey[] = "RoomListLoadTimeOut";
constexpr char kRoomListFailedKey[] = "RoomListLoadFailed";

bool IsEditing(const std::string& data) {
  auto dict = shell::GlobalMethods::dictionaryWithTransferredData(data);
  if (!dict) return false;
  auto it = dict->find("editType");
  if (it == dict->end()) return false;
  if (const int64_t* n = it->second.AsInteger()) return *n == 1;
  if (const std::string* s = it->second.AsString()) return *s == "1";
  return false;
}

}  // namespace

RoomListViewModel::RoomListViewModel(RoomListSeam seam) : seam_(std::move(seam)) {
  if (!seam_.main) seam_.main = platform::reactive::MainThreadScheduler();
  if (!seam_.background) seam_.background = platform::reactive::BackgroundScheduler();
}

RoomListViewModel::~RoomListViewModel() {
  for (auto& b : bindings_) b.Dispose();
}

std::shared_ptr<RoomListViewModel> RoomListViewModel::self() {
  return std::static_pointer_cast<RoomListViewModel>(shared_from_this());
}

std::string RoomListViewModel::text(const std::string& key) const { return seam_.text ? seam_.text(key) : key; }

RoomListViewModel::Error RoomListViewModel::message(const std::string& key, int type) const {
  return DefaultError(text(key), type);
}

void RoomListViewModel::publish(Rows rows) {
  dataSource_ = std::move(rows);
  dataSourceChanged_.OnNext({});
}

void RoomListViewModel::initialize() {
  const bool isPublic = seam_.bPublicLogin && seam_.bPublicLogin();
  maxPasswordLength = isPublic ? 16 : 64;
  if (seam_.setIsLogOut) seam_.setIsLogOut(false);

  std::weak_ptr<RoomListViewModel> weak = self();
  auto main = seam_.main;
  loadRoomList_ = std::make_unique<LoadCommand>(
      [weak](const Input&) {
        auto vm = weak.lock();
        return vm ? vm->loadRoomList() : Observable<Unit>::Empty();
      },
      main);
  join_ = std::make_unique<Command>(
      [weak](const Input& in) {
        auto vm = weak.lock();
        return vm ? vm->joinWork(in.room.value_or(bridge::TagRoomInfoObj{})) : Observable<int64_t>::Empty();
      },
      main);
  cancelJoin_ = std::make_unique<Command>(
      [weak](const Input&) {
        // A running join ends as soon as the cancel is asked for.
        if (auto vm = weak.lock()) vm->join_->cutOff();
        return Observable<int64_t>::Create([weak](const SubscriberPtr<int64_t>& s) {
          if (auto vm = weak.lock()) {
            if (vm->seam_.cancelStartup) vm->seam_.cancelStartup();
            if (vm->seam_.setMeetingStep) vm->seam_.setMeetingStep(1);
            if (!(vm->seam_.bPublicLogin && vm->seam_.bPublicLogin())) vm->relogin();
          }
          s->SendCompleted();
        });
      },
      main);
  editor_ = std::make_unique<Command>(
      [weak](const Input& in) {
        auto vm = weak.lock();
        return vm ? vm->editorWork(in) : Observable<int64_t>::Empty();
      },
      main);
  share_ = std::make_unique<Command>(
      [weak](const Input& in) {
        auto vm = weak.lock();
        return vm ? vm->shareWork(in) : Observable<int64_t>::Empty();
      },
      main);
  delete_ = std::make_unique<Command>(
      [weak](const Input& in) {
        auto vm = weak.lock();
        return vm ? vm->deleteWork(in) : Observable<int64_t>::Empty();
      },
      main);
  auto routeCommand = [weak](const char* path) {
    return [weak, path](const Input&) {
      return Observable<int64_t>::Create([weak, path](const SubscriberPtr<int64_t>& s) {
        if (auto vm = weak.lock(); vm && vm->seam_.route) vm->seam_.route(path);
        s->SendCompleted();
      });
    };
  };
  go2Setting_ = std::make_unique<Command>(routeCommand(shell::routes::kPushSettings), main);
  go2Join_ = std::make_unique<Command>(routeCommand(shell::routes::kPushJoinMeeting), main);
  loginOut_ = std::make_unique<Command>(
      [weak](const Input& in) {
        // A running list load ends as soon as the sign-out is asked for.
        auto vm = weak.lock();
        if (!vm) return Observable<int64_t>::Empty();
        vm->loadRoomList_->cutOff();
        return vm->loginOutWork(in);
      },
      main);

  // Failures reach the screen through errors; the share's busy state
  // through executing.
  auto forward = [this, weak](auto& command) {
    bindings_.push_back(command.errors().Subscribe([weak](const Error& e) {
      if (auto vm = weak.lock()) vm->errors()->OnNext(e);
    }));
  };
  forward(*delete_);
  forward(*loadRoomList_);
  forward(*share_);
  forward(*editor_);
  bindings_.push_back(join_->errors().Subscribe([weak](const Error& e) {
    auto vm = weak.lock();
    if (!vm) return;
    vm->errors()->OnNext(e);
    if (vm->seam_.setMeetingStep) vm->seam_.setMeetingStep(1);
  }));
  bindings_.push_back(share_->executing().Subscribe([weak](const bool& busy) {
    if (auto vm = weak.lock()) vm->executing()->OnNext(busy);
  }));
  bindings_.push_back(willAppearSignal()->Subscribe([weak](const Unit&) {
    if (auto vm = weak.lock()) vm->onWillAppear();
  }));

  // The bindings of the search text and search bar state take their
  // values at binding time too.
  setSearchText(searchText_);
  setSearchBarState(searchBarState_);
}

void RoomListViewModel::setSearchText(std::string text) {
  searchText_ = std::move(text);
  if (searchText_.empty()) {
    publish(storedList());
  } else {
    filterRoomList(storedList());
  }
}

void RoomListViewModel::setSearchBarState(int64_t state) {
  searchBarState_ = state;
  if (!seam_.postEvent) return;
  if (state == 0) seam_.postEvent("meeting_search");
  if (state == 1) seam_.postEvent("meeting_search_ok");
}

void RoomListViewModel::filterRoomList(const Rows& rows) {
  if (searchText_.empty()) return;
  const std::u16string search = RoomSearchForm(searchText_);
  Rows matching;
  for (const auto& row : rows) {
    if (RoomSearchFormHolds(row->nameSearchForm(), search)) matching.push_back(row);
  }
  publish(std::move(matching));
}

void RoomListViewModel::onWillAppear() {
  if (!isRelogin) {
    isLoading = true;
    loadRoomList_->execute({});
  }
  if (!(seam_.bPublicLogin && seam_.bPublicLogin())) return;
  std::weak_ptr<RoomListViewModel> weak = self();
  if (seam_.queryUserRight) {
    seam_.queryUserRight([weak](int64_t, const bridge::tagUserLevelObj* reply) {
      auto vm = weak.lock();
      if (!vm || !reply || reply->rep.nCode != 1) return;
      vm->userLevel_ = reply->userLevel;
      vm->userLevelChanged_.OnNext(vm->userLevel_);
      if (vm->seam_.setLastUserLevel) vm->seam_.setLastUserLevel(reply->userLevel);
    });
  }
  // The web client takes its requests on the main thread only, so the
  // user-information query is issued here rather than from a background
  // queue.
  if (seam_.queryUserInfo) {
    auto store = seam_.setDefault;
    // Only an answered query names the user: a failed one (no record, or
    // another code) would store "0" over the last user's id.
    seam_.queryUserInfo([store](int64_t, const bridge::tagUserInfoObj* reply) {
      if (store && reply && reply->rep.nCode == 1) store("configLastloginUserID", std::to_string(reply->userId));
    });
  }
}

Observable<RoomListViewModel::Unit> RoomListViewModel::loadRoomList() {
  std::weak_ptr<RoomListViewModel> weak = self();
  return Observable<Unit>::Create([weak](const SubscriberPtr<Unit>& s) {
    auto vm = weak.lock();
    if (!vm) return s->SendCompleted();
    const int64_t tab = vm->roomType;
    const int32_t held = tab == 0 ? vm->joinRoomCount : vm->createRoomCount;
    const int32_t requested = RoomListRequestedCount(held, vm->reloadType);
    auto reply = [weak, tab, s](int64_t code, const bridge::tagRoomListObj* list) {
      if (s->Stopped()) return;
      if (auto vm = weak.lock()) vm->onRoomList(code, list, tab, s);
    };
    const auto& query =
        tab == 0 ? vm->seam_.queryAllMeetingRoomWithCount : vm->seam_.queryAllManagerMeetingRoomWithCount;
    if (!query) return s->SendCompleted();
    query(requested, reply);
    if (vm->seam_.setTimeOutBlock) {
      vm->seam_.setTimeOutBlock([weak, tab, s] {
        if (s->Stopped()) return;
        if (auto vm = weak.lock()) {
          vm->publish(tab == 0 ? vm->canJoinRoomList_ : vm->myCreateRoomList_);
          // The user learns why the list stayed as it was.
          vm->errors()->OnNext(vm->message(kRoomListTimeOutKey, 1));
        }
        s->SendCompleted();
      });
    }
  });
}

void RoomListViewModel::onRoomList(int64_t code, const bridge::tagRoomListObj* reply, int64_t tab,
                                   const SubscriberPtr<Unit>& s) {
  const bool isPublic = seam_.bPublicLogin && seam_.bPublicLogin();
  if (!isPublic && reloadType == 2 && reply && reply->roomList.size() >= kPrivateLoadMoreLimit) {
    s->SendNext({});
    return s->SendCompleted();
  }
  if (code == -1) {
    publish(dataSource_);
    errors()->OnNext(message(kRoomListFailedKey, 1));
  } else if (code == bridge::kNoInternetCode) {
    publish(tab == 0 ? canJoinRoomList_ : myCreateRoomList_);
  } else if (reply && reply->rep.nCode == 1) {
    dataSource_.clear();
    std::vector<bridge::TagRoomInfoObj> rooms = reply->roomList;
    SortRoomsByPresentUsers(rooms);
    Rows rows;
    rows.reserve(rooms.size());
    RoomListText lookup = [this](const std::string& key) { return text(key); };
    for (auto& room : rooms) rows.push_back(std::make_shared<const RoomListInfoViewModel>(std::move(room), lookup));
    int32_t& held = tab == 0 ? joinRoomCount : createRoomCount;
    if (reloadType == 2) isReloadAll = RoomListIsReloadAll(int64_t(rows.size()), held);
    (tab == 0 ? canJoinRoomList_ : myCreateRoomList_) = rows;
    held = int32_t(rows.size());
    if (!searchText_.empty()) {
      filterRoomList(rows);
    } else {
      publish(std::move(rows));
    }
    if (!dataSource_.empty()) autoStartupMeetingRoom();
  }
  s->SendCompleted();
}

void RoomListViewModel::autoStartupMeetingRoom() {
  if (!seam_.meetingStep || seam_.meetingStep() <= 1) return;
  if (!seam_.cleanedDataBeforeURLLogin || !seam_.cleanedDataBeforeURLLogin()) return;
  const uint64_t loginRoom = seam_.cachedLoginRoomID ? seam_.cachedLoginRoomID() : 0;
  for (const auto& row : dataSource_) {
    if (uint64_t(row->roomInfo().roomId) == loginRoom) {
      roomListContainLoginRoomID_ = true;
      join_->execute(Input{{}, {}, row->roomInfo()});
      return;
    }
  }
  if (seam_.bLoginByURL && seam_.bLoginByURL() && !roomListContainLoginRoomID_) {
    bridge::TagRoomInfoObj room;
    room.roomId = int64_t(loginRoom);
    join_->execute(Input{{}, {}, room});
  }
}

Observable<int64_t> RoomListViewModel::joinWork(const bridge::TagRoomInfoObj& room) {
  std::weak_ptr<RoomListViewModel> weak = self();
  return Observable<int64_t>::Create([weak, room](const SubscriberPtr<int64_t>& s) {
    auto vm = weak.lock();
    if (!vm) return s->SendCompleted();
    auto& seam = vm->seam_;
    if (!seam.isEnableInterNet || !seam.isEnableInterNet()) return s->SendError(vm->message("noInternetTip", 0));
    if (seam.isPaasOnlineReconnecting && seam.isPaasOnlineReconnecting())
      return s->SendError(vm->message("paasReconnectingTips", 0));
    if (seam.rewriteCachedLoginParam) seam.rewriteCachedLoginParam(1, std::nullopt);
    Observable<int64_t> startup = seam.joinMeetingWithRoomInfo
                                      ? seam.joinMeetingWithRoomInfo(room, vm->roomListContainLoginRoomID_)
                                      : Observable<int64_t>::Empty();
    Observable<Unit> feature = seam.fetchNetFeature ? seam.fetchNetFeature() : Observable<Unit>::Empty();
    vm->roomListContainLoginRoomID_ = true;
    const int64_t roomId = room.roomId;
    // The fetch may block its thread; the start-up is then started back on
    // the main thread, where the view model's state lives.
    platform::reactive::Disposable fetch = feature.SubscribeOn(seam.background)
                                               .DeliverOn(seam.main)
                                               .Subscribe([](const Unit&) {}, [s](const Error& e) { s->SendError(e); },
                                                          [weak, s, startup, roomId] {
                                                            if (s->Stopped()) return;
                                                            platform::reactive::Disposable run = startup.Subscribe(
                                                                [s](const int64_t& state) { s->SendNext(state); },
                                                                [weak, s](const Error& e) {
                                                                  s->SendError(e);
                                                                  if (auto vm = weak.lock()) {
                                                                    vm->isLoading = false;
                                                                    vm->relogin();
                                                                  }
                                                                },
                                                                [weak, s, roomId] {
                                                                  if (auto vm = weak.lock())
                                                                    vm->enterMeetingRoom(roomId);
                                                                  s->SendCompleted();
                                                                });
                                                            s->AddCleanup(std::move(run));
                                                          });
    s->AddCleanup(std::move(fetch));
  });
}

void RoomListViewModel::continueStartupMeetingRoom(const std::string& password) {
  if (seam_.inputMeetingPassword) seam_.inputMeetingPassword(password);
}

void RoomListViewModel::enterMeetingRoom(int64_t) {
  if (seam_.setMeetingStep) seam_.setMeetingStep(2);
  if (seam_.startupSuccess) seam_.startupSuccess();
  if (seam_.route) seam_.route(shell::routes::kPushMeetingMain);
}

std::optional<int32_t> RoomListViewModel::rowRoomId(const Input& input) const {
  const int64_t index = input.number.value_or(-1);
  if (index < 0 || uint64_t(index) >= dataSource_.size()) return std::nullopt;
  return int32_t(dataSource_[size_t(index)]->roomInfo().roomId);
}

Observable<int64_t> RoomListViewModel::shareWork(const Input& input) {
  std::weak_ptr<RoomListViewModel> weak = self();
  return Observable<int64_t>::Create([weak, input](const SubscriberPtr<int64_t>& s) {
    auto vm = weak.lock();
    if (!vm) return s->SendCompleted();
    if (!vm->seam_.isEnableInterNet || !vm->seam_.isEnableInterNet())
      return s->SendError(vm->message("noInternetTip", 0));
    const std::optional<int32_t> roomId = vm->rowRoomId(input);
    if (!roomId || !vm->seam_.queryMeetingRoomInfo) return s->SendCompleted();
    vm->seam_.queryMeetingRoomInfo(*roomId, [weak, s](int64_t, const bridge::tagRoomDetailInfoObj* detail) {
      if (s->Stopped()) return;
      auto vm = weak.lock();
      if (vm && detail) {
        std::string link = RoomShareLink(*detail);
        if (!link.empty()) {
          vm->shareUrl_ = link;
          vm->shareUrlChanged_.OnNext(vm->shareUrl_);
        }
      }
      s->SendCompleted();
    });
    if (vm->seam_.setTimeOutBlock) {
      vm->seam_.setTimeOutBlock([weak, s] {
        if (auto vm = weak.lock()) s->SendError(vm->message("QueryMeetingInfoTimeOut", 1));
      });
    }
  });
}

Observable<int64_t> RoomListViewModel::deleteWork(const Input& input) {
  std::weak_ptr<RoomListViewModel> weak = self();
  return Observable<int64_t>::Create([weak, input](const SubscriberPtr<int64_t>& s) {
    auto vm = weak.lock();
    if (!vm) return s->SendCompleted();
    if (!vm->seam_.isEnableInterNet || !vm->seam_.isEnableInterNet())
      return s->SendError(vm->message("noInternetTip", 0));
    const std::optional<int32_t> roomId = vm->rowRoomId(input);
    if (!roomId || !vm->seam_.removeMeetingRoom) return s->SendCompleted();
    vm->seam_.removeMeetingRoom(*roomId, [weak, s](int64_t, const bridge::tagRespondInfoObj* reply) {
      if (s->Stopped()) return;
      auto vm = weak.lock();
      if (!vm || !reply) return s->SendCompleted();
      vm->isLoading = false;
      vm->loadRoomList_->execute({});
      const std::string text = reply->nCode == 1 ? vm->text("deleted") : vm->text(reply->strMessage);
      s->SendError(DefaultError(text, 2));
    });
    if (vm->seam_.setTimeOutBlock) vm->seam_.setTimeOutBlock([s] { s->SendCompleted(); });
  });
}

Observable<int64_t> RoomListViewModel::editorWork(const Input& input) {
  std::weak_ptr<RoomListViewModel> weak = self();
  const std::string data = input.text.value_or("");
  return Observable<int64_t>::Create([weak, data](const SubscriberPtr<int64_t>& s) {
    auto vm = weak.lock();
    if (!vm) return s->SendCompleted();
    if (IsEditing(data)) {
      if (!vm->seam_.isEnableInterNet || !vm->seam_.isEnableInterNet())
        return s->SendError(vm->message("noInternetTip", 0));
      vm->isEditMeetingRoom = true;
    }
    if (vm->seam_.route) vm->seam_.route(shell::routes::PushEditRoomInfo(data));
    s->SendCompleted();
  });
}

Observable<int64_t> RoomListViewModel::loginOutWork(const Input& input) {
  std::weak_ptr<RoomListViewModel> weak = self();
  const bool keepJoin = input.number && *input.number == 1;
  return Observable<int64_t>::Create([weak, keepJoin](const SubscriberPtr<int64_t>& s) {
    auto vm = weak.lock();
    if (!vm) return s->SendCompleted();
    auto& seam = vm->seam_;
    if (seam.setIsLogOut) seam.setIsLogOut(true);
    if (seam.clearMark) seam.clearMark();
    if (seam.webLoginout) seam.webLoginout();
    if (seam.paasLogout) seam.paasLogout();
    if (seam.destroyContactCall) seam.destroyContactCall();
    if (seam.setDefault) {
      seam.setDefault("configLastUserName", "");
      seam.setDefault("configLastloginUserID", "");
    }
    if (keepJoin) {
      if (seam.showLoginRoot) seam.showLoginRoot();
      return s->SendCompleted();
    }
    // The cancel's work runs on a later turn; the first screen replaces the
    // list (which may release this view model) only after it.
    vm->cancelJoin_->execute({});
    seam.main->Schedule([root = seam.showLoginRoot, s] {
      if (root) root();
      s->SendCompleted();
    });
  });
}

void RoomListViewModel::relogin() {
  if (seam_.rewriteCachedLoginParam) seam_.rewriteCachedLoginParam(1, false);
  if (seam_.bPublicLogin && seam_.bPublicLogin()) return;
  if (!seam_.cleanedDataBeforeURLLogin || !seam_.cleanedDataBeforeURLLogin()) return;
  if (!seam_.accessUser) return;
  const uint64_t run = ++reloginRun_;
  relogging_ = true;
  std::weak_ptr<RoomListViewModel> weak = self();
  // The wait on the login server may be given up (Cancel, Esc).
  if (seam_.showCancellableBusy) {
    seam_.showCancellableBusy([weak, run] {
      if (auto vm = weak.lock()) vm->cancelRelogin(run);
    });
  } else if (seam_.showBusy) {
    seam_.showBusy(true);
  }
  auto [user, password] = seam_.cachedAccount ? seam_.cachedAccount() : std::pair<std::string, std::string>{};
  seam_.accessUser(user, password, [weak, run](int64_t kind, bool success, int64_t code) {
    auto vm = weak.lock();
    if (!vm || run <= vm->reloginGivenUp_) return;
    if (run == vm->reloginRun_) vm->relogging_ = false;
    if (vm->seam_.showBusy) vm->seam_.showBusy(false);
    if (success) {
      vm->isRelogin = false;
      vm->loadRoomList_->execute({});
      if (kind == 1 && vm->seam_.postNotification) vm->seam_.postNotification("callOnMeetingPrivateJoinMeeting");
    } else {
      if (vm->seam_.postNotification) vm->seam_.postNotification("ServerLoginStyleChange");
      vm->loginOut_->execute({});
      // The login server's refusal in its own words (a wrong password, an
      // account it does not let in), as the sign-in says it; the general
      // network text only when no code came.
      vm->reloginFailTips(code == 0 ? std::string()
                                    : vm->text(shell::LocalizedStrings::ErrorMessageKey(false, code)));
    }
  });
  if (seam_.setTimeOutBlock) {
    seam_.setTimeOutBlock([weak, run] {
      auto vm = weak.lock();
      if (!vm || run <= vm->reloginGivenUp_) return;
      if (run == vm->reloginRun_) vm->relogging_ = false;
      if (vm->seam_.postNotification) vm->seam_.postNotification("ServerLoginStyleChange");
      if (vm->seam_.showBusy) vm->seam_.showBusy(false);
      vm->loginOut_->execute(Input{1, {}, {}});
      // No answer within the web client's time: said as such, naming the
      // login server, when it is known.
      const std::string server = vm->seam_.loginServer ? vm->seam_.loginServer() : std::string();
      if (server.empty()) return vm->reloginFailTips();
      const double seconds = vm->seam_.requestTimeOut ? vm->seam_.requestTimeOut() : 15.0;
      vm->reloginFailTips(services::ServerUnreachableError(0, services::ServerFailure::kNoAnswer, server,
                                                           static_cast<uint32_t>(seconds + 0.999),
                                                           [vm](const std::string& key) { return vm->text(key); })
                              .description);
    });
  }
}

void RoomListViewModel::cancelRelogin(uint64_t run) {
  if (!relogging_ || run != reloginRun_) return;
  relogging_ = false;
  reloginGivenUp_ = run;
  if (seam_.showBusy) seam_.showBusy(false);
  // Without the renewed login the list cannot be used: the user is signed
  // out to the first screen as after a failed relogin, without its alert
  // (the user chose to stop), and a running join is left alone.
  if (seam_.postNotification) seam_.postNotification("ServerLoginStyleChange");
  loginOut_->execute(Input{1, {}, {}});
}

void RoomListViewModel::reloginFailTips(const std::string& message) {
  if (seam_.showAlert)
    seam_.showAlert(text("AlertViewTitleInfo"),
                    message.empty() ? text("theNetworkIsAbnormalPleaseCheckAndTryAgain") : message, text("iknow"));
}

}  // namespace home
