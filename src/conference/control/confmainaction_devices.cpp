// The in-room action's answers to other participants' device-parameter
// requests, the parameters they set on this client, the on-screen display
// value and the phone-gateway replies; and the adapter that serves the
// action from the conference data container.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conference/audioenergy.h"
#include "conference/avdevicemanager.h"
#include "conference/callusermanager.h"
#include "conference/confconfig.h"
#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmainaction.h"
#include "conference/usermanager.h"
#include "conference/videosize.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"

namespace {

// Counted in wide characters and including the terminator, so a name can have at most 255
// characters.
constexpr uint32_t kDeviceNameChars = 256;
// Upper limit for the loop in OnVideoParamReq: with nine cameras the report describes the first
// six.
constexpr int kMaxReportedVideoDevices = 6;
// In use this is the first value refused, not the largest accepted: encoder 7 is kept, while 8 and
// above become the fallback 6.
constexpr uint32_t kLargestAudioEncoder = 8;
constexpr uint32_t kFallbackAudioEncoder = 6;
constexpr uint32_t kRemoteVideoCsp = 8;

constexpr int32_t kCallResultWrongNumber = 4097;
// First and last of eight consecutive result codes, both included, which InvitationStatus maps one
// to one onto call statuses.
constexpr int32_t kCallResultFirstRefusal = 12289;
constexpr int32_t kCallResultLastRefusal = 12296;
constexpr int32_t kCallStateConnected = 5;
constexpr int32_t kCallStateEnded = 6;

// A device name read into a fixed wide buffer; empty when the device does
// not answer.
template <typename Reader>
std::wstring ReadName(Reader&& read) {
  // The buffer starts zeroed, and the terminator is set again after the read because a reader that
  // fills all 256 places would leave none. A failed read gives an empty name instead of an error,
  // so a caller building a list still adds an entry and later devices keep their positions.
  wchar_t buffer[kDeviceNameChars] = {};
  if (FAILED(read(buffer, kDeviceNameChars))) return std::wstring();
  buffer[kDeviceNameChars - 1] = L'\0';
  return std::wstring(buffer);
}

// Turns a gateway result into a call status. 12289 gives kQuotaCompany, 12291 gives kQuotaCompany
// + 2 and 12296 gives kQuotaCompany + 7, so the eight status values must stay consecutive and in
// this order. Any other code, 0 or not, gives kAccepted; callers therefore have to test the result
// itself to learn of a failure.
uint32_t InvitationStatus(int32_t result) {
  if (result == kCallResultWrongNumber) return callstatus::kWrongNumber;
  if (result >= kCallResultFirstRefusal && result <= kCallResultLastRefusal) {
    return callstatus::kQuotaCompany + static_cast<uint32_t>(result - kCallResultFirstRefusal);
  }
  return callstatus::kAccepted;
}

// Copies what the call list knows about a call. dwUserID and bOp are left alone: the first comes
// with the answer, the second is set by the caller according to the result.
void TakeCallFields(CallUserInfo& entry, const CallUserInfo& call) {
  entry.dwID = call.dwID;
  entry.strNickName = call.strNickName;
  entry.bSex = call.bSex;
  entry.strPhoneNumber = call.strPhoneNumber;
  entry.strCallTime = call.strCallTime;
  entry.callStatus = call.callStatus;
}

// Forwards the action's requests to the container and keeps no state of its own. Where the
// container has no configuration or audio energy object, the call quietly does nothing. The
// container is not owned and must outlive the adapter.
class ContainerMainRoomContext : public IConfMainRoomContext {
 public:
  // The pointer is used without a test in the methods below, so it must not be null;
  // MakeContainerMainRoomContext sees to that.
  explicit ContainerMainRoomContext(IConfDataAccess* container) : c_(container) {}

