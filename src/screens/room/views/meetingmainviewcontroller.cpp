/*
 * Builds the in-meeting main screen and connects it to the room. The constructor makes the roll
 * call and the flow that drive the alerts, viewDidLoad creates the widgets and wires their clicks,
 * and bindViewModel subscribes to the room, hub and app signals before it starts the meeting.
 * Geometry has one path: a resize or a changed layout value leads to arrange, and the floating
 * buttons are placed from its result. Outside effects go through MeetingMainLinks, where an unset
 * link falls back to a service or does nothing. The port methods at the end carry out what the
 * flow and the roll call ask.
 */
#include "screens/room/views/meetingmainviewcontroller.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <chrono>
#include <cmath>

#include "bridge/audiodeviceadaptor.h"
#include "bridge/configchanneladapter.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/reactive/scheduler.h"
#include "platform/ui/alertcontroller.h"
#include "platform/userdefaults.h"
#include "screens/room/videoareageometry.h"
#include "screens/room/views/customscrollview.h"
#include "screens/room/views/dataareaentry.h"
#include "screens/room/views/draggablebutton.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/views/popsheetviewcontroller.h"
#include "screens/room/views/roomdesktopinput.h"
#include "services/avservice.h"
#include "services/frontservice.h"
#include "services/hardwaremanager.h"
#include "services/networkuse.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/globalmethods.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"

namespace room::views {

namespace {
using platform::reactive::Unit;

// ToPixels does the rounding, so the data area and the video area, which both pass through here,
// are rounded by one rule.
QRect Px(const LayoutRect& r) {
  const PixelRect p = ToPixels(r);
  return QRect(p.x, p.y, p.width, p.height);
}

// The share sheet's receiver: the screen, while it lives.
class SheetReceiver : public PopSheetActionReceiver {
 public:
  explicit SheetReceiver(std::function<void(const std::string&)> perform) : perform_(std::move(perform)) {}
  // Each selector is accepted, because performSheetAction does the choosing: a name that matches
  // none of its branches posts nothing and calls nothing.
  bool respondsToSelector(const std::string&) const override { return true; }
  void performSelector(const std::string& selector) override { perform_(selector); }

 private:
  std::function<void(const std::string&)> perform_;
};
// Tells each resize of the widget it watches.
class ResizeWatcher : public QObject {
 public:
  // The watcher becomes a child of the widget it watches, so Qt deletes the two together.
  // Constructing it is not enough: the caller must also install it with installEventFilter, as
  // setUnreadMsgCount does.
  ResizeWatcher(QObject* parent, std::function<void()> resized) : QObject(parent), resized_(std::move(resized)) {}

 protected:
  // Returning false lets the event go on, so the watched widget still handles its own resize. The
  // filter runs before that handling, but Qt has already stored the new size, so the callback can
  // read it.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parent() && e->type() == QEvent::Resize && resized_) resized_();
    return false;
  }

 private:
  std::function<void()> resized_;
};
// The floating tools' delegate: forwards to the screen while it lives.
class ToolDelegate : public DraggableButtonDelegate {
 public:
  explicit ToolDelegate(std::function<void(const std::string&)> tapped) : tapped_(std::move(tapped)) {}
  // The strings passed here are the keys that floatingToolTapped looks up in its own table and
  // hands to FloatingToolEvent. A name changed in one place must be changed in the others, or the
  // tap does nothing.
  void clickedMarkButton(QAbstractButton*) override { tapped_("clickedMarkButton"); }
  void clickedCreateWbButton(QAbstractButton*) override { tapped_("clickedCreateWbButton"); }
  void clickedFileButton(QAbstractButton*) override { tapped_("clickedFileButton"); }
  void clickedPictureButton(QAbstractButton*) override { tapped_("clickedPictureButton"); }
  void clickedPhotoButton(QAbstractButton*) override { tapped_("clickedPhotoButton"); }
  void clickedSwithButton(QAbstractButton*) override { tapped_("clickedSwithButton"); }

 private:
  std::function<void(const std::string&)> tapped_;
};
}  // namespace

// The screen's root: reports each resize.
class MeetingMainViewController::Root : public QWidget {
 public:
  // Empty callbacks are allowed. The screen's root uses onResize and onTab, while the data area's
  // container, which is made from the same class, uses onClick and onResize.
  std::function<void()> onResize;
  std::function<void()> onClick;
  // Tab inside the room; unset: Qt's order.
  std::function<bool(bool next)> onTab;

 protected:
  // Qt's default implementation passes the request from a child widget up to its parent, so a
  // child that keeps that default ends up here. Once onTab is set its answer is final: a false
  // result does not fall back to Qt's order.
  bool focusNextPrevChild(bool next) override {
    if (onTab) return onTab(next);
    return QWidget::focusNextPrevChild(next);
  }
  // Qt delivers the release to the widget that was pressed even when the pointer has left it. The
  // rect test therefore drops a press that was dragged away: on a root 375 wide, x = 374 still
  // counts and x = 375 does not.
  void mouseReleaseEvent(QMouseEvent* e) override {
    QWidget::mouseReleaseEvent(e);
    if (onClick && rect().contains(e->pos())) onClick();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (onResize) onResize();
  }
};

