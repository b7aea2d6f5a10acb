// The meeting joined through the service platform, end to end over loopback:
// the room login names the meeting (its "AVServer" entry points at the
// platform's gateway side), conference control joins it through the platform
// tunnel (platform login first, then the meeting's group) or the gateway
// tunnel (gateway login), and the media processor publishes and receives
// audio and video with the platform's grants at the media server, which
// checks their tokens. A media bot in the same meeting is the other side: it
// publishes, hears and sees the client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conference/avdatacontainer.h"
#include "conference/avdevicemanager.h"
#include "conference/confdatacontainer.h"
#include "conference/configchannel.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "servers/conference/confserver.h"
#include "framework/wnotify.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/onlinemanager.h"
#include "onlinemanager/paasloginparam.h"
#include "platform/mainloop.h"
#include "servers/platform/platformserver.h"
#include "servers/media/mediabot.h"
#include "servers/media/mediaserver.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "wavdevice/standindevices.h"
#include "wmultiavmp/multiavmp.h"

#include "meetingclient.h"
#include "meetingservers.h"

namespace {

using conftest::CameraFeed;
using conftest::kWaitMs;
using conftest::MeetingClient;
using servers::media::MediaBot;
using servers::media::MediaServer;
using servers::platform::PlatformServer;

constexpr uint32_t kRoomId = 820;
constexpr uint32_t kPeerId = 9001;
constexpr uint32_t kSecondPeerId = 9002;
// The gateway's application id, which a gateway login's media sessions
// address too; after a platform login media sessions address application 1.
constexpr uint16_t kGatewayAppId = 12;
constexpr uint16_t kPlatformAppId = 1;
constexpr const char* kAppText = "korvana-test";
// The room's meeting: the gateway keys it by the "Guid" text, the platform by
// its group id (the same GUID without braces).
constexpr const char* kMeetingText = "{6d656574-696e-6700-0000-000000000334}";
constexpr const char* kMeetingGroup = "6d656574-696e-6700-0000-000000000334";
constexpr GUID kMeeting = {0x6d656574, 0x696e, 0x6700, {0, 0, 0, 0, 0, 0, 0x03, 0x34}};

std::string Text(uint32_t v) { return std::to_string(v); }

// Whether the platform login is online, as the bridge's notify object
// learns it.
class OnlineFlag final : public onlinemanager::IPaasOnlineNotify {
 public:
  std::atomic<bool> online{false};
  std::atomic<uint32_t> offlineCode{0};
  void OnOnline() override { online = true; }
  void OnOffline(uint32_t code) override {
    online = false;
    offlineCode = code;
  }
  void OnReadyReconnect(int32_t) override {}
  void OnReconnectStart(int32_t) override {}
  void OnReconnectSucess(int32_t) override {}
  void OnReconnectFail(int32_t, uint32_t) override {}
};

class PlatformJoinTest : public ::testing::Test {
 protected:
  enum class Tunnel { kPlatform, kGateway };

  void TearDown() override { ReleaseAll(); }

  // The servers, the room and the client; with the platform tunnel the room
  // runs on the platform and the client is logged in to the platform before
  // it joins. cpVersion empty: a type-0 gateway.
  void Begin(Tunnel tunnel, const std::string& cpVersion = "1.0") {
    tunnel_ = tunnel;
    const bool platform = tunnel == Tunnel::kPlatform;
    threadsBefore_ = testing_support::CountThreads();
    container_ = std::make_unique<CConfDataContainer>();
    ASSERT_TRUE(container_->Init("", home_.path().c_str()));
    IComponentFactory* factory = container_->GetComponentFactory();
    conftest::MeetingServers::Config servers;
    servers.mediaAppId = platform ? kPlatformAppId : kGatewayAppId;
    servers.gatewayAppId = kGatewayAppId;
    servers.cpVersion = cpVersion;
    servers.supportKvp = platform ? 1 : 0;
    servers.meetingText = kMeetingText;
    ASSERT_TRUE(servers_.Start(factory, servers));
    localId_ = server_->AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_->AddRoom({kRoomId, "Platform", 16, false, ""});
    conftest::CacheLogin(container_.get(), server_->AddrLink());
    client_ = std::make_unique<MeetingClient>(container_.get(), kRoomId);

    // The platform switches are on in both modes: whether the room runs on
    // the platform (its "SupportKVP") decides the tunnel.
    ConfigChannel* config = container_->GetConfigChannel();
    ASSERT_NE(nullptr, config);
    for (const char* key : {"kvp.login.enable", "kvp.ss.enable"}) {
      ASSERT_NE(0, config->Set(key, "true"));
      ASSERT_NE(0, config->LocalSet(key, nullptr, 0, "true"));
    }
    if (platform) {
      platform_->AddAccount(Text(localId_), kAppText, "tok-ana");
      platform_->AddAccount(Text(kPeerId), kAppText, "tok-bob");
      ASSERT_NO_FATAL_FAILURE(LogInToPlatform());
    }
  }

