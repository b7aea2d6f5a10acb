// The conference core's device manager.
#include "conference/avdevicemanager.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "conference/audioenergy.h"
#include "conference/avdatacontainer.h"
#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmsgwriter.h"
#include "conference/devpriorlist.h"
#include "conference/usermanager.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/multiavmp.h"

namespace {

// Starts the microphone (capture) or the speaker the settings choose; none
// chosen is no failure.
bool StartChosenAudio(IConfConfig* config, CAvDataContainer* devices, bool capture) {
  if (!config) return false;
  AudioParam param;
  config->ReadAudioParam(&param);
  // The index is stored unsigned; 0xFFFFFFFF becomes -1 here and means that no device is chosen.
  const int32_t index = static_cast<int32_t>(capture ? param.AudioCapture : param.AudioPlayer);
  if (index < 0) return true;
  // A missing audio device fails this test for capture (E_FAIL) but passes it for playback, where
  // StartPlay answers 1.
  if ((capture ? devices->StartCapture(index) : devices->StartPlay(index)) < 0) {
    CONF_LOG(4, "CAvDeviceManager::%s %d Failed.\n", capture ? "StartAudioCapture" : "StartAudioPlayer", index);
    return false;
  }
  return true;
}

// Moves the speaker or the microphone (capture) to the device chosen in
// index: a user's change without a device chosen keeps the saved one. The
// device is started only when it differs from the saved one. Answers 0 when
// nothing was started, 1 when the device started, -1 when its start failed.
int SwitchAudioDevice(CAvDataContainer* devices, bool capture, uint32_t userId, uint32_t savedIndex,
                      const std::string& savedName, uint32_t* index, std::string* devName) {
  // As a signed value, 0xFFFFFFFF reads as -1, which stands for no choice.
  int32_t chosen = static_cast<int32_t>(*index);
  // With userId 0 there is no fallback to the saved device: an unset choice then ends in the 0
  // answer below.
  if (userId != 0 && chosen < 0) {
    chosen = static_cast<int32_t>(savedIndex);
    *devName = savedName;
  }
  std::string name;
  // An index the device cannot name, for example one past the last device, is treated as nothing
  // to start, and *index keeps the caller's value.
  if (chosen < 0 || !devices->GetAudioDeviceName(static_cast<uint32_t>(chosen), &name, capture)) return 0;
  *index = static_cast<uint32_t>(chosen);
  *devName = name;
  // Index and name must both match, because indexes can shift when devices come and go. If index 1
  // was saved as one microphone and now names another, the device is started again. The caller's
  // index and name are already updated at this point, whether or not the start succeeds.
  if (*index == savedIndex && name == savedName) return 0;
  const HRESULT hr = capture ? devices->StartCapture(chosen) : devices->StartPlay(chosen);
  if (hr < 0) {
    CONF_LOG(4, "%s Failed:%d！[%s] [%d] \n", capture ? "StartCapture" : "StartPlay", static_cast<int>(hr),
             name.c_str(), chosen);
    return -1;
  }
  return 1;
}

// The largest value, 4294967295, has 10 digits, so 16 characters hold it with its terminator. The
// text serves as media id for cameras and for remote users.
std::string Decimal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u", value);
  return text;
}

// Builds capture and encoder parameters from the given settings, lowered to the room's limits. The
// encoder takes the already limited capture rate: 30 against a limit of 15 gives 15 for both. The
// key-frame interval is passed on as it stands.
Video_CapEnc_Param BuildCapEnc(const VideoParam& v, uint32_t index, const RoomConfig& room) {
  Video_CapEnc_Param p;
  p.CapParam.nCapDevIndex = index;
  p.CapParam.nWidth = std::min(v.VideoWidth, room.MaxVideoWidth);
  p.CapParam.nHeight = std::min(v.VideoHeight, room.MaxVideoHeight);
  p.CapParam.nFrameRate = std::min(v.FrameRate, room.MaxFrameRate);
  p.CapParam.nVideoInputIndex = v.VideoInput;
  p.CapParam.nVideoStandand = v.VideoStandand;
  p.CapParam.bVideoDenoise = v.Denoise;
  p.CapParam.bVFlip = v.VSlip;
  p.CapParam.nVideoCsp = v.VideoCsp;
  p.EncParam.nEncoderID = v.VideoEncoder;
  p.EncParam.nEncoderMode = v.EncoderMode;
  p.EncParam.nFrameRate = p.CapParam.nFrameRate;
  p.EncParam.nVBRQuality = v.VBRQuality;
  p.EncParam.nQuality = 100;
  // The room limit is in thousands of the unit Bitrate uses: 800000 against a limit of 500 gives
  // 500000. The product is formed in 64 bits so a large limit cannot wrap; the minimum is at most
  // v.Bitrate and so fits 32 bits again.
  const uint64_t maxBitrate = static_cast<uint64_t>(room.MaxVideoBitrate) * 1000u;
  p.EncParam.nBitRate = static_cast<uint32_t>(std::min<uint64_t>(v.Bitrate, maxBitrate));
  p.EncParam.nKeyFrameInterval = v.KeyFrameInterval;
  p.EncParam.nEncoderProfile = v.VideoModel;
  p.EncParam.nRotation = v.RotationAngle;
  return p;
}

}  // namespace