// Fills the links from the app's shared services. The users service is captured weakly and locked
// again on each call, so the links neither keep it alive nor hold a stale user. Links not assigned
// here, such as makeVideoArea, makeScreen and toolBar, keep their defaults, and a caller that
// wants those parts sets them itself.
MeetingMainLinks ServiceMeetingMainLinks() {
  MeetingMainLinks l;
  l.room = services::MeetingRoomService::shareInstance();
  l.hub = l.room ? l.room->hub() : nullptr;
  l.hardware = services::MeetingHardwareManager::instance();
  l.av = services::AVService::sharedInstance();
  auto users = services::UsersService::shareInstance();
  std::weak_ptr<services::UsersService> weakUsers = users;
  // Gives a snapshot taken at the moment of the call, not a live object, so callers ask again for
  // each decision. Nothing is returned both when the service has gone and when there is no local
  // user.
  l.localUser = [weakUsers]() -> std::optional<MicrophoneUser> {
    auto u = weakUsers.lock();
    auto local = u ? u->localUser() : nullptr;
    if (!local) return std::nullopt;
    MicrophoneUser m;
    m.userId = local->userInfo.dwUserID;
    m.audioState = local->userInfo.audioChannel.bState;
    m.presenter = local->isMainSpeaker();
    m.attender = local->isAttender();
    m.chair = local->isChair();
    m.videoOpen = local->isVideoOpen();
    m.applyingSpeaker = local->isApplingSpeaker();
    return m;
  };
  l.hasMainSpeaker = [weakUsers] {
    auto u = weakUsers.lock();
    return u && u->hasMainSpeaker();
  };
  // kNothing matches none of the three tests and sends nothing. The user is looked up at the time
  // of sending, so a local user who has gone meanwhile is simply skipped.
  l.sendAudio = [weakUsers](MicrophoneAction action) {
    auto u = weakUsers.lock();
    auto local = u ? u->localUser() : nullptr;
    if (!local) return;
    if (action == MicrophoneAction::kOpen) local->openUserAudio();
    if (action == MicrophoneAction::kClose) local->closeUserAudio();
    if (action == MicrophoneAction::kApply) local->applyUserAudio();
  };
  l.applyMaster = [weakUsers] {
    if (auto u = weakUsers.lock()) u->applyMaster();
  };
  l.abandonMaster = [weakUsers] {
    if (auto u = weakUsers.lock()) u->abandonMaster();
  };
  l.userName = [] {
    auto front = services::MeetingFrontService::instance();
    return front ? front->userInfoObj.userName : std::string();
  };
  l.publicLogin = [] {
    auto front = services::MeetingFrontService::instance();
    return front && front->bPublicLogin();
  };
  l.clearMark = [] {
    if (auto front = services::MeetingFrontService::instance()) front->clearMark();
  };
  // Two cases give no value: no front service, and a front service without cached login
  // parameters. A caller cannot tell them apart.
  l.cachedLoginType = []() -> std::optional<int64_t> {
    auto front = services::MeetingFrontService::instance();
    if (!front) return std::nullopt;
    bridge::LoginParamObj param;
    if (!front->getCachedLoginParam(&param)) return std::nullopt;
    return static_cast<int64_t>(param.nUserLoginType);
  };
  l.restoreNetFeature = [] { bridge::ConfigChannelAdapter::getInstance()->restoreNetFeature(); };
  l.isSupportKVPLogin = [] {
    auto front = services::MeetingFrontService::instance();
    return front && front->isSupportKVPLogin();
  };
  // The meeting's network-use service (made with the view model) and the
  // pen's Bluetooth state; their changes may come from other threads.
  l.networkSettingTips = [] {
    // The subscriber passes the value straight to the flow, which works with alerts and views,
    // hence the hop to the main thread.
    return services::NetworkUseService::shareInstance()->observeNetWorkSettingTips().DeliverOnMainThread();
  };
  l.judgeNetworkAvailable = [] { services::NetworkUseService::shareInstance()->judgeNetworkAvailable(); };
  l.bluetoothState = [] {
    return services::PeripheralService::sharedInstance()->bluetoothState.Signal().DeliverOnMainThread();
  };
  // A device adaptor is made for each call and dropped afterwards. The share sheet's microphone
  // switch is the caller here and passes matching pairs: muted with volume 0, or unmuted with
  // volume 100.
  l.setCapture = [](bool mute, int volume) {
    bridge::AudioDeviceAdaptor device;
    device.setCapMute(mute);
    device.setCapVolume(volume);
  };
  // A state change for a user the service does not know yields no text, and bindViewModel hands
  // that empty value on to the flow.
  l.userDataStateText = [weakUsers](const bridge::insideOnUserDataState& s) -> std::optional<std::string> {
    auto u = weakUsers.lock();
    auto user = u ? u->queryUserByUserId(static_cast<uint64_t>(s.dwStateUserID)) : nullptr;
    if (!user) return std::nullopt;
    return user->toastUserDataStateChange(s.bDataState);
  };
  return l;
}

// The base class is initialised first, so it reads viewModel before model_ takes it by move; a
// null view model is allowed and gives the base none. No widget is made here, only the objects
// that must exist before the view loads.
MeetingMainViewController::MeetingMainViewController(std::shared_ptr<MeetingMainViewModel> viewModel,
                                                     MeetingMainLinks links)
    : BoundViewController(viewModel ? shell::views::ScreenModelOf(viewModel) : nullptr),
      model_(std::move(viewModel)),
      links_(std::move(links)) {
  // The defaults given in the links win over the app environment's. One of the two must exist,
  // because the roll call and the flow below take a reference to it.
  platform::UserDefaults* defaults = links_.defaults;
  if (defaults == nullptr) defaults = shell::GlobalMethods::Shared().environment().defaults;
  // The roll call has to be made before the flow, which receives a raw pointer to it. The cast
  // picks one of the two Ports interfaces that this screen implements for its helpers.
  rollCall_ = std::make_unique<QuickRollCall>(static_cast<QuickRollCall::Ports&>(*this), shell::AppDelegate::Shared(),
                                              *defaults);
  flow_ = std::make_unique<MeetingMainFlow>(static_cast<MeetingMainFlow::Ports&>(*this),
                                            shell::AppDelegate::Shared(), *defaults, rollCall_.get());
  // Both areas are optional, and the rest of the screen checks for them. Without a factory the
  // containers are still created and arranged, but stay empty.
  if (links_.makeVideoArea) avController_ = links_.makeVideoArea();
  if (links_.makeDataArea) dataAreaController_ = links_.makeDataArea();
}

// The order matters. Notification observers go first, so that none can call into a flow being
// taken down. The flow is then told, the roll call is torn down, and the flow is destroyed while
// the roll call it points to and this screen's other members still exist.
MeetingMainViewController::~MeetingMainViewController() {
  for (uint64_t id : observers_) platform::NotificationCenter::Default().RemoveObserver(id);
  if (flow_) flow_->screenDestroyed();
  rollCall_->teardown();
  flow_.reset();
}

// The result must stay a Root, since viewDidLoad casts view() back to that type to set its
// callbacks. The size is only a start, giving the first layout something other than zero to work
// with until the real size arrives.
QWidget* MeetingMainViewController::loadView() {
  auto* root = new Root;
  root->resize(375, 667);
  return root;
}

// The steps depend on each other: the subviews must exist before the tool bar's buttons are wired,
// and the tool bar before an unread count can put its badge on the chat button. The resize
// callback is set near the end, when all that it touches has been made.
void MeetingMainViewController::viewDidLoad() {
  BoundViewController::viewDidLoad();
  if (avController_) addChild(avController_);
  if (dataAreaController_) addChild(dataAreaController_);
  shouldNavigationBarHidden = true;
  popGestureEnabled = false;
  // A base screen applies its navigation flags as it appears, which a
  // child does after the room: the data area's screen takes the room's.
  if (auto* base = dynamic_cast<shell::views::BaseViewController*>(dataAreaController_.get())) {
    base->shouldNavigationBarHidden = shouldNavigationBarHidden;
    base->popGestureEnabled = popGestureEnabled;
  }
  // The app may rotate while the room is open; forcePortrait turns this off again.
  shell::AppDelegate::Shared().shouldRotate = true;
  // Zero stands until signalInvitationCodeReq brings a number, so a code from an earlier meeting
  // does not carry over.
  if (links_.room) links_.room->inviteCode.set(0);
  if (auto* nav = navigationController()) {
    const auto& stack = nav->viewControllers();
    // Remembers the screen below the top one as the place to return to. With three screens on the
    // stack, index 3 - 2 = 1 is the one under the room. On a stack of one nothing is remembered,
    // and popToPushController then pops nothing.
    if (stack.size() >= 2) pushController_ = stack[stack.size() - 2];
  }
  initLayoutSubViews();
  initToolsBarHandle();
  initChatController();
  configWaterMark();
  if (links_.hardware) links_.hardware->checkMicphoneAndCamera();
  // Running the command with 1 starts the countdown that ends by hiding the bars; its value
  // arrives in the last subscription of bindViewModel. The tap path runs it with 0 instead, to
  // bring the bars in first.
  if (model_) model_->showToolsViewCommand->execute(1);
  if (toolsView_) toolsView_->statueBarHidden().OnNext(false);
  // The report reads the view model's services here and uploads on a worker.
  if (model_) MeetingMainViewModel::updataDeviceInfo(model_->services(), platform::reactive::BackgroundScheduler());
  // Judged once the binding has subscribed to its verdict.
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  // The link is copied into the task, so the task reads no member of the screen, and the weak
  // pointer drops the call when the screen has gone before the main loop gets to it.
  platform::MainLoop::Main().Post([weak, judge = links_.judgeNetworkAvailable] {
    if (weak.lock() && judge) judge();
  });
  subscribeNotifications();
  // The desktop's pointer and keys reach the bars as taps do.
  desktopInput_ = new RoomDesktopInput(
      view(), toolsView_, [this](BarsRequest r) { barsRequested(r); },
      [room = links_.room] {
        if (room) room->showToolsBar.OnNext({});
      });
  // The focus leaving a control that hid moves on in the room's order.
  static_cast<Root*>(view())->onTab = [this](bool next) {
    return desktopInput_ && desktopInput_->moveFocus(next, false);
  };
  // The root got its size in loadView, before this callback existed, so the first layout has to be
  // run by hand on the next line.
  static_cast<Root*>(view())->onResize = [this] { viewDidResize(); };
  viewDidResize();
}