  void LogInToPlatform() {
    onlinemanager::IPaasOnline* paas = nullptr;
    ASSERT_EQ(S_OK, container_->GetOnlineManager()->GetPaasOnline(&paas));
    ASSERT_NE(nullptr, paas);
    paas_ = paas;
    paas_->AddNotify(&online_);
    onlinemanager::PaasLoginParam param;
    param.userId = localId_;
    param.companyId = 1;
    param.bRegisterUser = true;
    param.mutexTerminal = "iOS";
    param.terminalType = 1;
    param.deviceId = "device-ana";
    param.appId = kAppText;
    param.token = "tok-ana";
    param.serverAddrLink = platform_->AddrLink();
    ASSERT_TRUE(paas_->Login(param, false));
    ASSERT_TRUE(Pump([&] { return online_.online.load(); })) << "offline code " << online_.offlineCode.load();
  }

  // A participant in the same meeting, joined the way the test's tunnel
  // joins; it hears and sees the user of hearAndSee (none when 0).
  std::unique_ptr<servers::media::MediaBot> StartBot(uint32_t userId, uint32_t hearAndSee) {
    auto bot = std::make_unique<servers::media::MediaBot>(container_->GetComponentFactory());
    servers::media::MediaBot::Options bo;
    bo.userId = Text(userId);
    bo.platformAddr = platform_->AddrLink();
    bo.meeting = kMeeting;
    bo.gatewayLogin = tunnel_ == Tunnel::kGateway;
    bo.gatewayAppId = kGatewayAppId;
    bo.platformAppId = kAppText;
    bo.platformToken = "tok-bob";
    if (hearAndSee != 0) bo.hearUserId = bo.seeUserId = Text(hearAndSee);
    if (!bot->Start(bo)) return nullptr;
    return bot;
  }

  void ReleaseAll() {
    if (!container_) return;
    if (client_ && client_->inRoom) client_->Leave();
    for (auto* bot : {&bot_, &secondBot_}) {
      if (*bot) (*bot)->Stop();
      bot->reset();
    }
    if (paas_ != nullptr) {
      paas_->Logout();
      paas_->RemoveNotify(&online_);
      paas_ = nullptr;
    }
    servers_.Stop();
    conftest::ReleaseContainer(container_);
    client_.reset();
    renderId_ = 0;
  }

  // What the start-up reported, for a failed join.
  std::string Outcome() const {
    std::string text = "start-up results";
    for (int32_t r : client_->startupResults) text += " " + Text(static_cast<uint32_t>(r));
    text += ", module results";
    for (const auto& [module, result] : client_->modules)
      text += " " + Text(static_cast<uint32_t>(module)) + ":" + std::to_string(result);
    for (const auto& r : platform_->Records())
      text += std::string("\n") + (r.sent ? "sent " : "received ") + r.text.substr(0, 300);
    return text;
  }

  // The media server's logins, for a stream that did not come.
  std::string Logins() const {
    std::string text = "logins:";
    for (const auto& l : media_->Logins())
      text += "\n" + l.key + " side " + Text(static_cast<uint32_t>(l.side)) + " result " + Text(l.result) + " text3 " +
              l.text3;
    return text;
  }

