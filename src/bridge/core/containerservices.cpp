/*
 * Forwards the application's media, device, file-list and login calls to the single
 * CConfDataContainer, translating between the app-side objects and the engine's record structs on
 * the way. Setters fill a local engine record from the app object and hand it over; getters have
 * the container fill or return engine data and convert it back. Integer results from the container
 * become bool, with nonzero meaning success. Login and network settings go first into the
 * container's cache, and saveLoginInfoCacheToConfig later copies that cache to the configuration.
 */
#include "bridge/containerservices.h"

#include "bridge/areaconvert.h"
#include "bridge/configconvert.h"
#include "conference/confdatacontainer.h"
#include "filetransfer/filelistrecords.h"

namespace bridge {
namespace {

CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

}  // namespace

bool ContainerServices::startRecvVideo(uint64_t userId, uint64_t renderId, uint64_t mediaId) {
  // The casts keep only the low 32 bits of the ids and the low 8 bits of mediaId, so a mediaId of
  // 256 would reach the container as 0.
  return Box()->StartRecvVideo(static_cast<uint32_t>(userId), static_cast<uint32_t>(renderId),
                               static_cast<uint8_t>(mediaId));
}

void ContainerServices::stopRecvVideo(uint64_t userId, uint64_t mediaId) {
  Box()->StopRecvVideo(static_cast<uint32_t>(userId), static_cast<uint8_t>(mediaId));
}

void ContainerServices::startRecvUserAudio(uint64_t userId) {
  Box()->StartRecvUserAudio(static_cast<uint32_t>(userId));
}

void ContainerServices::stopRecvUserAudio(uint64_t userId) { Box()->StopRecvUserAudio(static_cast<uint32_t>(userId)); }

bool ContainerServices::setVideoDeviceParam(uint8_t index) { return Box()->SetVideoDeviceParam(index) != 0; }

bool ContainerServices::applyVideoParam(VideoParamObj* param) {
  if (param == nullptr) return false;
  // This changes the caller's own object, and the change stays even when the size check below
  // returns false.
  param->bAutoAdjust = false;
  if (param->nWidth == 0 || param->nHeigth == 0) return false;
  ::VideoParam record;
  ToEngineVideoParam(param, &record);
  return Box()->ApplyVideoParam(record, 0) != 0;
}

void ContainerServices::enableVideoDevices(bool enable) { Box()->EnableVideoDevices(enable); }

bool ContainerServices::startAudioDevices() {
  CConfDataContainer* box = Box();
  // When the parameter update returns 0, neither device is started.
  if (box->UpdateAudioDeviceParam() == 0) return false;
  // Both devices are tried even when the first fails: a call without a
  // microphone still hears the room.
  const bool capture = box->StartAudioCapture() != 0;
  const bool player = box->StartAudioPlayer() != 0;
  // Both results are already stored, so the short circuit of && cannot skip the player. False may
  // therefore still mean that one device is running.
  return capture && player;
}

bool ContainerServices::applyAudioParam(const AudioParamObj* param) {
  ::AudioParam record;
  ToEngineAudioParam(param, &record);
  return Box()->ApplyAudioParam(record, 0) != 0;
}

bool ContainerServices::applyCameraParem(const CameraParamObj* param, uint8_t mediaId) {
  ::CameraParam record;
  ToEngineCameraParam(param, &record);
  return Box()->ApplyCameraParam(&record, mediaId) != 0;
}

bool ContainerServices::applyNetParam(const NetworkParamObj* param) {
  ::NetworkParam record;
  ToEngineNetworkParam(param, &record);
  return Box()->ApplyNetParam(record) != 0;
}

bool ContainerServices::getRoomConfig(RoomConfigObj* config) {
  return ToAppRoomConfig(Box()->GetCurrentRoomInfo().roomConfig, config);
}

// Entries are appended and the list is not cleared first, so a second call with the same list adds
// the files again after the earlier ones.
void ContainerServices::getRooFilemList(std::vector<FileListItemObj>* list) {
  if (list == nullptr) return;
  for (const FileListItem& item : Box()->GetRoomFiles()) {
    FileListItemObj obj;
    ToAppFileListItem(item, &obj);
    list->push_back(std::move(obj));
  }
}

void ContainerServices::getLoginParamFromCache(LoginParamObj* param) {
  ::LoginParam record;
  Box()->GetLoginInfoFromCache(&record);
  ToAppLoginParam(record, param);
}

void ContainerServices::getNetworkParamFromCache(NetworkParamObj* param) {
  ::NetworkParam record;
  Box()->GetLoginNetworkParamFromCache(&record);
  ToAppNetworkParam(record, param);
}

void ContainerServices::setLoginParamToCache(const LoginParamObj* param) {
  ::LoginParam record;
  ToEngineLoginParam(param, &record);
  Box()->SetLoginInfoToCache(record);
}

void ContainerServices::setLoginNetworkParamToCache(const NetworkParamObj* param) {
  ::NetworkParam record;
  ToEngineNetworkParam(param, &record);
  Box()->SetLoginNetworkParamToCache(record);
}

// Saves only when the flag and the cached login agree: true with UnRegister 0, or false with
// UnRegister nonzero. With true and UnRegister 1 both sides are equal and nothing is written. The
// cache must be filled before this call, since both records come from there.
void ContainerServices::saveLoginInfoCacheToConfig(bool onLoginAction) {
  CConfDataContainer* box = Box();
  ::LoginParam login;
  box->GetLoginInfoFromCache(&login);
  const bool unregistered = login.UnRegister != 0;
  // The login screens save registered logins, the room start-up anonymous ones.
  if (onLoginAction == unregistered) return;
  ::NetworkParam net;
  box->GetLoginNetworkParamFromCache(&net);
  IConfConfig* config = box->GetConfConfig();
  if (config == nullptr) return;
  config->WriteLoginParam(login);
  config->WriteNetParam(net);
}

}  // namespace bridge
