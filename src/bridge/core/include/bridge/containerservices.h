#pragma once
// The conference data container's direct services that belong to no
// conference state: receiving a user's video or audio, applying device and
// network parameters, starting the audio devices, the room's configuration
// and file list, and the login and network records the container keeps
// between the login screens and the room start-up.
//
// Each call fetches the process's container anew and acts on it at once,
// so nothing here dangles past a release. Main thread only.
#include <cstdint>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/configclient.h"
#include "bridge/configmedia.h"

namespace bridge {

class ContainerServices {
 public:
  // Media and devices. Ids are cut to the engine's widths (the user id to
  // 32 bits, the media id to 8).
  // False when the container has no media processor or it refuses.
  bool startRecvVideo(uint64_t userId, uint64_t renderId, uint64_t mediaId);
  void stopRecvVideo(uint64_t userId, uint64_t mediaId);
  void startRecvUserAudio(uint64_t userId);
  void stopRecvUserAudio(uint64_t userId);
  bool setVideoDeviceParam(uint8_t index);
  // Clears the object's bAutoAdjust first; false without a size.
  bool applyVideoParam(VideoParamObj* param);
  void enableVideoDevices(bool enable);
  // Reads the audio section into the device manager and starts capture
  // and playback; false when either could not be started (both are tried).
  bool startAudioDevices();
  // A missing object applies the engine's default values.
  bool applyAudioParam(const AudioParamObj* param);
  bool applyCameraParem(const CameraParamObj* param, uint8_t mediaId);
  bool applyNetParam(const NetworkParamObj* param);
  // Does nothing: the device names come with the audio section.
  void initAudioDevName() {}

  // Room configuration and files. False without an object.
  bool getRoomConfig(RoomConfigObj* config);
  // Appends one item per room file, in list order; the list is not emptied.
  void getRooFilemList(std::vector<FileListItemObj>* list);

  // Login caches. A missing object stores the engine's default record.
  void getLoginParamFromCache(LoginParamObj* param);
  void getNetworkParamFromCache(NetworkParamObj* param);
  void setLoginParamToCache(const LoginParamObj* param);
  void setLoginNetworkParamToCache(const NetworkParamObj* param);
  // Writes the cached login and network records into the client
  // configuration: on the login action a registered login, on the room
  // start-up an anonymous (unregistered) one; otherwise nothing.
  void saveLoginInfoCacheToConfig(bool onLoginAction);
  void saveLoginInfoCacheToConfigOnLoginAction() { saveLoginInfoCacheToConfig(true); }
  void saveLoginInfoCacheToConfigOnStartupAction() { saveLoginInfoCacheToConfig(false); }
};

}  // namespace bridge
