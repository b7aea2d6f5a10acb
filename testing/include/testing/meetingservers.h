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

#include "confserver/confserver.h"
#include "fileserver/fileserver.h"
#include "platformserver/platformserver.h"
#include "testing/mediaserver.h"
#include "testing/temphome.h"
#include "wbserver/wbserver.h"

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
    std::function<void(confserver::ConfServer::Options*)> adjust;
  };

  // The three servers; the platform grants audio "0" and camera "0" to
  // every participant at the media server. False when one does not start.
  bool Start(IComponentFactory* factory, const Config& config) {
    media = std::make_unique<testing_support::TestMediaServer>(factory);
    testing_support::TestMediaServer::Options mo;
    mo.appId = config.mediaAppId;
    if (!media->Start(mo)) return false;
    platform = std::make_unique<testing_support::TestPlatformServer>(factory);
    testing_support::TestPlatformServer::Options po;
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
    files = std::make_unique<testing_support::TestFileServer>(factory);
    testing_support::TestFileServer::Options fo;
    fo.storeFolder = storeFolder;
    if (!files->Start(fo)) return false;
    wb = std::make_unique<testing_support::TestWBServer>(factory);
    if (!wb->Start()) return false;
    server = std::make_unique<confserver::ConfServer>(factory);
    confserver::ConfServer::Options so;
    so.avServer.addr = platform->AddrLink();
    so.avServer.appId = config.gatewayAppId;
    so.avServer.guid = config.meetingText;
    so.supportKvp = config.supportKvp;
    so.filesServer.addr = files->ListLink();
    so.filesServer.appId = fo.listAppId;
    so.wbServer.addr = wb->AddrLink();
    so.wbServer.appId = testing_support::TestWBServer::Options{}.appId;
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

  std::unique_ptr<testing_support::TestMediaServer> media;
  std::unique_ptr<testing_support::TestPlatformServer> platform;
  std::unique_ptr<confserver::ConfServer> server;
  std::unique_ptr<testing_support::TestFileServer> files;
  std::unique_ptr<testing_support::TestWBServer> wb;
  std::string storeFolder;
};

}  // namespace testing_support
