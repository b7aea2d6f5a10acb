// The media share adaptor against the process's container with recorded
// audio device, media processor and remote render manager: what a share's
// start, state changes and end call, the first-picture block, and the
// release of everything received when the adaptor goes.
#include "bridge/mediashareadaptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/configmedia.h"
#include "conference/roomuserinfo.h"
#include "mediaadaptorfixture.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using bridge_media_test::RecordingRenderManager;

class ShareAppState : public AppActiveState {
 public:
  bool isAppActived() override { return active; }
  bool active = true;
};

constexpr uint32_t kShareLocalUser = 1;
constexpr uint32_t kSharer = 9;

class MediaShareAdaptorTest : public MediaRoomFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MediaRoomFixture::SetUp());
  }
  // A room with the local user and the sharer, its stored display mode 2.
  void EnterShareRoom() {
    ASSERT_NO_FATAL_FAILURE(EnterRoom());
    ASSERT_NE(factory_.AudioDevice(), nullptr);
    ASSERT_NE(factory_.Processor(), nullptr);
    factory_.AudioDevice()->calls.clear();
    factory_.Processor()->calls.clear();
    for (uint32_t id : {kShareLocalUser, kSharer}) {
      RoomUserInfo user;
      user.dwUserID = id;
      Box()->GetUserManager()->AddUser(user);
    }
    Box()->GetUserManager()->SetLocalUserID(kShareLocalUser);
    SetStoredDisplayMode(2);
  }
  void SetStoredDisplayMode(int32_t mode) {
    AVParamObj av;
    ASSERT_TRUE(core()->config->ReadAVParam(&av));
    av.nVideoDispMode = mode;
    ASSERT_TRUE(core()->config->WriteAVParam(&av));
  }
  int32_t StoredDisplayMode() {
    AVParamObj av;
    core()->config->ReadAVParam(&av);
    return av.nVideoDispMode;
  }
  static MediaShareInfo Share(uint8_t audio, uint8_t video, uint8_t state = 1) {
    MediaShareInfo info;
    info.nShareUserID = kSharer;
    info.bAudioShareID = audio;
    info.bVideoShareID = video;
    info.bMediaShareState = state;
    info.hWndParent = reinterpret_cast<NativeViewHandle*>(&shareView);
    return info;
  }
  std::vector<std::string>& ProcessorCalls() { return factory_.Processor()->calls; }
  std::vector<std::string>& AudioCalls() { return factory_.AudioDevice()->calls; }
  RecordingRenderManager* Renders() { return factory_.RenderManager(); }
  // A render notification from the render thread, then the main loop run.
  static void NotifyRender(const WBASE_NOTIFY& notify) {
    std::thread renderThread([&] { WBASELIB::DeliverNotify(notify, 0, 0); });
    renderThread.join();
    Drain();
  }

  static int shareView;
  std::shared_ptr<ShareAppState> app_ = std::make_shared<ShareAppState>();
};

int MediaShareAdaptorTest::shareView = 0;

TEST_F(MediaShareAdaptorTest, AShareStartsItsAudioAndItsVideoInDisplayModeThree) {
  ASSERT_NO_FATAL_FAILURE(EnterShareRoom());
  MediaShareAdaptor share(app_);
  EXPECT_EQ(share.OnMediaShareInfo(Share(3, 4), true), 0);
  EXPECT_EQ(AudioCalls(), std::vector<std::string>{"AddSource(1)"});
  EXPECT_EQ(ProcessorCalls(),
            (std::vector<std::string>{"StartRecvMedia(\"9\",1,\"3\",1)", "StartRecvMedia(\"9\",2,\"4\",1)"}));
  EXPECT_EQ(Renders()->calls, (std::vector<std::string>{"AddRender(1)", "SetDisplayMode(1,3)"}));
  EXPECT_EQ(Renders()->windows, std::vector<void*>{&shareView});
  EXPECT_EQ(share.int_AudioSourceID(), 1u);
  EXPECT_EQ(share.nVideoRenderID(), 1);
  EXPECT_EQ(StoredDisplayMode(), 3);

  // The end releases both streams, the source and the render, and forgets
  // the share; the stored display mode stays.
  EXPECT_EQ(share.OnMediaShareInfo(Share(3, 4, 0), false), -1);
  EXPECT_EQ(ProcessorCalls(),
            (std::vector<std::string>{"StartRecvMedia(\"9\",1,\"3\",1)", "StartRecvMedia(\"9\",2,\"4\",1)",
                                      "StopRecvMedia(\"9\",2,\"4\")", "StopRecvMedia(\"9\",1,\"3\")"}));
  EXPECT_EQ(AudioCalls(), (std::vector<std::string>{"AddSource(1)", "RemoveSource(1)"}));
  EXPECT_EQ(Renders()->calls.back(), "RemoveRender(1)");
  EXPECT_EQ(share.info().nShareUserID, 0u);
  EXPECT_EQ(share.int_AudioSourceID(), 0u);
  EXPECT_EQ(share.nVideoRenderID(), 0);
  EXPECT_EQ(StoredDisplayMode(), 3);
}

