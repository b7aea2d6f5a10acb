#pragma once
// The room-level service of a meeting in progress. It owns the one command
// interface into the room (a main-room state adaptor whose callback is the
// room event hub), the room's attributes and client configuration read when
// it is made, the window layout (the room's last window state and the local
// layout model the video-area and data-area screens draw from) and a few
// room-wide switches and subjects.
//
// A window state from the room rewrites the layout model without echoing
// it back; while the local user presents, each change of the model's main
// view, active tab, tab list, video list or full-screen block is sent to
// the room as a new window state, but only after the room sent one.
//
// Created on first use in the room and destroyed by the room screen when it
// leaves the room. Main thread only.
#include <cstdint>
#include <memory>

#include "bridge/configclient.h"
#include "bridge/areaobjects.h"
#include "bridge/roomobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "services/layoutmodel.h"

namespace bridge {
class MeetingRoomStateAdaptor;
class MeetingInsideManager;
struct insideOnWndState;
}  // namespace bridge

namespace services {

class MeetingRoomService : public std::enable_shared_from_this<MeetingRoomService> {
 public:
  // The one service, created on the first call with the installed room hub
  // (see roomservices.h).
  static std::shared_ptr<MeetingRoomService> shareInstance();
  // The service if one exists; null otherwise.
  static std::shared_ptr<MeetingRoomService> existing();
  // Drops the service: its window-state subscription and layout
  // observations end, its four subjects complete.
  static void destroy();

  // Use shareInstance; public for make_shared.
  explicit MeetingRoomService(std::shared_ptr<bridge::MeetingInsideManager> hub);
  ~MeetingRoomService();
  MeetingRoomService(const MeetingRoomService&) = delete;
  MeetingRoomService& operator=(const MeetingRoomService&) = delete;

  LocalLayoutModel& layoutModel() { return layoutModel_; }
  // 0 standard room, 1 room whose initial window mode is 2, 2 room without
  // video.
  int64_t productType() const { return productType_; }
  bridge::RoomInfoObj& currentRoomInfo() { return currentRoomInfo_; }
  const bridge::ClientConfigObj& clientCongfig() const { return clientCongfig_; }
  // Never replaced during the service's life.
  bridge::MeetingRoomStateAdaptor* adaptor_MeetingRoomState() const { return adaptor_.get(); }
  // The room's last window state, in which a broadcast is assembled.
  const bridge::RoomWndStateObj& roomWndModel() const { return roomWndModel_; }
  const std::shared_ptr<bridge::MeetingInsideManager>& hub() const { return hub_; }

  platform::reactive::Subject<platform::reactive::Unit> exitMeetingRoomSubject;
  // The outcome of a presenter request: 0, 1 or 2.
  platform::reactive::Subject<int64_t> applyMaster;
  platform::reactive::Subject<platform::reactive::Unit> showToolsBar;
  platform::reactive::Subject<platform::reactive::Unit> networkIsNotAvailabeleSignal;

  LayoutProperty<bool> isLandscape;
  // The loudspeaker silence switch.
  LayoutProperty<bool> isSlience;
  LayoutProperty<int64_t> inviteCode;
  // Local layout changes reach the room only while this is true.
  bool needBroadcastLayout() const { return needBroadcastLayout_; }

  // Applies a window state received from the room to the layout model.
  void onRemoteLayout(const bridge::insideOnWndState& event);
  // Sends the layout model to the room when the local user presents and the
  // room has sent a window state.
  void localMainSpeakerBroadcastLayout();

 private:
  void BindWindowLayout();
  void BindRoomSwitches();
  void ReadRoomData();
  void SendMediaShareReset();
  // Ends the window-state subscription and the observations and completes
  // the subjects.
  void Release();

  std::shared_ptr<bridge::MeetingInsideManager> hub_;
  bridge::RoomWndStateObj roomWndModel_;
  LocalLayoutModel layoutModel_;
  std::unique_ptr<bridge::MeetingRoomStateAdaptor> adaptor_;
  bridge::ClientConfigObj clientCongfig_;
  bridge::RoomInfoObj currentRoomInfo_;
  int64_t productType_ = 0;
  bool needBroadcastLayout_ = false;
  // True while a broadcast renumbers the tabs, so that its own writes do
  // not send again.
  bool broadcasting_ = false;
  platform::reactive::Disposable wndLayoutDisposable_;
  platform::reactive::CompositeDisposable observations_;
};

}  // namespace services
