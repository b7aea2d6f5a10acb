/*
 * Runs the video area of a meeting: a large view, a scrolling strip of tiles, the local camera
 * view and the buttons that hide or contract the strip. The list videos_ is the central state; its
 * order is the order on screen, and a tile without a user is a placeholder. Room signals bound in
 * bindViewModel change the list, areaTiles takes a snapshot of it for the layout rules, and
 * arrangeVideoView puts the result on screen. User actions such as swapping tiles are written to
 * the room's layout model, whose observers then carry them out. viewDidLoad has to run first,
 * because it creates the view model and widgets that the other methods use.
 */
#include "screens/room/views/avviewcontroller.h"

#include <QEvent>
#include <QIcon>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <string>
#include <utility>

#include "platform/ui/animation.h"
#include "platform/ui/videowidget.h"
#include "screens/room/toolbarmodel.h"
#include "screens/room/videoareageometry.h"
#include "screens/room/views/customscrollview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/views/singlevideoview.h"
#include "services/avservice.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/viewhelpers.h"

namespace room::views {

namespace {

// Read each time the arrange timer starts, so a new value applies from the next state change on.
int gArrangeDelayMs = 100;

void Fill(QWidget* w, const char* hex) {
  // A child widget does not paint its palette's window colour unless autoFillBackground is on.
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, shell::views::RgbByHexString(hex));
  w->setPalette(pal);
}

QRect ToQRect(const LayoutRect& r) {
  const PixelRect p = ToPixels(r);
  return QRect(p.x, p.y, p.width, p.height);
}

// Returns 0 for a missing tile as well as for a placeholder. Comparing it with another ID is only
// meaningful after a check that the tile has a user, since the local ID is 0 too when there is no
// local user.
uint64_t UserIdOf(const SingleVideoView* tile) {
  if (tile == nullptr || !tile->viewModel()) return 0;
  const auto user = tile->viewModel()->user();
  return user ? user->userInfo.dwUserID : 0;
}

}  // namespace

// ---- VideoSmallView ----

void VideoSmallView::setTag(QWidget* w, int tag) {
  if (w != nullptr) w->setProperty("korvanaTag", tag);
}

// An untagged widget reads as 0. hitTest looks for tag 1.
int VideoSmallView::tag(const QWidget* w) {
  if (w == nullptr) return 0;
  const QVariant v = w->property("korvanaTag");
  return v.isValid() ? v.toInt() : 0;
}

void VideoSmallView::carry(QWidget* w) {
  // A widget is listed once, however often it is handed over.
  for (const auto& c : carried_)
    if (c == w) return;
  carried_.emplace_back(w);
}

// For a visible container with the point inside, this is the ordinary child lookup. Otherwise the
// widgets with tag 1 are tried, including those that stand outside the container's rectangle, as
// the strip's buttons do.
QWidget* VideoSmallView::hitTest(QPoint p) const {
  if (!isHidden() && rect().contains(p)) {
    QWidget* child = childAt(p);
    return child != nullptr ? child : const_cast<VideoSmallView*>(this);
  }
  // Descendants depth first, each before its own, then the carried ones.
  std::vector<QWidget*> order;
  std::function<void(QWidget*)> walk = [&](QWidget* w) {
    for (QObject* o : w->children()) {
      auto* c = qobject_cast<QWidget*>(o);
      if (c == nullptr) continue;
      order.push_back(c);
      walk(c);
    }
  };
  walk(const_cast<VideoSmallView*>(this));
  for (const auto& c : carried_)
    if (c) order.push_back(c.data());
  // The two vectors grow together, so the index in the hit result names the same widget in both.
  std::vector<HitCandidate> candidates;
  std::vector<QWidget*> tagged;
  for (QWidget* w : order) {
    if (tag(w) != 1) continue;
    // Both origins are mapped to the window and subtracted, because a carried widget is not a
    // descendant and cannot be mapped directly. A button at 300, 200 in the window and a container
    // at 100, 150 give 200, 50.
    const QPoint origin = w->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0));
    candidates.push_back({LayoutRect{double(origin.x()), double(origin.y()), double(w->width()), double(w->height())},
                          w->isHidden()});
    tagged.push_back(w);
  }
  const HitResult r = VideoContainerHitTest(LayoutSize{double(width()), double(height())}, isHidden(),
                                            LayoutPoint{double(p.x()), double(p.y())}, candidates);
  if (r.kind == HitResult::kCandidate) return tagged[r.index];
  if (r.kind == HitResult::kContainer) return const_cast<VideoSmallView*>(this);
  return nullptr;
}

// ---- The area ----

// Follows the resizes that the area's widgets do not follow on their own:
// the area's view (a layout pass), the local tile (the camera view fills
// it) and the full-screen host (the tile fills it).
struct AVViewController::Impl : public QObject {
  explicit Impl(AVViewController* owner) : owner(owner) {}
  // Always returns false, so the watched widgets still handle their events themselves. One filter
  // serves the area's view, its container, the local tile and the full-screen host, and tells them
  // apart by the watched pointer.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Resize && e->type() != QEvent::Show && e->type() != QEvent::Hide &&
        e->type() != QEvent::ParentChange)
      return false;
    // The buttons stand outside the container: they come and go with it.
    if (watched == owner->view()->parentWidget() && (e->type() == QEvent::Hide || e->type() == QEvent::Show)) {
      owner->placeButtons();
      return false;
    }
    // From here on only events that can bring a new size matter.
    if (e->type() == QEvent::Hide) return false;
    if (watched == owner->view()) {
      if (e->type() != QEvent::ParentChange) owner->viewWillLayoutSubviews();
      return false;
    }
    // The parent is looked up at the time of the event. A tile that once held the camera view
    // keeps the filter but no longer matches.
    if (owner->myVideo_ && watched == owner->myVideo_->parentWidget())
      owner->myVideo_->setGeometry(static_cast<QWidget*>(watched)->rect());
    if (fullTile && watched == fullTile->parentWidget() && owner->viewModel_->isSingleVideoFullScreen())
      fullTile->setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
  }
  AVViewController* owner;
  // The tile that fills the full-screen host, or null. As a QPointer it also clears itself when
  // the tile is deleted.
  QPointer<SingleVideoView> fullTile;
  // The expand button's own toggle state; true means the strip is contracted to a single tile.
  bool expandSelected = false;
  // The orientation at the time the layout last placed the large view, true for landscape. It is
  // used again when the layout leaves that view unset.
  bool largeBesideColumn = false;
};

void AVViewController::SetArrangeDelayMs(int ms) { gArrangeDelayMs = ms; }

