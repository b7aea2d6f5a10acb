#pragma once
// The video area's view model: the remote videos the local user receives,
// trimmed to the number the room allows, the area's full-screen state, and
// the subjects through which every tile of the area reports its taps (the
// area hands them to each tile's view model). Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/areaobjects.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "shell/viewmodel.h"

namespace room {

// One received video: one user's one media stream (which of the user's
// cameras). Equal when both ids are equal.
class UserMediaInfoObj {
 public:
  UserMediaInfoObj() = default;
  UserMediaInfoObj(int64_t userID, int64_t mediaID) : userID_(userID), mediaID_(mediaID) {}
  static UserMediaInfoObj initWithUserID(int64_t userID, int64_t mediaID) { return {userID, mediaID}; }

  int64_t userID() const { return userID_; }
  void setUserID(int64_t id) { userID_ = id; }
  int64_t mediaID() const { return mediaID_; }
  void setMediaID(int64_t id) { mediaID_ = id; }

  bool isEqual(const UserMediaInfoObj& other) const { return *this == other; }
  bool operator==(const UserMediaInfoObj&) const = default;

 private:
  int64_t userID_ = 0;
  int64_t mediaID_ = 0;
};

// A tile's user and media ids, as its requests carry them.
struct VideoTileIds {
  uint64_t userID = 0;
  uint64_t mediaID = 0;
  bool operator==(const VideoTileIds&) const = default;
};

// A single tap on a tile: whether the tile is the large view, its user and
// media ids (both 0 for a tile without a user).
struct VideoTileTap {
  bool isLargeView = false;
  uint64_t userID = 0;
  uint64_t mediaID = 0;
  bool operator==(const VideoTileTap&) const = default;
};

template <typename T>
using SubjectPtr = std::shared_ptr<platform::reactive::Subject<T>>;

class AVViewModel : public shell::ViewModel {
 public:
  // Completes the five subjects and writes the release line.
  ~AVViewModel() override;

  // Sets both flags NO, makes the subjects, the empty list and the
  // full-screen entry (both ids 0), then binds the single taps.
  void initialize() override;
  // Routes single taps: a tap on the large view shows the main screen's
  // tool bar; a tap on a small tile with a user asks to swap it with the
  // large view; a tap on a tile without a user does nothing.
  void bindViewModel();

  // The remote videos being received, in the order they were opened; the
  // video area adds and removes entries in place.
  std::vector<UserMediaInfoObj>& userMediaInfos() { return userMediaInfos_; }
  const std::vector<UserMediaInfoObj>& userMediaInfos() const { return userMediaInfos_; }

  bool isOpenLocalVideo() const { return isOpenLocalVideo_; }
  void setIsOpenLocalVideo(bool open) { isOpenLocalVideo_ = open; }
  bool isSingleVideoFullScreen() const { return isSingleVideoFullScreen_; }
  void setIsSingleVideoFullScreen(bool full) { isSingleVideoFullScreen_ = full; }
  const UserMediaInfoObj& fullUserMedia() const { return fullUserMedia_; }
  void setFullUserMedia(const UserMediaInfoObj& media) { fullUserMedia_ = media; }

  // Nothing sends on it or listens to it.
  const SubjectPtr<platform::reactive::Unit>& updateVideoPostionSignal() const { return updateVideoPostionSignal_; }
  void setUpdateVideoPostionSignal(SubjectPtr<platform::reactive::Unit> s) { updateVideoPostionSignal_ = std::move(s); }
  // A tile was tapped once.
  const SubjectPtr<VideoTileTap>& singleTapGestureSignal() const { return singleTapGestureSignal_; }
  void setSingleTapGestureSignal(SubjectPtr<VideoTileTap> s) { singleTapGestureSignal_ = std::move(s); }
  // A tile asks to fill the video area.
  const SubjectPtr<VideoTileIds>& singleViewFullScreenSignal() const { return singleViewFullScreenSignal_; }
  void setSingleViewFullScreenSignal(SubjectPtr<VideoTileIds> s) { singleViewFullScreenSignal_ = std::move(s); }
  // The full-screen tile asks to return.
  const SubjectPtr<VideoTileIds>& singleViewExitFullScreenSignal() const { return singleViewExitFullScreenSignal_; }
  void setSingleViewExitFullScreenSignal(SubjectPtr<VideoTileIds> s) { singleViewExitFullScreenSignal_ = std::move(s); }
  // A small tile was tapped: swap it with the large view.
  const SubjectPtr<VideoTileIds>& switchSmallAndLargeVideoSignal() const { return switchSmallAndLargeVideoSignal_; }

  // Removes at most one entry when the list holds more entries than the
  // room lets a member receive: the first whose user the users service
  // knows and who is not the presenter.
  void deleteOverflowedVideo();

  // A video block for a tile: dataID, userData (its low 32 bits) and
  // dataType as given; the position of the block with the same dataID and
  // userData in the room layout's videoBlockList when there is one, else
  // the given position's low 8 bits. The list is not changed.
  static bridge::DataBlockObj creatDataBlock(uint64_t dataID, uint64_t userData, int32_t dataType, int64_t pos);

 private:
  std::vector<UserMediaInfoObj> userMediaInfos_;
  bool isOpenLocalVideo_ = false;
  bool isSingleVideoFullScreen_ = false;
  UserMediaInfoObj fullUserMedia_;
  SubjectPtr<platform::reactive::Unit> updateVideoPostionSignal_;
  SubjectPtr<VideoTileTap> singleTapGestureSignal_;
  SubjectPtr<VideoTileIds> singleViewFullScreenSignal_;
  SubjectPtr<VideoTileIds> singleViewExitFullScreenSignal_;
  SubjectPtr<VideoTileIds> switchSmallAndLargeVideoSignal_;
  platform::reactive::Disposable tapRouting_;
};

}  // namespace room
