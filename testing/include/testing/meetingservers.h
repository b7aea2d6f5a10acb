#pragma once
// The loopback servers of a meeting joined at the service platform: the
// media server that carries the streams, the platform server whose gateway
// (or platform side) grants them with tokens the media server checks, the
// room's file-list and file server and its whiteboard server, and the
// conference server whose room names the meeting and those servers.
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "servers/conference/confserver.h"
#include "servers/files/fileserver.h"
#include "servers/platform/platformserver.h"
#include "servers/media/mediaserver.h"
#include "testing/temphome.h"
#include "servers/whiteboard/wbserver.h"

namespace testing_support {

struct MeetingServers {
  struct Config {
    // The application id of the media sessions (the platform's as well).
    uint16_t mediaAppId = 12;
    // The application id the room names for the gateway.
    uint16_t gatewayAppId = 12;
    // Empty: a type-0 gateway.
    std::string cpVersion = "1.0";
    // The room's "SupportKVP": it runs on the platform.
    int supportKvp = 0;
    // The meeting's text, the room's "AVServer" Guid.
    std::string meetingText;
    // Last changes to the conference server's options.
    std::function<void(servers::conference::ConfServer::Options*)> adjust;
  };

  // The three servers; the platform grants audio "0" and camera "0" to
  // every participant at the media server. False when one does not start.
  bool Start(IComponentFactory* factory, const Config& config) {
    media = std::make_unique<servers::media::MediaServer>(factory);
    servers::media::MediaServer::Options mo;
    mo.appId = config.mediaAppId;
    if (!media->Start(mo)) return false;
    platform = std::make_unique<servers::platform::PlatformServer>(factory);
    servers::platform::PlatformServer::Options po;
    po.appId = config.mediaAppId;
    po.media = {{1, "0"}, {2, "0"}};
    po.streamServer = media->AddrLink();
    po.mediaServer = media.get();
    po.cpVersion = config.cpVersion;
    if (!platform->Start(po)) return false;
    // The room's file list and whiteboard, each at a server of its own; the
    // file server keeps its store in a temporary folder of its own.
    char folder[] = "/tmp/korvana-files-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    storeFolder = std::string(folder) + "/";
    files = std::make_unique<servers::files::FileServer>(factory);
    servers::files::FileServer::Options fo;
    fo.storeFolder = storeFolder;
    if (!files->Start(fo)) return false;
    wb = std::make_unique<servers::whiteboard::WBServer>(factory);
    if (!wb->Start()) return false;
    server = std::make_unique<servers::conference::ConfServer>(factory);
    servers::conference::ConfServer::Options so;
    so.avServer.addr = platform->AddrLink();
    so.avServer.appId = config.gatewayAppId;
    so.avServer.guid = config.meetingText;
    so.supportKvp = config.supportKvp;
    so.filesServer.addr = files->ListLink();
    so.filesServer.appId = fo.listAppId;
    so.wbServer.addr = wb->AddrLink();
    so.wbServer.appId = servers::whiteboard::WBServer::Options{}.appId;
    if (config.adjust) config.adjust(&so);
    return server->Start(so);
  }

  // The platform first (it hands grants to the media server), then the
  // media and conference servers.
  void Stop() {
    if (platform) {
      platform->SetMediaServer(nullptr);
      platform->Stop();
    }
    platform.reset();
    if (media) media->Stop();
    media.reset();
    if (server) server->Stop();
    server.reset();
    if (files) files->Stop();
    files.reset();
    if (wb) wb->Stop();
    wb.reset();
    if (!storeFolder.empty()) testing_support::RemoveTree(storeFolder);
    storeFolder.clear();
  }

  std::unique_ptr<servers::media::MediaServer> media;
  std::unique_ptr<servers::platform::PlatformServer> platform;
  std::unique_ptr<servers::conference::ConfServer> server;
  std::unique_ptr<servers::files::FileServer> files;
  std::unique_ptr<servers::whiteboard::WBServer> wb;
  std::string storeFolder;
};

}  // namespace testing_support