// Each link the caller left empty gets the shared service or a default, and links that were given
// are kept. weakSelf cannot be used here yet, because no shared_ptr owns the object during
// construction.
AVViewController::AVViewController(AVAreaLinks links) : links_(std::move(links)), impl_(std::make_unique<Impl>(this)) {
  if (!links_.av) links_.av = services::AVService::sharedInstance();
  if (!links_.room) links_.room = services::MeetingRoomService::shareInstance();
  if (!links_.users) links_.users = services::UsersService::shareInstance();
  if (!links_.cameraAvailable) links_.cameraAvailable = [] { return true; };
  if (!links_.networkSettingReceive)
    links_.networkSettingReceive = [] { return services::NetworkUseService::shareInstance()->networkSettingReceive(); };
  if (!links_.localDataState) links_.localDataState = [] { return ServiceToolBarSources().dataState(); };
  if (!links_.appActive)
    links_.appActive = [] { return shell::AppDelegate::Shared().signalActive->Signal(); };
}

AVViewController::~AVViewController() {
  // The subscriptions end before any tile is deleted, so no signal can walk a list that is half
  // torn down.
  bindings_.Dispose();
  if (arrangeTimer_) arrangeTimer_->stop();
  // The tiles belong to the area wherever they stand (the strip hands its
  // tiles back without a parent when it goes, a full-screen tile stands on
  // the main screen), and so do the buttons.
  for (auto& t : videos_) delete t.data();
  videos_.clear();
  delete hideButton_.data();
  delete expandButton_.data();
  KORVANA_RELEASE_LINE("AVViewController dealloc +++++++");
}

// Works only while a shared_ptr owns the controller; otherwise shared_from_this throws.
std::weak_ptr<AVViewController> AVViewController::weakSelf() {
  return std::static_pointer_cast<AVViewController>(shared_from_this());
}

QWidget* AVViewController::loadView() { return new QWidget(); }

// The order matters: the view model comes first because new tiles take their signals from it, the
// strip must exist before tiles are placed in it, and the bindings come after the widgets their
// handlers use. The event filter goes on last, so resizes during the setup start no layout pass.
void AVViewController::viewDidLoad() {
  viewModel_ = shell::ViewModel::Create<AVViewModel>();
  videos_.clear();
  isQuitMeetingRoom_ = false;
  if (links_.av) links_.av->hasCamera = links_.cameraAvailable();
  book_ = VideoStateBook();
  setupSubviews();
  initializeVideoViews();
  initializeLocalVideoArea();
  bindViewModel();
  view()->installEventFilter(impl_.get());
}

void AVViewController::viewWillAppear(bool) { arrangeVideoView(); }

void AVViewController::viewWillLayoutSubviews() {
  // Once the room has been left, a late resize changes nothing any more.
  if (isQuitMeetingRoom_ || !isViewLoaded()) return;
  // The frames come first, since the tiles are then fitted into them.
  updateSubviewConstraints();
  arrangeVideoView();
}

// ---- Reading the services ----

int64_t AVViewController::mainViewLayout() const {
  // This and the getters below fall back to 0 or false when their service is missing, so callers
  // need no check of their own.
  return links_.room ? links_.room->layoutModel().mainViewLayout.get() : 0;
}
int64_t AVViewController::smallVideoShow() const {
  return links_.room ? links_.room->layoutModel().smallVideoShow.get() : 0;
}
bool AVViewController::isLandscape() const { return links_.room && links_.room->isLandscape.get(); }
uint64_t AVViewController::localUserID() const {
  const auto u = links_.users ? links_.users->localUser() : nullptr;
  return u ? u->userInfo.dwUserID : 0;
}
bool AVViewController::appActive() const { return shell::AppDelegate::Shared().isAppActived; }

// Can contain null pointers, because a listed tile may have been deleted elsewhere.
std::vector<SingleVideoView*> AVViewController::videos() const {
  std::vector<SingleVideoView*> out;
  for (const auto& t : videos_) out.push_back(t.data());
  return out;
}

// A snapshot for the rule functions, with one entry for each slot of videos_ in the same order, so
// an index from a rule can be used on videos_ directly. A slot whose tile is gone still gets an
// entry, with default values.
std::vector<AreaTile> AVViewController::areaTiles() const {
  const auto local = links_.users ? links_.users->localUser() : nullptr;
  const uint64_t localId = local ? local->userInfo.dwUserID : 0;
  const bool localOpen = local && local->isVideoOpen();
  const bool displaying = links_.av && links_.av->displayingLocalVideo;
  std::vector<AreaTile> out;
  for (const auto& t : videos_) {
    AreaTile a;
    if (t && t->viewModel()) {
      const auto user = t->viewModel()->user();
      a.hasUser = user != nullptr;
      a.userID = user ? user->userInfo.dwUserID : 0;
      a.mediaID = t->viewModel()->mediaID();
      // Requires a user, so that a placeholder with ID 0 does not pass for the local user when the
      // local ID is 0 as well.
      a.isLocalUser = a.hasUser && a.userID == localId;
      // A preview is the local camera on screen while the user's video does not count as open yet.
      a.isLocalPreview = a.isLocalUser && !localOpen && displaying;
      a.carriesLocalView = t->localVideoView() != nullptr;
    }
    out.push_back(a);
  }
  return out;
}

// ---- Structure and geometry ----

void AVViewController::setupSubviews() {
  QWidget* root = view();
  const QSize screen = shell::views::ScreenSize();
  largeVideoView_ = new QWidget(root);
  Fill(largeVideoView_, "344563");
  videoScrollView_ = new CustomScrollView(root);
  Fill(videoScrollView_, "3D5174");
  videoScrollView_->setGeometry(ToQRect(InitialStripFrame(screen.width(), root->height())));
  hideButton_ = new QPushButton(root);
  expandButton_ = new QPushButton(root);
  for (QPushButton* b : {hideButton_.data(), expandButton_.data()}) {
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(40, 40));
    b->resize(40, 40);
    // The tag lets the container's hitTest find the buttons although they stand outside it.
    VideoSmallView::setTag(b, 1);
  }
  setImage(hideButton_, "packupVideo_v", &hideImage_);
  setImage(expandButton_, "singleVideo_v", &expandImage_);
  std::weak_ptr<AVViewController> weak = weakSelf();
  // The weak pointer keeps a click from prolonging the controller's life, and with the button as
  // context object the connection ends when the button does.
  QObject::connect(hideButton_, &QPushButton::clicked, hideButton_, [weak] {
    if (auto self = weak.lock()) self->hideButtonAction();
  });
  QObject::connect(expandButton_, &QPushButton::clicked, expandButton_, [weak] {
    if (auto self = weak.lock()) self->expandButtonAction();
  });
  updateSubviewConstraints();
}

// The name is remembered through held even when the button is gone.
void AVViewController::setImage(QPushButton* button, const std::string& name, std::string* held) {
  *held = name;
  if (button != nullptr) button->setIcon(QIcon(shell::views::ImageNamed(QString::fromStdString(name))));
}