  IConfMsgWriter* Writer() override { return c_->GetConfMsgWriter(); }
  IUserManager* Users() override { return c_->GetUserManager(); }
  // Null outside a group room, even if the container still has a main-room list, so callers can
  // take a non-null result as a sign of a group-room stay.
  IUserManager* KeptMainRoomUsers() override {
    return c_->IsInGroupRoom() ? c_->GetMainRoomUserManager() : nullptr;
  }
  CCallUserManager* CallUsers() override { return c_->GetCallUserManager(); }
  // Returns a reference to the container's own record, not a copy: a change made through it is
  // seen by the other users of the container.
  ConfRoomInfo& Room() override { return c_->GetCurrentRoomInfo(); }
  uint16_t MainSessionID() override { return c_->GetMainSessionID(); }
  void CloseMainSession() override { c_->CloseMainSession(); }
  void CloseLoginSession() override { c_->CloseLoginSession(); }
  void ExitRoom() override { c_->ExitRoom(); }
  bool HasMediaProcessor() override { return c_->GetMultiAVMP() != nullptr; }
  void StartRecvUserAudio(uint32_t userId) override { c_->StartRecvUserAudio(userId); }
  void StopRecvUserAudio(uint32_t userId) override { c_->StopRecvUserAudio(userId); }
  void AudioEnergyAddUser(const RoomUserInfo& user) override {
    if (AudioEnergy* energy = c_->GetAudioEnergy()) energy->AddUser(user);
  }
  void AudioEnergyRemoveUser(uint32_t userId) override {
    if (AudioEnergy* energy = c_->GetAudioEnergy()) energy->RemoveUser(userId);
  }
  void UpdateLocalWBRight() override { c_->UpdateLocalWBRight(); }
  void AddGroupRoom(const std::vector<GroupRoomInfo>& rooms) override { c_->AddGroupRoom(rooms); }
  void DelGroupRoom(const std::vector<uint32_t>& roomIds) override { c_->DelGroupRoom(roomIds); }
  void UpdateGroupRoomInfo(const GroupRoomInfo& room) override { c_->UpdateGroupRoomInfo(room); }
  // Without a configuration object the structure is left as the caller made it, so the caller's
  // initial values serve as defaults. The other Read methods here behave the same way.
  void ReadClientConfig(ClientConfig* config) override {
    if (CConfConfig* cfg = c_->GetConfConfig()) cfg->ReadClientConfig(config);
  }
  void ReadAudioParam(AudioParam* param) override {
    if (CConfConfig* cfg = c_->GetConfConfig()) cfg->ReadAudioParam(param);
  }
  void ReadVideoParam(VideoParam* param, uint32_t index) override {
    if (CConfConfig* cfg = c_->GetConfConfig()) cfg->ReadVideoParam(param, index);
  }
  void ReadCameraParam(CameraParam* param, uint32_t index) override {
    if (CConfConfig* cfg = c_->GetConfConfig()) cfg->ReadCameraParam(param, index);
  }
  void WriteOSDParam(const OSDParam& param) override {
    if (CConfConfig* cfg = c_->GetConfConfig()) cfg->WriteOSDParam(param);
  }
  void GetNetworkParam(NetworkParam* param) override { c_->GetLoginNetworkParamFromCache(param); }
  // The cache is updated first, then the value is written and saved if there is a configuration,
  // and last it is applied. Without a configuration it still takes effect but is not saved.
  void SetNetworkParam(const NetworkParam& param) override {
    c_->SetLoginNetworkParamToCache(param);
    if (CConfConfig* cfg = c_->GetConfConfig()) {
      cfg->WriteNetParam(param);
      cfg->SaveConfig();
    }
    c_->ApplyNetParam(param);
  }
  std::vector<HeldSessionEvent> TakeHeldRoomEvents(uint16_t sessionId) override {
    return c_->TakeHeldSessionEvents(sessionId);
  }
  uint16_t KeptMainSessionID() override { return c_->GetKeptMainSessionID(); }
  IAudioDevice* GetAudioDevice() override { return c_->GetAudioDevice(); }
  // No device manager counts as no cameras, which makes OnCameraParamReq end without an answer.
  int GetVideoDeviceCount() override {
    CAvDeviceManager* devices = c_->GetDeviceManager();
    return devices != nullptr ? devices->GetVideoDeviceCount() : 0;
  }
  IVideoDevice* GetVideoCapture(int index) override { return c_->GetVideoCapture(index); }
  void ApplyAudioParam(const AudioParam& param, uint32_t value) override {
    c_->ApplyAudioParam(param, static_cast<int>(value));
  }
  void ApplyVideoParamByRemote(const VideoParam& param, uint32_t device) override {
    c_->ApplyVideoParamByRemote(param, device);
  }
  // The container takes the media id as one byte, so just the low eight bits are passed: 258 would
  // arrive as 2.
  void ApplyCameraParam(const DevParamItem& item) override {
    c_->ApplyCameraParam(&item, static_cast<uint8_t>(item.MediaID & 0xFF));
  }