// Creation order sets the stacking: the video area is made after the data area and lies over it,
// and the tool view is raised above both. The floating buttons are given to the data area, not to
// the root. Final positions come later, from viewDidResize.
void MeetingMainViewController::initLayoutSubViews() {
  QWidget* root = view();
  // The data area's container: white, with the data area's screen filling
  // it when there is one.
  auto* dataArea = new Root;
  dataArea->setParent(root);
  dataAreaView_ = dataArea;
  // A tap on the data area asks for the bars (a click its screen's
  // controls take stays theirs).
  dataArea->onClick = [room = links_.room] {
    if (room) room->showToolsBar.OnNext({});
  };
  if (dataAreaController_) {
    QWidget* content = dataAreaController_->view();
    content->setParent(dataArea);
    content->setGeometry(dataArea->rect());
    content->show();
    // The container holds the controller weakly, so the callback does not prolong its life. The
    // isViewLoaded test keeps a late resize from making view() load a new view just to size it.
    dataArea->onResize = [weak = std::weak_ptr<platform::ui::ViewController>(dataAreaController_), dataArea] {
      if (auto c = weak.lock(); c && c->isViewLoaded()) c->view()->setGeometry(dataArea->rect());
    };
  }
  dataAreaView_->setObjectName("DataAreaStandIn");
  dataAreaView_->setAutoFillBackground(true);
  QPalette pal = dataAreaView_->palette();
  pal.setColor(QPalette::Window, Qt::white);
  dataAreaView_->setPalette(pal);
  // The fill is switched on here because the container's colour is set through its palette, white
  // or black, by the active-block observer in bindViewModel. Without the fill that palette change
  // would not show.
  smallVideoAreaView_ = new VideoSmallView(root);
  smallVideoAreaView_->setAutoFillBackground(true);
  if (avController_) avController_->view()->setParent(smallVideoAreaView_);
  dragHandler_ = std::make_unique<DraggableButtonHandler>(root->width());
  dragHandler_->setDraggableBtnSuperView(dataAreaView_);
  auto delegate = std::make_shared<ToolDelegate>([this](const std::string& op) { floatingToolTapped(op); });
  dragHandler_->setDelegate(delegate);
  // The screen keeps its own reference, so the delegate lives as long as the screen does, however
  // the handler holds it.
  dragDelegate_ = delegate;
  videoDragButton_ = new shell::views::DragButton;
  videoDragButton_->setIcon(QIcon(shell::views::ImageNamed("allVideo_v")));
  videoDragButton_->setIconSize(QSize(40, 40));
  videoDragButton_->setFlat(true);
  // The fixed size also matters for placement: the button's width is an input to
  // PlaceFloatingButtons. It stays hidden until arrange decides whether it is wanted.
  videoDragButton_->setFixedSize(40, 40);
  videoDragButton_->setDragBtnSuperView(dataAreaView_);
  videoDragButton_->hide();
  // A room name among the sources is taken as the sign that the tool bar was supplied. Otherwise
  // toolsView_ stays null, which is why the code that uses it tests for it first.
  if (links_.toolBar.roomName) {
    toolsView_ = new MeetingRoomToolView(links_.toolBar, root);
    toolsView_->raise();
  }
}

// Derives everything that depends on the window's size. Only a width greater than the height is
// landscape, so a square window is portrait. The floating buttons come after arrange because their
// places are computed from the data area's new size.
void MeetingMainViewController::viewDidResize() {
  QWidget* root = view();
  const double w = root->width(), h = root->height();
  const MainVideoAreaSizes sizes = MainVideoAreaSizesFor(w, h);
  verticalVideoAreaHeight_ = sizes.verticalVideoAreaHeight;
  landscapeVideoAreaWidth_ = sizes.landscapeVideoAreaWidth;
  if (toolsView_) toolsView_->setGeometry(root->rect());
  // The comparison must come before the set on the next line, which would make both sides equal.
  // Going from 375 x 667 to 667 x 375, the stored value is false and the new one true, so turned
  // is true; a resize within one orientation leaves it false.
  const bool turned = links_.room && links_.room->isLandscape.get() != (w > h);
  if (links_.room) links_.room->isLandscape.set(w > h);
  // The changed orientation also reaches arrange through the subscription in bindViewModel. This
  // call is still needed for a resize that leaves the orientation as it was.
  arrange();
  if (turned) {
    // The local video is told only after arrange, so that it finds the video area at its new size.
    // The link replaces the service's signal; the two are not both used.
    if (links_.updateLocalVideoSingle) {
      links_.updateLocalVideoSingle();
    } else if (links_.av) {
      links_.av->updateLocalVideoSingle.OnNext({});
    }
  }
  orientionChangeDragHandlerPosition();
  // Once the room is being left the move ranges stay as they were, while positions and areas still
  // follow the window.
  if (!exited_) viewDidLayoutSubviews();
}

// Recomputes the whole arrangement from the current state: window size, main layout, video
// display, orientation and product type. It keeps no state of its own, so calling it repeatedly is
// harmless and callers need not say what changed. Without a room it leaves the widgets untouched.
void MeetingMainViewController::arrange() {
  if (!links_.room || !dataAreaView_) return;
  QWidget* root = view();
  const bool landscape = links_.room->isLandscape.get();
  const auto a = ArrangeMainScreen(root->width(), root->height(), links_.room->layoutModel().mainViewLayout.get(),
                                   links_.room->layoutModel().videoAreaDisply.get(), landscape,
                                   links_.productType ? links_.productType() : links_.room->productType());
  dataAreaView_->setGeometry(Px(a.dataArea));
  dataAreaView_->setVisible(a.dataAreaShown);
  smallVideoAreaView_->setGeometry(Px(a.videoArea));
  smallVideoAreaView_->setVisible(a.videoAreaShown);
  if (avController_) {
    // The container's rect, not its geometry, is used because the video view is the container's
    // child and is placed in the container's own coordinates.
    avController_->view()->setGeometry(smallVideoAreaView_->rect());
    // Called by hand because Qt sends no resize event when the size stays the same, while the
    // tiles may still need a new layout, for example after a change of the main view layout.
    avController_->viewWillLayoutSubviews();
  }
  videoDragButton_->setVisible(a.videoDragButtonShown);
  // Raised after each arrangement, so that neither area can end up over the bars.
  if (toolsView_) toolsView_->raise();
}