void AVViewController::initializeVideoViews() {
  // Only an empty list is filled, so a repeated call cannot double the placeholders.
  if (!videos_.empty()) return;
  const int64_t mode = mainViewLayout();
  const size_t n = InitialTileCount(mode);
  for (size_t i = 0; i < n; ++i) videos_.emplace_back(newTile(false));
  // In the video-only layout the first tile goes straight into the large view, and the strip gets
  // the rest from index 1.
  if (mode == kVideoOnlyLayout && largeVideoView_) {
    videos_.front()->setParent(largeVideoView_);
    videos_.front()->setGeometry(largeVideoView_->rect());
    videos_.front()->show();
  }
  std::vector<StripTile*> strip;
  for (size_t i = mode == kVideoOnlyLayout ? 1 : 0; i < videos_.size(); ++i) strip.push_back(videos_[i].data());
  videoScrollView_->setVideoSubviews(strip);
  videoScrollView_->setSubViewsFrame();
}

// The buttons live beside the container when it has a parent of its own, and otherwise in the
// area's view. The result is always the view itself or one of its ancestors, which the coordinate
// mapping in placeButtons needs.
QWidget* AVViewController::buttonHost() {
  QWidget* container = view()->parentWidget();
  if (container != nullptr && container->parentWidget() != nullptr) return container->parentWidget();
  return view();
}

// Climbs as buttonHost does, but settles for the container when that has no parent. The host is
// again the view or an ancestor of it.
QWidget* AVViewController::fullScreenHost() {
  QWidget* container = view()->parentWidget();
  if (container == nullptr) return view();
  if (container->parentWidget() != nullptr) return container->parentWidget();
  return container;
}

// Moves the buttons to their host if needed, places them by the strip's current frame and shows or
// hides them. It has to run after the strip was laid out.
void AVViewController::placeButtons() {
  if (!hideButton_ || !expandButton_ || !videoScrollView_) return;
  QWidget* host = buttonHost();
  QWidget* container = view()->parentWidget();
  for (QPushButton* b : {hideButton_.data(), expandButton_.data()}) {
    // The host can change when the area is put into another container. The new container then
    // learns of the button for hit testing and is watched, so that the buttons are shown and
    // hidden with it.
    if (b->parentWidget() != host) {
      b->setParent(host);
      if (auto* small = dynamic_cast<VideoSmallView*>(container)) small->carry(b);
      if (container != nullptr) container->installEventFilter(impl_.get());
    }
  }
  // The buttons are not children of the container, so its being hidden does not hide them; that
  // has to be checked here.
  const bool shown = buttonsShown_ && !view()->isHidden() && (container == nullptr || !container->isHidden());
  const QRect s = videoScrollView_->geometry();
  const StripButtonFrames f = StripButtonFramesFor(
      LayoutRect{double(s.x()), double(s.y()), double(s.width()), double(s.height())}, isLandscape());
  // The button frames are computed in the view's coordinates and shifted into the host's.
  const QPoint origin = host == view() ? QPoint(0, 0) : view()->mapTo(host, QPoint(0, 0));
  hideButton_->setGeometry(ToQRect(f.hideButton).translated(origin));
  expandButton_->setGeometry(ToQRect(f.expandButton).translated(origin));
  // Set each time and not only on a change, because Qt hides a widget when it is given a new
  // parent.
  hideButton_->setVisible(shown);
  expandButton_->setVisible(shown);
  if (shown) {
    hideButton_->raise();
    expandButton_->raise();
  }
}

// Computes the frames of strip and large view from the screen size, the area size and the layout
// mode. It moves no tile between the two; that is the work of arrangeVideoView.
void AVViewController::updateSubviewConstraints() {
  if (!videoScrollView_ || !largeVideoView_) return;
  const QSize screen = shell::views::ScreenSize();
  VideoAreaInput in;
  in.screenWidth = screen.width();
  in.screenHeight = screen.height();
  in.areaWidth = view()->width();
  in.areaHeight = view()->height();
  in.mainViewLayout = mainViewLayout();
  in.landscape = isLandscape();
  in.contracted = smallVideoShow() == 1;
  const VideoAreaLayout out = LayoutVideoArea(in);
  videoScrollView_->setGeometry(ToQRect(out.strip));
  if (out.largeViewSet) {
    impl_->largeBesideColumn = in.landscape;
    largeVideoView_->setGeometry(ToQRect(out.largeView));
  } else {
    // With the data area the large view keeps its relation to the strip.
    largeVideoView_->setGeometry(
        ToQRect(LargeViewFrame(in.areaWidth, in.areaHeight, out.strip, impl_->largeBesideColumn)));
  }
  // The large view has no layout of its own, so its children are stretched to it by hand.
  for (QObject* o : largeVideoView_->children())
    if (auto* w = qobject_cast<QWidget*>(o)) w->setGeometry(largeVideoView_->rect());
  // Last, because the buttons take their place from the strip's new frame.
  placeButtons();
}

void AVViewController::expandOrContractVideoScrollView() { updateSubviewConstraints(); }

// Brings the widgets in line with videos_: the first tile goes into the large view in the
// video-only layout, the others into the strip. Nothing happens while a tile is full screen, since
// it would be pulled back into its old place.
void AVViewController::arrangeVideoView() {
  if (videos_.empty() || !viewModel_ || viewModel_->isSingleVideoFullScreen() || isQuitMeetingRoom_) return;
  const int64_t mode = mainViewLayout();
  // While the strip is put away beside the data area its tiles are paused, and arranging waits
  // until it is shown again.
  if (links_.room && links_.room->layoutModel().videoAreaDisply.get() == 1 && mode == kDataAreaLayout) return;
  if (mode == kVideoOnlyLayout) {
    if (!largeVideoView_) return;
    SingleVideoView* first = videos_.front();
    if (first != nullptr) {
      first->viewModel()->setIsLargeView(true);
      first->setParent(largeVideoView_);
      first->setGeometry(largeVideoView_->rect());
      first->show();
      const auto user = first->viewModel()->user();
      // Only a remote tile receives video. For the local user the tile carries the camera view, so
      // there is nothing to start.
      if (user && user->userInfo.dwUserID != localUserID() && appActive()) {
        first->viewModel()->setVideoDisplayModel();
        // Reception is started once for a tile and afterwards only resumed.
        if (first->viewModel()->videoDidReceive())
          first->viewModel()->pauseReceiveVideo(false);
        else
          first->viewModel()->startReceiveVideo(first->videoView()->nativeView().get());
      }
    }
  }
  // The order may have changed since the last pass, so the flag is cleared everywhere.
  // updateScrollViewData sets it again on the first tile in the video-only layout.
  for (const auto& t : videos_)
    if (t) t->viewModel()->setIsLargeView(false);
  updateScrollViewData();
  videoScrollView_->arrangeScrollView();
}

