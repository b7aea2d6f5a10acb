#pragma once
// The meeting screen's video area: the large tile (videos only) over or
// beside a paged strip of small tiles, the strip's hide and expand
// buttons, the empty placeholder tiles, the local camera tile, one tile
// per shown remote video channel, the tiles' order after the room's video
// blocks and the single-video full screen. The area follows the audio-video
// service's video states and commands, the layout model and the
// orientation; the rules it applies live in screens/room/videoarearules.h.
//
// The main screen makes the area, embeds it as a child and puts its view
// into its VideoSmallView container (whose parent is the main screen's
// root). The strip's buttons stand partly outside the container: they are
// children of the main screen's root placed from the strip (the container
// carries them for its hit test). A full-screen tile is moved onto the main
// screen's root and back. Main thread only.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bridge/areaobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/ui/viewcontroller.h"
#include "screens/room/avviewmodel.h"
#include "screens/room/localvideo.h"
#include "screens/room/videoarearules.h"

class QPushButton;
class QTimer;

namespace services {
class AVService;
class MeetingRoomService;
class UsersService;
}  // namespace services

namespace room::views {

class CustomScrollView;
class MyVideoView;
class SingleVideoView;

// The main screen's container of the video area. Its hit test takes the
// points inside it as usual and, outside, the last shown widget tagged 1
// (the strip's buttons) that holds the point.
class VideoSmallView : public QWidget {
 public:
  using QWidget::QWidget;
  // The tag a widget answers to the hit test outside the container.
  static void setTag(QWidget* w, int tag);
  static int tag(const QWidget* w);
  // Widgets that belong to the container's content but live in its parent
  // (so that Qt does not clip them); walked after the descendants.
  void carry(QWidget* w);
  // The widget a point in the container's coordinates reaches: inside, the
  // deepest child there (the container itself when none); outside, the
  // tagged widget as above; null when the point passes through.
  QWidget* hitTest(QPoint p) const;

 private:
  std::vector<QPointer<QWidget>> carried_;
};

// What the area works with; a missing part takes the product's.
struct AVAreaLinks {
  std::shared_ptr<services::AVService> av;               // AVService::sharedInstance()
  std::shared_ptr<services::MeetingRoomService> room;    // MeetingRoomService::shareInstance()
  std::shared_ptr<services::UsersService> users;         // UsersService::shareInstance()
  // The local camera view's links (the product's when empty).
  MyVideoViewModel::Links myVideo;
  // Whether a camera can be a picture source (the camera layer falls back
  // to its pattern camera, so always).
  std::function<bool()> cameraAvailable;
  // The network-use setting allows receiving (NetworkUseService).
  std::function<bool()> networkSettingReceive;
  // The local user's data state now, then each change.
  std::function<platform::reactive::Observable<int64_t>()> localDataState;
  // The application's active state now, then each change (AppDelegate).
  std::function<platform::reactive::Observable<bool>()> appActive;
};

class AVViewController : public platform::ui::ViewController {
 public:
  explicit AVViewController(AVAreaLinks links = {});
  // Ends every subscription, deletes the tiles wherever they stand and the
  // buttons, and writes the release line.
  ~AVViewController() override;

  // ---- What the main screen calls ----
  void stopCapture();
  // The local camera view shows its "disable" picture / the camera.
  void disableVideo();
  void enableVideo();
  // Runs a layout pass now (the view's resizes run one too).
  void viewWillLayoutSubviews();

  // ---- Structure and geometry ----
  void setupSubviews();
  void initializeVideoViews();
  void updateSubviewConstraints();
  void expandOrContractVideoScrollView();
  void arrangeVideoView();
  void updateScrollViewData();
  void addDefaultVideoViews();
  void removeDefaultVideoViews();
  void updateExpandButtomImage();
  // Pauses the remote tiles of the strip's visible window.
  void pauseReviceVideo();
  bool isShowSingleVideo(const SingleVideoView* tile) const;
  // The buttons' actions (a click on them does the same).
  void hideButtonAction();
  void expandButtonAction();

  // ---- Order ----
  std::vector<bridge::DataBlockObj> videoList(bool publishing) const;
  void updateVideoPosition(const std::vector<bridge::DataBlockObj>& blocks, bool addLocalMainSpeakVideo);
  void makeMainSpeakerVideoToFirst();
  void localDisplay();

  // ---- Full screen ----
  void singleVideoFullScreen(SingleVideoView* tile);
  void singleVideoExitFullScreen();

  // ---- Tiles ----
  void initializeLocalVideoArea();
  void addLocalVideo();
  void closeLocalVideo();
  void addRemoteVideoView(const UserMediaInfoObj& media);
  void videoCloseScrollIndexChange(const UserMediaInfoObj& media);
  // A video state change (user, channel, state).
  void videoStateChanged(uint64_t userID, uint64_t mediaID, uint64_t state);
  void bindViewModel();

  // ---- State ----
  QWidget* largeVideoView() const { return largeVideoView_; }
  CustomScrollView* videoScrollView() const { return videoScrollView_; }
  QPushButton* hideButton() const { return hideButton_; }
  QPushButton* expandButton() const { return expandButton_; }
  // The tiles in display order (the large tile first with videos only).
  std::vector<SingleVideoView*> videos() const;
  const std::shared_ptr<AVViewModel>& viewModel() const { return viewModel_; }
  MyVideoView* myVideo() const { return myVideo_; }
  bool isQuitMeetingRoom() const { return isQuitMeetingRoom_; }
  const VideoStateBook& videoStateBook() const { return book_; }
  // The image names the buttons show now.
  const std::string& hideButtonImage() const { return hideImage_; }
  const std::string& expandButtonImage() const { return expandImage_; }

  // The quiet interval after a burst of video state changes before the one
  // arrangement (100 ms).
  static void SetArrangeDelayMs(int ms);

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  struct Impl;
  SingleVideoView* newTile(bool forwardAll);
  void dropTile(size_t index);
  std::vector<AreaTile> areaTiles() const;
  void applyOrder(const std::vector<size_t>& order);
  void setImage(QPushButton* button, const std::string& name, std::string* held);
  // The main screen's root: the container's parent; the view's own parent
  // or window when the area stands elsewhere.
  QWidget* fullScreenHost();
  QWidget* buttonHost();
  void placeButtons();
  int64_t mainViewLayout() const;
  int64_t smallVideoShow() const;
  bool isLandscape() const;
  uint64_t localUserID() const;
  bool appActive() const;
  std::weak_ptr<AVViewController> weakSelf();

  AVAreaLinks links_;
  std::shared_ptr<AVViewModel> viewModel_;
  std::vector<QPointer<SingleVideoView>> videos_;
  QPointer<QWidget> largeVideoView_;
  QPointer<CustomScrollView> videoScrollView_;
  QPointer<QPushButton> hideButton_;
  QPointer<QPushButton> expandButton_;
  QPointer<MyVideoView> myVideo_;
  QPointer<QTimer> arrangeTimer_;
  bool isQuitMeetingRoom_ = false;
  bool buttonsShown_ = false;
  VideoStateBook book_;
  std::string hideImage_;
  std::string expandImage_;
  platform::reactive::CompositeDisposable bindings_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace room::views
