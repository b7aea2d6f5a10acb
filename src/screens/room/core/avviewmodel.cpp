#include "screens/room/avviewmodel.h"

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configclient.h"
#include "screens/room/singlevideoviewmodel.h"
#include "services/roomservice.h"
#include "services/usersservice.h"

namespace room {

using platform::reactive::Subject;
using platform::reactive::Unit;

AVViewModel::~AVViewModel() {
  tapRouting_.Dispose();
  if (updateVideoPostionSignal_) updateVideoPostionSignal_->OnCompleted();
  if (singleTapGestureSignal_) singleTapGestureSignal_->OnCompleted();
  if (singleViewFullScreenSignal_) singleViewFullScreenSignal_->OnCompleted();
  if (singleViewExitFullScreenSignal_) singleViewExitFullScreenSignal_->OnCompleted();
  if (switchSmallAndLargeVideoSignal_) switchSmallAndLargeVideoSignal_->OnCompleted();
  KORVANA_RELEASE_LINE("AVViewModel dealloc");
}

void AVViewModel::initialize() {
  isOpenLocalVideo_ = false;
  isSingleVideoFullScreen_ = false;
  updateVideoPostionSignal_ = std::make_shared<Subject<Unit>>();
  singleTapGestureSignal_ = std::make_shared<Subject<VideoTileTap>>();
  singleViewFullScreenSignal_ = std::make_shared<Subject<VideoTileIds>>();
  singleViewExitFullScreenSignal_ = std::make_shared<Subject<VideoTileIds>>();
  switchSmallAndLargeVideoSignal_ = std::make_shared<Subject<VideoTileIds>>();
  userMediaInfos_.clear();
  fullUserMedia_ = UserMediaInfoObj(0, 0);
  shell::ViewModel::initialize();
  bindViewModel();
}

void AVViewModel::bindViewModel() {
  if (!singleTapGestureSignal_) return;
  // The subject the switch goes out on is the one made with the view model;
  // it is kept alive by the routing only as long as the view model lives.
  std::weak_ptr<Subject<VideoTileIds>> weakSwitch = switchSmallAndLargeVideoSignal_;
  // A tile filling the room is the only one in sight: a tap on it asks for
  // the bars as a tap on the large tile does (a swap is refused then anyway).
  std::weak_ptr<shell::ViewModel> weakSelf = weak_from_this();
  tapRouting_ = singleTapGestureSignal_->Subscribe([weakSwitch, weakSelf](const VideoTileTap& tap) {
    const auto self = std::dynamic_pointer_cast<AVViewModel>(weakSelf.lock());
    const bool full = self && self->isSingleVideoFullScreen();
    if (tap.isLargeView || full) {
      services::MeetingRoomService::shareInstance()->showToolsBar.OnNext(Unit{});
    } else if (tap.userID != 0) {
      if (auto out = weakSwitch.lock()) out->OnNext(VideoTileIds{tap.userID, tap.mediaID});
    }
  });
}

void AVViewModel::deleteOverflowedVideo() {
  bridge::RoomConfigObj config;
  bridge::ConfDataContainerAdaptor::getInstance()->getRoomConfig(&config);
  const uint64_t allowed = config.dwVideoBrdCount;
  if (static_cast<uint64_t>(userMediaInfos_.size()) <= allowed) return;
  const std::shared_ptr<services::UsersService> users = services::UsersService::shareInstance();
  for (auto it = userMediaInfos_.begin(); it != userMediaInfos_.end(); ++it) {
    const std::shared_ptr<services::BaseUser> user = users->queryUserByUserId(static_cast<uint64_t>(it->userID()));
    // A user who left is not trimmed; the presenter's video stays.
    if (!user || user->isMainSpeaker()) continue;
    userMediaInfos_.erase(it);
    return;
  }
}

bridge::DataBlockObj AVViewModel::creatDataBlock(uint64_t dataID, uint64_t userData, int32_t dataType, int64_t pos) {
  bridge::DataBlockObj block;
  block.dataID = dataID;
  block.dataType = dataType;
  block.userData = static_cast<uint32_t>(userData);
  block.pos = static_cast<uint8_t>(pos);
  const services::BlockList& videos = services::MeetingRoomService::shareInstance()->layoutModel().videoBlockList.get();
  for (const bridge::DataBlockObj& existing : videos) {
    if (existing.dataID == block.dataID && existing.userData == block.userData) {
      block.pos = existing.pos;
      break;
    }
  }
  return block;
}

}  // namespace room
