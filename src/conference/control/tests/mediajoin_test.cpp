// The media processor inside a real meeting: the client joins the loopback
// room on the real framework, joins its meeting at the platform's gateway
// named by the room's "AVServer" entry (a gateway that answers with a
// "CpVersion"), publishes its stand-in capture with the platform's grants at
// an in-process media server, plays a remote participant's audio and video
// (published by a media bot in the same meeting), and leaves nothing behind:
// no media session at the server, no executor entry of its own, no thread or
// socket once the framework is released.
#include <gtest/gtest.h>

#include "framework/wnotify.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conference/avdatacontainer.h"
#include "conference/avdevicemanager.h"
#include "conference/confdatacontainer.h"
#include "conference/confmainaction.h"
#include "conference/confrecords.h"
#include "conference/confstate.h"
#include "conference/loginactions.h"
#include "conference/roomuserinfo.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "servers/conference/confserver.h"
#include "framework/componentids.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/onlinemanager.h"
#include "servers/platform/platformserver.h"
#include "platform/camera/videocapture.h"
#include "platform/mainloop.h"
#include "servers/media/mediabot.h"
#include "servers/media/mediaserver.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "mediacommon/audiodevice.h"
#include "wavdevice/standindevices.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/multiavmp.h"
#include "wmultiavmp/sessionexecutor.h"

#include "meetingclient.h"
#include "meetingservers.h"

namespace {

using conftest::CameraFeed;
using conftest::ExecutorEntries;
using conftest::kWaitMs;
using conftest::MeetingClient;
using servers::media::MediaBot;
using servers::media::MediaServer;
using servers::platform::PlatformServer;

constexpr uint32_t kRoomId = 800;
constexpr uint32_t kPeerId = 9001;
constexpr uint16_t kMediaAppId = 12;
// The room's meeting at the platform's gateway (its "AVServer" Guid); the
// gateway keys the meeting by this text.
constexpr const char* kMeetingText = "{6d656574-696e-6700-0000-000000000320}";
constexpr GUID kMeeting = {0x6d656574, 0x696e, 0x6700, {0, 0, 0, 0, 0, 0, 0x03, 0x20}};

std::string Text(uint32_t v) { return std::to_string(v); }


class MediaJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsBefore_ = testing_support::CountThreads();
    fdsBefore_ = testing_support::CountOpenDescriptors();
    container_ = std::make_unique<CConfDataContainer>();
    const std::string docs = home_.path();
    ASSERT_TRUE(container_->Init("", docs.c_str()));
    IComponentFactory* factory = container_->GetComponentFactory();
    // The gateway grants audio "0" and camera "0" to every participant, at
    // the media server, with tokens the media server checks.
    conftest::MeetingServers::Config servers;
    servers.mediaAppId = kMediaAppId;
    servers.gatewayAppId = kMediaAppId;
    servers.meetingText = kMeetingText;
    servers.adjust = [this](servers::conference::ConfServer::Options* so) { AdjustServer(so); };
    ASSERT_TRUE(servers_.Start(factory, servers));
    server_->AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_->AddRoom({kRoomId, "Daily", 16, false, ""});
    conftest::CacheLogin(container_.get(), server_->AddrLink());

    client_ = std::make_unique<MeetingClient>(container_.get(), kRoomId);