 private:
  IConfDataAccess* c_;
};

}  // namespace

// A null container gives a null context instead of an adapter that would fail on first use. The
// action's constructor relies on this.
std::unique_ptr<IConfMainRoomContext> MakeContainerMainRoomContext(IConfDataAccess* container) {
  if (container == nullptr) return nullptr;
  return std::make_unique<ContainerMainRoomContext>(container);
}

// ---------------------------------------------------------------- device parameters

void CConfMainAction::OnAudioParamReq(uint32_t src, uint32_t dst) {
  if (ctx_ == nullptr) return;
  IAudioDevice* device = ctx_->GetAudioDevice();
  IConfMsgWriter* writer = Writer();
  // Without an audio device or a writer no answer is sent, and the asking side gets no error
  // either.
  if (device == nullptr || writer == nullptr) return;
  AudioDeviceReport report;
  ctx_->ReadAudioParam(&report.Param);
  const uint32_t capCount = device->GetCapDevicesCount();
  // A device's place in the list is its index. A name that cannot be read is still added, as an
  // empty string, so the following devices do not shift.
  for (uint32_t i = 0; i < capCount; ++i) {
    report.CapDevices.push_back(
        ReadName([&](wchar_t* buf, uint32_t size) { return device->GetCapDeviceInfo(i, buf, size); }));
  }
  const uint32_t playCount = device->GetPlayDevicesCount();
  for (uint32_t i = 0; i < playCount; ++i) {
    report.PlayDevices.push_back(
        ReadName([&](wchar_t* buf, uint32_t size) { return device->GetPlayDeviceInfo(i, buf, size); }));
  }
  // The answer travels back, so the two ids change places: the requested user becomes the sender.
  writer->WriteAudioParamRep(dst, src, report);
}

void CConfMainAction::OnSetAudioParam(uint32_t src, uint32_t dst, const AudioParam& param) {
  AudioParam wanted = param;
  // Encoders from 8 on are not available here; the default one stands in.
  if (wanted.AudioEncoder >= kLargestAudioEncoder) wanted.AudioEncoder = kFallbackAudioEncoder;
  // The UI sees the corrected encoder and decides; a non-zero answer lets the settings be applied.
  // Without a UI there is no one to agree, and nothing changes.
  if (ui_ == nullptr || ctx_ == nullptr) return;
  if (ui_->OnSetAudioParamByRemote(wanted, src, dst) != 0) ctx_->ApplyAudioParam(wanted, src);
}