// Hands the strip its tiles in list order, without slots whose tile is gone and, in the video-only
// layout, without the large one.
void AVViewController::updateScrollViewData() {
  std::vector<StripTile*> strip;
  for (const auto& t : videos_)
    if (t) strip.push_back(t.data());
  if (mainViewLayout() == kVideoOnlyLayout && !strip.empty()) {
    if (videos_.front()) videos_.front()->viewModel()->setIsLargeView(true);
    strip.erase(strip.begin());
  }
  videoScrollView_->setVideoSubviews(strip);
}

SingleVideoView* AVViewController::newTile(bool forwardAll) {
  // Without a parent until the large view or the strip takes it (the strip
  // shows a tile it takes unless the owner hid it on purpose).
  auto* t = new SingleVideoView();
  const auto& vm = t->viewModel();
  vm->setSingleTapGestureSignal(viewModel_->singleTapGestureSignal());
  // Tiles for a user also pass on the double taps that enter and leave full screen. Placeholders
  // are made without them.
  if (forwardAll) {
    vm->setSingleViewFullScreenSignal(viewModel_->singleViewFullScreenSignal());
    vm->setSingleViewExitFullScreenSignal(viewModel_->singleViewExitFullScreenSignal());
  }
  return t;
}

// Removes a tile from the list, the full-screen record and the strip before deleting it, so none
// of them is left with a pointer to it. Later indices move down by one.
void AVViewController::dropTile(size_t index) {
  if (index >= videos_.size()) return;
  QPointer<SingleVideoView> t = videos_[index];
  videos_.erase(videos_.begin() + static_cast<std::ptrdiff_t>(index));
  if (!t) return;
  // The one camera view outlives its tile. It goes back to the area's view first, because deleting
  // the tile would delete its children too.
  if (myVideo_ && myVideo_->parentWidget() == t) {
    myVideo_->hide();
    myVideo_->setParent(view());
  }
  if (impl_->fullTile == t) impl_->fullTile = nullptr;
  // The strip must not place a tile that is gone.
  if (videoScrollView_) {
    std::vector<StripTile*> keep;
    for (StripTile* s : videoScrollView_->videoSubviews())
      if (s != t) keep.push_back(s);
    videoScrollView_->setVideoSubviews(keep);
  }
  delete t.data();
}

void AVViewController::addDefaultVideoViews() {
  // Fills up with placeholders to the wanted count and never removes any. The new tiles have no
  // parent until the next arrangement places them.
  const size_t n = WantedTileCount(mainViewLayout(), smallVideoShow());
  while (videos_.size() < n) videos_.emplace_back(newTile(false));
}

void AVViewController::removeDefaultVideoViews() {
  // The indices arrive from highest to lowest, so each removal leaves the remaining ones valid.
  // Tiles with a user are not touched.
  for (size_t i : SurplusPlaceholders(areaTiles(), WantedTileCount(mainViewLayout(), smallVideoShow()))) dropTile(i);
}

// The picture shows what a press would do: a contracted strip in landscape gets allVideo_h, a full
// one in portrait singleVideo_v.
void AVViewController::updateExpandButtomImage() {
  const std::string name =
      std::string(smallVideoShow() == 1 ? "allVideo" : "singleVideo") + "_" + (isLandscape() ? "h" : "v");
  setImage(expandButton_, name, &expandImage_);
}

void AVViewController::pauseReviceVideo() {
  if (!videoScrollView_) return;
  // Only the remote tiles on the visible page are paused; the rules pick them from the strip's
  // scroll position.
  for (size_t i : TilesToPauseOnHide(areaTiles(), mainViewLayout(), videoScrollView_->scrollIndex(),
                                     videoScrollView_->scrollCount()))
    if (videos_[i]) videos_[i]->viewModel()->pauseReceiveVideo(true);
}

bool AVViewController::isShowSingleVideo(const SingleVideoView* tile) const {
  if (!videoScrollView_) return false;
  // The tile is looked up by pointer in the strip's own list. The large tile is not in that list
  // and therefore never counts as shown in the strip.
  const auto strip = videoScrollView_->videoSubviews();
  std::optional<size_t> k;
  for (size_t i = 0; i < strip.size(); ++i)
    if (strip[i] == tile) k = i;
  return InStripWindow(k, videoScrollView_->scrollIndex(), videoScrollView_->scrollCount());
}

void AVViewController::hideButtonAction() {
  // The flag is set before the pause, so an arrangement that follows finds the strip put away
  // beside the data area and returns early.
  if (links_.room) links_.room->layoutModel().videoAreaDisply.set(1);
  pauseReviceVideo();
}

void AVViewController::expandButtonAction() {
  impl_->expandSelected = !impl_->expandSelected;
  const bool s = impl_->expandSelected;
  // The page size and smallVideoShow are set first, since the layout, the wanted tile count and
  // the button image below all depend on them.
  videoScrollView_->setScrollCount(s ? kContractedStripTilesPerPage : kStripTilesPerPage);
  if (links_.room) links_.room->layoutModel().smallVideoShow.set(s ? 1 : 0);
  expandOrContractVideoScrollView();
  if (s)
    removeDefaultVideoViews();
  else
    addDefaultVideoViews();
  arrangeVideoView();
  updateExpandButtomImage();
}

void AVViewController::stopCapture() {
  if (myVideo_) myVideo_->viewModel()->stopCapture();
}
void AVViewController::disableVideo() {
  if (myVideo_) myVideo_->setDisableImage(true);
}
void AVViewController::enableVideo() {
  if (myVideo_) myVideo_->setDisableImage(false);
}

// ---- Order ----

std::vector<bridge::DataBlockObj> AVViewController::videoList(bool publishing) const {
  // With publishing set, a preview the room does not know of is left out.
  return VideoListBlocks(areaTiles(), publishing);
}

// Each entry is an index into the old list, which stays unchanged until the new one is complete.
// The order must name each tile exactly once: a missing one would drop out of the list without
// being deleted, and an index out of range throws.
void AVViewController::applyOrder(const std::vector<size_t>& order) {
  std::vector<QPointer<SingleVideoView>> next;
  for (size_t i : order) next.push_back(videos_.at(i));
  videos_ = std::move(next);
}

// Reorders videos_ after the given blocks and moves no widgets; callers follow it with
// arrangeVideoView. The snapshot and the reordering must see the same list, so nothing may change
// videos_ between them.
void AVViewController::updateVideoPosition(const std::vector<bridge::DataBlockObj>& blocks,
                                           bool addLocalMainSpeakVideo) {
  const auto local = links_.users ? links_.users->localUser() : nullptr;
  OrderContext ctx;
  ctx.localUserID = localUserID();
  ctx.addLocal = addLocalMainSpeakVideo;
  ctx.localVideoOpen = local && local->isVideoOpen();
  ctx.localIsPresenter = local && local->isMainSpeaker();
  ctx.displayingLocalVideo = links_.av && links_.av->displayingLocalVideo;
  ctx.factory = &AVViewModel::creatDataBlock;
  applyOrder(OrderAfterBlocks(areaTiles(), blocks, ctx));
}