  std::string Group() const { return tunnel_ == Tunnel::kPlatform ? kMeetingGroup : kMeetingText; }
  // The media server's key of a stream: the stream id the platform granted.
  std::string StreamKey(uint32_t userId, uint8_t type) const {
    return platform_->GrantOf(Group(), Text(userId), type, "0").streamId;
  }

  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, kWaitMs); }

  // Starts the local microphone and the pattern camera; the room publishes
  // both.
  void StartLocalMedia() {
    ASSERT_GE(container_->GetDeviceManager()->Devices()->StartCapture(-1), 0);
    IVideoDevice* camera = container_->GetVideoCapture(0);
    ASSERT_NE(nullptr, camera);
    const Video_CapEnc_Param cap = conftest::CifCapture();
    ASSERT_GE(camera->StartCapture(&cap), 0);
    feed_ = std::make_unique<CameraFeed>(camera);
  }

  // The peer enters the room with audio and camera 0 on: the room starts its
  // audio, and the test views its camera as a viewer would.
  void PeerEnters() {
    ASSERT_TRUE(conftest::ScriptPeerEntry(server_.get(), kRoomId, kPeerId));
    ASSERT_TRUE(Pump([&] { return PeerAudioSource() != 0; })) << "the room did not start the peer's audio";
    conftest::AddRemoteRender(container_.get(), &renderId_);
    ASSERT_NE(0u, renderId_);
    ASSERT_TRUE(container_->StartRecvVideo(kPeerId, renderId_, 0));
  }
  uint32_t PeerAudioSource() { return conftest::PeerAudioSource(container_.get(), kPeerId); }
  uint64_t PeerAudioFrames() { return conftest::PeerAudioFrames(container_.get(), kPeerId); }
  uint64_t PeerVideoFrames() { return conftest::RenderFrames(container_.get(), renderId_); }

  // The whole meeting: the client publishes both streams with its grants,
  // plays the bot's, and the bot hears and sees the client.
  void MediaGoesBothWays() {
    const std::string audio = StreamKey(localId_, 1);
    const std::string video = StreamKey(localId_, 2);
    ASSERT_FALSE(audio.empty()) << "no audio grant for the client";
    ASSERT_FALSE(video.empty()) << "no video grant for the client";
    EXPECT_TRUE(media_->WaitForPublishers(audio, 1, kWaitMs)) << Logins();
    EXPECT_TRUE(media_->WaitForPublishers(video, 1, kWaitMs)) << Logins();
    ASSERT_NO_FATAL_FAILURE(StartLocalMedia());
    EXPECT_TRUE(Pump([&] { return media_->Stats(audio).unitsIn > 0 && media_->Stats(video).controlRelayed > 0; }))
        << "audio units " << media_->Stats(audio).unitsIn << ", video relayed " << media_->Stats(video).controlRelayed;
    EXPECT_TRUE(Pump([&] { return bot_->PacketsHeard() > 0 && bot_->FramesSeen() > 0; }))
        << "the bot heard " << bot_->PacketsHeard() << " packets and saw " << bot_->FramesSeen() << " frames";

    ASSERT_NO_FATAL_FAILURE(PeerEnters());
    EXPECT_TRUE(media_->WaitForSubscribers(StreamKey(kPeerId, 1), 1, kWaitMs));
    EXPECT_TRUE(media_->WaitForSubscribers(StreamKey(kPeerId, 2), 1, kWaitMs));
    EXPECT_TRUE(Pump([&] { return PeerAudioFrames() > 0 && PeerVideoFrames() > 0; }))
        << "audio " << PeerAudioFrames() << " video " << PeerVideoFrames();
    // Every login at the media server carried a token it accepted.
    for (const auto& l : media_->Logins()) EXPECT_EQ(0, l.result) << "stream " << l.key;
  }

  Tunnel tunnel_ = Tunnel::kGateway;
  testing_support::TempHome home_;
  int threadsBefore_ = 0;
  uint32_t localId_ = 0;
  uint32_t renderId_ = 0;
  OnlineFlag online_;
  onlinemanager::IPaasOnline* paas_ = nullptr;
  std::unique_ptr<CConfDataContainer> container_;
  conftest::MeetingServers servers_;
  std::unique_ptr<servers::media::MediaServer>& media_ = servers_.media;
  std::unique_ptr<servers::platform::PlatformServer>& platform_ = servers_.platform;
  std::unique_ptr<servers::conference::ConfServer>& server_ = servers_.server;
  std::unique_ptr<MeetingClient> client_;
  std::unique_ptr<servers::media::MediaBot> bot_;
  std::unique_ptr<servers::media::MediaBot> secondBot_;
  std::unique_ptr<CameraFeed> feed_;
};