    bot_ = std::make_unique<servers::media::MediaBot>(factory);
    servers::media::MediaBot::Options bo;
    bo.platformAddr = platform_->AddrLink();
    bo.meeting = kMeeting;
    bo.gatewayAppId = kMediaAppId;
    bo.userId = Text(kPeerId);
    ASSERT_TRUE(bot_->Start(bo));
    ASSERT_TRUE(bot_->WaitPublishing());
    executorBaseline_ = ExecutorEntries();
  }

  // The media server's key of a stream: the stream id the platform granted.
  std::string StreamKey(uint32_t userId, uint8_t type, const char* mediaId) {
    return platform_->GrantOf(kMeetingText, Text(userId), type, mediaId).streamId;
  }

  void TearDown() override { ReleaseAll(); }

  virtual void AdjustServer(servers::conference::ConfServer::Options*) {}

  // Leaves, stops the peers and releases the framework, in that order.
  void ReleaseAll() {
    if (!container_) return;
    if (client_ && client_->inRoom) client_->Leave();
    if (bot_) bot_->Stop();
    bot_.reset();
    servers_.Stop();
    conftest::ReleaseContainer(container_);
    renderId_ = selfRenderId_ = 0;
    client_.reset();
  }

  // The remote participant enters with audio and camera 0 on; the room
  // starts its audio, and the test views its camera as a viewer would.
  void PeerEnters() {
    ASSERT_TRUE(conftest::ScriptPeerEntry(server_.get(), kRoomId, kPeerId));
    ASSERT_TRUE(Pump([&] { return PeerAudioSource() != 0; })) << "the room did not start the peer's audio";
    renderId_ = 0;  // a fresh tile each time the peer enters
    ASSERT_TRUE(container_->StartRecvVideo(kPeerId, RenderId(&renderId_), 0));
  }

  uint32_t PeerAudioSource() { return conftest::PeerAudioSource(container_.get(), kPeerId); }
  uint64_t PeerAudioFrames() { return conftest::PeerAudioFrames(container_.get(), kPeerId); }
  uint64_t PeerVideoFrames() { return conftest::RenderFrames(container_.get(), renderId_); }

  bool Pump(const std::function<bool()>& until) {
    // Media arrives on other threads; the main loop keeps the conference
    // going while we wait.
    return platform::MainLoop::Main().RunUntil(until, kWaitMs);
  }

  uint64_t SelfVideoFrames() { return conftest::RenderFrames(container_.get(), selfRenderId_); }

  uint32_t LocalId() { return container_->GetUserManager()->GetLocalUserID(); }

  // A render of the room's remote render manager, added once as the app's
  // video layout adds one per tile.
  uint32_t RenderId(uint32_t* id) {
    if (*id == 0) conftest::AddRemoteRender(container_.get(), id);
    return *id;
  }
  uint32_t renderId_ = 0;
  uint32_t selfRenderId_ = 0;

  testing_support::TempHome home_;
  int threadsBefore_ = 0;
  int fdsBefore_ = 0;
  std::unique_ptr<CConfDataContainer> container_;
  conftest::MeetingServers servers_;
  std::unique_ptr<servers::media::MediaServer>& media_ = servers_.media;
  std::unique_ptr<servers::platform::PlatformServer>& platform_ = servers_.platform;
  std::unique_ptr<servers::conference::ConfServer>& server_ = servers_.server;
  // Executor entries of the bot's connection and the client's idle ones.
  size_t executorBaseline_ = 0;
  std::unique_ptr<servers::media::MediaBot> bot_;
  std::unique_ptr<MeetingClient> client_;
};