// Without a container of its own the manager works on the shared one. A null owner is allowed as
// well and is resolved by Owner() at each use.
CAvDeviceManager::CAvDeviceManager(IConfDataAccess* owner, CAvDataContainer* devices)
    : owner_(owner), devices_(devices ? devices : &CAvDataContainer::GetInstance()) {}

CAvDeviceManager* CAvDeviceManager::GetInstance() { return ConfDataAccessInstance()->GetDeviceManager(); }

// Looked up at each call instead of in the constructor, so the shared instance need not be reached
// while this object is being built.
IConfDataAccess* CAvDeviceManager::Owner() { return owner_ ? owner_ : ConfDataAccessInstance(); }

// ------------------------------------------------------------ audio

bool CAvDeviceManager::CreateAudioDevice() { return devices_->CreateAudioComponent(); }
void CAvDeviceManager::ReleaseAudioDevice() { devices_->ReleaseAudioDevice(); }
IAudioDevice* CAvDeviceManager::GetAudioDevice() { return devices_->GetAudioDevice(); }
// Must run before UpdateAudioDevices, and again after the devices change: the search by saved name
// looks in the lists this call fills.
void CAvDeviceManager::LoadAudioDevice() { devices_->LoadAudioDevice(); }

// Picks a device in three steps: the one with the saved name, else the one the priority list
// prefers, else device 0. The name goes first because it still finds the device after its index
// has moved.
void CAvDeviceManager::ChooseAudioDevice(bool capture, int32_t* index, std::string* name) {
  const uint32_t count = devices_->GetAudioDeviceCount(capture);
  // With no device present, the index and name stay untouched, so the saved choice survives until
  // the device is back.
  if (count == 0) return;
  if (!name->empty()) {
    const int found = devices_->FindAudioDevice(*name, capture);
    if (found >= 0) {
      *index = found;
      return;
    }
    // The saved device is gone. Its name is dropped now so that it cannot stay paired with another
    // device's index if reading the new name fails below.
    name->clear();
  }
  int chosen = Owner()->GetDevPriorIndex(capture ? kDevKindMicrophone : kDevKindSpeaker);
  // A negative answer or one outside the list falls back to the first device: with 2 devices, a
  // preferred index of 3 becomes 0.
  if (chosen < 0 || static_cast<uint32_t>(chosen) >= count) chosen = 0;
  *index = chosen;
  std::string text;
  if (devices_->GetAudioDeviceName(static_cast<uint32_t>(chosen), &text, capture)) *name = text;
}

// Matches the saved speaker and microphone to the devices now present and writes the settings
// back. It starts nothing; StartAudioCapture and StartAudioPlayer do that from the written values.
// Answers 0 only when there is no configuration.
int CAvDeviceManager::UpdateAudioDevices() {
  IConfConfig* config = Owner()->GetConfConfig();
  if (!config) return 0;
  AudioParam param;
  config->ReadAudioParam(&param);
  int32_t play = static_cast<int32_t>(param.AudioPlayer);
  int32_t cap = static_cast<int32_t>(param.AudioCapture);
  ChooseAudioDevice(false, &play, &param.LastPlayDevName);
  ChooseAudioDevice(true, &cap, &param.LastCapDevName);
  param.AudioPlayer = static_cast<uint32_t>(play);
  param.AudioCapture = static_cast<uint32_t>(cap);
  config->WriteAudioParam(param);
  return 1;
}