// The flag is ignored: what is shown follows from the room's layout values alone, so showing and
// hiding both come down to a fresh arrangement.
void MeetingMainViewController::showVideoAreaViewLayout(bool) { arrange(); }
void MeetingMainViewController::hideVideoAreaViewLayout() { arrange(); }

// Sets the positions of the floating buttons; viewDidLayoutSubviews sets the ranges they may be
// dragged in. Both ask PlaceFloatingButtons with the same inputs, and these must be kept alike or
// a button could stand outside its range.
void MeetingMainViewController::orientionChangeDragHandlerPosition() {
  if (!videoDragButton_ || !links_.room) return;
  QWidget* root = view();
  const auto place = PlaceFloatingButtons(root->width(), root->height(), dataAreaView_->width(),
                                          dataAreaView_->height(), videoDragButton_->width(),
                                          links_.room->isLandscape.get(), links_.notched);
  dragHandler_->setDraggableBtnPosition(QPointF(place.dragHandlerPoint.x, place.dragHandlerPoint.y));
  videoDragButton_->buttonOriginX = static_cast<int>(place.videoDragButtonOriginX);
  videoDragButton_->setButtonPosition(QPoint(static_cast<int>(place.videoDragButtonPoint.x),
                                             static_cast<int>(place.videoDragButtonPoint.y)));
}

// Connections use the tool view as their context object, so they end with it. The buttons that can
// work without a view model are wired first; the microphone, camera and share buttons run its
// commands and stay unwired when there is none.
void MeetingMainViewController::initToolsBarHandle() {
  if (!toolsView_) return;
  auto* t = toolsView_.data();
  QObject::connect(t->slienceButton(), &QAbstractButton::clicked, t, [this] {
    // Only the room's value is flipped here. The flow learns of it through the isSlience
    // subscription in bindViewModel, which also covers a change made by audioRouteChanged.
    if (links_.room) links_.room->isSlience.set(!links_.room->isSlience.get());
  });
  QObject::connect(t->changeCameraButton(), &QAbstractButton::clicked, t, [this] {
    // Camera 0 is the front one and 1 the back one, as performSheetAction sends them. With type 0
    // the click asks for the back camera and 1 goes out. Another type, or no av service, asks for
    // the front camera; without the service just the event is posted.
    performSheetAction(links_.av && links_.av->localCameraType == 0 ? "selectBackCamera" : "selectFrontCamera");
  });
  QObject::connect(t->exitButton(), &QAbstractButton::clicked, t, [this] { flow_->presentExitAlert(); });
  const std::pair<CustomToolBarButton*, std::string> pushes[] = {
      {t->participantButton(), "attendees"}, {t->chatButton(), "chat"}, {t->moreButton(), "more"}};
  for (const auto& [button, event] : pushes) {
    QObject::connect(button, &QAbstractButton::clicked, t, [this, event = event] {
      if (model_) model_->sendToolsButtonUMS(event);
      if (event == "chat") {
        // The one chat screen of the meeting.
        auto* nav = navigationController();
        // The same controller is pushed each time, since the unread count is observed for that
        // one. Going through pushStandIn would make a second chat screen.
        if (nav && chatController_) nav->pushViewController(chatController_, true);
        return;
      }
      // The reported event and the screen have different names for the participants: "attendees"
      // is sent as the event and "participants" is what makeScreen receives.
      pushStandIn(event == "attendees" ? "participants" : event);
    });
  }
  t->onEndShowTapped = [this] {
    if (toolsView_ && toolsView_->isShowingToolsBar()) {
      toolsView_->hideTitleAndToolBarView();
      // Ends the running countdown, which would otherwise still finish and ask to hide bars that
      // are already out.
      if (model_) model_->interruptHideToolsViewSubject->OnNext({});
    }
  };
  if (!model_) return;
  QObject::connect(t->audioButton(), &QAbstractButton::clicked, t, [this] { model_->audioButtonCommand->execute({}); });
  QObject::connect(t->videoButton(), &QAbstractButton::clicked, t, [this] { model_->videoButtonCommand->execute({}); });
  QObject::connect(t->shareButton(), &QAbstractButton::clicked, t, [this] { model_->shareButtonCommand->execute({}); });
  disableWhileRunning(t->audioButton(), *model_->audioButtonCommand);
  disableWhileRunning(t->videoButton(), *model_->videoButtonCommand);
  disableWhileRunning(t->shareButton(), *model_->shareButtonCommand);
  // The microphone rule waits for the command's value and not for the click. An execution that
  // ends in an error changes no audio state and shows the permission text below instead.
  bindings() += model_->audioButtonCommand->values.Subscribe([this](const auto&) { microphoneRule(); });
  for (auto* command : {model_->videoButtonCommand.get(), model_->audioButtonCommand.get(),
                        model_->shareButtonCommand.get()}) {
    bindings() += command->errors.Subscribe([this](const auto&) { showHUD(localize("noapplicationforpermission")); });
  }
  // The camera actions' refusal for a user without the right.
  bindings() += model_->textTipSignal.Subscribe([this](const std::string& tip) { showWindowTip(localize(tip)); });
  bindings() += model_->shareButtonCommand->values.Subscribe(
      [this](const platform::Value::Dictionary& d) { presentShareSheet(d); });
}

void MeetingMainViewController::barsRequested(BarsRequest request) {
  if (!model_ || request == BarsRequest::kNothing) return;
  // The running countdown ends; a movement starts it anew from now, as a
  // tap on shown bars would if the countdown let it.
  model_->interruptHideToolsViewSubject->OnNext({});
  // Both kinds of request have ended the countdown by now. One that is not kShowAndCount stops
  // here, so no new countdown starts; the other goes through showToolsBar, whose subscriber runs
  // the command with 0.
  if (request == BarsRequest::kShowAndCount && links_.room) links_.room->showToolsBar.OnNext({});
}

// A missing video area or one without a view model counts as not filling the room, which lets
// leaveVideoFullScreen use the pointers without testing them again.
bool MeetingMainViewController::videoFillsRoom() const {
  return avController_ && avController_->viewModel() && avController_->viewModel()->isSingleVideoFullScreen();
}

void MeetingMainViewController::leaveVideoFullScreen() {
  // As the tile's double tap asks: the layout names no full-screen video.
  if (videoFillsRoom()) avController_->viewModel()->singleViewExitFullScreenSignal()->OnNext(VideoTileIds{});
}

void MeetingMainViewController::viewDidAppear(bool animated) {
  BoundViewController::viewDidAppear(animated);
  // The keyboard starts in the room, so that the first Tab walks its
  // controls.
  // An alert or sheet already over the room keeps it.
  QWidget* focus = QApplication::focusWidget();
  auto* nav = navigationController();
  const bool onScreens = !focus || (nav && nav->isViewLoaded() && nav->view()->isAncestorOf(focus));
  // The room takes the focus in two cases: nothing has it, or a widget of the navigation
  // controller outside the room has it, such as the screen below. A control inside the room keeps
  // it, and so does a widget outside the navigation view.
  if (onScreens && !(focus && view()->isAncestorOf(focus))) view()->setFocus(Qt::OtherFocusReason);
}