TEST_F(PlatformJoinTest, PlatformTunnelJoinsTheGroupAndCarriesMediaBothWays) {
  ASSERT_NO_FATAL_FAILURE(Begin(Tunnel::kPlatform));
  bot_ = StartBot(kPeerId, localId_);
  ASSERT_NE(nullptr, bot_);
  ASSERT_TRUE(bot_->WaitPublishing(kWaitMs)) << "the bot's streams were not granted";

  ASSERT_TRUE(client_->Join()) << "the client did not enter the room: " << Outcome();
  EXPECT_EQ(1u, container_->GetOnlineStatusMode());
  // The media processor runs on the platform connection, which joined the
  // meeting's group: the platform's member list holds both.
  nerova::IKvpConnection* conn = nullptr;
  ASSERT_EQ(S_OK, container_->GetOnlineManager()->GetKvpConnectionForAVMP(&conn));
  EXPECT_EQ(nerova::KVP_SERVER_CP, conn->GetServerType());
  EXPECT_EQ(nerova::kKvpStatusGroupJoined, conn->GetStatus());
  EXPECT_TRUE(platform_->WaitForMembers(kMeetingGroup, 2));
  EXPECT_EQ(2u, platform_->Received(14100).size()) << "one group join each, the bot's and the client's";
  EXPECT_TRUE(platform_->Received(8701).empty()) << "no gateway login in platform mode";

  ASSERT_NO_FATAL_FAILURE(MediaGoesBothWays());
  // Receiving went through the platform's receive requests.
  EXPECT_FALSE(platform_->Received(18002).empty());

  feed_.reset();
  ASSERT_TRUE(client_->Leave());
  // Leaving the meeting leaves the group; the platform login stays.
  EXPECT_TRUE(platform_->WaitForMembers(kMeetingGroup, 1));
  EXPECT_TRUE(platform_->IsLoggedIn(Text(localId_)));
  // The room left, the client publishes nothing (the bot still listens).
  const std::string audio = StreamKey(localId_, 1);
  EXPECT_TRUE(Pump([&] { return media_->Publishers(audio) == 0; })) << media_->Publishers(audio);
  // Its receiving ends too, told to the media server on a message of its own.
  const std::string peerAudio = StreamKey(kPeerId, 1);
  EXPECT_TRUE(Pump([&] { return media_->Subscribers(peerAudio) == 0; })) << media_->Subscribers(peerAudio);
}

TEST_F(PlatformJoinTest, GatewayTunnelLogsInAtTheRoomsAddressAndCarriesMediaBothWays) {
  ASSERT_NO_FATAL_FAILURE(Begin(Tunnel::kGateway));
  bot_ = StartBot(kPeerId, localId_);
  ASSERT_NE(nullptr, bot_);
  ASSERT_TRUE(bot_->WaitPublishing(kWaitMs)) << "the bot's streams were not granted";

  ASSERT_TRUE(client_->Join()) << "the client did not enter the room: " << Outcome();
  EXPECT_EQ(2u, container_->GetOnlineStatusMode());
  nerova::IKvpConnection* conn = nullptr;
  ASSERT_EQ(S_OK, container_->GetOnlineManager()->GetKvpConnectionForAVMP(&conn));
  EXPECT_EQ(nerova::KVP_SERVER_KVPGW, conn->GetServerType());
  EXPECT_EQ(kGatewayAppId, conn->GetDestAppId());
  EXPECT_EQ(Text(localId_), conn->GetUserId());
  // The gateway login named the room's meeting and the local user.
  const auto logins = platform_->Received(8701);
  ASSERT_FALSE(logins.empty());
  bool client = false;
  for (const auto& r : logins)
    if (r.text.find(kMeetingText) != std::string::npos && r.text.find("\"" + Text(localId_) + "\"") != std::string::npos)
      client = true;
  EXPECT_TRUE(client) << logins.back().text;
  EXPECT_TRUE(platform_->WaitForMembers(kMeetingText, 2));

  ASSERT_NO_FATAL_FAILURE(MediaGoesBothWays());

  feed_.reset();
  ASSERT_TRUE(client_->Leave());
  // Leaving the meeting logs the gateway connection out.
  EXPECT_TRUE(platform_->WaitFor([&] { return !platform_->IsLoggedIn(Text(localId_)); }));
  EXPECT_TRUE(platform_->WaitForMembers(kMeetingText, 1));
}