// Exchanges the presenter's tile with the first one and leaves the others in place: A, B, C with C
// presenting becomes C, B, A. The list is published even if nobody presents.
void AVViewController::makeMainSpeakerVideoToFirst() {
  for (size_t i = 0; i < videos_.size() && links_.users; ++i) {
    const auto user = links_.users->queryUserByUserId(UserIdOf(videos_[i]));
    if (user && user->isMainSpeaker()) {
      std::swap(videos_[0], videos_[i]);
      break;
    }
  }
  if (links_.room) links_.room->layoutModel().videoBlockList.set(videoList(true));
}

// Moves the local tile to the second place, so A, B, local becomes A, local, B. The rule gives an
// index only when there are at least two tiles, so after the removal place 1 is still a valid
// insertion point.
void AVViewController::localDisplay() {
  const auto local = links_.users ? links_.users->localUser() : nullptr;
  const auto b = LocalTileMoveToSecond(areaTiles(), links_.av && links_.av->displayingLocalVideo,
                                       links_.users && links_.users->hasMainSpeaker(),
                                       local && local->userInfo.bDataState == 2,
                                       links_.users && links_.users->checkUserVideoState());
  if (!b) return;
  // Copied before the erase, which would otherwise take the only handle to the tile out of the
  // list.
  QPointer<SingleVideoView> t = videos_[*b];
  videos_.erase(videos_.begin() + static_cast<std::ptrdiff_t>(*b));
  videos_.insert(videos_.begin() + 1, t);
}

// ---- Full screen ----

void AVViewController::singleVideoFullScreen(SingleVideoView* tile) {
  // Lifts a tile out of the strip or large view onto the host and animates it to full size. The
  // tile keeps its place in videos_, which is how the exit finds it again.
  if (tile == nullptr) return;
  const auto& vm = tile->viewModel();
  // Kept in the old parent's coordinates, and therefore read before the tile changes its parent.
  tile->setOriginRect(tile->geometry());
  vm->setIsFull(true);
  QWidget* host = fullScreenHost();
  // The tile grows from where it stood to the whole meeting screen.
  const QRect from(tile->parentWidget() != nullptr ? tile->mapTo(host, QPoint(0, 0)) : QPoint(0, 0), tile->size());
  // A new parent hides the widget, so it gets its starting frame and is shown again. That frame
  // was measured above, while the tile still stood under its old parent.
  tile->setParent(host);
  tile->setGeometry(from);
  tile->show();
  tile->raise();
  host->installEventFilter(impl_.get());
  impl_->fullTile = tile;
  // The animation can outlive the tile or the host, so it holds both through pointers that become
  // null.
  QPointer<SingleVideoView> grown = tile;
  QPointer<QWidget> to = host;
  platform::ui::Animate(
      tile, platform::ui::kTransitionMs,
      [grown, to, from](double p) {
        // When the user leaves full screen midway, the remaining steps must not move the tile
        // again.
        if (!grown || !to || !grown->viewModel()->isFull()) return;
        const QRect end = to->rect();
        // Linear interpolation, rounded to whole pixels: from 100 to 400 at half time gives 250.
        // The end frame is read at each step, so a host resized meanwhile is followed.
        auto mix = [p](int a, int b) { return static_cast<int>(a + (b - a) * p + 0.5); };
        grown->setGeometry(QRect(QPoint(mix(from.x(), end.x()), mix(from.y(), end.y())),
                                 QSize(mix(from.width(), end.width()), mix(from.height(), end.height()))));
      },
      // Cut short, the tile is being destroyed.
      [grown, to](bool finished) {
        if (finished && grown && to && grown->viewModel()->isFull()) grown->setGeometry(to->rect());
      });
  vm->setVideoDisplayModel();
  // The exit looks the tile up by these IDs and not by an index, which a reordered list would make
  // wrong.
  viewModel_->setFullUserMedia(UserMediaInfoObj(static_cast<int64_t>(UserIdOf(tile)), static_cast<int64_t>(vm->mediaID())));
  viewModel_->setIsSingleVideoFullScreen(true);
  const auto user = vm->user();
  // A tile without a user can be enlarged, but there is nothing to receive for it.
  if (!user) return;
  // Here the strip's visible tiles were paused when it was put away, so even a tile on the current
  // page needs resuming.
  const bool collapsed = links_.room && links_.room->layoutModel().videoAreaDisply.get() == 1 &&
                         mainViewLayout() == kDataAreaLayout;
  switch (FullScreenReception(user->userInfo.dwUserID == localUserID(), appActive(), vm->videoDidReceive(),
                              isShowSingleVideo(tile), collapsed)) {
    case Reception::kResume:
      vm->pauseReceiveVideo(false);
      break;
    case Reception::kStart:
      vm->startReceiveVideo(tile->videoView()->nativeView().get());
      break;
    case Reception::kNone:
      break;
  }
}

void AVViewController::singleVideoExitFullScreen() {
  // Does nothing unless a tile is full, so callers may ask for an exit without checking first.
  if (!viewModel_->isSingleVideoFullScreen()) return;
  // Cleared before the arrangement at the end, which returns early as long as the flag is set.
  viewModel_->setIsSingleVideoFullScreen(false);
  const UserMediaInfoObj full = viewModel_->fullUserMedia();
  const auto i = FindTile(areaTiles(), static_cast<uint64_t>(full.userID()), static_cast<uint64_t>(full.mediaID()));
  if (!i || !videos_[*i]) return;
  SingleVideoView* e = videos_[*i];
  const auto& vm = e->viewModel();
  viewModel_->setFullUserMedia(UserMediaInfoObj(0, 0));
  // Goes by the strip's tile list and not by the parent, so it gives the right answer although the
  // tile still stands on the host.
  const bool inWindow = isShowSingleVideo(e);
  // A remote tile that returns to a place out of sight stops receiving. The check for a user keeps
  // an empty tile from counting as the local one when both IDs are 0.
  if (StopsOnFullScreenExit(UserIdOf(e) == localUserID() && vm->user(), vm->isLargeView(), inWindow))
    vm->stopReceiveVideo();
  // This also ends an opening animation that is still running, since its steps check the flag.
  vm->setIsFull(false);
  impl_->fullTile = nullptr;
  const QRect origin = e->originRect();
  // The parent follows the present layout and place in the list, which may differ from those at
  // the time of entering. The arrangement below then corrects the saved frame.
  if (mainViewLayout() == kVideoOnlyLayout && *i == 0)
    e->setParent(largeVideoView_);
  else
    e->setParent(videoScrollView_);
  e->setGeometry(origin);
  e->show();
  vm->setVideoDisplayModel();
  arrangeVideoView();
}