bool CAvDeviceManager::StartAudioCapture() {
  return StartChosenAudio(Owner()->GetConfConfig(), devices_, true);
}

bool CAvDeviceManager::StartAudioPlayer() {
  return StartChosenAudio(Owner()->GetConfConfig(), devices_, false);
}

bool CAvDeviceManager::ApplyAudioParam(const AudioParam& newParam, uint32_t userId) {
  IConfDataAccess* owner = Owner();
  // Clears the error of an earlier call first, so a code found afterwards belongs to this one.
  owner->SetDeviceErrorCode(deverror::kNone);
  IConfConfig* config = owner->GetConfConfig();
  if (!config) return false;
  AudioParam saved;
  config->ReadAudioParam(&saved);
  // A working copy: the switches below replace its indexes and names with the devices really
  // chosen, and that copy is what gets applied and saved.
  AudioParam param = newParam;
  CUserManager* users = owner->GetUserManager();
  RoomUserInfo local;
  users->GetLocalUser(local);
  // Starts from the state in the local user's record, so an unchanged microphone leaves the
  // method's answer as it was.
  bool capturing = local.audioChannel.bState != 0;

  // Speaker.
  if (SwitchAudioDevice(devices_, false, userId, saved.AudioPlayer, saved.LastPlayDevName, &param.AudioPlayer,
                        &param.LastPlayDevName) < 0)
    owner->SetDeviceErrorCode(deverror::kAudioPlayback);

  // Microphone.
  const int started = SwitchAudioDevice(devices_, true, userId, saved.AudioCapture, saved.LastCapDevName,
                                        &param.AudioCapture, &param.LastCapDevName);
  // The user's record and the other participants are updated only if the microphone was started or
  // failed to start. A failed start is announced as well, with the state set to 0.
  if (started != 0) {
    if (started < 0) owner->SetDeviceErrorCode(deverror::kAudioCapture);
    capturing = started > 0;
    // A user id of 0 means there is no local user whose record could be changed or announced.
    if (local.dwUserID != 0) {
      local.audioChannel.nCapDevIndex = param.AudioCapture;
      local.audioChannel.bState = capturing ? 1 : 0;
      users->ModifyUser(local.dwUserID, local);
      // The operation code is set on a copy after the record was stored, so it goes into the
      // message but not into the user's record.
      AudioChannel audio = local.audioChannel;
      audio.nOperation = 2;
      owner->GetConfMsgWriter()->WriteUserAvInfo(local.dwUserID, audio, local.nDefVideoDevID,
                                                 local.vclMgr.GetChannelMap());
    }
  }

  // Applied and saved even when a start failed, so the settings then name the device that was
  // tried.
  devices_->SetAudioParam(param, true);
  config->WriteAudioParam(param);
  return capturing;
}

// ------------------------------------------------------------ video

void CAvDeviceManager::CreateVideoComponent() {
  CONF_LOG(1, "CreateVideoComponent");
  InitVideoDevice(true);
}

void CAvDeviceManager::InitVideoDevice(bool flag) {
  CONF_LOG(1, "InitVideoDevice");
  // The cameras must exist before their sources are added, since AddVideoSources walks the
  // container's map.
  devices_->CreateVideoDeviceComponent(flag);
  AddVideoSources();
}

void CAvDeviceManager::AddVideoSources() {
  const int count = devices_->GetVideoDeviceCount();
  for (int n = 0; n < count; ++n) {
    const int32_t id = devices_->GetVideoDeviceIdByOrder(n);
    // The id is -1 for a position outside the map, so a count larger than the map does no harm
    // here.
    if (id < 0) continue;
    AddVideoSource(static_cast<uint32_t>(id), devices_->GetVideoDeviceByOrder(n));
  }
}