// A subscriber whose token is not the stream's is refused by the media
// server: the tokens the platform hands out are what lets a session in.
TEST_F(PlatformJoinTest, TheMediaServerRefusesAWrongToken) {
  ASSERT_NO_FATAL_FAILURE(Begin(Tunnel::kGateway));
  ASSERT_TRUE(client_->Join()) << "the client did not enter the room: " << Outcome();
  const std::string audio = StreamKey(localId_, 1);
  ASSERT_FALSE(audio.empty());
  EXPECT_TRUE(media_->WaitForPublishers(audio, 1, kWaitMs));
  // The stream's subscribe token at the media server is no longer the one
  // the platform hands to the participant that asks for it.
  const auto grant = platform_->GrantOf(kMeetingText, Text(localId_), 1, "0");
  media_->SetStreamTokens(audio, grant.publishToken, "sub-other");
  secondBot_ = StartBot(kSecondPeerId, localId_);
  ASSERT_NE(nullptr, secondBot_);
  EXPECT_TRUE(Pump([&] {
    for (const auto& l : media_->Logins())
      if (l.key == audio && l.side == servers::media::MediaServer::Side::kRecv && l.result == servers::media::MediaServer::kTokenRefused)
        return true;
    return false;
  })) << "no refused login on the stream";
  EXPECT_EQ(0u, media_->Subscribers(audio));
  EXPECT_EQ(0u, secondBot_->PacketsHeard());
  // The publisher with the right token stays in.
  EXPECT_EQ(1u, media_->Publishers(audio));
}

// A gateway without "CpVersion" (type 0) enables sending by channel ids: the
// media processor takes them. A sender that exists when its enable comes
// answers it (8706); one added after it starts its session with the channel
// at the gateway's own address, as type-0 media goes there. Either way the
// enable reached the processor.
TEST_F(PlatformJoinTest, ATypeZeroGatewayHandsChannelSendEnablesToTheMediaProcessor) {
  ASSERT_NO_FATAL_FAILURE(Begin(Tunnel::kGateway, ""));
  ASSERT_TRUE(client_->Join()) << "the client did not enter the room: " << Outcome();
  nerova::IKvpConnection* conn = nullptr;
  ASSERT_EQ(S_OK, container_->GetOnlineManager()->GetKvpConnectionForAVMP(&conn));
  EXPECT_EQ(nerova::KVP_SERVER_GW, conn->GetServerType());
  ASSERT_TRUE(platform_->WaitForSent(8705, 2));
  for (uint8_t type : {1, 2}) {
    const auto grant = platform_->GrantOf(kMeetingText, Text(localId_), type, "0");
    EXPECT_NE(0u, grant.channelId);
    EXPECT_EQ(Text(grant.channelId), grant.streamId);
  }
  const std::string audioAnswer = "<MediaType val=\"1\"";
  const std::string videoAnswer = "<MediaType val=\"2\"";
  auto answered = [&](const std::string& medium) {
    for (const auto& r : platform_->Received(8706))
      if (r.text.find(medium) != std::string::npos && r.text.find("<Send val=\"1\"") != std::string::npos) return true;
    return false;
  };
  // Media sessions at the gateway's address: sessions that never logged in
  // there.
  auto mediaAtGateway = [&] { return platform_->OpenSessions() > platform_->LoggedInSessions(); };
  EXPECT_TRUE(Pump([&] { return (answered(audioAnswer) && answered(videoAnswer)) || mediaAtGateway(); }))
      << platform_->Received(8706).size() << " answers, " << platform_->OpenSessions() << " sessions";
}

}  // namespace