void CConfMainAction::OnVideoParamReq(uint32_t src, uint32_t dst) {
  if (ctx_ == nullptr) return;
  IConfMsgWriter* writer = Writer();
  if (writer == nullptr) return;
  ClientConfig config;
  ctx_->ReadClientConfig(&config);
  VideoDeviceReport report;
  // Capture 0 is used to list and name all the devices. If there is none, the report still goes
  // out, with its initial values and no devices.
  IVideoDevice* first = ctx_->GetVideoCapture(0);
  if (first != nullptr) {
    uint32_t width = config.Room.MaxVideoWidth;
    uint32_t height = config.Room.MaxVideoHeight;
    // Cameras mounted upright report the limits turned round: 1280 by 720 becomes 720 by 1280.
    if (config.CameraVerticalMode != 0) std::swap(width, height);
    NetworkParam net;
    ctx_->GetNetworkParam(&net);
    VideoParam firstParam;
    ctx_->ReadVideoParam(&firstParam, 0);
    report.MaxVideoWidth = static_cast<int32_t>(width);
    report.MaxVideoHeight = static_cast<int32_t>(height);
    report.MaxQulity = 100;
    report.MaxBitRate = static_cast<int32_t>(config.Room.MaxVideoBitrate);
    report.MaxFrameRate = static_cast<int32_t>(config.Room.MaxFrameRate);
    report.EnableQos = net.QOS != 0;
    // With several video channels there is no single current device, which -1 expresses. Otherwise
    // it is the device chosen for the first channel.
    report.IndexCur =
        config.Room.SupportMultiVideoChannel != 0 ? -1 : static_cast<int32_t>(firstParam.VideoCapture);

    const int count = std::min(static_cast<int>(first->GetCapDevicesCount()), kMaxReportedVideoDevices);
    CONF_LOG(1, "OnVideoParamReq, Device Count = %d.", count);
    for (int i = 0; i < count; ++i) {
      VideoCapDeviceInfo item;
      item.CapDevice = ReadName([&](wchar_t* buf, uint32_t size) {
        return first->GetCapDeviceInfo(static_cast<uint32_t>(i), buf, size);
      });
      // The buffer may hold more than the message field takes, so the name is cut to the field's
      // length.
      if (item.CapDevice.size() > VideoCapDeviceInfo::kMaxCapDeviceChars) {
        item.CapDevice.resize(VideoCapDeviceInfo::kMaxCapDeviceChars);
      }
      VideoParam param;
      ctx_->ReadVideoParam(&param, static_cast<uint32_t>(i));
      SetSizeOrientation(param, false);
      IVideoDevice* device = ctx_->GetVideoCapture(i);
      // If slot i has no capture object but the first channel is set to device i, the first
      // capture object stands in so that its inputs can be listed.
      if (device == nullptr && static_cast<uint32_t>(i) == firstParam.VideoCapture) device = first;
      // Inputs are listed only if slot i is configured for device i. If slot 2 is set to device 4,
      // the entry for device 2 has no inputs.
      if (device != nullptr && param.VideoCapture == static_cast<uint32_t>(i)) {
        const uint32_t inputs = device->GetVideoInputCount();
        for (uint32_t k = 0; k < inputs; ++k) {
          item.VideoInputs.push_back(ReadName([&](wchar_t* buf, uint32_t size) {
            uint32_t type = 0;
            return device->GetVideoInputInfo(k, buf, size, &type);
          }));
        }
      }
      // Must follow the test above, which needs the configured device. From here on the entry
      // describes device i, whatever the slot was set to.
      param.VideoCapture = static_cast<uint32_t>(i);
      item.DefCamera = param.DefCamera != 0;
      item.Param = param;
      report.CapDevices.push_back(std::move(item));
    }
  }
  writer->WriteVideoParamRep(dst, src, report);
}

void CConfMainAction::OnSetVideoParam(uint32_t src, uint32_t /*dst*/, bool qosOn, const VideoParam& param) {
  if (ctx_ == nullptr) return;
  NetworkParam net;
  ctx_->GetNetworkParam(&net);
  const uint8_t qos = qosOn ? 1 : 0;
  // Storing the parameter also saves the configuration and applies it to the network, so this is
  // done only on a real change. It happens before the UI is asked and does not depend on its
  // answer.
  if (net.QOS != qos) {
    net.QOS = qos;
    ctx_->SetNetworkParam(net);
  }
  ClientConfig config;
  ctx_->ReadClientConfig(&config);
  VideoParam wanted = param;
  // The size is snapped as it was sent and turned afterwards. In the other order a 640 by 480
  // request would be snapped as 480 by 640.
  SnapVideoSize(wanted);
  if (config.CameraVerticalMode != 0) std::swap(wanted.VideoWidth, wanted.VideoHeight);
  // Replaces whatever the sender put there. The UI is asked after this, so it judges the final
  // values.
  wanted.VideoCsp = kRemoteVideoCsp;
  if (ui_ == nullptr) return;
  if (ui_->OnSetVideoParamByRemote(wanted) != 0) ctx_->ApplyVideoParamByRemote(wanted, src);
}