// Passes the room's size, rate and bitrate limits for one video source to the media component. The
// media id must be the text the source was added under.
void CAvDeviceManager::ApplySourceMax(const char* mediaId) {
  IConfDataAccess* owner = Owner();
  IMultiAVMP* avmp = owner->GetMultiAVMP();
  IConfConfig* config = owner->GetConfConfig();
  if (!avmp || !config) return;
  ClientConfig client;
  config->ReadClientConfig(&client);
  avmp->EnableWinSizeAdaptive(2, mediaId, true);
  VideoMaxParam max;
  max.nMaxWidth = client.Room.MaxVideoWidth;
  max.nMaxHeight = client.Room.MaxVideoHeight;
  max.nMaxFrameRate = client.Room.MaxFrameRate;
  max.nMaxBitrate = client.Room.MaxVideoBitrate * 1000u;
  avmp->SetVideoSourceMaxParam(mediaId, &max);
}

// Registers a camera as a video source under its id in decimal, then sets its limits. It does
// nothing if video is disabled in the room or if the configuration, media component or camera is
// missing.
void CAvDeviceManager::AddVideoSource(uint32_t cameraId, IVideoDevice* capture) {
  IConfDataAccess* owner = Owner();
  IConfConfig* config = owner->GetConfConfig();
  IMultiAVMP* avmp = owner->GetMultiAVMP();
  if (!config || !avmp || !capture) return;
  ClientConfig client;
  config->ReadClientConfig(&client);
  if (!client.Room.EnableVideo) return;
  const std::string mediaId = Decimal(cameraId);
  // The limits refer to the source by its media id, so they are set only after the source was
  // added.
  if (avmp->AddSource(2, mediaId.c_str(), capture) < 0) {
    CONF_LOG(4, "add video device failed.\n");
    return;
  }
  ApplySourceMax(mediaId.c_str());
}

// Applies new settings to a local camera, starting it if it is idle, and answers 1 if it is
// capturing afterwards. The camera is named by param.VideoCapture, which is used as a device id
// and as the channel key.
int CAvDeviceManager::ApplyVideoParam(const VideoParam& param, uint32_t userId) {
  const uint32_t index = param.VideoCapture;
  // Only userId 0 is accepted; any other id is logged and refused before anything is read or
  // changed.
  if (userId != 0) {
    CONF_LOG(3, "ApplyVideoParam UserID = %ld nIndex = %d Failed.\n", static_cast<long>(userId),
             static_cast<int>(index));
    return 0;
  }
  IConfDataAccess* owner = Owner();
  IConfConfig* config = owner->GetConfConfig();
  if (!config) return 0;
  CUserManager* users = owner->GetUserManager();
  RoomUserInfo local;
  users->GetLocalUser(local);
  ClientConfig client;
  config->ReadClientConfig(&client);
  const Video_CapEnc_Param capEnc = BuildCapEnc(param, index, client.Room);

  IVideoDevice* device = devices_->GetVideoDevice(index);
  VideoChannel channel;
  // Both the camera and the local user's channel for it must exist. Otherwise the method leaves
  // here, with nothing saved.
  if (!device || !local.vclMgr.GetChannel(index, channel)) return 0;

  const bool wasCapturing = channel.bHasVideo != 0;
  const uint32_t oldIndex = channel.nCapDevIndex;
  bool capturing = wasCapturing;
  channel.nCapDevIndex = index;
  // A running camera takes the new parameters in place; an idle one is started with them. If a
  // running camera refuses them, its channel is marked as having no video.
  if (wasCapturing) {
    if (device->SetParam(&capEnc) < 0) capturing = false;
  } else {
    if (device->StartCapture(&capEnc) < 0) {
      CONF_LOG(4, "Start Video Capture Device %d Failed.\n", static_cast<int>(index));
      owner->SetDeviceErrorCode(deverror::kVideoCapture);
    } else {
      capturing = true;
    }
  }
  channel.bHasVideo = capturing ? 1 : 0;
  // This changes the local copy of the user; the user manager sees it only through ModifyUser
  // below, which is skipped when neither the capture state nor the camera index changed.
  local.vclMgr.ModifyChannel(index, channel);
  ApplySourceMax(Decimal(index).c_str());
  if (capturing != wasCapturing || oldIndex != index) users->ModifyUser(local.dwUserID, local);

  // The settings are saved as the caller gave them, not as lowered by BuildCapEnc, so the room's
  // limits are applied anew at each use. This happens even when the camera did not start.
  config->WriteVideoParam(param, index);
  UserLastConfigInfo last;
  // Read first and then written back, so the fields other than the user and room ids keep their
  // values.
  config->ReadUserLastConfigInfo(&last);
  last.UserID = users->GetLocalUserID();
  last.RoomID = owner->GetCurrentRoomInfo().dwRoomID;
  config->WriteUserLastConfigInfo(last);
  return capturing ? 1 : 0;
}

