#pragma once
// The view model of the meeting's data area: it keeps the room layout's
// data blocks (whiteboards, screen shares, media shares, votes) and the
// active block up to date from the room's events and the whiteboard
// engine's, drives the engine (access mode, activation, opening, closing)
// and republishes what the data-area screen shows as subjects.
//
// Everything it asks of the meeting goes through DataAreaServices (the app
// gives the meeting's own, tests give fakes). Main thread only: the
// whiteboard service's events, which come on the engine's thread, are
// re-delivered on the main loop before they are handled.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/eventobjects.h"
#include "bridge/roomobjects.h"
#include "bridge/voteobjects.h"
#include "bridge/wbobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"
#include "screens/data/datablocktypes.h"
#include "screens/room/meetingmainviewmodelcommand.h"
#include "services/dataareaservice.h"
#include "services/layoutmodel.h"
#include "shell/viewmodel.h"

namespace bridge {
class MeetingInsideManager;
}

namespace dataarea {

// The whiteboards a room may hold at once.
inline constexpr size_t kMaxWhiteBoards = 9;

// The whiteboard access modes the engine is given.
inline constexpr uint32_t kAccessPresenter = 0xFFFF;
inline constexpr uint32_t kAccessChair = 4;
inline constexpr uint32_t kAccessMark = 1;

// The mode for the local user's record: the presenter may do everything; a
// chair gets 4, marking permission adds 1.
uint32_t WBAccessMode(const bridge::RoomUserInfoObj& localUser);

// Whether a received picture's extension is one the whiteboard cannot show.
// Compared without case: "JPG" is as good as "jpg".
bool IsWrongPictureFormat(const std::string& extension);

// The extension of a file name (after its last dot; "" without one).
std::string FileExtension(const std::string& fileName);

// The application states applicationState answers.
inline constexpr int kAppActive = 0;
inline constexpr int kAppInactive = 1;
inline constexpr int kAppBackground = 2;

class DataAreaServices {
 public:
  virtual ~DataAreaServices() = default;

  // ---- the meeting's parts the view model follows
  virtual std::shared_ptr<bridge::MeetingInsideManager> hub() = 0;
  virtual std::shared_ptr<services::DataAreaService> dataAreaService() = 0;
  virtual services::LocalLayoutModel& layout() = 0;

  // ---- users
  virtual uint64_t localUserId() = 0;
  // The user manager's record of the local user.
  virtual bridge::RoomUserInfoObj localUserInfo() = 0;
  // Someone in the room presents.
  virtual bool hasMainSpeaker() = 0;
  // The user list's record of a user; none when not listed.
  virtual std::optional<bridge::RoomUserInfoObj> userInfo(uint64_t userId) = 0;

  // ---- the whiteboard engine
  virtual void wbSetActive(uint64_t wbId, bool active) = 0;
  virtual void wbSetAccessMode(uint32_t mode) = 0;
  virtual void wbOpenWithFilePath(const std::string& path, bridge::WBSizeValue size, uint32_t length) = 0;
  virtual void wbCloseAll() = 0;
  // The whiteboard's pictures are in the cache index ("wbFileDictionary").
  virtual bool wbFileCached(uint32_t wbId) = 0;

  // ---- room, app and devices
  virtual void writeCloseMediaShare(const bridge::insideOnMediaShareState& state) = 0;
  virtual int64_t productType() = 0;
  virtual uint64_t firstMainViewLayout() = 0;
  // The smart pen's connection; -1 without a pen.
  virtual int64_t penConnectIndex() = 0;
  // kAppActive, kAppInactive or kAppBackground.
  virtual int applicationState() = 0;
  // The standard edition saves into "Velmarin", the other into "tessaro".
  virtual bool isStandardEdition() = 0;
  // The user's picture folder (the albums are folders in it).
  virtual std::string picturesFolder() = 0;

  virtual void postEvent(const std::string& name) = 0;
  virtual std::string commonString(const std::string& key) = 0;
  // Runs fn on the main loop: after ms milliseconds, and queued at once.
  virtual void postDelayed(uint32_t ms, std::function<void()> fn) = 0;
  virtual void postToMain(std::function<void()> fn) = 0;
};

// The meeting's own services.
std::shared_ptr<DataAreaServices> RoomDataAreaServices();

// What openFileCommand takes: a path (or a blank whiteboard's name), the
// page size and the file's length.
struct OpenFileInput {
  std::string path;
  bridge::WBSizeValue size;
  uint64_t length = 0;
};

class DataAreaViewModel : public shell::ViewModel {
 public:
  using Block = bridge::DataBlockObj;
  using OptionalBlock = std::optional<bridge::DataBlockObj>;
  using VotePtr = std::shared_ptr<bridge::CVoteInfoObj>;
  using WBDataPtr = std::shared_ptr<bridge::WBData>;
  using Command = room::ReactiveCommand<Unit, Unit>;
  using OpenCommand = room::ReactiveCommand<OpenFileInput, Unit>;