TEST_F(MediaJoinTest, PublishesLocalMediaPlaysTheRemoteUserAndLeavesNothingBehind) {
  ASSERT_TRUE(client_->Join()) << "the client did not enter the room";
  ASSERT_NE(nullptr, container_->GetMultiAVMP());
  const uint32_t local = LocalId();
  ASSERT_NE(0u, local);
  // The meeting join logged the gateway connection in with the local user
  // and the room's meeting; the media processor runs on that connection.
  nerova::IKvpConnection* conn = nullptr;
  ASSERT_EQ(S_OK, container_->GetOnlineManager()->GetKvpConnectionForAVMP(&conn));
  EXPECT_EQ(2u, container_->GetOnlineStatusMode());
  EXPECT_EQ(std::to_string(local), conn->GetUserId());
  EXPECT_EQ(kMediaAppId, conn->GetDestAppId());
  EXPECT_EQ(nerova::KVP_SERVER_KVPGW, conn->GetServerType());
  EXPECT_TRUE(platform_->IsLoggedIn(std::to_string(local)));

  // Local audio: the room added the microphone as source "0"; the
  // platform's grant lets it publish under its stream id, and the stand-in microphone's
  // frames reach the server once capture runs.
  const std::string localAudio = StreamKey(local, 1, "0");
  EXPECT_TRUE(media_->WaitForPublishers(localAudio, 1, kWaitMs));
  ASSERT_GE(container_->GetDeviceManager()->Devices()->StartCapture(-1), 0);
  EXPECT_TRUE(Pump([&] { return media_->Stats(localAudio).unitsIn > 0; })) << "no local audio at the server";

  // Local video: the room holds a video device for the camera the device
  // list reports (the pattern camera here) and the processor publishes it
  // as camera "0".
  IVideoDevice* camera = container_->GetVideoCapture(0);
  ASSERT_NE(nullptr, camera);
  // The pattern camera's pictures, written into the device as the room
  // screen writes the camera's.
  const Video_CapEnc_Param cap = conftest::CifCapture();
  ASSERT_GE(camera->StartCapture(&cap), 0);
  auto feed = std::make_unique<CameraFeed>(camera);
  const std::string localVideo = StreamKey(local, 2, "0");
  EXPECT_TRUE(media_->WaitForPublishers(localVideo, 1, kWaitMs));
  // Viewing its own camera through the server shows the frames made it there.
  ASSERT_TRUE(container_->StartRecvVideo(local, RenderId(&selfRenderId_), 0));
  EXPECT_TRUE(Pump([&] { return media_->Stats(localVideo).controlRelayed > 0 && SelfVideoFrames() > 0; }))
      << "relayed " << media_->Stats(localVideo).controlRelayed << ", played " << SelfVideoFrames();

  // The remote participant: its audio and camera play here.
  PeerEnters();
  EXPECT_TRUE(media_->WaitForSubscribers(StreamKey(kPeerId, 1, "0"), 1, kWaitMs));
  EXPECT_TRUE(media_->WaitForSubscribers(StreamKey(kPeerId, 2, "0"), 1, kWaitMs));
  EXPECT_TRUE(Pump([&] { return PeerAudioFrames() > 0 && PeerVideoFrames() > 0; }))
      << "audio " << PeerAudioFrames() << " video " << PeerVideoFrames();

  // The leave closes every session of the client: only the bot's two
  // publishing sessions stay at the server.
  feed.reset();
  ASSERT_TRUE(client_->Leave());
  EXPECT_TRUE(media_->WaitForOpenSessions(2, kWaitMs)) << media_->OpenSessions() << " sessions open";
  EXPECT_EQ(0u, media_->SessionsOnStream(localAudio));
  EXPECT_EQ(0u, media_->Subscribers(StreamKey(kPeerId, 2, "0")));
  EXPECT_TRUE(Pump([&] { return ExecutorEntries() <= executorBaseline_; }))
      << ExecutorEntries() << " executor entries, " << executorBaseline_ << " before";
  bot_->Stop();
  EXPECT_TRUE(media_->WaitForOpenSessions(0, kWaitMs)) << media_->OpenSessions() << " sessions open";

  ReleaseAll();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() <= threadsBefore_; }))
      << testing_support::CountThreads() << " threads, " << threadsBefore_ << " before";
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountOpenDescriptors() <= fdsBefore_; }))
      << testing_support::CountOpenDescriptors() << " descriptors, " << fdsBefore_ << " before";
}