void CConfMainAction::OnCameraParamReq(uint32_t src, uint32_t /*dst*/) {
  if (ctx_ == nullptr) return;
  IConfMsgWriter* writer = Writer();
  IUserManager* users = Users();
  const int count = ctx_->GetVideoDeviceCount();
  IVideoDevice* first = ctx_->GetVideoCapture(0);
  // With no camera, writer or user list the request stays unanswered; an empty list is not sent.
  if (writer == nullptr || users == nullptr || count <= 0 || first == nullptr) return;
  std::vector<DevParamItem> items;
  for (int i = 0; i < count; ++i) {
    VideoParam param;
    ctx_->ReadVideoParam(&param, static_cast<uint32_t>(i));
    CameraParam camera;
    ctx_->ReadCameraParam(&camera, static_cast<uint32_t>(i));
    DevParamItem item;
    item.MediaID = static_cast<uint32_t>(i);
    // The slot number and the device may differ: slot 1 configured for device 3 is sent with
    // MediaID 1 and the name of device 3.
    item.Name = ReadName([&](wchar_t* buf, uint32_t size) { return first->GetCapDeviceInfo(param.VideoCapture, buf, size); });
    if (item.Name.size() > DevParamItem::kMaxNameChars) item.Name.resize(DevParamItem::kMaxNameChars);
    item.DevIndex = static_cast<int32_t>(camera.DevIndex);
    item.Type = static_cast<int32_t>(camera.CameraType);
    item.Port = static_cast<int32_t>(camera.ControlPort);
    item.BaudRate = static_cast<int32_t>(camera.BaudRate);
    item.AddrCode = static_cast<int32_t>(camera.AddrCode);
    items.push_back(std::move(item));
  }
  // The sender is the local user's id from the list, not the dst of the request.
  writer->WriteCameraParamRep(users->GetLocalUserID(), src, items);
}

void CConfMainAction::OnSetCameraParam(uint32_t /*src*/, uint32_t /*dst*/, const DevParamItem& item) {
  if (ctx_ != nullptr) ctx_->ApplyCameraParam(item);
}

void CConfMainAction::OnOSDParam(const OSDParam& param) {
  // Saving and showing are independent: the value is stored without a UI, and shown without a
  // context.
  if (ctx_ != nullptr) ctx_->WriteOSDParam(param);
  if (ui_ != nullptr) ui_->OnOSDParam(param);
}

// ---------------------------------------------------------------- phone calls

void CConfMainAction::OnCallInvitationRep(int32_t result, const std::vector<CallUserInfo>& users) {
  CCallUserManager* calls = ctx_ != nullptr ? ctx_->CallUsers() : nullptr;
  // Works on a copy because the list passed in is const. The UI later gets all its entries in one
  // message, including those not found in the call list, which are marked by dwID 0.
  std::vector<CallUserInfo> entries = users;
  for (CallUserInfo& entry : entries) {
    CallUserInfo call;
    if (calls == nullptr || calls->GetCallUserByNumber(entry.strPhoneNumber, call) == 0) {
      entry.dwID = 0;
      continue;
    }
    // The user id comes from the answer and is written back to the stored call. If that fails, the
    // entry is treated like an unknown number.
    call.dwUserID = entry.dwUserID;
    if (calls->UpdateCallUser(call) == 0) {
      entry.dwID = 0;
      continue;
    }
    TakeCallFields(entry, call);
    calls->SetCallStatusAndGet(call, InvitationStatus(result));
    // Setting the status refreshed call, so the fields are copied again to give the entry the new
    // status.
    TakeCallFields(entry, call);
    // Decided by the result and not by the status, since an unlisted error code also maps to
    // kAccepted. A failed call is marked 1 and removed from the list; an accepted one is marked 2
    // and stays.
    if (result != 0) {
      entry.bOp = 1;
      calls->RemoveCallUser(call);
    } else {
      entry.bOp = 2;
      calls->SetCallOpAndGet(call, 2);
    }
  }
  if (ui_ != nullptr) ui_->OnCallInvitationMsg(entries);
}