// A factory that knows no screen of that name may return null, and then nothing is pushed.
void MeetingMainViewController::pushStandIn(const std::string& name) {
  if (!links_.makeScreen) return;
  auto screen = links_.makeScreen(name);
  if (auto* nav = navigationController(); nav && screen) nav->pushViewController(screen, true);
}

// Reports the microphone click and then decides what to send. The event goes out first and does
// not depend on the outcome, so it is posted even when there is no local user or the rule yields
// kNothing. A user id of 0 counts as no user.
void MeetingMainViewController::microphoneRule() {
  // A user of no role posts no event.
  if (model_) {
    if (const auto suffix = model_->roleSuffix()) postEvent("mic" + *suffix);
  }
  if (!links_.localUser) return;
  const auto user = links_.localUser();
  if (!user || user->userId == 0) return;
  // Without the link the answer is that nobody is the main speaker, and the rule is judged on
  // that.
  const bool someone = links_.hasMainSpeaker && links_.hasMainSpeaker();
  const MicrophoneAction action = MicrophoneActionFor(user->audioState, user->presenter, someone, user->attender);
  if (action != MicrophoneAction::kNothing && links_.sendAudio) links_.sendAudio(action);
}

// The result is in the root's coordinates; presentShareSheet adds the root's offset in the window.
// The const_cast is there because view() is not const. A missing button is replaced by an empty
// rectangle, so a frame still comes out.
SheetRect MeetingMainViewController::popoverFrame(QWidget* button) const {
  QWidget* root = const_cast<MeetingMainViewController*>(this)->view();
  const bool landscape = links_.room && links_.room->isLandscape.get();
  const QRect b = button ? QRect(button->mapTo(root, QPoint(0, 0)), button->size()) : QRect();
  return PopSheetFrame(shell::views::DeviceIsTablet(), links_.notched, landscape, root->width(), root->height(), b.x(), b.center().x()).frame;
}

void MeetingMainViewController::presentShareSheet(const platform::Value::Dictionary& dictionary) {
  auto sheet = std::make_shared<PopSheetViewController>();
  sheet->model = PopoverSheetModel(dictionary);
  auto receiver = std::make_shared<SheetReceiver>([this](const std::string& a) { performSheetAction(a); });
  // The sheet refers to its receiver only weakly, so this list is what keeps it alive. Assigning a
  // list of one replaces the receiver of the previous sheet, which keeps the list from growing
  // with each presentation.
  keep_.assign(1, receiver);
  sheet->actionVC = receiver;
  const SheetRect f = popoverFrame(toolsView_ ? toolsView_->shareButton() : nullptr);
  platform::ui::PresentOptions options;
  options.hasFrame = true;
  const QPoint origin = view()->mapTo(view()->window(), QPoint(0, 0));
  // The presentation takes window coordinates. With the root at x = 100 in the window and a sheet
  // at 20.5, lround gives 21 and the left edge is 121.
  options.frame = QRect(origin.x() + int(std::lround(f.x)), origin.y() + int(std::lround(f.y)),
                        int(std::lround(f.width)), int(std::lround(f.height)));
  // An alpha of 77 out of 255 dims the room by about 30 %.
  options.mask = QColor(0, 0, 0, 77);
  std::weak_ptr<PopSheetViewController> weakSheet = sheet;
  // The weak pointer keeps the callback from holding the sheet it belongs to.
  options.onMaskTap = [weakSheet] {
    if (auto s = weakSheet.lock()) s->cancel();
  };
  presentViewController(sheet, options, true);
  // Each dismissal of the sheet restarts the bars' hide countdown.
  if (QWidget* sheetView = sheet->view()) {
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    // The destruction of the sheet's view stands for its dismissal, whichever way it was closed.
    // The connection has no receiver object that would end it with the screen, so the callback
    // tests the screen itself and captures the model by value.
    QObject::connect(sheetView, &QObject::destroyed, [weak, model = model_] {
      if (weak.lock() && model) model->showToolsViewCommand->execute(1);
    });
  }
}

// Carries out an action by name, from a share sheet item or from the change-camera button. The
// user is read once at the start, so the event's name and the checks below rest on the same
// snapshot. The event is posted even when the av service is missing and nothing can be switched.
void MeetingMainViewController::performSheetAction(const std::string& action) {
  const auto user = links_.localUser ? links_.localUser() : std::nullopt;
  const std::string event = ShareActionEvent(action, user && user->chair);
  auto* av = links_.av.get();
  static const std::pair<const char*, const char*> kDataArea[] = {
      {"createWB", "createWB"}, {"openFile", "shareDocument"}, {"openPicture", "sharePicture"},
      {"openPhoto", "sharePhoto"}};
  if (action == "selectSpeak") {
    if (model_ && model_->speakButtonCommand) model_->speakButtonCommand->execute({});
  } else if (action == "selectFrontCamera" || action == "selectBackCamera") {
    postEvent(event);
    if (av) av->switchLocalVideoSignal.OnNext(action == "selectFrontCamera" ? 0 : 1);
  } else if (action == "disableMicrophone") {
    postEvent(event);
    if (av) {
      // A toggle: from false the flag becomes true and the link gets (true, 0); the next choice
      // gives (false, 100). The flag changes even when no setCapture link is set.
      av->disableMicrophone = !av->disableMicrophone;
      if (links_.setCapture) links_.setCapture(av->disableMicrophone, av->disableMicrophone ? 0 : 100);
    }
  } else if (action == "disableCamera") {
    postEvent(event);
    if (av) {
      // The new value is worked out once and used for both the flag and the video area, so the two
      // agree even if the flag changes in between.
      const bool disabled = !av->disableBroadcastVideo.load();
      av->disableBroadcastVideo = disabled;
      if (avController_) disabled ? avController_->disableVideo() : avController_->enableVideo();
    }
  } else if (action == "localDisplay") {
    postEvent(event);
    // Local display is refused with a message while the user's video is already being broadcast.
    if (user && user->videoOpen) {
      messageBox(localize("broadcastingVideo"));
    } else if (av) {
      // The flag is set before the signal, so a subscriber that reads it sees the new state.
      av->displayingLocalVideo = true;
      av->addLocalVideoSignal.OnNext({});
    }
  } else if (action == "applyMaster") {
    // The same item applies and withdraws. A user who is already applying only withdraws, without
    // an event; otherwise the application is sent and a fixed event is posted in place of the one
    // computed above.
    if (user && user->applyingSpeaker) {
      if (links_.abandonMaster) links_.abandonMaster();
    } else {
      applyMaster();
      postEvent("cam_attendee_requirment");
    }
  } else {
    // What remains are the data area's actions, whose item names differ from the calls:
    // "openPicture" becomes "sharePicture".
    for (const auto& [name, call] : kDataArea) {
      if (action != name) continue;
      postEvent(event);
      callDataArea(call);
    }
  }
}

void MeetingMainViewController::initChatController() {
  // The controller is made at most once. When there is no factory it stays null, and the binding
  // below is still attempted with that null controller.
  if (!chatController_ && links_.makeScreen) chatController_ = links_.makeScreen("chat");
  bindChatViewModel();
}

void MeetingMainViewController::bindChatViewModel() {
  if (!links_.unreadMessageCount) return;
  bindings() += links_.unreadMessageCount(chatController_).Subscribe([this](const int64_t& c) { setUnreadMsgCount(c); });
}

