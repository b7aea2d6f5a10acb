#pragma once
// The servers two client programs meet at: the loopback conference server
// (presenter rights on) with the accounts "ana" and "ben" and room 900
// "Studio", whose meeting is
// at a loopback platform's gateway that grants the streams at the media
// server (TCP only) beside them; and each client's documents folder and
// command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "servers/conference/confserver.h"
#include "servers/platform/platformserver.h"
#include "servers/media/mediaserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace hosttest {

class TwoClientRoom {
 public:
  static constexpr uint32_t kRoom = 900;
  static constexpr uint16_t kMediaAppId = 12;

  // Call from the fixture's SetUp (inside ASSERT_NO_FATAL_FAILURE). The
  // streams are granted at streamServer when one is given (a relay in front
  // of the media server), else at the media server itself.
  void Start(const std::string& streamServer = "") {
    ASSERT_TRUE(factory_.ok());
    servers::media::MediaServer::Options media;
    media.appId = kMediaAppId;
    // TCP only: over UDP a loaded machine has been seen to hold a stream for
    // most of a second and then deliver it at once, which leaves the
    // receiver's jitter buffer long for the rest of a short run (it shrinks
    // by 40 ms every two seconds).
    media.udp = false;
    ASSERT_TRUE(media_.Start(media));
    servers::platform::PlatformServer::Options platform;
    platform.appId = kMediaAppId;
    platform.media = {{1, "0"}, {2, "0"}};
    platform.streamServer = streamServer.empty() ? media_.AddrLink() : streamServer;
    platform.mediaServer = &media_;
    platform.cpVersion = "1.0";
    ASSERT_TRUE(platform_.Start(platform));
    servers::conference::ConfServer::Options options;
    options.avServer.addr = platform_.AddrLink();
    options.avServer.appId = kMediaAppId;
    // Presenter changes only as a chair or the presenter may make them.
    options.presenterRights = true;
    ASSERT_TRUE(server_.Start(options));
    anaId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 2});
    benId_ = server_.AddAccount({"ben", "pw-b", 0, "Ben", 2});
    server_.AddRoom({kRoom, "Studio", 16, false, ""});
  }
  void Stop() {
    server_.Stop();
    platform_.SetMediaServer(nullptr);
    platform_.Stop();
    media_.Stop();
  }

  // A fresh folder under the test's home (ends with '/').
  std::string Folder(const std::string& name) {
    const std::string dir = home_.path() + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::string HomePath() const { return home_.path(); }
  servers::media::MediaServer& Media() { return media_; }
  servers::conference::ConfServer& Server() { return server_; }
  // The user ids of the accounts "ana" and "ben".
  uint32_t AnaId() const { return anaId_; }
  uint32_t BenId() const { return benId_; }

  // The command line that logs user in and enters the room.
  std::vector<std::string> Args(const std::string& user, const std::string& password,
                                const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--server", server_.AddrLink(), "--user", user, "--password", password,
                                  "--room", std::to_string(kRoom)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

 private:
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::media::MediaServer media_{&factory_};
  servers::platform::PlatformServer platform_{&factory_};
  servers::conference::ConfServer server_{&factory_};
  uint32_t anaId_ = 0;
  uint32_t benId_ = 0;
};

}  // namespace hosttest
