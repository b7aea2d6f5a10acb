#pragma once
// The loopback servers of a meeting at the service platform, and what the
// tests read of the room: a participant's audio source and the frames
// played or drawn.
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "conference/confdatacontainer.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "servers/conference/confserver.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "platform/mainloop.h"
#include "testing/meetingservers.h"
#include "testing/temphome.h"
#include "wavdevice/standindevices.h"

namespace conftest {

using MeetingServers = testing_support::MeetingServers;

// The room login the client starts with: the account "ana" at the
// conference server.
inline void CacheLogin(CConfDataContainer* container, const std::string& addrLink) {
  LoginParam login;
  container->GetLoginInfoFromCache(&login);
  login.LastUserName = "ana";
  login.UserPwd = "pw-a";
  login.UnRegister = 0;
  login.LoginAddrLink = addrLink;
  container->SetLoginInfoToCache(login);
}

// Leaves the room, releases the framework and lets the main loop run dry.
inline void ReleaseContainer(std::unique_ptr<CConfDataContainer>& container) {
  container->ExitRoom();
  container->Release();
  container.reset();
  platform::MainLoop& loop = platform::MainLoop::Main();
  loop.RunUntil([&loop] { return loop.Pending() == 0; }, 2000);
}

// The remote participant "Bob" enters the room with audio and camera 0 on.
// Returns false when the server refuses any of it.
inline bool ScriptPeerEntry(servers::conference::ConfServer* server, uint32_t roomId, uint32_t peerId) {
  servers::conference::ScriptedUser peer;
  peer.userId = peerId;
  peer.name = "bob";
  peer.displayName = "Bob";
  return server->EnterScripted(roomId, peer) && server->ScriptedAudioState(roomId, peerId, 0, 2) &&
         server->ScriptedVideoState(roomId, peerId, 0, 2);
}

// Adds a render to the room's remote render manager, as the app's video
// layout adds one per tile; *id keeps 0 when that fails.
inline void AddRemoteRender(CConfDataContainer* container, uint32_t* id) {
  IVideoRenderManager* render = container->GetRemoteRenderManager();
  WBASE_NOTIFY notify{};
  if (render == nullptr || render->AddRender(nullptr, &notify, id) != 0) *id = 0;
}

// The audio source the room started for a participant (0: none yet).
inline uint32_t PeerAudioSource(CConfDataContainer* container, uint32_t userId) {
  RoomUserInfo peer;
  if (container->GetUserManager()->GetUser(userId, peer) == 0) return 0;
  return peer.audioChannel.dwSourceID;
}

// The frames the room played of a participant's audio.
inline uint64_t PeerAudioFrames(CConfDataContainer* container, uint32_t userId) {
  const uint32_t source = PeerAudioSource(container, userId);
  IAudioDevice* audio = container->GetAudioDevice();
  return source == 0 || audio == nullptr ? 0 : StandinFramesReceived(audio, source);
}

// The frames a render of the room's remote render manager was given.
inline uint64_t RenderFrames(CConfDataContainer* container, uint32_t renderId) {
  IVideoRenderManager* render = container->GetRemoteRenderManager();
  return render == nullptr ? 0 : StandinFramesReceived(render, renderId);
}

}  // namespace conftest