// Keeps a button disabled while its command runs, so a second click cannot reach it meanwhile, and
// gives the focus back afterwards. One Focus record is shared by the start and the end of a run
// through the subscription, and each button has its own.
void MeetingMainViewController::disableWhileRunning(QAbstractButton* button,
                                                    MeetingMainViewModel::ButtonCommand& command) {
  if (!button) return;
  // Disabling the focused button sends the keyboard's focus on; it comes
  // back when the command ends, unless something else took it meanwhile
  // (the share sheet, an alert).
  struct Focus {
    bool had = false;
    bool ring = false;
    QPointer<QWidget> movedTo;
  };
  auto focus = std::make_shared<Focus>();
  QPointer<QAbstractButton> weak = button;
  bindings() += command.executingChanges.Subscribe([this, weak, focus](const bool& running) {
    if (!weak) return;
    if (running) {
      // Focus and ring must be read before the button is disabled, because disabling moves the
      // focus away. Where it went is recorded just after, as the mark to compare with at the end.
      focus->had = weak->hasFocus();
      QWidget* ring = desktopInput_ ? desktopInput_->focusRing() : nullptr;
      focus->ring = focus->had && ring && ring->parentWidget() == weak;
      weak->setEnabled(false);
      focus->movedTo = QApplication::focusWidget();
      return;
    }
    weak->setEnabled(true);
    // Enabling comes first because a disabled widget cannot take the focus. If the focus is still
    // where disabling sent it, it returns to the button; if a sheet or an alert took it since, it
    // stays there. The Tab reason is used only when the button wore the ring before.
    if (focus->had && QApplication::focusWidget() == focus->movedTo.data())
      weak->setFocus(focus->ring ? Qt::TabFocusReason : Qt::OtherFocusReason);
    focus->had = false;
  });
}

// Shows the count on the chat button, or hides the badge at zero and below. The badge is made on
// the first call, even for zero. A count of 3 sets the text and shows it; a following 0 just hides
// the badge and leaves the text until the next positive count.
void MeetingMainViewController::setUnreadMsgCount(int64_t count) {
  if (!toolsView_) return;
  if (!badge_) {
    auto* chat = toolsView_->chatButton();
    auto* badge = shell::views::BadgeView::badgeViewWithColor(Qt::red, Qt::white, chat);
    // Inside a button a label would take the button's text colour (its
    // inherited background role); the count is drawn in the badge's white.
    badge->textLabel()->setForegroundRole(QPalette::WindowText);
    badge_ = badge;
    // Its leading edge stays at the button's centre as the bar's buttons
    // share a new width.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    chat->installEventFilter(new ResizeWatcher(chat, [this, weak] {
      if (weak.lock()) placeBadge();
    }));
    placeBadge();
  }
  // The cast holds because badge_ was filled above with a BadgeView.
  if (count > 0) static_cast<shell::views::BadgeView*>(badge_.data())->setCount(count);
  badge_->setVisible(count > 0);
  if (count > 0) badge_->raise();
}

void MeetingMainViewController::placeBadge() {
  if (!badge_ || !toolsView_) return;
  const QRect b = toolsView_->chatButton()->rect();
  // The left edge stands at half the button's width: a button 62 wide puts the 25-point badge at x
  // = 31, against the top edge.
  badge_->setGeometry(b.width() / 2, 0, 25, 25);
}

// Limits where the floating buttons can be dragged. It has to run after arrange, since the ranges
// depend on the data area's size, and viewDidResize stops calling it once the room is being left.
void MeetingMainViewController::viewDidLayoutSubviews() {
  if (!dataAreaView_ || !links_.room) return;
  const auto place = PlaceFloatingButtons(view()->width(), view()->height(), dataAreaView_->width(),
                                          dataAreaView_->height(), videoDragButton_->width(),
                                          links_.room->isLandscape.get(), links_.notched);
  dragHandler_->setDraggableBtnMoveRange(place.dragHandlerMoveRange);
  const auto r = place.videoDragButtonMoveRange;
  videoDragButton_->setButtonMoveRange(QRect(int(r.x), int(r.y), int(r.width), int(r.height)));
}

// A dataArea link takes the call whole and the embedded screen is then not asked. Otherwise the
// screen must implement DataAreaEntry; a missing area, another kind of screen or an unknown name
// ends without effect.
void MeetingMainViewController::callDataArea(const std::string& call) {
  if (links_.dataArea) return links_.dataArea(call);
  auto* area = dynamic_cast<DataAreaEntry*>(dataAreaController_.get());
  if (area == nullptr) return;
  if (call == "createWB") area->createWB();
  else if (call == "shareDocument") area->shareDocument();
  else if (call == "sharePicture") area->sharePicture();
  else if (call == "sharePhoto") area->sharePhoto();
  else if (call == "markWB") area->markWB();
  else if (call == "switchDataBlock") area->switchDataBlock();
}

void MeetingMainViewController::floatingToolTapped(const std::string& operation) {
  // The opened tools are folded away first, before a picker or a new board can appear over them.
  if (dragHandler_) dragHandler_->hideToolButtonView();
  const std::string event = FloatingToolEvent(operation);
  if (!event.empty()) postEvent(event);
  static const std::pair<const char*, const char*> kOps[] = {
      {"clickedMarkButton", "markWB"},        {"clickedCreateWbButton", "createWB"},
      {"clickedFileButton", "shareDocument"}, {"clickedPictureButton", "sharePicture"},
      {"clickedPhotoButton", "sharePhoto"},   {"clickedSwithButton", "switchDataBlock"}};
  // For example, "clickedFileButton" leads to "shareDocument". These calls match the share
  // sheet's, so both ways end in callDataArea.
  for (const auto& [op, call] : kOps)
    if (operation == op) callDataArea(call);
}

// Two independent reasons hide the status bar: the tool bars are out, or the room is in landscape.
// The tool bars' last wish is stored, so turning back to portrait restores it without a new
// signal.
void MeetingMainViewController::updateStatusBar() {
  shouldStatusbarHidden = statusBarFromTools_ || (links_.room && links_.room->isLandscape.get());
}

void MeetingMainViewController::audioRouteChanged(int64_t reason) {
  if (!links_.room) return;
  // No value means that this route change leaves the silence as it is. A value goes through the
  // room, so it is handled like a click on the silence button.
  if (const auto silence = outputSilence_.onRouteChange(reason, links_.room->isSlience.get()))
    links_.room->isSlience.set(*silence);
}

// The mode is kept in the screen and also written to the defaults, chosen here as in the
// constructor, so it can be read from outside this screen.
void MeetingMainViewController::changeModel(const platform::Value::Dictionary& userInfo) {
  isOnTemplateCodeModel_ = TemplateModeFrom(userInfo);
  platform::UserDefaults* defaults = links_.defaults ? links_.defaults : shell::GlobalMethods::Shared().environment().defaults;
  if (defaults) defaults->SetBool(kMeetingTemplateModelKey, isOnTemplateCodeModel_);
}

// The ids are kept because the destructor must remove the observers itself. The callbacks use the
// screen only after the weak pointer has been locked.
void MeetingMainViewController::subscribeNotifications() {
  // The desktop has no audio-session route notification: whoever watches
  // the default sink calls audioRouteChanged when its port goes (2) or
  // comes (1).
  auto& center = platform::NotificationCenter::Default();
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  observers_.push_back(center.AddObserver("kPaasOnlineReconnectFail", [this, weak](const platform::Notification&) {
    if (weak.lock()) flow_->paasOnlineReconnectFail();
  }));
  observers_.push_back(center.AddObserver("TemplateCodeNotify", [this, weak](const platform::Notification& n) {
    if (weak.lock()) changeModel(n.userInfo);
  }));
}

