#pragma once
// The screen a user sees for the whole meeting: the data area (the screen
// the links give, else a plain white area) and the video area side by side
// or one of them alone, the title and tool bar overlay on top, the floating
// button that brings a hidden video area back, the share sheet, and the
// chat screen it keeps for the meeting. The screen
// forwards the room's events to MeetingMainFlow and QuickRollCall in the
// binding order and carries out what they ask through their ports.
//
// What the screen works with comes in MeetingMainLinks, so that tests give
// their own room hub, services and hooks. Main thread only.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reactive/observable.h"
#include "screens/room/mainscreenrules.h"
#include "screens/room/meetingmainflow.h"
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/popsheetmodel.h"
#include "screens/room/quickrollcall.h"
#include "screens/room/toolbarmodel.h"
#include "screens/room/toolbarpointer.h"
#include "screens/room/views/avviewcontroller.h"
#include "screens/room/views/roomdesktopinput.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"

class QAbstractButton;
class QPushButton;

namespace bridge {
class MeetingInsideManager;
}
namespace platform {
class UserDefaults;
}
namespace services {
class AVService;
class MeetingRoomService;
class MeetingHardwareManager;
}  // namespace services

namespace room::views {

class MeetingRoomToolView;
class DraggableButtonHandler;

// The local user as the tool bar's rules read it.
struct MicrophoneUser {
  uint64_t userId = 0;
  int64_t audioState = 0;
  bool presenter = false;
  bool attender = false;
  bool chair = false;
  bool videoOpen = false;
  // Applying to become presenter.
  bool applyingSpeaker = false;
};

struct MeetingMainLinks {
  std::shared_ptr<services::MeetingRoomService> room;
  std::shared_ptr<bridge::MeetingInsideManager> hub;
  std::shared_ptr<services::MeetingHardwareManager> hardware;
  std::shared_ptr<services::AVService> av;
  platform::UserDefaults* defaults = nullptr;
  ToolBarSources toolBar;
  // The video area; none leaves the container empty.
  std::function<std::shared_ptr<AVViewController>()> makeVideoArea;