int CAvDeviceManager::ApplyVideoParam2(const VideoParam& param, uint32_t userId) {
  IConfConfig* config = Owner()->GetConfConfig();
  if (config) {
    ClientConfig client;
    config->ReadClientConfig(&client);
  }
  return ApplyVideoParam(param, userId);
}

int CAvDeviceManager::SetVideoDeviceParam(uint32_t index) { return devices_->SetVideoParam(index); }
void CAvDeviceManager::EnableVideoDevices(bool enable) { devices_->EnableVideoDevices(enable); }
// The index is a position in the container's map, not a device id as in SetVideoDeviceParam.
IVideoDevice* CAvDeviceManager::GetVideoCapture(int index) { return devices_->GetVideoDeviceByOrder(index); }
IVideoRenderManager* CAvDeviceManager::GetVideoRenderManager(int index) {
  return devices_->GetRenderManagerByOrder(index);
}
int CAvDeviceManager::GetVideoDeviceCount() { return devices_->GetVideoDeviceCount(); }

void CAvDeviceManager::ReleaseDevices() {
  // Render managers go first because they were obtained from the devices released next.
  devices_->ReleaseRenderManagers();
  devices_->ReleaseVideoDevices();
}

// ------------------------------------------------------------ remote audio

uint32_t CAvDeviceManager::StartRecvUserAudio(uint32_t userId) {
  IConfDataAccess* owner = Owner();
  IMultiAVMP* avmp = owner->GetMultiAVMP();
  IAudioDevice* audio = devices_->GetAudioDevice();
  CUserManager* users = owner->GetUserManager();
  // The local user's own audio is not received, so that id is refused along with a missing media
  // component or audio device.
  if (!avmp || !audio || userId == users->GetLocalUserID()) return 0;
  RoomUserInfo user;
  if (!users->GetUser(userId, user)) return 0;
  // A repeated "audio on" for a user already heard keeps the play source it
  // has: a second one would take the user's record and leave the first
  // playing nothing, never removed.
  if (user.audioChannel.dwSourceID != 0) return user.audioChannel.dwSourceID;
  // A source id of 0 means that no source was made. It is still stored, which leaves the record in
  // the "not heard" state, so a later call tries again.
  const uint32_t sourceId = audio->AddSource(1, nullptr);
  user.audioChannel.dwSourceID = sourceId;
  users->ModifyUser(userId, user);
  // Runs after the source id was put into the record, so the energy meter gets the user together
  // with that id.
  if (AudioEnergy* energy = owner->GetAudioEnergy()) energy->AddUser(user);
  // Receiving starts last, when the play source that will take the data exists.
  if (sourceId != 0) avmp->StartRecvMedia(Decimal(userId).c_str(), 1, "0", sourceId);
  return sourceId;
}

uint32_t CAvDeviceManager::StopRecvUserAudio(uint32_t userId) {
  IConfDataAccess* owner = Owner();
  // Comes before the checks below, so the user leaves the energy meter even when there is no
  // source to remove or the user is already gone.
  if (AudioEnergy* energy = owner->GetAudioEnergy()) energy->RemoveUser(userId);
  IMultiAVMP* avmp = owner->GetMultiAVMP();
  IAudioDevice* audio = devices_->GetAudioDevice();
  CUserManager* users = owner->GetUserManager();
  if (!avmp || !audio || userId == users->GetLocalUserID()) return 0;
  RoomUserInfo user;
  if (!users->GetUser(userId, user)) return 0;
  const uint32_t sourceId = user.audioChannel.dwSourceID;
  // The user has no play source, so there is nothing to undo; a repeated stop ends here.
  if (sourceId == 0) return 0;
  audio->RemoveSource(sourceId);
  // Setting the id back to 0 is what lets the next StartRecvUserAudio make a new source instead of
  // answering with the removed one.
  user.audioChannel.dwSourceID = 0;
  users->ModifyUser(userId, user);
  avmp->StopRecvMedia(Decimal(userId).c_str(), 1, "0");
  // The answer is the id of the source just removed, which no longer exists in the audio device.
  return sourceId;
}
