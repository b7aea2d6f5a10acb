#pragma once
// The view model of the in-meeting main screen. When it is made it puts the
// local user into the room's user list, picks the first layout from the
// product type, marks the user as in a meeting on the service platform and
// remembers the last nick name. It holds the tool bar's microphone, camera
// and share commands, the command and subject that show and auto-hide the
// bars, and the pop sheets' item dictionaries; it opens and closes the local
// broadcast video under the room's rights, posts the tool bar's analytics
// events with the local user's role suffix, broadcasts the local layout when
// the local user becomes presenter and saves the run information each time
// the screen is about to appear. Leaving clears the run information.
//
// Everything it asks of the meeting goes through MeetingMainServices (the
// room's own services in the app, fakes in tests). Main thread only, except
// the device-information upload's post.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/featuremodels.h"
#include "bridge/configclient.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/scheduler.h"
#include "platform/reactive/subject.h"
#include "platform/value.h"
#include "screens/room/meetingmainviewmodelcommand.h"
#include "shell/viewmodel.h"

namespace platform {
class UserDefaults;
}
namespace services {
class RoomTimer;
}

namespace room {

// The local user's record as the main view model reads it.
struct MeetingLocalUser {
  uint64_t userId = 0;
  uint8_t userRight = 0;   // 1 listener, 2 attender, 3 chair
  uint8_t dataState = 0;   // 1 applying to present, 2 presenter
  uint8_t audioState = 0;  // 0 off, 1 applying to speak, 2 speaking
  bool videoOpen = false;
  std::string nickName;
  std::string userName;

  bool isListener() const { return userRight == 1; }
  bool isAttender() const { return userRight == 2; }
  bool isChair() const { return userRight == 3; }
  bool isMainSpeaker() const { return dataState == 2; }
};

// The current room's values of the device report.
struct MeetingRoomFacts {
  uint64_t companyId = 0;
  uint64_t roomId = 0;
  std::string roomName;
};

// What the main view model asks of the meeting. Every call is made on the
// main thread, except that the uploader answered by deviceInfoUploader runs
// on a worker.
class MeetingMainServices {
 public:
  virtual ~MeetingMainServices() = default;

  // ---- users
  // Adds the user manager's local user to the room's user list.
  virtual void addLocalUser() = 0;
  // The local user's record; none when the list has no local user yet.
  virtual std::optional<MeetingLocalUser> localUser() = 0;
  // The local user's data state now, then at each new record.
  virtual platform::reactive::Observable<int64_t> localDataState() = 0;
  // Room commands on the local user.
  virtual void openLocalUserVideo() = 0;
  virtual void closeLocalUserVideo() = 0;
  virtual void applyMainSpeaker() = 0;

  // ---- room and layout
  virtual int64_t productType() = 0;
  virtual int64_t mainViewLayout() = 0;
  virtual void setMainViewLayout(int64_t layout) = 0;
  virtual void setVideoAreaDisply(int64_t display) = 0;
  virtual void localMainSpeakerBroadcastLayout() = 0;
  virtual MeetingRoomFacts currentRoom() = 0;
  virtual std::string clientVersion() = 0;

  // ---- audio and video
  virtual bool displayingLocalVideo() = 0;
  // Also tells the tool bar that the switch changed.
  virtual void setDisplayingLocalVideo(bool displaying) = 0;
  // The local preview goes (closeLocalVideoSignal).
  virtual void closeLocalVideo() = 0;
  // 0 the front camera.
  virtual int64_t localCameraType() = 0;

  // ---- data area
  // Closes every whiteboard of the data area (localCloseAllWBSignal).
  virtual void closeAllWhiteboards() = 0;

  // ---- front service, presence and network use
  virtual bool isSupportKVPLogin() = 0;
  virtual void setInMeeting() = 0;
  virtual void setOutMeeting() = 0;
  virtual bool getCachedLoginParam(bridge::LoginParamObj* param) = 0;
  virtual void saveLoginParam2Cache(bridge::LoginParamObj param) = 0;
  virtual void monitorReachabilityStatusChange() = 0;
  virtual bool judgeNetworkAvailable() = 0;

  // ---- permissions
  virtual bool checkCamera() = 0;
  virtual bool checkMicphone() = 0;
  virtual void setAccessToCamera(bool access) = 0;
  virtual void setAccessToMicrophone(bool access) = 0;

  // ---- analytics
  virtual void postEvent(const std::string& name) = 0;
  // The application key of the analytics.
  virtual std::string appKey() = 0;
  // Hands a model to the analytics agent; the answered callable holds what
  // it needs and touches no service, so that it may run on a worker.
  virtual std::function<void(analytics::LocalFeatureJSONModel&)> deviceInfoUploader() = 0;

  // ---- the run information and the app's state
  virtual void setOnMeetingRoom(bool onMeetingRoom) = 0;
  virtual void saveRunInfo() = 0;
  virtual void writeLoginState() = 0;
  virtual void deleteLoginState() = 0;
  virtual void setFirstMainViewLayout(uint64_t layout) = 0;