TEST_F(MediaJoinTest, LeavingAndRejoiningKeepsOneSessionPerStream) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + Text(round));
    ASSERT_TRUE(client_->Join()) << "the client did not enter the room";
    const std::string localAudio = StreamKey(LocalId(), 1, "0");
    EXPECT_TRUE(media_->WaitForPublishers(localAudio, 1, kWaitMs));
    PeerEnters();
    EXPECT_TRUE(media_->WaitForSubscribers(StreamKey(kPeerId, 1, "0"), 1, kWaitMs));
    EXPECT_TRUE(media_->WaitForSubscribers(StreamKey(kPeerId, 2, "0"), 1, kWaitMs));
    EXPECT_TRUE(Pump([&] { return PeerAudioFrames() > 0 && PeerVideoFrames() > 0; }))
        << "audio " << PeerAudioFrames() << " video " << PeerVideoFrames();
    // Exactly one session per stream: nothing of the last round stayed.
    EXPECT_EQ(1u, media_->Publishers(localAudio));
    EXPECT_EQ(1u, media_->Subscribers(StreamKey(kPeerId, 1, "0")));
    EXPECT_EQ(1u, media_->Subscribers(StreamKey(kPeerId, 2, "0")));
    ASSERT_TRUE(client_->Leave());
    EXPECT_TRUE(media_->WaitForOpenSessions(2, kWaitMs)) << media_->OpenSessions() << " sessions open";
    EXPECT_TRUE(Pump([&] { return ExecutorEntries() <= executorBaseline_; }))
        << ExecutorEntries() << " executor entries, " << executorBaseline_ << " before";
    ASSERT_TRUE(server_->LeaveScripted(kRoomId, kPeerId));
  }
}

// A participant already talking when we join is heard: the user list the
// room sends with the login carries its audio state.
TEST_F(MediaJoinTest, ARemoteUserAlreadyTalkingWhenWeJoinIsHeard) {
  servers::conference::ScriptedUser peer;
  peer.userId = kPeerId;
  peer.name = "bob";
  peer.displayName = "Bob";
  ASSERT_TRUE(server_->EnterScripted(kRoomId, peer));
  ASSERT_TRUE(server_->ScriptedAudioState(kRoomId, kPeerId, 0, 2));
  ASSERT_TRUE(client_->Join()) << "the client did not enter the room";
  EXPECT_TRUE(Pump([&] { return PeerAudioSource() != 0 && PeerAudioFrames() > 0; }))
      << "source " << PeerAudioSource() << ", frames " << PeerAudioFrames();
  EXPECT_TRUE(media_->WaitForSubscribers(StreamKey(kPeerId, 1, "0"), 1, kWaitMs));
}

// A room login reply that names no server at all (every entry is optional)
// leaves the meeting join nothing to join at: the join fails at once through
// the module result, the start-up ends promptly with the module failure, and
// the room is entered all the same.
class MediaJoinNoServersTest : public MediaJoinTest {
 protected:
  void AdjustServer(servers::conference::ConfServer::Options* options) override { options->omitServerEntries = true; }
};

TEST_F(MediaJoinNoServersTest, JoinWithoutAnAddressFailsAtOnceAndTheRoomIsEntered) {
  // Far beyond the wait below: only a prompt report ends the start-up here.
  CStartupRoomAction* startup = client_->Startup()->GetAction();
  ASSERT_NE(startup, nullptr);
  startup->SetTimeLimitMs(600000);
  client_->enterDespiteModules = true;
  ASSERT_TRUE(client_->Join()) << "the start-up did not end (results " << client_->startupResults.size() << ")";
  EXPECT_EQ(client_->startupResults, (std::vector<int32_t>{startupresult::kModuleFailed}));
  EXPECT_EQ(client_->modules, (std::vector<std::pair<int32_t, int32_t>>{{startupmodule::kMeetingJoin, -1}}));

  // Inside the room: the main session carries commands both ways.
  EXPECT_NE(container_->GetMainSessionID(), 0);
  IConfMainAction* room = client_->Room()->GetConfMainAction();
  ASSERT_NE(room, nullptr);
  ChatMsgInfo note;
  note.SrcUserID = LocalId();
  note.DstUserID = LocalId();
  note.Text = "still here";
  EXPECT_EQ(S_OK, room->ChatMsg(note));
  EXPECT_TRUE(Pump([&] { return !client_->chats.empty(); }));
  EXPECT_EQ(client_->chats, (std::vector<std::string>{"still here"}));
}

}  // namespace