// ---- Tiles ----

void AVViewController::initializeLocalVideoArea() {
  // There is one camera view for the whole area, made once and kept hidden until a tile takes it.
  if (myVideo_) return;
  myVideo_ = new MyVideoView(view(), links_.myVideo);
  myVideo_->hide();
  if (links_.networkSettingReceive && links_.networkSettingReceive()) myVideo_->viewModel()->initMyVideoData();
}

void AVViewController::addLocalVideo() {
  // Needs a camera and does nothing when the local video is open already, so repeated commands do
  // not add a second local tile.
  if (!links_.av || !links_.users || !links_.av->hasCamera || viewModel_->isOpenLocalVideo()) return;
  initializeLocalVideoArea();
  viewModel_->setIsOpenLocalVideo(true);
  SingleVideoView* t = newTile(true);
  myVideo_->setParent(t);
  // The camera view fills the tile, and the filter installed below keeps it that way when the tile
  // is resized.
  myVideo_->setGeometry(t->rect());
  myVideo_->show();
  t->installEventFilter(impl_.get());
  const auto local = links_.users ? links_.users->localUser() : nullptr;
  t->viewModel()->setUser(local);
  t->setLocalVideoView(myVideo_);
  // The place is chosen before the new tile joins the list.
  const NewTilePlace place =
      LocalTilePlace(areaTiles(), links_.users->hasMainSpeaker(), local && local->userInfo.bDataState == 2);
  if (place.front) {
    // Insertion at the front makes the list one longer, so surplus placeholders are removed at
    // once.
    videos_.insert(videos_.begin(), t);
    removeDefaultVideoViews();
  } else {
    // Appended, exchanged with the placeholder, and the placeholder dropped from the end. A and
    // two placeholders become A, local and one placeholder. Without a placeholder the tile simply
    // stays last.
    videos_.emplace_back(t);
    if (place.placeholder) {
      const size_t last = videos_.size() - 1;
      std::swap(videos_[*place.placeholder], videos_[last]);
      dropTile(last);
    }
  }
  localDisplay();
  if (links_.room) links_.room->layoutModel().videoBlockList.set(videoList(true));
  // Capture starts only after the camera view stands in its tile and the new order is published.
  myVideo_->viewModel()->prepareAndStartVideoCaptureParam();
}

// Closes the local user's tile, leaving full screen first if that tile fills it, and then restores
// the placeholders.
void AVViewController::closeLocalVideo() {
  const uint64_t localId = localUserID();
  for (size_t i = 0; i < videos_.size(); ++i) {
    SingleVideoView* t = videos_[i];
    if (t == nullptr || !t->viewModel()->user() || UserIdOf(t) != localId) continue;
    const uint64_t media = t->viewModel()->mediaID();
    const UserMediaInfoObj full = viewModel_->fullUserMedia();
    if (viewModel_->isSingleVideoFullScreen() && static_cast<uint64_t>(full.userID()) == localId &&
        static_cast<uint64_t>(full.mediaID()) == media)
      singleVideoExitFullScreen();
    videoCloseScrollIndexChange(UserMediaInfoObj(static_cast<int64_t>(localId), static_cast<int64_t>(media)));
    // The call above has shortened the list, so the loop must not go on with its index.
    break;
  }
  // Cleared even when no local tile was found; otherwise addLocalVideo would refuse to open the
  // video again.
  viewModel_->setIsOpenLocalVideo(false);
  addDefaultVideoViews();
  arrangeVideoView();
}

void AVViewController::addRemoteVideoView(const UserMediaInfoObj& media) {
  const auto u = static_cast<uint64_t>(media.userID());
  const auto c = static_cast<uint64_t>(media.mediaID());
  // The same user and medium are not added twice. A user with a different medium gets a further
  // tile.
  for (const auto& t : videos_)
    if (t && t->viewModel()->user() && UserIdOf(t) == u && t->viewModel()->mediaID() == c) return;
  // The new tile takes the first placeholder's place, found before it
  // joins the list (a tile whose user is unknown must not replace itself).
  const NewTilePlace place = RemoteTilePlace(areaTiles());
  SingleVideoView* t = newTile(true);
  // A user the service does not know leaves the tile without one, and it then counts as a
  // placeholder for later additions.
  t->viewModel()->setUser(links_.users ? links_.users->queryUserByUserId(u) : nullptr);
  t->viewModel()->setMediaID(c);
  videos_.emplace_back(t);
  // The new tile and the placeholder change places, and the placeholder is dropped from the end.
  // The other tiles keep their positions.
  if (place.placeholder) {
    const size_t last = videos_.size() - 1;
    std::swap(videos_[*place.placeholder], videos_[last]);
    dropTile(last);
  }
}

// Closes one tile completely: out of full screen, reception stopped, user cleared, strip scrolled
// back if needed, tile deleted. Refilling with placeholders is left to the callers.
void AVViewController::videoCloseScrollIndexChange(const UserMediaInfoObj& media) {
  const auto u = static_cast<uint64_t>(media.userID());
  const auto c = static_cast<uint64_t>(media.mediaID());
  for (size_t f = 0; f < videos_.size(); ++f) {
    SingleVideoView* e = videos_[f];
    if (e == nullptr || !e->viewModel()->user() || UserIdOf(e) != u || e->viewModel()->mediaID() != c) continue;
    const UserMediaInfoObj full = viewModel_->fullUserMedia();
    if (viewModel_->isSingleVideoFullScreen() && static_cast<uint64_t>(full.userID()) == u &&
        static_cast<uint64_t>(full.mediaID()) == c)
      singleVideoExitFullScreen();
    e->viewModel()->stopReceiveVideo();
    e->viewModel()->setUser(nullptr);
    const int64_t s = videoScrollView_->scrollIndex();
    const int64_t w = smallVideoShow() == 1 ? kContractedStripTilesPerPage : kStripTilesPerPage;
    // Decided before the tile is dropped, because the rule counts it among the tiles.
    if (CloseMovesWindowBack(f, videos_.size(), mainViewLayout(), s, w)) videoScrollView_->setScrollIndex(s - 1);
    dropTile(f);
    // The list has changed under the loop, and only one tile can match, so the search ends here.
    return;
  }
}