  // ---- the room
  // 2: a room without video (no drag button); unset: the room service's.
  std::function<int64_t()> productType;
  std::function<void()> startMeetingRoom;
  std::function<void()> sendInvitationCode;
  // The room's exit and roll-call answer; unset: the room's state adaptor.
  std::function<void()> exitMeetingRoom;
  std::function<void(uint64_t localUserId, uint64_t startedBy, const std::string& guid)> ackQuickRollCall;
  std::function<bool()> isSupportKVPLogin;
  std::function<platform::reactive::Observable<int64_t>()> bluetoothState;
  std::function<platform::reactive::Observable<int64_t>()> networkSettingTips;
  std::function<void()> judgeNetworkAvailable;
  // The audio-video service's updateLocalVideoSingle (the orientation
  // changed).
  std::function<void()> updateLocalVideoSingle;
  std::function<void()> startSilence;
  std::function<void()> stopSilence;
  std::function<void()> applyMaster;
  std::function<void()> abandonMaster;
  // The audio device's capture mute and volume.
  std::function<void(bool mute, int volume)> setCapture;
  std::function<std::optional<std::string>(const bridge::insideOnUserDataState&)> userDataStateText;
  // ---- the microphone rule
  std::function<std::optional<MicrophoneUser>()> localUser;
  std::function<bool()> hasMainSpeaker;
  std::function<void(MicrophoneAction)> sendAudio;
  // ---- the app
  std::function<void(const std::string&)> showHUD;
  std::function<void(const std::string&)> postEvent;
  // The chat screen's unread count for the badge, asked once the chat
  // screen is made (given the screen, none when makeScreen made none).
  std::function<platform::reactive::Observable<int64_t>(const std::shared_ptr<platform::ui::ViewController>& chat)>
      unreadMessageCount;
  // The data area's screen: made with the screen, a child of it, its view
  // filling dataAreaView in every arrangement; none leaves the area a
  // plain white one.
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeDataArea;
  // The data area's operations (createWB, shareDocument, sharePicture,
  // sharePhoto, markWB, switchDataBlock); unset, the data area's screen
  // takes them when it is a room::views::DataAreaEntry.
  std::function<void(const std::string&)> dataArea;
  // The screens the tool bar opens: "participants" and "more" made anew on
  // each tap; "chat" made once, when the view loads, and kept for the
  // meeting (each tap pushes that one).
  std::function<std::shared_ptr<platform::ui::ViewController>(const std::string&)> makeScreen;
  // The leaving steps that reach beyond the screen (room list, routes,
  // presence, services) are told here; by default nothing.
  std::function<void(const std::string& step)> leaveStep;
  // ---- leaving: the service platform's presence logout (nothing when
  // unset), the signed-in user's name, whether the login server is the
  // public service, whether the URL login was made without registration,
  // and the clearing of the URL-login marks.
  std::function<void()> presenceLogout;
  std::function<std::string()> userName;
  std::function<bool()> publicLogin;
  std::function<bool()> urlLoginWithUnregister;
  std::function<void()> clearMark;
  // ---- leaving: the room list screen in the navigation stacks (none when
  // unset), its mark for a new login and its new login; the cached login's
  // user login type (none when unset or nothing is cached) and the restore
  // of the saved network features.
  std::function<bool()> hasRoomList;
  std::function<void()> roomListSetIsRelogin;
  std::function<void()> roomListRelogin;
  std::function<std::optional<int64_t>()> cachedLoginType;
  std::function<void()> restoreNetFeature;
  // The notched-phone look; the desktop is not.
  bool notched = false;
};

// The room's values over the product's services and hub.
MeetingMainLinks ServiceMeetingMainLinks();

class MeetingMainViewController : public shell::views::BoundViewController,
                                  private MeetingMainFlow::Ports,
                                  private QuickRollCall::Ports {
 public:
  MeetingMainViewController(std::shared_ptr<MeetingMainViewModel> viewModel, MeetingMainLinks links);
  ~MeetingMainViewController() override;

  // ---- parts
  QWidget* dataAreaView() const { return dataAreaView_; }
  VideoSmallView* smallVideoAreaView() const { return smallVideoAreaView_; }
  shell::views::DragButton* videoDragButton() const { return videoDragButton_; }
  DraggableButtonHandler* dragHandler() const { return dragHandler_.get(); }
  MeetingRoomToolView* toolsView() const { return toolsView_; }
  const std::shared_ptr<AVViewController>& avController() const { return avController_; }
  MeetingMainFlow& flow() { return *flow_; }
  QuickRollCall& rollCall() { return *rollCall_; }
  QWidget* badgeView() const { return badge_; }
  const std::shared_ptr<platform::ui::ViewController>& chatController() const { return chatController_; }
  const std::shared_ptr<platform::ui::ViewController>& dataAreaController() const { return dataAreaController_; }
  const std::shared_ptr<platform::ui::ViewController>& pushController() const { return pushController_; }

  double verticalVideoAreaHeight() const { return verticalVideoAreaHeight_; }
  double landscapeVideoAreaWidth() const { return landscapeVideoAreaWidth_; }
  bool isOnTemplateCodeModel() const { return isOnTemplateCodeModel_; }

  // ---- layout
  void showVideoAreaViewLayout(bool landscape);
  void hideVideoAreaViewLayout();
  void orientionChangeDragHandlerPosition();
  // The size changed: sizes from the short side, the orientation, the
  // arrangement and the floating buttons.
  void viewDidResize();

  // ---- events from the desktop
  // The default sink's port went away (2) or appeared (1).
  void audioRouteChanged(int64_t reason);
  void changeModel(const platform::Value::Dictionary& userInfo);

  // ---- tool bar
  void microphoneRule();
  void setUnreadMsgCount(int64_t count);
  // The share sheet's frame for the tapped button.
  SheetRect popoverFrame(QWidget* button) const;
  void presentShareSheet(const platform::Value::Dictionary& dictionary);
  void performSheetAction(const std::string& action);
  // The floating whiteboard tools' operations ("clickedMarkButton", ...):
  // the tools fold, the event goes out, the data area acts.
  void floatingToolTapped(const std::string& operation);
  // One of the data area's flows: through links_.dataArea when set, else
  // the data area's screen itself.
  void callDataArea(const std::string& call);
  bool hasStatusBarHidden() const { return shouldStatusbarHidden; }

  // ---- desktop
  // A video fills the room (single-video full screen).
  bool videoFillsRoom() const;
  // Ends it as the tile's double tap does.
  void leaveVideoFullScreen();
  // The room's pointer and keyboard (after the view loaded).
  RoomDesktopInput* desktopInput() const { return desktopInput_; }

  void bindViewModel() override;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  class Root;
  void barsRequested(BarsRequest request);
  void initLayoutSubViews();
  void initToolsBarHandle();
  // The chat screen, made once, and its unread count on the badge.
  void initChatController();
  void bindChatViewModel();
  // The button is disabled while its command runs.
  void disableWhileRunning(QAbstractButton* button, MeetingMainViewModel::ButtonCommand& command);
  void placeBadge();
  void arrange();
  void pushStandIn(const std::string& name);
  void subscribeNotifications();
  void updateStatusBar();
  void viewDidLayoutSubviews();

  // MeetingMainFlow::Ports and QuickRollCall::Ports
  std::string localize(const std::string& key) override;
  uint64_t presentAlert(shell::AlertContent alert) override;
  uint64_t presentAlertOnTop(shell::AlertContent alert) override;
  void dismissAlert(uint64_t id) override;
  void showHUD(const std::string& text) override;
  void showTip(const std::string& text, double seconds) override;
  void showWindowTip(const std::string& text) override;
  void postEvent(const std::string& name) override;
  void startSilence() override;
  void stopSilence() override;
  void setSilenceImage(const std::string& name) override;
  void applyMaster() override;
  void sendExit() override;
  void setNetworkSettingReceive(bool receive) override;
  std::string bundleVersion() override;
  void openSettings() override {}
  void clearRunData() override;
  void stopCapture() override;
  bool hasRoomList() override { return links_.hasRoomList && links_.hasRoomList(); }
  void roomListSetIsRelogin() override {
    leave("roomListSetIsRelogin");
    if (links_.roomListSetIsRelogin) links_.roomListSetIsRelogin();
  }
  void roomListRelogin() override {
    leave("roomListRelogin");
    if (links_.roomListRelogin) links_.roomListRelogin();
  }
  bool publicLogin() override { return links_.publicLogin && links_.publicLogin(); }
  void route(const std::string& url) override { leave("route " + url); }
  void presenceLogout() override {
    leave("presenceLogout");
    if (links_.presenceLogout) links_.presenceLogout();
  }
  void popToPushController() override;
  std::optional<int64_t> cachedLoginType() override {
    return links_.cachedLoginType ? links_.cachedLoginType() : std::nullopt;
  }
  void restoreNetFeature() override {
    leave("restoreNetFeature");
    if (links_.restoreNetFeature) links_.restoreNetFeature();
  }
  void exitMeetingRoom() override;
  void destroyMeetingInsideServices() override { leave("destroyMeetingInsideServices"); }
  // The navigation stack may let go of this screen while its teardown runs
  // (going back past it from a screen pushed above it).
  std::shared_ptr<void> holdForTeardown() override { return weak_from_this().lock(); }
  void forcePortrait() override;
  bool urlLoginWithUnregister() override { return links_.urlLoginWithUnregister && links_.urlLoginWithUnregister(); }
  void clearMark() override {
    leave("clearMark");
    if (links_.clearMark) links_.clearMark();
  }
  std::string userName() override { return links_.userName ? links_.userName() : std::string(); }
  void presentAlert(const std::string& message, const std::string& buttonTitle, std::function<void()> onPress,
                    std::function<void()> onPresented) override;
  void setAlertButtonTitle(const std::string& title) override;
  void dismissAlert() override;
  void ackQuickRollCall(int64_t localUserId, int64_t startedBy, const std::string& guid) override;
  int64_t localUserId() override;
  bool notificationsAllowed() override { return false; }
  void postNotification(const std::string&, const std::string&) override {}
  void removeSignInNotifications() override {}
  double now() override;
  void leave(const std::string& step) {
    if (links_.leaveStep) links_.leaveStep(step);
  }

  std::shared_ptr<MeetingMainViewModel> model_;
  MeetingMainLinks links_;
  std::unique_ptr<QuickRollCall> rollCall_;
  std::unique_ptr<MeetingMainFlow> flow_;
  std::shared_ptr<AVViewController> avController_;
  std::shared_ptr<platform::ui::ViewController> pushController_;
  std::shared_ptr<platform::ui::ViewController> dataAreaController_;
  std::shared_ptr<platform::ui::ViewController> chatController_;
  QPointer<QWidget> dataAreaView_;
  QPointer<VideoSmallView> smallVideoAreaView_;
  QPointer<shell::views::DragButton> videoDragButton_;
  std::unique_ptr<DraggableButtonHandler> dragHandler_;
  std::shared_ptr<void> dragDelegate_;
  QPointer<MeetingRoomToolView> toolsView_;
  QPointer<QWidget> badge_;
  QPointer<RoomDesktopInput> desktopInput_;
  double verticalVideoAreaHeight_ = 0;
  double landscapeVideoAreaWidth_ = 0;
  bool isOnTemplateCodeModel_ = false;
  bool statusBarFromTools_ = false;
  bool exited_ = false;
  OutputDeviceSilence outputSilence_;
  uint64_t rollCallAlert_ = 0;
  std::string rollCallButton_;
  std::vector<std::shared_ptr<void>> keep_;
  std::vector<uint64_t> observers_;
};

}  // namespace room::views