void CConfMainAction::OnHangupRep(int32_t result, const CallUserInfo& user) {
  CCallUserManager* calls = ctx_ != nullptr ? ctx_->CallUsers() : nullptr;
  CallUserInfo call;
  // An unknown number ends here, and the UI hears nothing of it.
  if (calls == nullptr || calls->GetCallUserByNumber(user.strPhoneNumber, call) == 0) return;
  calls->SetCallStatusAndGet(call, result != 0 ? callstatus::kHangupRefused : callstatus::kUnavailable);
  calls->RemoveCallUser(call);
  // The UI gets the record as it came with the answer, not the updated copy from the call list.
  if (ui_ != nullptr) ui_->OnHangupMsg(user);
}

void CConfMainAction::OnCallStatusNotify(int32_t callState, const char* number) {
  CCallUserManager* calls = ctx_ != nullptr ? ctx_->CallUsers() : nullptr;
  if (calls == nullptr) return;
  const std::string wanted = number != nullptr ? number : "";
  CallUserInfo call(wanted);
  // A null number was turned into an empty string above, so the lookup can run; a number not in
  // the list is ignored.
  if (calls->GetCallUserByNumber(wanted, call) == 0) return;
  uint32_t status = 0;
  uint8_t op = 0;
  if (callState == kCallStateConnected) {
    status = callstatus::kConnected;
    op = 2;
  } else if (callState == kCallStateEnded) {
    status = callstatus::kUnavailable;
    op = 1;
  } else {
    return;
  }
  // A repeated notice changes nothing: a second connected event for the same call does not reach
  // the UI again.
  if (call.callStatus == status) return;
  calls->SetCallStatusAndGet(call, status);
  calls->SetCallOpAndGet(call, op);
  // An ended call is removed after its status and mark are set, since both calls work on the list
  // entry. The local copy outlives the removal and is what the UI receives.
  if (status == callstatus::kUnavailable) calls->RemoveCallUser(call);
  if (ui_ != nullptr) ui_->OnStateMsg(call);
}

void CConfMainAction::OnCallListRep(int32_t result, const std::vector<CallUserInfo>& list) {
  if (result != 0 || ui_ == nullptr || ctx_ == nullptr) return;
  CCallUserManager* calls = ctx_->CallUsers();
  IUserManager* users = Users();
  if (calls == nullptr || users == nullptr) return;
  for (const CallUserInfo& entry : list) {
    RoomUserInfo user;
    // A caller who is not in the room's user list is skipped. Nickname and sex are taken from that
    // list; the number and status come from the answer.
    if (users->GetUser(entry.dwUserID, user) == 0) continue;
    CallUserInfo call;
    call.dwID = entry.dwID;
    call.dwUserID = entry.dwUserID;
    call.strNickName = user.strNickName;
    call.bSex = user.bSex;
    call.strPhoneNumber = entry.strPhoneNumber;
    call.callStatus = entry.callStatus;
    // The mark follows the status: connected gives 2, accepted or listed gives 0, and anything
    // else, such as a wrong number, gives 1.
    if (entry.callStatus == callstatus::kConnected) {
      call.bOp = 2;
    } else if (entry.callStatus == callstatus::kAccepted || entry.callStatus == callstatus::kListed) {
      call.bOp = 0;
    } else {
      call.bOp = 1;
    }
    calls->AddCallUser(call);
    ui_->OnCallListMsg(call);
    // The UI call may have cleared ui_, so it is tested again before the next round would use it.
    // The remaining entries are then not added to the call list either.
    if (ui_ == nullptr) return;
  }
}
