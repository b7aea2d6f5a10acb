/*
 * Backs the main room screen: it turns presses of the video, audio and share buttons into service
 * calls or sheet data, and runs the countdown that hides the tools. After initialize has built the
 * commands and bindings, each press runs a flow that checks permission and role, then acts through
 * the shared services object and ends its subscriber. The flows share
 * interruptHideToolsViewSubject, which stops a running countdown, and the item dictionaries, which
 * are rebuilt from current state before a sheet is made. The remaining methods reset stored room
 * data on leaving, report the device and test the age of the last crash upload.
 */
#include "screens/room/meetingmainviewmodel.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "bridge/roomruninfo.h"
#include "platform/userdefaults.h"
#include "screens/room/singlevideoviewmodel.h"
#include "services/usersservice.h"

namespace room {

using platform::Value;
using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;
using Dictionary = MeetingMainViewModel::Dictionary;

namespace {

// "%d" of a truth value.
std::string Flag(bool b) { return b ? "1" : "0"; }

Value::List ItemList(const std::vector<Dictionary>& items) {
  Value::List list;
  list.reserve(items.size());
  for (const Dictionary& item : items) list.emplace_back(item);
  return list;
}

}  // namespace

MeetingMainViewModel::MeetingMainViewModel() : MeetingMainViewModel(nullptr) {}

// A null argument falls back to the room's own services, which is how the default constructor
// works.
MeetingMainViewModel::MeetingMainViewModel(std::shared_ptr<MeetingMainServices> services)
    : services_(services ? std::move(services) : RoomMeetingMainServices()) {}

MeetingMainViewModel::~MeetingMainViewModel() {
  // Bindings go first so that no service or screen signal reaches a half-destroyed object;
  // completing the subject then ends a countdown that is still waiting.
  bindings_.Dispose();
  if (interruptHideToolsViewSubject) interruptHideToolsViewSubject->OnCompleted();
  // The commands end their running executions (a countdown included).
  showToolsViewCommand.reset();
  videoButtonCommand.reset();
  audioButtonCommand.reset();
  shareButtonCommand.reset();
  textTipSignal.OnCompleted();
  KORVANA_RELEASE_LINE("MeetingMainViewModel dealloc +++++++");
}

// The object has to be owned by a shared_ptr before initialize runs: without an owner
// weak_from_this is empty, and every button command would complete without doing anything.
std::shared_ptr<MeetingMainViewModel> MeetingMainViewModel::Make(std::shared_ptr<MeetingMainServices> services) {
  return Create<MeetingMainViewModel>(std::move(services));
}

void MeetingMainViewModel::initialize() {
  addLocalUser();
  // The first layout: a room without video starts with the video area
  // collapsed, a room whose initial window mode is 2 with the data area.
  const int64_t productType = services_->productType();
  if (productType == 2)
    services_->setVideoAreaDisply(1);
  else if (productType == 1)
    services_->setMainViewLayout(1);
  if (services_->isSupportKVPLogin()) services_->setInMeeting();
  bridge::LoginParamObj param;
  services_->getCachedLoginParam(&param);
  // The cached parameters are loaded first and saved back with just the nickname replaced, so the
  // other fields survive. Without a local user an empty nickname is written.
  const std::optional<MeetingLocalUser> local = services_->localUser();
  param.strLastNickName = local ? local->nickName : std::string();
  services_->saveLoginParam2Cache(param);
  buttonsCommand();
  bindHander();
  services_->monitorReachabilityStatusChange();
}

void MeetingMainViewModel::addLocalUser() { services_->addLocalUser(); }

void MeetingMainViewModel::buttonsCommand() {
  // Created before the commands, since the video, audio and share flows use it without a null
  // check.
  interruptHideToolsViewSubject = std::make_shared<platform::reactive::Subject<Unit>>();
  // The commands are members of this object, so a strong pointer in their closures would form a
  // cycle and keep it alive. Once the object is gone, a late execution gets an empty observable.
  std::weak_ptr<ViewModel> weak = weak_from_this();
  auto self = [weak]() { return std::static_pointer_cast<MeetingMainViewModel>(weak.lock()); };
  videoButtonCommand = std::make_shared<ButtonCommand>([self](const Unit&) {
    auto vm = self();
    return vm ? vm->videoFlow() : Observable<Dictionary>::Empty();
  });
  audioButtonCommand = std::make_shared<ButtonCommand>([self](const Unit&) {
    auto vm = self();
    return vm ? vm->audioFlow() : Observable<Dictionary>::Empty();
  });
  shareButtonCommand = std::make_shared<ButtonCommand>([self](const Unit&) {
    auto vm = self();
    return vm ? vm->shareFlow() : Observable<Dictionary>::Empty();
  });
  showToolsViewCommand = std::make_shared<ShowToolsCommand>([self](const int64_t& showType) {
    auto vm = self();
    return vm ? vm->hideCountdown(showType) : Observable<Unit>::Empty();
  });
}

void MeetingMainViewModel::bindHander() {
  std::weak_ptr<ViewModel> weak = weak_from_this();
  // Held weakly so that a subscription does not prolong the life of the services.
  std::weak_ptr<MeetingMainServices> services = services_;
  // The local user became presenter: the room gets the local layout.
  bindings_ += services_->localDataState().DistinctUntilChanged().Subscribe([services](const int64_t& state) {
    if (state != 2) return;
    if (auto s = services.lock()) s->localMainSpeakerBroadcastLayout();
  });
  // Runs on every appearance of the screen, not just the first, so coming back to it saves the run
  // info and login state again.
  bindings_ += willAppearSignal()->Subscribe([services](const Unit&) {
    auto s = services.lock();
    if (!s) return;
    s->setOnMeetingRoom(true);
    s->saveRunInfo();
    s->writeLoginState();
  });
}

// ---- commands

Observable<Unit> MeetingMainViewModel::hideCountdown(int64_t showType) {
  // Set when the command runs, before anything subscribes to the returned countdown.
  toolsShowType = showType;
  std::shared_ptr<services::RoomTimer> timer = services_->timer();
  std::shared_ptr<platform::reactive::Subject<Unit>> interrupt = interruptHideToolsViewSubject;
  // Emits one value if the delay runs out and then completes; an interruption completes it without
  // a value. A subscriber can therefore hide the tools on a value and ignore a bare completion.
  return Observable<Unit>::Create([timer, interrupt](const SubscriberPtr<Unit>& s) {
    // The subscriber owns the cleanups added below, so their callbacks refer back to it weakly to
    // avoid a cycle.
    std::weak_ptr<platform::reactive::Subscriber<Unit>> weak = s;
    if (interrupt) {
      s->AddCleanup(interrupt->Subscribe(
          [weak](const Unit&) {
            if (auto sub = weak.lock()) sub->SendCompleted();
          },
          [weak] {
            if (auto sub = weak.lock()) sub->SendCompleted();
          }));
    }
    // The subscription above may already have ended this subscriber, in which case no delayed call
    // is posted. Without a timer the countdown stays open until it is interrupted.
    if (s->Stopped() || !timer) return;
    const uint64_t post = timer->PostDelayed(kHideToolsDelayMs, [weak] {
      if (auto sub = weak.lock()) {
        sub->SendNext({});
        sub->SendCompleted();
      }
    });
    std::weak_ptr<services::RoomTimer> weakTimer = timer;
    // Cancels the delayed call when the subscriber ends early, so an interrupted countdown leaves
    // nothing behind in the timer.
    s->AddCleanup(platform::reactive::Disposable([weakTimer, post] {
      if (auto t = weakTimer.lock()) t->Cancel(post);
    }));
  });
}

// Toggles the camera through side effects and never emits a value, so a subscriber sees just
// completion or an error. The checks run in the order camera permission, network, listener role;
// the button's analytics event is sent before them and so counts refused presses too.
Observable<Dictionary> MeetingMainViewModel::videoFlow() {
  std::weak_ptr<ViewModel> weak = weak_from_this();
  return Observable<Dictionary>::Create([weak](const SubscriberPtr<Dictionary>& s) {
    auto vm = std::static_pointer_cast<MeetingMainViewModel>(weak.lock());
    if (!vm) return s->SendCompleted();
    MeetingMainServices& svc = *vm->services_;
    vm->sendToolsButtonUMS("cam");
    if (!svc.checkCamera()) {
      // The screen watches the flag and explains the missing permission.
      svc.setAccessToCamera(false);
      return s->SendCompleted();
    }
    // The network-use service gives its own tip.
    if (!svc.judgeNetworkAvailable()) return s->SendCompleted();
    const std::optional<MeetingLocalUser> local = svc.localUser();
    // A listener gets an error, while the other refusals complete silently, so the subscriber can
    // tell the two apart.
    if (local && local->isListener()) return s->SendError(Error{});
    vm->interruptHideToolsViewSubject->OnNext({});
    vm->initVideoButtonDataDictionary();
    svc.postEvent("cam_menu_load");
    // Either a broadcast or a local display counts as open, so the same press closes whichever is
    // running; closeCamera decides which one.
    if ((local && local->videoOpen) || svc.displayingLocalVideo())
      vm->closeCamera();
    else
      vm->broadcastVideo();
    s->SendCompleted();
  });
}

// Emits one sheet with the single speak item, then completes. Unlike videoFlow it checks the
// listener role before the device permission, so a listener gets the error even when microphone
// access is missing.
Observable<Dictionary> MeetingMainViewModel::audioFlow() {
  std::weak_ptr<ViewModel> weak = weak_from_this();
  return Observable<Dictionary>::Create([weak](const SubscriberPtr<Dictionary>& s) {
    auto vm = std::static_pointer_cast<MeetingMainViewModel>(weak.lock());
    if (!vm) return s->SendCompleted();
    MeetingMainServices& svc = *vm->services_;
    const std::optional<MeetingLocalUser> local = svc.localUser();
    if (local && local->isListener()) return s->SendError(Error{});
    if (!svc.checkMicphone()) {
      svc.setAccessToMicrophone(false);
      return s->SendCompleted();
    }
    vm->interruptHideToolsViewSubject->OnNext({});
    // The item must be rebuilt before the sheet is made, because its title and selection follow
    // the audio state at this moment.
    vm->initAudioButtonDataDictionary();
    s->SendNext(vm->audioSheetDataSource({vm->speakCellType}));
    s->SendCompleted();
  });
}

// Emits the share sheet just for a presenter whose main layout is 0. Any other known user who is
// not a listener asks to become presenter instead, and without a local user nothing is requested.
Observable<Dictionary> MeetingMainViewModel::shareFlow() {
  std::weak_ptr<ViewModel> weak = weak_from_this();
  return Observable<Dictionary>::Create([weak](const SubscriberPtr<Dictionary>& s) {
    auto vm = std::static_pointer_cast<MeetingMainViewModel>(weak.lock());
    if (!vm) return s->SendCompleted();
    MeetingMainServices& svc = *vm->services_;
    vm->sendToolsButtonUMS("share");
    const std::optional<MeetingLocalUser> local = svc.localUser();
    if (local && local->isListener()) return s->SendError(Error{});
    if (!local || !local->isMainSpeaker()) {
      // The main screen's presenter request follows.
      if (local) svc.applyMainSpeaker();
      return s->SendCompleted();
    }
    vm->initShareButtonDataDictionary();
    if (svc.mainViewLayout() != 0) {
      // The data area is shown: its whiteboards close instead.
      svc.closeAllWhiteboards();
      return s->SendCompleted();
    }
    svc.postEvent("share_menu_load");
    s->SendNext(vm->shareSheetDataSource(
        {vm->creatWBCellType, vm->documentsCellType, vm->pictureCellType, vm->takephotoCellType}));
    // Reached just when the sheet was emitted, so a presenter request or the closing of
    // whiteboards leaves the countdown running.
    vm->interruptHideToolsViewSubject->OnNext({});
    s->SendCompleted();
  });
}

// ---- sheets

Dictionary MeetingMainViewModel::Item(const std::string& image, const std::string& titleKey,
                                      const std::string& selected, const std::string& selector) {
  // All four fields are text, the selection included. The title is looked up by key, while the
  // image name and selector are stored unchanged; selectors such as "createWB" and "openFile" are
  // also keys in ShareActionEvent, so a rename has to be made in both places.
  return Dictionary{{"imgName", Value(image)},
                    {"title", Value(services_->commonString(titleKey))},
                    {"isSelected", Value(selected)},
                    {"selector", Value(selector)}};
}

// The items keep the order in which they are passed, each wrapped as a value in the "dataSource"
// list.
Dictionary MeetingMainViewModel::Sheet(const std::string& headerKey, const std::vector<Dictionary>& items) {
  return Dictionary{{"headerTitle", Value(services_->commonString(headerKey))}, {"dataSource", Value(ItemList(items))}};
}

void MeetingMainViewModel::initAudioButtonDataDictionary() {
  const std::optional<MeetingLocalUser> local = services_->localUser();
  // A missing local user counts as state 0: title "speak", not selected. State 1 gives
  // "CancelRequest", also not selected, and state 2 gives "mute" with "1".
  const int state = local ? local->audioState : 0;
  const char* title = state == 2 ? "mute" : state == 1 ? "CancelRequest" : "speak";
  speakCellType = Item("speak", title, Flag(state == 2), "selectSpeak");
}

void MeetingMainViewModel::initVideoButtonDataDictionary() {
  // Camera type 0 is the front one; any other value marks the rear camera, so exactly one of the
  // two items is selected.
  const bool front = services_->localCameraType() == 0;
  frontCameraCellType = Item("frontCamera", "front-facing camera", Flag(front), "selectFrontCamera");
  RearCameraCellType = Item("backCamera", "the rear camera", Flag(!front), "selectBackCamera");
  closeVideoCellType = Item("closeVideo", "close the video", "NO", "closeCamera");
  broadcastVideoCellType = Item("camera_broadcast", "broadcastVideo", "NO", "broadcastVideo");
}

void MeetingMainViewModel::initShareButtonDataDictionary() {
  creatWBCellType = Item("createWB", "share_newWhiteBoard", "NO", "createWB");
  documentsCellType = Item("openFile", "share_document", "NO", "openFile");
  pictureCellType = Item("picture", "share_pictures", "NO", "openPicture");
  takephotoCellType = Item("photo", "share_photos", "NO", "openPhoto");
}

Dictionary MeetingMainViewModel::audioSheetDataSource(const std::vector<Dictionary>& items) {
  return Sheet("microphoneSetting", items);
}
Dictionary MeetingMainViewModel::videoSheetDataSource(const std::vector<Dictionary>& items) {
  return Sheet("selectedCamera", items);
}
Dictionary MeetingMainViewModel::shareSheetDataSource(const std::vector<Dictionary>& items) {
  return Sheet("selectedShare", items);
}

// ---- broadcast video

bool MeetingMainViewModel::templateMeeting() { return services_->defaults().GetBool(kMeetingTemplateModelKey); }

// Opens the local user's video if the meeting is a template one or the user is chair or presenter;
// others get the no-permission tip through textTipSignal. Video that is already open is left
// alone.
void MeetingMainViewModel::broadcastVideo() {
  services_->postEvent("cam_host_boarding");
  const std::optional<MeetingLocalUser> local = services_->localUser();
  if (local && local->videoOpen) return;
  // In a template meeting everybody may open it.
  if (templateMeeting() || (local && (local->isChair() || local->isMainSpeaker()))) {
    // A template meeting passes the check even without a local user, so the pointer-like optional
    // is tested again here.
    if (local) services_->openLocalUserVideo();
    return;
  }
  textTipSignal.OnNext(kNoPermissionTip);
}

void MeetingMainViewModel::closeCamera() {
  const std::optional<MeetingLocalUser> local = services_->localUser();
  // A local display is closed first and needs no role. The return leaves a broadcast untouched, so
  // if both are on, this call ends just the display.
  if (services_->displayingLocalVideo()) {
    services_->setDisplayingLocalVideo(false);
    services_->closeLocalVideo();
    services_->postEvent(local && local->isChair() ? "cam_host_local_close" : "cam_attendee_local_close");
    return;
  }
  // Closing a broadcast follows the same role rule as broadcastVideo.
  if (templateMeeting() || (local && (local->isChair() || local->isMainSpeaker()))) {
    if (local) services_->closeLocalUserVideo();
    services_->postEvent("cam_menu_close");
    return;
  }
  textTipSignal.OnNext(kNoPermissionTip);
}

// ---- analytics

std::optional<std::string> MeetingMainViewModel::roleSuffix() {
  const std::optional<MeetingLocalUser> local = services_->localUser();
  if (!local) return std::nullopt;
  // The order decides when roles overlap: a chair who is also presenting is reported as
  // "_presenter", not "_host".
  if (local->isMainSpeaker()) return "_presenter";
  if (local->isChair()) return "_host";
  if (local->isAttender()) return "_attendee";
  if (local->isListener()) return "_visitor";
  return std::nullopt;
}

void MeetingMainViewModel::sendToolsButtonUMS(const std::string& buttonName) {
  // For a presenter "cam" becomes "cam_presenter"; a user without a known role sends no event.
  if (std::optional<std::string> suffix = roleSuffix()) services_->postEvent(buttonName + *suffix);
}

// ---- leaving

void MeetingMainViewModel::quitMeetingRoomClearData() {
  // The keys are overwritten with placeholders rather than removed, so later readers still find a
  // string under each of them.
  platform::UserDefaults& defaults = services_->defaults();
  defaults.SetString(bridge::RoomRunInfo::kRoomSrvAddrKey, ";");
  defaults.SetString(bridge::RoomRunInfo::kUserRightKey, "0");
  defaults.SetString(bridge::RoomRunInfo::kRoomIdKey, "0");
  defaults.SetString(bridge::RoomRunInfo::kRoomNameKey, ";");
  defaults.SetString(bridge::RoomRunInfo::kDataStateKey, "");
  defaults.SetString(bridge::RoomRunInfo::kAudioStateKey, "");
  services_->deleteLoginState();
  // Undoes the setInMeeting call of initialize, under the same condition.
  if (services_->isSupportKVPLogin()) services_->setOutMeeting();
  // No first layout chosen yet.
  services_->setFirstMainViewLayout(~uint64_t{0});
}

// ---- device report

analytics::LocalFeatureJSONModel MeetingMainViewModel::deviceInfoModel(MeetingMainServices& services) {
  analytics::LocalFeatureJSONModel model;
  model.appkey = services.appKey();
  // The address is taken from the stored dictionary if it holds a string under the key; otherwise
  // the model keeps its default.
  if (std::optional<Dictionary> urls = services.defaults().GetDictionary(kMeetingFrontURLKey)) {
    auto it = urls->find(kAnalysisPostDevicesKey);
    if (it != urls->end() && it->second.AsString()) model.url = *it->second.AsString();
  }
  model.version = services.clientVersion();
  const MeetingRoomFacts room = services.currentRoom();
  model.meetingObj.bpartnerId = static_cast<int64_t>(room.companyId);
  model.meetingObj.meetingStatus = "in";
  model.meetingObj.roomId = static_cast<int64_t>(room.roomId);
  model.meetingObj.roomName = room.roomName;
  // Without a local user the id and name keep the model's defaults, and the rest of the report is
  // still filled in.
  if (std::optional<MeetingLocalUser> local = services.localUser()) {
    model.meetingObj.userId = static_cast<int64_t>(local->userId);
    model.meetingObj.userName = local->userName;
  }
  return model;
}

void MeetingMainViewModel::updataDeviceInfo(MeetingMainServices& services,
                                            const std::shared_ptr<platform::reactive::Scheduler>& worker) {
  // The services belong to the main thread: everything is read here and the
  // worker only carries the finished model to the agent.
  auto model = std::make_shared<analytics::LocalFeatureJSONModel>(deviceInfoModel(services));
  std::function<void(analytics::LocalFeatureJSONModel&)> upload = services.deviceInfoUploader();
  if (!upload || !worker) return;
  // The closure shares ownership of the model and owns the uploader, so both outlive this call
  // until the worker has run it.
  worker->Schedule([model, upload = std::move(upload)] { upload(*model); });
}

void MeetingMainViewModel::updataDeviceInfo() {
  updataDeviceInfo(*RoomMeetingMainServices(), platform::reactive::BackgroundScheduler());
}

// True if more than seven days have passed since the stored upload time, or if no usable time is
// stored. Missing, non-text and malformed values therefore never block an upload.
bool MeetingMainViewModel::checkPassCrashInterval(platform::UserDefaults& defaults, std::time_t now) {
  std::optional<Value> stored = defaults.Get(kSaveLastUploadCrashTimeKey);
  if (!stored || !stored->AsString()) return true;
  const std::string& text = *stored->AsString();
  std::tm tm{};
  char rest = 0;
  // "yyyy-MM-dd-HH-mm-ss", local time, nothing after it.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d-%2d-%2d-%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &rest) != 6)
    return true;
  // "%2d" also accepts a sign, hence the tests for negatives. The day is not checked against its
  // month, so day 31 of month 2 passes and mktime carries it into March.
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
    return true;
  // The tm structure counts years from 1900 and months from 0: year 2000, month 3 becomes 100 and
  // 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A negative value lets mktime work out whether daylight saving time applied at that local time.
  tm.tm_isdst = -1;
  const std::time_t then = std::mktime(&tm);
  if (then == static_cast<std::time_t>(-1)) return true;
  // 168 hours are 604800 seconds; a difference of exactly that much is not yet enough, and a
  // stored time in the future gives a negative difference and so false. Once the interval has
  // passed the entry is removed, so further calls also return true until a new time is stored.
  if (std::difftime(now, then) > 168.0 * 3600.0) {
    defaults.Remove(kSaveLastUploadCrashTimeKey);
    return true;
  }
  return false;
}

bool MeetingMainViewModel::checkPassCrashInterval() {
  return checkPassCrashInterval(platform::UserDefaults::Standard(), std::time(nullptr));
}

}  // namespace room