// Connects the signals to the screen, the flow and the roll call; the subscriptions are gathered
// in bindings(). The order counts: the room is started after the subscriptions that must see its
// first signals, and the invitation code is asked for after the one that receives it.
void MeetingMainViewController::bindViewModel() {
  BoundViewController::bindViewModel();
  auto& b = bindings();
  // The data area's errors are shown as the room's own.
  if (auto* area = dynamic_cast<shell::views::ChildViewController*>(dataAreaController_.get())) {
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    b += area->errors().DeliverOnMainThread().Subscribe([weak](const platform::reactive::Error& error) {
      auto self = std::dynamic_pointer_cast<MeetingMainViewController>(weak.lock());
      if (!self) return;
      switch (shell::views::PresentationFor(error)) {
        case shell::views::ErrorPresentation::NotShown:
          break;
        case shell::views::ErrorPresentation::MessageBox:
          self->messageBox(error.description);
          break;
        case shell::views::ErrorPresentation::TextOverlay:
          self->showHUD(error.description);
          break;
        case shell::views::ErrorPresentation::Tip:
          // The cast reaches the base's showTip with one argument, which this class hides by
          // declaring its own showTip with a duration.
          static_cast<shell::views::BaseViewController&>(*self).showTip(error.description);
          break;
      }
    });
  }
  auto room = links_.room;
  auto hub = links_.hub;
  if (room) {
    auto& layout = room->layoutModel();
    b += layout.mainViewLayout.changed().Subscribe([this](const int64_t&) { arrange(); });
    b += room->isLandscape.changed().Subscribe([this](const bool&) { arrange(); });
    b += layout.videoAreaDisply.changed().Subscribe([this](const int64_t&) { arrange(); });
    // An empty block means no data is active. The type is then passed on without a value, and
    // VideoAreaBackgroundWhite decides the colour for that case too.
    b += layout.dataActiveBlockObj.Observe([this](const auto& block) {
      std::optional<int64_t> type;
      if (block) type = static_cast<int64_t>(block->dataType);
      QPalette pal = smallVideoAreaView_->palette();
      pal.setColor(QPalette::Window, VideoAreaBackgroundWhite(type) ? Qt::white : Qt::black);
      smallVideoAreaView_->setPalette(pal);
    });
    b += room->isSlience.assigned().Subscribe([this](const bool& s) { flow_->onSilence(s); });
    b += room->applyMaster.Subscribe([this](const int64_t& v) { flow_->onApplyMaster(v); });
  }
  if (videoDragButton_) {
    QObject::connect(videoDragButton_, &QAbstractButton::clicked, videoDragButton_, [room] {
      // Only the layout value changes here; the videoAreaDisply subscription above answers with a
      // new arrangement.
      if (room) room->layoutModel().videoAreaDisply.set(0);
    });
  }
  if (links_.hardware) {
    b += links_.hardware->accessToMicrophone.Signal().DeliverOnMainThread().Subscribe([this](const bool& a) {
      // Only the loss of access is acted on. Access that is granted passes without effect, and the
      // same holds for the camera below.
      if (!a) flow_->onMicrophoneAccessLost();
    });
    b += links_.hardware->accessToCamera.Signal().DeliverOnMainThread().Subscribe([this](const bool& a) {
      if (!a) flow_->onCameraAccessLost();
    });
  }
  if (room) {
    b += room->exitMeetingRoomSubject.Subscribe([this](const Unit&) {
      // The floating buttons' ranges stop following the layout.
      exited_ = true;
      flow_->quitMeetingRoom();
    });
  }
  if (hub) {
    // A closed room and a removed user take the same way out and differ only in the text key.
    b += hub->signalCloseRoom.Subscribe([this](const int64_t&) { flow_->needLeaveMeetingRoomTips("ConfRoomIsClosed"); });
    b += hub->signalUserDataState.Subscribe([this](const bridge::insideOnUserDataState& s) {
      flow_->onUserDataStateText(links_.userDataStateText ? links_.userDataStateText(s) : std::nullopt);
    });
    b += hub->signalUserKicked.Subscribe([this](const uint64_t&) { flow_->needLeaveMeetingRoomTips("UserHasKicked"); });
    b += hub->singleStartQuickRollCall.Subscribe(
        [this](const bridge::insideOnStartQuickRollCall& s) { rollCall_->OnStartQuickRollCall(s); });
    b += hub->singleStopQuickRollCall.Subscribe([this](const bridge::insideQuickRollCall& s) {
      rollCall_->OnStopQuickRollCall(static_cast<int64_t>(s.dwUserID), s.guid);
    });
  }
  auto& app = shell::AppDelegate::Shared();
  if (app.signInActive) b += app.signInActive->Subscribe([this](const Unit&) { rollCall_->jumpToForeground(); });
  // The network part.
  if (links_.networkSettingTips)
    b += links_.networkSettingTips().Subscribe([this](const int64_t& v) { flow_->onNetworkSettingTips(v); });
  if (hub) b += hub->signalSession.Subscribe([this](const int32_t& s) { flow_->onSession(s); });
  if (app.signalActive) b += app.signalActive->Signal().Subscribe([this](const bool& a) { flow_->onActive(a); });
  if (room)
    b += room->networkIsNotAvailabeleSignal.Subscribe([this](const Unit&) { flow_->networkIsNotAvailabeleTips(); });
  // The room starts once every subscription above is in place.
  if (links_.startMeetingRoom) {
    // The link, when set, replaces the adaptor's start. The adaptor is tested first because it may
    // be absent.
    links_.startMeetingRoom();
  } else if (room && room->adaptor_MeetingRoomState()) {
    room->adaptor_MeetingRoomState()->startMeetingRoom();
  }
  if (links_.bluetoothState)
    b += links_.bluetoothState().Subscribe([this](const int64_t& v) { flow_->onBluetoothState(v); });
  // Set after the flow has subscribed to isSlience above, so that the starting value can reach it
  // by the same path as later ones.
  if (room) room->isSlience.set(false);
  if (hub && room) {
    b += hub->signalInvitationCodeReq.Subscribe([room](const std::string& code) {
      try {
        // std::stoll throws for an empty text and for a number too large for long long as well.
        // Each such code is dropped and the previous value stays.
        room->inviteCode.set(std::stoll(code));
      } catch (...) {
        // A code that is not a number is dropped.
      }
    });
  }
  if (links_.isSupportKVPLogin && links_.isSupportKVPLogin()) {
    if (links_.sendInvitationCode) {
      links_.sendInvitationCode();
    } else if (room && room->adaptor_MeetingRoomState()) {
      room->adaptor_MeetingRoomState()->SendInvitationCodeCmd();
    }
  }
  if (toolsView_ && room) {
    b += toolsView_->statueBarHidden().Subscribe([this, room](const bool& hidden) {
      statusBarFromTools_ = hidden;
      updateStatusBar();
    });
    b += room->isLandscape.changed().Subscribe([this](const bool&) { updateStatusBar(); });
  }
  if (room && model_) {
    b += room->showToolsBar.Subscribe([this](const Unit&) {
      // An execution with 0 shows the bars at once; its value hides them.
      if (model_->showToolsViewCommand->execute(0) && model_->toolsShowType == 0 && toolsView_) {
        // Over a video filling the room too.
        toolsView_->raise();
        // Bars already in are not slid again; the tap has then only renewed the countdown.
        if (!toolsView_->isShowingToolsBar()) toolsView_->showTitleAndToolBarView();
      }
    });
  }
  if (model_ && toolsView_) {
    b += model_->showToolsViewCommand->values.Subscribe([this](const Unit&) {
      // A pointer resting on a bar keeps them.
      if (toolsView_ && !(desktopInput_ && desktopInput_->holding())) toolsView_->hideTitleAndToolBarView();
    });
  }
}