void AVViewController::videoStateChanged(uint64_t u, uint64_t c, uint64_t t) {
  // Recorded for local and remote users alike, since Poll looks here to see who is shown already.
  book_.Record(u, t);
  const bool shown = IsShownVideoState(t);
  // An ID of 0 is not the local user, even when localUserID returns 0 for lack of one.
  if (u == localUserID() && u != 0) {
    if (shown) {
      // Each opening of the local video starts with camera type 0, both in the service and in the
      // camera view.
      if (links_.av) links_.av->localCameraType = 0;
      if (myVideo_) myVideo_->viewModel()->switchCameraSignal.OnNext(0);
      addLocalVideo();
    } else {
      closeLocalVideo();
    }
    return;
  }
  const UserMediaInfoObj m(static_cast<int64_t>(u), static_cast<int64_t>(c));
  auto& infos = viewModel_->userMediaInfos();
  const bool listed = std::find(infos.begin(), infos.end(), m) != infos.end();
  if (shown) {
    // The list of media is extended once per medium, while the tile is requested each time;
    // addRemoteVideoView ignores one that exists already.
    if (!listed) {
      infos.push_back(m);
      viewModel_->deleteOverflowedVideo();
    }
    addRemoteVideoView(m);
  } else {
    // The tile goes first, then placeholders fill the gap. Placing the widgets is left to the
    // arrange timer, which the same signal starts.
    videoCloseScrollIndexChange(m);
    addDefaultVideoViews();
    if (listed) infos.erase(std::remove(infos.begin(), infos.end(), m), infos.end());
  }
}

