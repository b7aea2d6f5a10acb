/*
 * Keeps the window layout of a meeting room in step in both directions. Window states from the hub
 * are written into the local layout model; changes to the model's watched properties are turned
 * back into a window state for the room while the local user is main speaker. Both paths work on
 * roomWndModel_, and two flags keep them apart: needBroadcastLayout_ is false while a remote state
 * is applied, and broadcasting_ is true while an outgoing one is assembled. The service itself
 * sits in a process-wide slot, made on first request and ended by destroy().
 */
#include "services/roomservice.h"

#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/eventobjects.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "services/roomservices.h"
#include "services/shellstandins.h"
#include "services/usersservice.h"

namespace services {

using bridge::DataBlockObj;
using platform::reactive::Unit;

namespace {

std::shared_ptr<MeetingRoomService>& ServiceSlot() {
  static std::shared_ptr<MeetingRoomService> service;
  return service;
}

// Layout modes of a window state.
constexpr int32_t kVideosOnlyMode = 3;
constexpr int32_t kDataWithVideosMode = 1;
constexpr int32_t kDataWithVideosWideMode = 2;
// Data types of blocks.
constexpr int32_t kWhiteboardType = 1;
constexpr int32_t kMediaShareType = 4;

BlockList BlockValues(const std::vector<std::shared_ptr<DataBlockObj>>& blocks) {
  BlockList values;
  values.reserve(blocks.size());
  for (const std::shared_ptr<DataBlockObj>& block : blocks)
    if (block) values.push_back(*block);
  return values;
}

std::vector<std::shared_ptr<DataBlockObj>> SharedBlocks(const BlockList& values) {
  std::vector<std::shared_ptr<DataBlockObj>> blocks;
  blocks.reserve(values.size());
  for (const DataBlockObj& value : values) blocks.push_back(std::make_shared<DataBlockObj>(value));
  return blocks;
}

}  // namespace

// The hub is chosen once, when the service is made: a hub installed later is used only by a
// service created after destroy().
std::shared_ptr<MeetingRoomService> MeetingRoomService::shareInstance() {
  std::shared_ptr<MeetingRoomService>& slot = ServiceSlot();
  if (!slot) slot = std::make_shared<MeetingRoomService>(RoomServicesHub());
  return slot;
}

std::shared_ptr<MeetingRoomService> MeetingRoomService::existing() { return ServiceSlot(); }

void MeetingRoomService::destroy() {
  std::shared_ptr<MeetingRoomService> service = std::move(ServiceSlot());
  ServiceSlot().reset();
  // Ended now, also while someone still holds the service.
  if (service) service->Release();
}

MeetingRoomService::MeetingRoomService(std::shared_ptr<bridge::MeetingInsideManager> hub) : hub_(std::move(hub)) {
  // The window state and the layout model start empty; the adaptor reports
  // the room's events to the hub.
  adaptor_ = std::make_unique<bridge::MeetingRoomStateAdaptor>(std::weak_ptr<bridge::MeetingRoomStateDelegate>(hub_));
  BindWindowLayout();
  BindRoomSwitches();
  ReadRoomData();
}

MeetingRoomService::~MeetingRoomService() { Release(); }

// The subscriptions capture a bare this and must be gone before the object is. For a service ended
// by destroy() the destructor runs these steps a second time, so each must bear repetition.
void MeetingRoomService::Release() {
  wndLayoutDisposable_.Dispose();
  observations_.Dispose();
  applyMaster.OnCompleted();
  showToolsBar.OnCompleted();
  exitMeetingRoomSubject.OnCompleted();
  networkIsNotAvailabeleSignal.OnCompleted();
}

void MeetingRoomService::BindWindowLayout() {
  if (hub_) {
    wndLayoutDisposable_ =
        hub_->signalWndState.Subscribe([this](const bridge::insideOnWndState& event) { onRemoteLayout(event); });
  }
  // Each change of these five properties of the model may go to the room.
  observations_ += layoutModel_.mainViewLayout.changed().Subscribe(
      [this](const int64_t&) { localMainSpeakerBroadcastLayout(); });
  observations_ += layoutModel_.dataActiveBlockObj.changed().Subscribe(
      [this](const OptionalBlock&) { localMainSpeakerBroadcastLayout(); });
  observations_ += layoutModel_.videoBlockList.changed().Subscribe(
      [this](const BlockList&) { localMainSpeakerBroadcastLayout(); });
  observations_ += layoutModel_.dataBlockList.changed().Subscribe(
      [this](const BlockList&) { localMainSpeakerBroadcastLayout(); });
  observations_ += layoutModel_.fullVideoBlockObj.changed().Subscribe(
      [this](const OptionalBlock&) { localMainSpeakerBroadcastLayout(); });
}

void MeetingRoomService::BindRoomSwitches() {
  if (!hub_) return;
  observations_ += hub_->signalSetAudioParamByRemote.Subscribe([this](const bridge::AudioParamObj& param) {
    // Another participant turned this client's loudspeaker up.
    if (param.nPlayVolume > 0) isSlience.set(false);
  });
  observations_ += hub_->signalRoomEnableChatCheck.Subscribe(
      [this](const bool& enable) { currentRoomInfo_.bEnableChatCheck = enable; });
}

void MeetingRoomService::ReadRoomData() {
  bridge::ConfDataContainerAdaptor* container = bridge::ConfDataContainerAdaptor::getInstance();
  container->getCurrentRoomInfo(&currentRoomInfo_);
  if (container->config) container->config->ReadClientConfig(&clientCongfig_);
  // A bEnableVideo other than 1 gives type 2 whatever the window mode. With bEnableVideo 1, an
  // nInitWndMode of 2 gives type 1 and other modes give 0.
  if (clientCongfig_.config.bEnableVideo != 1)
    productType_ = 2;
  else
    productType_ = clientCongfig_.nInitWndMode == 2 ? 1 : 0;
}

void MeetingRoomService::SendMediaShareReset() {
  // A record whose share ids and state are all 0: no media is shared.
  if (hub_) hub_->signalMediaShare.OnNext(bridge::insideOnMediaShareState{});
}

// Applies a state from the room to the model. The watched properties written here call
// localMainSpeakerBroadcastLayout(), which returns at once while needBroadcastLayout_ is false.
// The flag is raised again only on the last line, so an early return added in between would leave
// this client's broadcasts switched off until the next state.
void MeetingRoomService::onRemoteLayout(const bridge::insideOnWndState& event) {
  roomWndModel_ = event.state;
  // The writes below are the room's own: none goes back.
  needBroadcastLayout_ = false;
  LocalLayoutModel& model = layoutModel_;
  const bridge::AreaDataObj& tabs = roomWndModel_.tabArea;
  const int32_t tabData = tabs.userData;

  if (roomWndModel_.layoutMode == kVideosOnlyMode) {
    AppGlobals& globals = Shell().globals;
    if (globals.firstMainViewLayout == AppGlobals::kLayoutNotSet) globals.firstMainViewLayout = 0;
    model.mainViewLayout.set(0);
  } else {
    model.mainViewLayout.set(1);
  }

  bool mediaShareNotice = false;
  if (event.isNewProtocol) {
    // The tab area names its active tab by index.
    if (tabData >= 0 && static_cast<size_t>(tabData) < tabs.dataBlockList.size() && tabs.dataBlockList[tabData]) {
      // With three tabs, a tabData of 2 reaches this line with the third one, while -1 or 3 leaves
      // the active block and type alone. A tab counts as local when its dataID is in the model's
      // list; an unknown one of type 4 leads to the media share reset.
      const DataBlockObj& received = *tabs.dataBlockList[static_cast<size_t>(tabData)];
      bool local = false;
      for (const DataBlockObj& block : model.dataBlockList.get())
        if (block.dataID == received.dataID) local = true;
      OptionalBlock active = model.dataActiveBlockObj.get();
      if (local)
        active = received;
      else
        mediaShareNotice = received.dataType == kMediaShareType;
      if (active) {
        active->pos = static_cast<uint8_t>(tabData);
        model.dataActiveBlockObj.set(active);
      }
      model.activeDataType.set(received.dataType);
    }
    if (tabs.dataBlockList.empty()) model.activeDataType.set(0);
  } else {
    // The tab area names the active data type.
    const OptionalBlock& current = model.dataActiveBlockObj.get();
    const int32_t activeType = current ? current->dataType : 0;
    if (activeType != tabData) {
      for (const DataBlockObj& block : model.dataBlockList.get()) {
        if (block.dataType != tabData) continue;
        // The type alone cannot tell one whiteboard from another, so the model's own record of the
        // active one is used. For other types the first block of that type in the list is taken.
        if (tabData == kWhiteboardType)
          model.dataActiveBlockObj.set(model.wbActiveBlockObj.get());
        else
          model.dataActiveBlockObj.set(block);
        break;
      }
    }
    if (tabData != 0 || !model.dataBlockList.get().empty()) {
      // Read again because the loop may have replaced the active block. If the room names type 4
      // and no local block has it, the active type is still something else here, and the reset is
      // sent.
      const OptionalBlock& now = model.dataActiveBlockObj.get();
      mediaShareNotice = tabData == kMediaShareType && (now ? now->dataType : 0) != kMediaShareType;
    } else {
      model.dataActiveBlockObj.set(std::nullopt);
    }
    model.activeDataType.set(tabData);
  }
  if (mediaShareNotice) SendMediaShareReset();

  model.videoBlockList.set(BlockValues(roomWndModel_.splitArea.dataBlockList));
  model.isFullLocalVideo.set(false);
  model.fullVideoBlockObj.set(roomWndModel_.fullDataBlock);
  needBroadcastLayout_ = true;
}

void MeetingRoomService::localMainSpeakerBroadcastLayout() {
  if (!needBroadcastLayout_ || broadcasting_) return;
  const std::shared_ptr<BaseUser> local = UsersService::shareInstance()->localUser();
  if (!local || !local->isMainSpeaker()) return;
  LocalLayoutModel& model = layoutModel_;

  // The renumbered tabs and active block are written back into watched properties further down,
  // and their handlers call this method again; this flag ends those calls at the guard above.
  broadcasting_ = true;
  if (model.mainViewLayout.get() == 0)
    roomWndModel_.layoutMode = kVideosOnlyMode;
  else
    roomWndModel_.layoutMode = productType_ == 1 ? kDataWithVideosWideMode : kDataWithVideosMode;

  // The tabs are numbered in list order; the active tab takes the number of
  // its entry in the list.
  BlockList tabs = model.dataBlockList.get();
  for (size_t i = 0; i < tabs.size(); ++i) tabs[i].pos = static_cast<uint8_t>(i);
  // For tabs with IDs 10, 11 and 12 the positions become 0, 1 and 2; if 11 is active, its pos and
  // then userData become 1. An active block missing from the list keeps the pos it had.
  OptionalBlock active = model.dataActiveBlockObj.get();
  if (active) {
    for (const DataBlockObj& tab : tabs)
      if (tab.dataType == active->dataType && tab.dataID == active->dataID) active->pos = tab.pos;
  }
  model.dataBlockList.set(tabs);
  model.dataActiveBlockObj.set(active);

  roomWndModel_.tabArea.dataBlockList = SharedBlocks(tabs);
  roomWndModel_.tabArea.userData = active ? active->pos : 0;
  roomWndModel_.splitArea.dataBlockList = SharedBlocks(model.videoBlockList.get());
  const OptionalBlock& full = model.fullVideoBlockObj.get();
  roomWndModel_.fullDataBlock = full ? *full : DataBlockObj{};
  broadcasting_ = false;

  adaptor_->OnWndState(&roomWndModel_, true, true);
}

}  // namespace services