  // ---- app facilities
  virtual platform::UserDefaults& defaults() = 0;
  virtual std::string commonString(const std::string& key) = 0;
  // The clock of the bars' hide countdown.
  virtual std::shared_ptr<services::RoomTimer> timer() = 0;
};

// The meeting's own services: the users, room, audio-video and data-area
// services, the front and network-use services, the presence adaptor, the
// permission manager, the front configuration's analytics agent, the room
// hub's run information, the app delegate and globals, the standard user
// defaults, the shared strings and the room timer.
std::shared_ptr<MeetingMainServices> RoomMeetingMainServices();

// User-defaults keys and texts of the main view model.
inline constexpr char kMeetingTemplateModelKey[] = "kMeetingTemplateModel";
inline constexpr char kSaveLastUploadCrashTimeKey[] = "saveLastUploadCrashTime";
inline constexpr char kMeetingFrontURLKey[] = "MeetingFrontURL";
inline constexpr char kAnalysisPostDevicesKey[] = "ANALYSIS_POST_DEVICES";
inline constexpr char kNoPermissionTip[] = "没有操作权限";
// How long the bars stay up after a show request.
inline constexpr uint32_t kHideToolsDelayMs = 5000;

class MeetingMainViewModel : public shell::ViewModel {
 public:
  using Unit = platform::reactive::Unit;
  using Dictionary = platform::Value::Dictionary;
  using ButtonCommand = ReactiveCommand<Unit, Dictionary>;
  using ShowToolsCommand = ReactiveCommand<int64_t, Unit>;

  // Over the meeting's own services.
  MeetingMainViewModel();
  explicit MeetingMainViewModel(std::shared_ptr<MeetingMainServices> services);
  // Completes interruptHideToolsViewSubject, ends the subscriptions and a
  // running countdown, and writes the release line.
  ~MeetingMainViewModel() override;

  // A new, initialised view model (what the main screen calls); null
  // services: the meeting's own.
  static std::shared_ptr<MeetingMainViewModel> Make(std::shared_ptr<MeetingMainServices> services = nullptr);

  // The creation steps, in order: the local user joins the list, the first
  // layout, the in-meeting mark, the last nick name, the commands, the
  // subscriptions, the network-use monitor.
  void initialize() override;

  // ---- commands and subjects
  // Sends the microphone sheet; errors for a listener.
  std::shared_ptr<ButtonCommand> audioButtonCommand;
  // Executed by the screen for the sheet item "selectSpeak"; never made
  // here, so it stays empty.
  std::shared_ptr<ButtonCommand> speakButtonCommand;
  // Opens or closes the broadcast video; errors for a listener once the
  // permission and network checks pass.
  std::shared_ptr<ButtonCommand> videoButtonCommand;
  // Sends the share sheet to a presenter in the video-only layout; errors
  // for a listener.
  std::shared_ptr<ButtonCommand> shareButtonCommand;
  // Its input becomes toolsShowType; its execution sends one value after
  // kHideToolsDelayMs (the bars hide) unless interrupted first.
  std::shared_ptr<ShowToolsCommand> showToolsViewCommand;
  // Any value cancels a running hide countdown.
  std::shared_ptr<platform::reactive::Subject<Unit>> interruptHideToolsViewSubject;
  // A transient text tip for the screen to show on the window.
  platform::reactive::Subject<std::string> textTipSignal;

  // 0: show the bars, then count down; any other value: only count down.
  int64_t toolsShowType = 0;

  // ---- sheet items
  Dictionary speakCellType;
  Dictionary frontCameraCellType;
  Dictionary RearCameraCellType;
  Dictionary closeVideoCellType;
  Dictionary broadcastVideoCellType;
  Dictionary creatWBCellType;
  Dictionary documentsCellType;
  Dictionary pictureCellType;
  Dictionary takephotoCellType;

  void initAudioButtonDataDictionary();
  void initVideoButtonDataDictionary();
  void initShareButtonDataDictionary();
  // The sheets: {"headerTitle": text, "dataSource": items}.
  Dictionary audioSheetDataSource(const std::vector<Dictionary>& items);
  Dictionary videoSheetDataSource(const std::vector<Dictionary>& items);
  Dictionary shareSheetDataSource(const std::vector<Dictionary>& items);

  // ---- actions
  void broadcastVideo();
  void closeCamera();
  // Posts the button's event with the local user's role suffix; nothing
  // for a user of no role.
  void sendToolsButtonUMS(const std::string& buttonName);
  // The role suffix of the local user; none for a user of no role.
  std::optional<std::string> roleSuffix();
  // Clears the run information when the user leaves the meeting.
  void quitMeetingRoomClearData();

  // The device report: the services are read here, on the main thread, and
  // only the upload of the finished model runs on the worker.
  static analytics::LocalFeatureJSONModel deviceInfoModel(MeetingMainServices& services);
  static void updataDeviceInfo(MeetingMainServices& services,
                               const std::shared_ptr<platform::reactive::Scheduler>& worker);
  // On the meeting's own services and the shared background pool.
  static void updataDeviceInfo();

  // True when the last crash upload's time is missing, unreadable or more
  // than 168 hours before now (the key is then removed).
  static bool checkPassCrashInterval(platform::UserDefaults& defaults, std::time_t now);
  static bool checkPassCrashInterval();

  MeetingMainServices& services() { return *services_; }

 private:
  void addLocalUser();
  void buttonsCommand();
  void bindHander();
  platform::reactive::Observable<Dictionary> videoFlow();
  platform::reactive::Observable<Dictionary> audioFlow();
  platform::reactive::Observable<Dictionary> shareFlow();
  platform::reactive::Observable<Unit> hideCountdown(int64_t showType);
  bool templateMeeting();
  Dictionary Item(const std::string& image, const std::string& titleKey, const std::string& selected,
                  const std::string& selector);
  Dictionary Sheet(const std::string& headerKey, const std::vector<Dictionary>& items);

  std::shared_ptr<MeetingMainServices> services_;
  platform::reactive::CompositeDisposable bindings_;
};

}  // namespace room