// ---- ports

std::string MeetingMainViewController::localize(const std::string& key) { return shell::views::LocalizedText(key); }

uint64_t MeetingMainViewController::presentAlert(shell::AlertContent alert) {
  return shell::GlobalMethods::Shared().environment().alerts->presentAlert(std::move(alert));
}
// This presenter makes no difference between the two ways, so the flow gets the same kind of id
// and can dismiss either alert alike.
uint64_t MeetingMainViewController::presentAlertOnTop(shell::AlertContent alert) {
  return presentAlert(std::move(alert));
}
void MeetingMainViewController::dismissAlert(uint64_t id) {
  shell::GlobalMethods::Shared().environment().alerts->dismissAlert(id);
}
void MeetingMainViewController::showHUD(const std::string& text) {
  if (links_.showHUD) {
    links_.showHUD(text);
    return;
  }
  // On the navigation controller's view: a tip of the room (a presenter
  // request withdrawn from the More page, say) shows over the screen on top.
  auto* nav = navigationController();
  shell::views::AppAdditions::showHUDAddTo(nav ? nav->view() : view(), text);
}
void MeetingMainViewController::showTip(const std::string& text, double seconds) {
  // The base is named explicitly; an unqualified call would find this method again and never
  // return.
  BaseViewController::showTip(text, seconds);
}
void MeetingMainViewController::showWindowTip(const std::string& text) { showHUD(text); }
void MeetingMainViewController::postEvent(const std::string& name) {
  if (links_.postEvent) links_.postEvent(name);
}
void MeetingMainViewController::startSilence() {
  if (links_.startSilence) {
    links_.startSilence();
  } else if (links_.av) {
    links_.av->startSilence();
  }
}
void MeetingMainViewController::stopSilence() {
  if (links_.stopSilence) {
    links_.stopSilence();
  } else if (links_.av) {
    links_.av->stopSilence();
  }
}
void MeetingMainViewController::setSilenceImage(const std::string& name) {
  if (!toolsView_) return;
  toolsView_->slienceButton()->setObjectName(QString::fromStdString(name));
  toolsView_->model().setSilenceImage(name);
}
void MeetingMainViewController::applyMaster() {
  if (links_.applyMaster) links_.applyMaster();
}
// The screen does not quit here. The subject's subscriber in bindViewModel marks the room as
// exited and has the flow quit, so other senders of the subject take the same path.
void MeetingMainViewController::sendExit() {
  if (links_.room) links_.room->exitMeetingRoomSubject.OnNext({});
}
void MeetingMainViewController::setNetworkSettingReceive(bool receive) {
  leave(receive ? "networkSettingReceive 1" : "networkSettingReceive 0");
}
std::string MeetingMainViewController::bundleVersion() {
  return shell::GlobalMethods::Shared().productVersion();
}
void MeetingMainViewController::clearRunData() {
  if (model_) model_->quitMeetingRoomClearData();
}
void MeetingMainViewController::stopCapture() {
  if (avController_) avController_->stopCapture();
}
// Returns to the screen remembered in viewDidLoad, removing whatever was pushed over the room as
// well.
void MeetingMainViewController::popToPushController() {
  leave("pop");
  if (auto* nav = navigationController(); nav && pushController_) nav->popToViewController(pushController_.get(), true);
}
void MeetingMainViewController::exitMeetingRoom() {
  leave("exitMeetingRoom");
  if (links_.exitMeetingRoom) {
    links_.exitMeetingRoom();
  } else if (links_.room && links_.room->adaptor_MeetingRoomState()) {
    links_.room->adaptor_MeetingRoomState()->exitMeetingRoom();
  }
}
void MeetingMainViewController::forcePortrait() {
  shell::AppDelegate::Shared().shouldRotate = false;
  leave("forcePortrait");
}

// The roll call's own form of presentAlert, with a single button. The id is kept so that
// setAlertButtonTitle and dismissAlert can find the alert later. onPresented runs as soon as the
// presenter has returned the id, without waiting for an animation.
void MeetingMainViewController::presentAlert(const std::string& message, const std::string& buttonTitle,
                                             std::function<void()> onPress, std::function<void()> onPresented) {
  shell::AlertContent alert;
  alert.message = message;
  alert.actions.push_back(shell::AlertAction{buttonTitle, shell::AlertAction::Style::kDefault, false, onPress});
  rollCallAlert_ = presentAlert(alert);
  rollCallButton_ = buttonTitle;
  if (onPresented) onPresented();
}
void MeetingMainViewController::setAlertButtonTitle(const std::string& title) {
  rollCallButton_ = title;
  // The window's alerts can be retitled in place; other presenters keep
  // the title they were given.
  auto* window = dynamic_cast<shell::views::WindowAlertPresenter*>(
      shell::GlobalMethods::Shared().environment().alerts.get());
  if (window == nullptr || rollCallAlert_ == 0) return;
  // The alert was made with one action, so its first button is the one to retitle. An alert the
  // window no longer shows is passed over.
  if (auto alert = window->shownAlert(rollCallAlert_); alert && !alert->buttons().empty())
    alert->buttons().front()->setText(QString::fromStdString(title));
}
// An id of 0 means that no roll call alert is up. Clearing it afterwards makes a second call do
// nothing.
void MeetingMainViewController::dismissAlert() {
  if (rollCallAlert_ != 0) dismissAlert(rollCallAlert_);
  rollCallAlert_ = 0;
}
// The port uses signed ids and the adaptor unsigned ones. The casts undo the one in localUserId,
// so an id above the signed range comes back with its original value.
void MeetingMainViewController::ackQuickRollCall(int64_t localUserId, int64_t startedBy, const std::string& guid) {
  const auto local = static_cast<uint64_t>(localUserId), by = static_cast<uint64_t>(startedBy);
  if (links_.ackQuickRollCall) {
    links_.ackQuickRollCall(local, by, guid);
  } else if (links_.room && links_.room->adaptor_MeetingRoomState()) {
    links_.room->adaptor_MeetingRoomState()->AckQuickRollCall(local, by, guid);
  }
}
// Returns 0 when there is no local user, the same value that microphoneRule takes as no user.
int64_t MeetingMainViewController::localUserId() {
  if (links_.localUser)
    if (auto u = links_.localUser()) return static_cast<int64_t>(u->userId);
  return 0;
}
// Seconds since the epoch with their fraction, from the wall clock. It follows changes of the
// system time, so the difference of two readings may jump or be negative.
double MeetingMainViewController::now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace room::views
