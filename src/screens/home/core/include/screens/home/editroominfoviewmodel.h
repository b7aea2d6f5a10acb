#pragma once
// The form with which a signed-in user creates a meeting room or changes
// one of the account's rooms: name, maximum number of users, the chair
// password, the login password and who may log in. It says when the form may
// be saved, sends the create or edit request through the web client and,
// when editing, first reads the room's current settings into the form.
//
// The web client's calls and the network test go through EditRoomInfoWeb,
// analytics through EditRoomInfoHooks; the product's sets reach the
// process's web client and analytics agent, tests put fakes in their place.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/configother.h"
#include "bridge/webobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/scheduler.h"
#include "platform/reactive/subject.h"
#include "screens/home/editroominfocommand.h"
#include "screens/home/roomformrules.h"
#include "shell/viewmodel.h"

namespace home {

// The web client's answer to a room request: the task id and the room's
// details, or no details when the request could not go out (no network).
using RoomDetailBlock = std::function<void(int64_t taskId, const bridge::tagRoomDetailInfoObj* reply)>;

// The web client's calls the form makes. Each request answers its task id
// (0 when nothing was queued) and calls its block at most once; the time-out
// block set right after a request runs when that request had no answer in
// time.
struct EditRoomInfoWeb {
  std::function<int64_t(const bridge::EditRoomInfoParamObj& room, RoomDetailBlock block)> createMeetingRoom;
  // May change the record (an untouched placeholder password is emptied).
  std::function<int64_t(bridge::EditRoomInfoParamObj& room, RoomDetailBlock block)> editMeetingRoom;
  std::function<int64_t(int32_t roomId, RoomDetailBlock block)> queryMeetingRoomInfo;
  std::function<void(std::function<void()> onTimeOut)> setTimeOutBlock;
  // Whether the device reaches the internet now.
  std::function<bool()> isEnableInterNet;
};
// The set over the process's web client and network state.
EditRoomInfoWeb EditRoomInfoWebClient();

// What the form asks of the app besides the web client.
struct EditRoomInfoHooks {
  // Records an analytics event.
  std::function<void(const std::string& name)> postEvent;
};
// The set over the process's analytics agent.
EditRoomInfoHooks EditRoomInfoAppHooks();

// The outcome of the last create or edit: the server's result code (1
// success) and its message.
struct EditRoomInfoResponse {
  int64_t code = 0;
  std::string message;
  bool operator==(const EditRoomInfoResponse&) const = default;
};

class EditRoomInfoViewModel : public shell::ViewModel {
 public:
  // The process's web client and analytics.
  EditRoomInfoViewModel();
  // Explicit parts (tests).
  EditRoomInfoViewModel(EditRoomInfoWeb web, EditRoomInfoHooks hooks,
                        std::shared_ptr<platform::reactive::Scheduler> main = nullptr);
  ~EditRoomInfoViewModel() override;

  void initialize() override;

  // The opening route's data "(editType:1,roomID:12)": "editType" becomes
  // entranceType and, for 1, "roomID" becomes roomID. Empty data leaves the
  // defaults. The router stores the data through the base class, so the
  // screen calls applyRouteData() when it binds; commands apply data that
  // arrived since as well.
  void setData(std::string data);
  void applyRouteData();

  // The fields (UTF-8), as the screen and the query set them.
  platform::reactive::Property<std::string> name;
  platform::reactive::Property<std::string> maxUserCount;  // as typed
  platform::reactive::Property<bool> isAllowToChair{false};
  platform::reactive::Property<std::string> chairPassword;
  platform::reactive::Property<bool> isEnableRoomPassword{false};
  platform::reactive::Property<std::string> roomPassword;
  // 3 anonymous users may log in too, 4 registered users only.
  platform::reactive::Property<int64_t> verifyModelType{3};
  // 0 create a room, 1 edit roomID.
  platform::reactive::Property<int64_t> entranceType{0};
  platform::reactive::Property<int64_t> roomID{0};
  // Set when a create or edit had the server's answer.
  platform::reactive::Property<std::optional<EditRoomInfoResponse>> response;

  // Whether the form may be saved: the current answer, then each change.
  platform::reactive::Observable<bool> validSaveSignal() const { return validSave_; }
  // The queried room's chair-password and login-password settings.
  platform::reactive::Subject<bool>& updateAllowToChairSignal() { return updateAllowToChair_; }
  platform::reactive::Subject<bool>& updateEnableRoomPasswordSignal() { return updateEnableRoomPassword_; }

  // Create or edit; completes when the server answered (whatever the
  // answer), fails on time-out.
  EditRoomInfoCommand& saveCommand() { return *save_; }
  // Reads the edited room's settings into the form; fails without network,
  // on time-out and when the server refuses.
  EditRoomInfoCommand& queryRoomInfoCommand() { return *query_; }

  // The fields now.
  RoomFormFields fields() const;

 private:
  platform::reactive::Observable<Unit> SaveSignal();
  platform::reactive::Observable<Unit> QuerySignal();
  void ApplyPendingRouteData();
  void LoadRoom(const bridge::tagRoomDetailInfoObj& reply);

  EditRoomInfoWeb web_;
  EditRoomInfoHooks hooks_;
  std::shared_ptr<platform::reactive::Scheduler> main_;
  std::string appliedData_;
  platform::reactive::Observable<bool> validSave_;
  platform::reactive::Subject<bool> updateAllowToChair_;
  platform::reactive::Subject<bool> updateEnableRoomPassword_;
  std::unique_ptr<EditRoomInfoCommand> save_;
  std::unique_ptr<EditRoomInfoCommand> query_;
  platform::reactive::CompositeDisposable subscriptions_;
};

}  // namespace home