// While the audio plays a state change is no change; without audio (a
// video-only share) each state change restarts the video.
TEST_F(MediaShareAdaptorTest, StateChangesRestartOnlyAShareWithoutAudio) {
  ASSERT_NO_FATAL_FAILURE(EnterShareRoom());
  MediaShareAdaptor withAudio(app_);
  ASSERT_EQ(withAudio.OnMediaShareInfo(Share(3, 4), true), 0);
  const size_t before = ProcessorCalls().size();
  EXPECT_EQ(withAudio.OnMediaShareInfo(Share(3, 4, 2), false), 0);
  EXPECT_EQ(withAudio.OnMediaShareInfo(Share(3, 4, 7), false), -1);
  EXPECT_EQ(ProcessorCalls().size(), before);
  withAudio.stopMediaShare();
  ProcessorCalls().clear();
  Renders()->calls.clear();

  MediaShareAdaptor videoOnly(app_);
  ASSERT_EQ(videoOnly.OnMediaShareInfo(Share(0, 4), true), 0);
  EXPECT_EQ(videoOnly.OnMediaShareInfo(Share(0, 4, 2), false), 0);
  EXPECT_EQ(ProcessorCalls(),
            (std::vector<std::string>{"StartRecvMedia(\"9\",2,\"4\",2)", "StopRecvMedia(\"9\",2,\"4\")",
                                      "StartRecvMedia(\"9\",2,\"4\",3)"}));
  EXPECT_EQ(Renders()->calls, (std::vector<std::string>{"AddRender(2)", "SetDisplayMode(2,3)", "RemoveRender(2)",
                                                         "AddRender(3)", "SetDisplayMode(3,3)"}));
}

TEST_F(MediaShareAdaptorTest, WhatAStartAnswersWhenAPartCannotStart) {
  struct Case {
    const char* name;
    MediaShareInfo info;
    bool failSources;
    bool active;
    uint32_t localUser;
    bool failRender;
    bool videoAlone;  // startVideoShare, whose own codes startMediaShare does not pass on
    int64_t result;
    size_t videoStarts;
  };
  MediaShareInfo unknownSharer = Share(0, 4);
  unknownSharer.nShareUserID = 77;
  MediaShareInfo localShare = Share(0, 1);
  const Case cases[] = {
      {"nothing shared", Share(0, 0), false, true, kShareLocalUser, false, false, -1, 0},
      {"audio fails, video runs", Share(3, 4), true, true, kShareLocalUser, false, false, 0, 1},
      {"audio runs, app inactive", Share(3, 4), false, false, kShareLocalUser, false, false, 0, 0},
      {"unknown sharer", unknownSharer, false, true, kShareLocalUser, false, true, -1, 0},
      {"no render", Share(0, 4), false, true, kShareLocalUser, true, true, -3, 0},
      {"video fails, no audio", Share(0, 4), false, true, kShareLocalUser, true, false, -1, 0},
      // The local user's share draws through the local render manager of
      // its index: the room has only camera 0.
      {"local share without its camera", localShare, false, true, kSharer, false, true, -2, 0},
  };
  ASSERT_NO_FATAL_FAILURE(EnterShareRoom());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessorCalls().clear();
    Renders()->calls.clear();
    factory_.AudioDevice()->failSources = c.failSources;
    app_->active = c.active;
    Box()->GetUserManager()->SetLocalUserID(c.localUser);
    Renders()->failAdd = c.failRender;
    MediaShareAdaptor share(app_);
    if (c.videoAlone) {
      share.setInfo(c.info);
      EXPECT_EQ(share.startVideoShare(), c.result);
    } else {
      EXPECT_EQ(share.startMediaShare(c.info), c.result);
    }
    size_t videoStarts = 0;
    for (const std::string& r : ProcessorCalls()) videoStarts += r.rfind("StartRecvMedia(\"9\",2,", 0) == 0 ? 1 : 0;
    EXPECT_EQ(videoStarts, c.videoStarts);
    if (c.localUser == kSharer) {
      EXPECT_TRUE(Renders()->calls.empty());
    }
  }
}