void AVViewController::bindViewModel() {
  using platform::reactive::Unit;
  // Handlers hold the controller weakly, so the subscriptions do not keep it alive. The wrapper
  // below takes a strong reference for the length of one call, so the controller cannot vanish
  // while a handler runs.
  std::weak_ptr<AVViewController> weak = weakSelf();
  auto with = [weak](auto fn) {
    return [weak, fn](const auto& value) {
      if (auto self = weak.lock()) fn(*self, value);
    };
  };
  // Outside a room (no services) the area shows its placeholders only.
  if (!links_.av || !links_.room || !links_.users) return;
  auto& av = *links_.av;
  auto& room = *links_.room;
  auto& layout = room.layoutModel();

  // 1, 2: the buttons are connected in setupSubviews.
  // 3-5: local camera commands.
  bindings_ += av.addLocalVideoSignal.Subscribe(with([](AVViewController& s, const Unit&) {
    if (s.links_.av) s.links_.av->localCameraType = 0;
    if (s.myVideo_) s.myVideo_->viewModel()->switchCameraSignal.OnNext(0);
    s.addLocalVideo();
  }));
  bindings_ += av.closeLocalVideoSignal.Subscribe(
      with([](AVViewController& s, const Unit&) { s.closeLocalVideo(); }));
  bindings_ += av.switchLocalVideoSignal.Subscribe(with([](AVViewController& s, const int64_t& n) {
    if (s.links_.av) s.links_.av->localCameraType = n;
    if (s.myVideo_) s.myVideo_->viewModel()->switchCameraSignal.OnNext(n);
  }));
  // 6: video states.
  bindings_ += av.changeVideoStateSignal.Subscribe(
      with([](AVViewController& s, const services::AVService::VideoStateChange& v) {
        s.videoStateChanged(std::get<0>(v), std::get<1>(v), std::get<2>(v));
      }));
  // 7: polling; its changes come back through 6 at once.
  bindings_ += av.videoPollingSignal.Subscribe(with([](AVViewController& s, const bridge::VideoPollingStateObj& p) {
    // Poll returns its changes as a separate vector. Sending them leads back into the book through
    // videoStateChanged, which therefore cannot disturb this loop.
    for (const VideoStateChange& change : s.book_.Poll(p))
      if (s.links_.av) s.links_.av->changeVideoStateSignal.OnNext(change);
  }));
  // 8: one arrangement after a burst of state changes.
  arrangeTimer_ = new QTimer(view());
  // Starting a running QTimer restarts it, so only the last change of a burst counts: with a delay
  // of 100 ms, changes at 0, 60 and 120 ms lead to one arrangement at about 220 ms.
  arrangeTimer_->setSingleShot(true);
  QObject::connect(arrangeTimer_, &QTimer::timeout, view(), [weak] {
    if (auto self = weak.lock()) self->arrangeVideoView();
  });
  bindings_ += av.changeVideoStateSignal.Subscribe(
      with([](AVViewController& s, const services::AVService::VideoStateChange&) {
        if (s.arrangeTimer_) s.arrangeTimer_->start(gArrangeDelayMs);
      }));
  // 9: refreshed user records, in every tile of the user.
  bindings_ += av.updateUserInfoSignal.Subscribe(with([](AVViewController& s, const bridge::RoomUserInfoObj& r) {
    for (const auto& t : s.videos_) {
      if (!t) continue;
      const auto user = t->viewModel()->user();
      if (user && user->userInfo.dwUserID == r.dwUserID) user->setUserInfo(r);
    }
  }));
  // 10: new local video parameters.
  bindings_ += av.updateLocalVideoSingle.Subscribe(with([](AVViewController& s, const Unit&) {
    // Parameters are applied only while the local video is open; otherwise this signal would start
    // the capture on its own.
    const auto local = s.links_.users ? s.links_.users->localUser() : nullptr;
    if (s.myVideo_ && local && local->isVideoOpen()) s.myVideo_->viewModel()->prepareAndStartVideoCaptureParam();
  }));
  // 11: a presenter's tile first.
  bindings_ += av.userDataStateSingle.Subscribe(
      with([](AVViewController& s, const Unit&) { s.makeMainSpeakerVideoToFirst(); }));
  // 12, 13: the data area borrows the camera and gives it back.
  bindings_ += av.startVideoCaptureSessionRunning.Subscribe(with([](AVViewController& s, const Unit&) {
    if (!s.myVideo_) return;
    s.myVideo_->viewModel()->startVideoCaptureSessionRunning();
    s.myVideo_->viewModel()->prepareAndStartVideoCaptureParam();
  }));
  bindings_ += av.stopVideoCaptureSessionRunning.Subscribe(with([](AVViewController& s, const Unit&) {
    if (s.myVideo_) s.myVideo_->viewModel()->stopVideoCaptureSessionRunning();
  }));
  // 14: the local user opened its video.
  bindings_ += av.updateVideoListSingle.Subscribe(with([](AVViewController& s, const Unit&) {
    // The list includes the preview here, and the second argument lets a presenting local user
    // move to the front.
    s.updateVideoPosition(s.videoList(false), true);
    s.arrangeVideoView();
  }));
  // 15: the layout mode, distinct values.
  auto lastMode = std::make_shared<std::optional<int64_t>>();
  bindings_ += layout.mainViewLayout.Observe([weak, lastMode](const int64_t& v) {
    // The remembered value starts empty, so the first mode always passes. It is shared so that
    // copies of the handler see the same value.
    if (*lastMode == v) return;
    *lastMode = v;
    auto self = weak.lock();
    if (!self) return;
    AVViewController& s = *self;
    // Set before the layout pass, which ends in placeButtons and reads it there.
    s.buttonsShown_ = v != kVideoOnlyLayout;
    s.updateSubviewConstraints();
    // The video-only layout always shows full pages. In the others a contracted strip shows one
    // contracted page, as smallVideoShow tells.
    s.videoScrollView_->setScrollCount(kStripTilesPerPage);
    if (v != kVideoOnlyLayout && s.smallVideoShow() == 1) s.videoScrollView_->setScrollCount(kContractedStripTilesPerPage);
    // The wanted count depends on the mode, four in the video-only layout and three or one
    // elsewhere, so the placeholders are adjusted before the tiles are placed.
    if (v != kVideoOnlyLayout)
      s.removeDefaultVideoViews();
    else
      s.addDefaultVideoViews();
    s.arrangeVideoView();
  });
  // 16: the room's video blocks.
  bindings_ += layout.videoBlockList.Observe(with([](AVViewController& s, const services::BlockList& list) {
    // An empty list carries no order to apply. It is still handled while the local video is
    // displayed, because that tile gets its place without a block.
    if (list.empty() && !(s.links_.av && s.links_.av->displayingLocalVideo)) return;
    s.updateVideoPosition(list, false);
    s.arrangeVideoView();
  }));
  // 17: the orientation.
  bindings_ += room.isLandscape.Observe(with([](AVViewController& s, const bool& landscape) {
    // The strip learns the orientation itself, and both buttons get the picture that ends in _h or
    // _v.
    s.videoScrollView_->setIsLandscape(landscape);
    s.setImage(s.hideButton_, landscape ? "hideVideo_h" : "hideVideo_v", &s.hideImage_);
    s.updateExpandButtomImage();
  }));
  // 18: the full-screen block.
  bindings_ += layout.fullVideoBlockObj.Observe(with([](AVViewController& s, const services::OptionalBlock& b) {
    const UserMediaInfoObj full = s.viewModel_->fullUserMedia();
    const auto d = DecideFullScreenBlock(b, s.areaTiles(), s.viewModel_->isSingleVideoFullScreen(),
                                         static_cast<uint64_t>(full.userID()), static_cast<uint64_t>(full.mediaID()),
                                         s.links_.av && s.links_.av->displayingLocalVideo, s.localUserID(),
                                         s.links_.room->layoutModel().isFullLocalVideo.get());
    // The exit runs before the entry because it finds the old tile through the stored media IDs,
    // which the entry overwrites. It does not reorder videos_, so the index chosen above still
    // names the same tile.
    if (d.exitFirst) s.singleVideoExitFullScreen();
    if (d.enter && *d.enter < s.videos_.size()) s.singleVideoFullScreen(s.videos_[*d.enter]);
  }));
  // 19, 20: a tile's double taps.
  bindings_ += viewModel_->singleViewFullScreenSignal()->Subscribe(
      with([](AVViewController& s, const VideoTileIds& ids) {
        // A double tap only writes to the layout model. The observer of the full-screen block
        // above does the enlarging, so a tap and a command from the room take the same path.
        const auto i = FindTile(s.areaTiles(), ids.userID, ids.mediaID);
        if (!i) return;
        auto& lm = s.links_.room->layoutModel();
        const auto block =
            AVViewModel::creatDataBlock(ids.userID, ids.mediaID, kVideoBlockType, static_cast<int64_t>(*i));
        // Set before the block, since the observer reads it to decide whether a local preview may
        // go full screen.
        lm.isFullLocalVideo.set(true);
        lm.fullVideoBlockObj.set(block);
      }));
  bindings_ += viewModel_->singleViewExitFullScreenSignal()->Subscribe(
      with([](AVViewController& s, const VideoTileIds&) {
        // A block with user ID 0 is how an exit is expressed; DecideFullScreenBlock answers it
        // with exitFirst.
        s.links_.room->layoutModel().fullVideoBlockObj.set(AVViewModel::creatDataBlock(0, 0, kVideoBlockType, 0));
      }));
  // 21: a tap on a small tile swaps it with the large one.
  bindings_ += viewModel_->switchSmallAndLargeVideoSignal()->Subscribe(
      with([](AVViewController& s, const VideoTileIds& ids) {
        // Only the video-only layout has a large tile to swap with, and a full-screen tile must be
        // closed first.
        if (s.viewModel_->isSingleVideoFullScreen() || s.mainViewLayout() != kVideoOnlyLayout) return;
        const auto i = FindTile(s.areaTiles(), ids.userID, ids.mediaID);
        if (!i) return;
        std::swap(s.videos_[0], s.videos_[*i]);
        // The swap itself moves no widget. The observer of the block list arranges the tiles once
        // the new order is published.
        s.links_.room->layoutModel().videoBlockList.set(s.videoList(true));
      }));
  // 22: the local user became presenter.
  bindings_ += links_.localDataState().DistinctUntilChanged().Filter([](const int64_t& v) { return v == 2; }).Subscribe(
      with([](AVViewController& s, const int64_t&) {
        // Repeats are dropped before the filter, so the states 0, 2, 2, 1, 2 lead here twice. The
        // current order is published first, and then any full-screen tile is closed.
        s.links_.room->layoutModel().videoBlockList.set(s.videoList(true));
        s.viewModel_->singleViewExitFullScreenSignal()->OnNext(VideoTileIds{});
      }));
  // 23: the application's active state.
  bindings_ += links_.appActive().Subscribe(with([](AVViewController& s, const bool& active) {
    if (active) {
      s.arrangeVideoView();
      // arrangeVideoView returns early while a tile is full screen, so that tile has to be resumed
      // separately.
      if (s.viewModel_->isSingleVideoFullScreen()) {
        const UserMediaInfoObj full = s.viewModel_->fullUserMedia();
        const auto i = FindTile(s.areaTiles(), static_cast<uint64_t>(full.userID()),
                                static_cast<uint64_t>(full.mediaID()));
        if (i && s.videos_[*i]) s.videos_[*i]->viewModel()->pauseReceiveVideo(false);
      }
    } else {
      // In the background all remote tiles are paused, including those off the visible page. The
      // local tile has no reception to pause.
      const uint64_t localId = s.localUserID();
      for (const auto& t : s.videos_)
        if (t && t->viewModel()->user() && UserIdOf(t) != localId) t->viewModel()->pauseReceiveVideo(true);
    }
    // The camera device follows the active state as well, whether or not the local video is open.
    if (s.myVideo_) {
      if (active)
        s.myVideo_->viewModel()->startVideoDeviceCapture();
      else
        s.myVideo_->viewModel()->stopVideoDeviceCapture();
    }
    if (s.links_.av) s.links_.av->startAudioDevice();
  }));
  // 24: leaving the room.
  bindings_ += room.exitMeetingRoomSubject.Subscribe(
      with([](AVViewController& s, const Unit&) { s.isQuitMeetingRoom_ = true; }));
}

}  // namespace room::views