  // Null services: the meeting's own.
  explicit DataAreaViewModel(std::shared_ptr<DataAreaServices> services = nullptr);
  // Completes every subject; no media share runs any more.
  ~DataAreaViewModel() override;

  void initialize() override;

  // ---- subjects the screen observes
  SubjectPtr<std::tuple<uint32_t, WBDataPtr>> signalAddWBBlock;
  SubjectPtr<bridge::insideOnVNCState> signalAddVNCBlock;
  SubjectPtr<bridge::insideOnVNCAudioState> signalModifyVNCAudio;
  SubjectPtr<bridge::insideOnMediaShareState> signalAddMediaShareBlock;
  SubjectPtr<OptionalBlock> signalActiveDataBlock;
  SubjectPtr<Block> signalRemoveDataBlock;
  SubjectPtr<std::tuple<uint32_t, int32_t>> signalSetProgress;
  SubjectPtr<std::tuple<uint32_t, int32_t>> signalSetCurPage;
  SubjectPtr<bool> signalInteractionEnabled;
  SubjectPtr<Unit> signalCloseAllDataBlock;
  SubjectPtr<Unit> signalGo2Document;
  SubjectPtr<Unit> signalLoseSpeaker;
  SubjectPtr<VotePtr> signalAddVoteBlock;
  SubjectPtr<uint64_t> signalStopVote;
  SubjectPtr<VotePtr> signalBrdVoteResult;
  // (data id, close all)
  SubjectPtr<std::tuple<uint64_t, bool>> signalSaveWhiteBoard;
  SubjectPtr<std::string> signalSaveWhiteBoardResult;
  SubjectPtr<std::string> signalDeviceCanNotMark;

  // ---- commands
  std::shared_ptr<Command> updateWBAccessModeCommand;
  std::shared_ptr<Command> createWhiteBoardCommand;
  std::shared_ptr<OpenCommand> openFileCommand;
  std::shared_ptr<Command> shareDocumentCommand;

  // ---- operations
  // Opens a picked picture as a whiteboard, within the limit.
  void openWithImage(const services::PickedImageInfo& info);
  // Saves a PNG of a page into the album folder; the result's text goes on
  // signalSaveWhiteBoardResult. Empty bytes do nothing.
  void saveWBToPicture(const std::vector<uint8_t>& png);
  void closeWhiteBoardWithDataID(uint64_t dataId, bool isCloseAll);
  void saveWhiteBoardWhenCloseWhiteBoard(uint64_t dataId, bool isCloseAll);
  // The local user closed the media-share block: the room is told.
  void closeLocalMediaShare();

  Block creatDataBlock(uint64_t dataId, int32_t dataType);
  void removeDataBlock(uint64_t dataId, int32_t dataType);
  Block createVoteDataBlockWithVoteID(uint64_t voteId);
  size_t wbDataBlockCount();
  bool checkWhiteBoardCount();
  bool isWrongFormat(const std::string& extension) const { return IsWrongPictureFormat(extension); }
  std::string wbNewName();
  // The album folder of that title, when it exists.
  std::optional<std::string> fetchAssetCollection(const std::string& title);

  // ---- handlers of the whiteboard service's events
  void OnInitWB(uint32_t wbId, const WBDataPtr& data);
  void OnActiveWB(uint32_t wbId);
  void OnCloseWB(uint64_t wbId);
  void OnCloseAllWB();

  // ---- handlers of the room's events
  void OnUserVNCState(const bridge::insideOnVNCState& state);
  void OnUserVNCAudioState(const bridge::insideOnVNCAudioState& state);
  // An empty record (no user, no ids, state 0) is the local user's close
  // of the media-share block (closeLocalMediaShare).
  void OnMediaShare(const bridge::insideOnMediaShareState& state);
  void OnUserDataState(const bridge::insideOnUserDataState& state);
  void OnUserEnter(const bridge::RoomUserInfoObj& user);
  void OnUserLeave(uint64_t userId);
  void OnStartVote(const VotePtr& vote);
  void OnBrdVoteResult(const VotePtr& vote);

  // ---- state
  uint64_t dwWBNameIndex = 1;
  bridge::insideOnMediaShareState lastMediaShareInfo;
  bool isMediaSharing = false;
  std::map<uint32_t, int> fileTypeErrorDict;
  // The file the last successful save wrote.
  std::string lastSavedPicture;

  DataAreaServices& services() { return *services_; }

 private:
  bool isLocalPresenter();
  void setActive(const OptionalBlock& block);
  void formatCheck(uint32_t wbId, const std::string& extension);
  void sendError(const std::string& key, int messageType);
  void completeSubjects();
  template <typename T, typename F>
  void onMain(platform::reactive::Subject<T>& subject, F handler);

  std::shared_ptr<DataAreaServices> services_;
  std::shared_ptr<services::DataAreaService> dataService_;
  platform::reactive::CompositeDisposable subscriptions_;
  // Cleared when the view model goes, so that queued events find nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dataarea