// The local user's shared video is drawn by the local render manager of
// its media id's index, not by the remote one; the render goes back there.
TEST_F(MediaShareAdaptorTest, TheLocalUsersShareDrawsThroughItsOwnCamerasRenders) {
  factory_.cameras.cameras.push_back({6, L"Back camera"});
  // Rooms entered before may have narrowed the client to one camera.
  ClientConfig client;
  Box()->GetConfConfig()->ReadClientConfig(&client);
  const ClientConfig kept = client;
  client.Room.SupportMultiVideoChannel = 1;
  Box()->GetConfConfig()->WriteClientConfig(client);
  struct RestoreClient {
    ~RestoreClient() { CConfDataContainer::GetInstance()->GetConfConfig()->WriteClientConfig(kept); }
    const ClientConfig& kept;
  } restore{kept};
  ASSERT_NO_FATAL_FAILURE(EnterShareRoom());
  ASSERT_EQ(factory_.videoDevices.size(), 2u);
  Box()->GetUserManager()->SetLocalUserID(kSharer);
  {
    MediaShareAdaptor share(app_);
    EXPECT_EQ(share.startMediaShare(Share(0, 1)), 0);
    EXPECT_EQ(share.nVideoRenderID(), 71);
    EXPECT_EQ(ProcessorCalls(), std::vector<std::string>{"StartRecvMedia(\"9\",2,\"1\",71)"});
  }
  bridge_media_test::RecordingCamera* second = factory_.videoDevices[1].get();
  EXPECT_EQ(second->renderWindows, std::vector<void*>{&shareView});
  const std::vector<std::string> expected{"AddRender", "SetDisplayMode(71,3)", "RemoveRender(71)"};
  std::vector<std::string> renderCalls;
  for (const std::string& call : second->calls) {
    if (call.find("Render") != std::string::npos || call.find("Display") != std::string::npos) {
      renderCalls.push_back(call);
    }
  }
  EXPECT_EQ(renderCalls, expected);
  EXPECT_TRUE(Renders()->calls.empty());
  EXPECT_TRUE(factory_.videoDevices[0]->renderWindows.empty());
}

// The block runs once per start, on the main thread, however many render
// notifications follow; a notification for an adaptor that is gone does
// nothing.
TEST_F(MediaShareAdaptorTest, TheFirstPictureOfEachStartRunsTheBlockOnce) {
  ASSERT_NO_FATAL_FAILURE(EnterShareRoom());
  auto share = std::make_unique<MediaShareAdaptor>(app_);
  int firstPictures = 0;
  const std::thread::id mainThread = std::this_thread::get_id();
  share->setGetDataBlock([&] {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    ++firstPictures;
  });
  ASSERT_EQ(share->startMediaShare(Share(0, 4)), 0);
  EXPECT_FALSE(share->isGetMediaData());
  for (int i = 0; i < 3; ++i) NotifyRender(Renders()->LastRecord());
  EXPECT_EQ(firstPictures, 1);
  EXPECT_TRUE(share->isGetMediaData());

  ASSERT_EQ(share->startMediaShare(Share(0, 4)), 0);
  EXPECT_FALSE(share->isGetMediaData());
  NotifyRender(Renders()->LastRecord());
  NotifyRender(Renders()->LastRecord());
  EXPECT_EQ(firstPictures, 2);

  // Other messages of the render are not the picture notification.
  WBASE_NOTIFY other = Renders()->LastRecord();
  other.msgId = 201;
  ASSERT_EQ(share->startMediaShare(Share(0, 4)), 0);
  NotifyRender(other);
  EXPECT_EQ(firstPictures, 2);

  std::thread late([&] { WBASELIB::DeliverNotify(Renders()->LastRecord(), 0, 0); });
  late.join();
  share.reset();
  Drain();
  EXPECT_EQ(firstPictures, 2);
}

// An adaptor released while receiving, before any picture arrived, lets
// go of what it receives.
TEST_F(MediaShareAdaptorTest, ReleasingTheAdaptorReleasesWhatItReceives) {
  ASSERT_NO_FATAL_FAILURE(EnterShareRoom());
  {
    MediaShareAdaptor share(app_);
    ASSERT_EQ(share.startMediaShare(Share(3, 4)), 0);
  }
  EXPECT_EQ(ProcessorCalls(),
            (std::vector<std::string>{"StartRecvMedia(\"9\",1,\"3\",1)", "StartRecvMedia(\"9\",2,\"4\",1)",
                                      "StopRecvMedia(\"9\",2,\"4\")", "StopRecvMedia(\"9\",1,\"3\")"}));
  EXPECT_EQ(AudioCalls(), (std::vector<std::string>{"AddSource(1)", "RemoveSource(1)"}));
  EXPECT_EQ(Renders()->calls.back(), "RemoveRender(1)");
}

// Without a room nothing is there to receive into, and nothing is called.
TEST_F(MediaShareAdaptorTest, WithoutARoomAShareCannotStart) {
  MediaShareAdaptor share(app_);
  EXPECT_EQ(share.startMediaShare(Share(3, 0)), -1);
  EXPECT_EQ(share.int_AudioSourceID(), 0u);
  EXPECT_TRUE(factory_.audioDevices.empty());
}

}  // namespace
}  // namespace bridge
