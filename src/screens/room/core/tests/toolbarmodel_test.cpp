/*
 * Feeds a ToolBarModel from a fake room and checks the button looks, the tips and the flags it
 * works out. The fake's subjects are the input: a value pushed before Bind() is part of the
 * starting state, one pushed later is a change, and the model has answered by the time the push
 * returns, so no test waits. Looks are read back through the model, while tips arrive as text keys
 * through onTip. Several looks depend on what was shown before, so the order of the steps in the
 * tables matters.
 */
#include "screens/room/toolbarmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/behaviorsubject.h"
#include "testing/roomtoolbarfakes.h"

namespace {

using namespace room;
using platform::reactive::BehaviorSubject;

using FakeRoom = room_test::FakeToolBarRoom;

class RoomToolBarModelTest : public ::testing::Test {
 protected:
  // The tip handler is set before the model binds, because binding to a room where the user
  // already speaks tips at once. Whatever a test wants as the starting state has to be pushed into
  // room_ before this call.
  void Bind() {
    model_ = std::make_unique<ToolBarModel>(room_.Sources());
    model_->onTip = [this](const std::string& key) { tips_.push_back(key); };
    model_->Bind();
  }
  // These three read through model_, which is null until Bind() has run.
  const ToolButtonLook& Audio() { return model_->look(ToolButton::Audio); }
  const ToolButtonLook& Video() { return model_->look(ToolButton::Video); }
  const ToolButtonLook& Share() { return model_->look(ToolButton::Share); }
  // Declared before model_, so that the model is destroyed first, while the room it observes still
  // stands.
  FakeRoom room_;
  std::unique_ptr<ToolBarModel> model_;
  std::vector<std::string> tips_;
};

TEST_F(RoomToolBarModelTest, InitialLooksTitlesAndRoomName) {
  Bind();
  EXPECT_EQ(model_->toolsButtons().size(), 6u);
  // The looks are written by position: normal image first, highlighted image second, title key
  // fourth and title colour last.
  EXPECT_EQ(model_->look(ToolButton::Participant), (ToolButtonLook{"participant_normal", "participant_focus", "", "Attender", "ffffff"}));
  EXPECT_EQ(model_->look(ToolButton::Chat).normalImage, "chat_normal");
  EXPECT_EQ(model_->look(ToolButton::Chat).titleKey, "Chat");
  EXPECT_EQ(model_->look(ToolButton::More).highlightedImage, "more_focus");
  EXPECT_EQ(model_->look(ToolButton::More).titleKey, "More");
  EXPECT_EQ(model_->slienceLook().normalImage, "voice_open");
  EXPECT_EQ(model_->slienceLook().highlightedImage, "");
  EXPECT_EQ(model_->changeCameraLook().highlightedImage, "meeting_camera_change_pressed");
  EXPECT_EQ(model_->exitLook(), (ToolButtonLook{"meeting_exit", "meeting_exit_pressed", "", "", "ffffff"}));
  // The first observed values: microphone off, share plain, camera off.
  EXPECT_EQ(Audio(), (ToolButtonLook{"mic_normal", "mic_normal_focus", "", "Audio", "ffffff"}));
  EXPECT_EQ(Share(), (ToolButtonLook{"share_normal", "share_normal_focus", "", "Share", "ffffff"}));
  EXPECT_EQ(Video(), (ToolButtonLook{"camera_normal", "camera_normal_focus", "", "Video", "ffffff"}));
  EXPECT_FALSE(model_->changeCameraVisible());
  EXPECT_TRUE(tips_.empty());
  EXPECT_EQ(model_->roomName(), "Weekly review");
  room_.name = "Renamed";  // read once, when bound
  // An event after the rename proves that the model is still listening, yet does not read the name
  // again.
  room_.landscape.OnNext(true);
  EXPECT_EQ(model_->roomName(), "Weekly review");
  EXPECT_TRUE(model_->landscape());
}

TEST_F(RoomToolBarModelTest, AudioOnlyProductHasNoCameraButton) {
  // Set before binding, since the row of buttons follows the product type: 2 gives five buttons
  // where the fake's own type gives six.
  room_.productType = 2;
  Bind();
  EXPECT_EQ(model_->toolsButtons(), ToolBarButtons(2));
  EXPECT_EQ(model_->toolsButtons().size(), 5u);
}

TEST_F(RoomToolBarModelTest, EnteringWhileSpeakingTipsAtOnce) {
  room_.audio.OnNext(2);
  room_.lastAudio = 2;
  Bind();
  // The loop below would pass on an empty list, so one tip at least is demanded first. How many
  // times the tip comes while binding is left open.
  ASSERT_FALSE(tips_.empty());
  for (const std::string& t : tips_) EXPECT_EQ(t, "Speaking");
  EXPECT_EQ(Audio(), (ToolButtonLook{"mic_selected", "mic_selected_focus", "", "Audio", "19c576"}));
}

// The tip for stopping depends on the state that was left: 0 after 2 is "GiveUpSpeak", but 0 after
// 1 is "GiveUpApplyToSpeak". The value 7 is treated like 0.
TEST_F(RoomToolBarModelTest, AudioStatesAndWhatTheUserStopped) {
  Bind();
  struct Step {
    int64_t state;
    const char* tip;  // nullptr: none
    ToolButtonLook look;
  } steps[] = {
      {2, "Speaking", {"mic_selected", "mic_selected_focus", "", "Audio", "19c576"}},
      {0, "GiveUpSpeak", {"mic_normal", "mic_normal_focus", "", "Audio", "ffffff"}},
      // Applying changes the normal image only: the highlighted one and the
      // colour stay.
      {1, "ApplyToSpeak", {"mic_waiting", "mic_normal_focus", "", "Audio", "ffffff"}},
      {0, "GiveUpApplyToSpeak", {"mic_normal", "mic_normal_focus", "", "Audio", "ffffff"}},
      {2, "Speaking", {"mic_selected", "mic_selected_focus", "", "Audio", "19c576"}},
      {1, "ApplyToSpeak", {"mic_waiting", "mic_selected_focus", "", "Audio", "19c576"}},
      {7, "GiveUpApplyToSpeak", {"mic_normal", "mic_normal_focus", "", "Audio", "ffffff"}},
  };
  // Each row starts from the look the row before it left. State 1 after 0 keeps the white title
  // and mic_normal_focus, while state 1 after 2 keeps 19c576 and mic_selected_focus, so rows can't
  // be reordered freely.
  for (const Step& s : steps) {
    tips_.clear();
    room_.SetAudio(s.state);
    EXPECT_EQ(Audio(), s.look) << "state " << s.state;
    if (s.tip != nullptr) EXPECT_EQ(tips_, std::vector<std::string>{s.tip}) << "state " << s.state;
    else EXPECT_TRUE(tips_.empty());
  }
  // A repeat of the same state is dropped: no second tip.
  tips_.clear();
  room_.audio.OnNext(7);
  EXPECT_TRUE(tips_.empty());
}

TEST_F(RoomToolBarModelTest, DisabledMicrophoneWinsUntilCleared) {
  room_.SetAudio(2);
  Bind();
  // Drops the "Speaking" tip that came from binding in state 2.
  tips_.clear();
  room_.disableMic.OnNext(true);
  // Disabling replaces the normal image, the title and the colour. The highlighted image is still
  // the one state 2 had set.
  EXPECT_EQ(Audio(), (ToolButtonLook{"mic_disable_icon", "mic_selected_focus", "", "Disabled", "ffffff"}));
  // Leaving state 2 and coming back would give two tips on an enabled microphone; here both
  // changes stay silent.
  room_.SetAudio(0);
  room_.SetAudio(2);
  EXPECT_EQ(Audio().normalImage, "mic_disable_icon");
  EXPECT_EQ(Audio().titleKey, "Disabled");
  EXPECT_TRUE(tips_.empty());
  // Clearing the flag applies the latest state again, as if it had just arrived: 2 brings back the
  // speaking look and its tip, once.
  room_.disableMic.OnNext(false);
  EXPECT_EQ(Audio(), (ToolButtonLook{"mic_selected", "mic_selected_focus", "", "Audio", "19c576"}));
  EXPECT_EQ(tips_, std::vector<std::string>{"Speaking"});
}

TEST_F(RoomToolBarModelTest, ShareButtonFollowsPresenterAndLayout) {
  Bind();
  const ToolButtonLook presenting{"share_close", "share_close_focus", "", "Share", "19c576"};
  const ToolButtonLook plain{"share_normal", "share_normal_focus", "", "Share", "ffffff"};
  // A request to present that waits says so on the button, in either layout.
  const ToolButtonLook waiting{"share_waiting", "share_normal_focus", "", "Applying", "ffffff"};
  // State 2 counts as presenting only with layout 1, and state 1 waits in both layouts. Unlike the
  // microphone's, the waiting look keeps nothing of the one before: after {2, 1} the row {1, 1} is
  // back to share_normal_focus and white.
  struct Step {
    int64_t data, layout;
    const ToolButtonLook& look;
  } steps[] = {{2, 0, plain},   {2, 1, presenting}, {1, 1, waiting}, {0, 1, plain},  {1, 0, waiting},
               {1, 1, waiting}, {2, 1, presenting}, {2, 0, plain},   {1, 0, waiting}, {0, 0, plain}};
  for (const Step& s : steps) {
    // Between the two pushes the model sees the new state with the old layout. The look is
    // compared only once both are in.
    room_.dataState.OnNext(s.data);
    room_.layout.OnNext(s.layout);
    EXPECT_EQ(Share(), s.look) << "data state " << s.data << ", layout " << s.layout;
  }
}

TEST_F(RoomToolBarModelTest, TheCameraOpeningAndClosingIsTippedOnceItHappened) {
  struct Case {
    const char* name;
    // Pushed before the model binds, so it is the value later ones are compared with and gives no
    // tip itself. Starting open, the values true, true, false, false hold one real change and so
    // one tip.
    bool openAtBind;
    std::vector<bool> then;  // the video-state values after binding
    std::vector<std::string> tips;
  } cases[] = {
      {"closed at first: no tip", false, {}, {}},
      {"open at first: no tip", true, {}, {}},
      {"opened", false, {true}, {"LocalCameraOn"}},
      {"closed", true, {false}, {"LocalCameraOff"}},
      {"repeats say nothing", true, {true, true, false, false}, {"LocalCameraOff"}},
      {"off, on, off", true, {false, true, false}, {"LocalCameraOff", "LocalCameraOn", "LocalCameraOff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh room and model for every case, since a tip depends on the camera state before it.
    FakeRoom room;
    room.stateDone.OnNext(c.openAtBind);
    ToolBarModel model(room.Sources());
    std::vector<std::string> tips;
    model.onTip = [&](const std::string& key) { tips.push_back(key); };
    model.Bind();
    for (bool open : c.then) room.stateDone.OnNext(open);
    EXPECT_EQ(tips, c.tips);
  }
}

TEST_F(RoomToolBarModelTest, TheSilenceImageChangesTheNormalImageOnly) {
  Bind();
  int changes = 0;
  // Set after binding, so the count leaves out any change made while the model was being bound.
  model_->onChange = [&] { ++changes; };
  model_->setSilenceImage("voice_close");
  EXPECT_EQ(model_->slienceLook(), (ToolButtonLook{"voice_close", "", "", "", "ffffff"}));
  EXPECT_EQ(changes, 1) << "the view draws again";
  model_->setSilenceImage("voice_open");
  EXPECT_EQ(model_->slienceLook().normalImage, "voice_open");
}

TEST_F(RoomToolBarModelTest, CameraButtonAndChangeCameraVisibility) {
  Bind();
  struct Step {
    // The change-camera button shows when displaying is true, or when done and receive are both
    // true. Row three has done without receive and hides it; row four has displaying alone and
    // shows it.
    bool displaying, done, receive;
    const char* image;
    const char* colour;
    bool changeCamera;
  } steps[] = {
      {false, false, true, "camera_normal", "ffffff", false},
      {false, true, true, "camera_selected", "19c576", true},
      {false, true, false, "camera_normal", "ffffff", false},  // receiving forbidden
      {true, false, false, "toolbar_camera_view_applied", "ffffff", true},  // preview: colour unchanged
      {true, true, true, "toolbar_camera_view_applied", "ffffff", true},
      {false, true, true, "camera_selected", "19c576", true},
      {true, true, true, "toolbar_camera_view_applied", "19c576", true},
  };
  // The preview image leaves the title colour alone, so the colour tells what came before: white
  // in row four, which follows a white row, and 19c576 in the last, which follows a selected one.
  for (const Step& s : steps) {
    room_.displaying.OnNext(s.displaying);
    room_.stateDone.OnNext(s.done);
    room_.receive.OnNext(s.receive);
    EXPECT_EQ(Video().normalImage, s.image);
    EXPECT_EQ(Video().titleColour, s.colour) << s.image;
    EXPECT_EQ(model_->changeCameraVisible(), s.changeCamera) << s.image;
  }
}

TEST_F(RoomToolBarModelTest, DisabledCameraKeepsChangeCameraVisibilityAndRestores) {
  Bind();
  room_.stateDone.OnNext(true);
  ASSERT_TRUE(model_->changeCameraVisible());
  room_.disableVideo.OnNext(true);
  EXPECT_EQ(Video(), (ToolButtonLook{"camera_disable_icon", "camera_selected_focus", "", "Disabled", "ffffff"}));
  // Disabling changes the look but not the visibility, which stays as it was when the flag came.
  EXPECT_TRUE(model_->changeCameraVisible());
  room_.stateDone.OnNext(false);  // the disabled look wins over the update
  EXPECT_EQ(Video().normalImage, "camera_disable_icon");
  EXPECT_TRUE(model_->changeCameraVisible());
  // The false that arrived while disabled was not lost: it takes effect now, for the look and for
  // the change-camera button together.
  room_.disableVideo.OnNext(false);
  EXPECT_EQ(Video(), (ToolButtonLook{"camera_normal", "camera_normal_focus", "", "Video", "ffffff"}));
  EXPECT_FALSE(model_->changeCameraVisible());
}

TEST_F(RoomToolBarModelTest, ShowAndHideTellTheStatusBarAndTheEndCompletes) {
  Bind();
  std::vector<bool> sent;
  bool completed = false;
  // Subscribing delivers no current value, so the list holds just the two changes that follow:
  // true for hide(), false for show().
  auto sub = model_->statueBarHidden.Subscribe([&](const bool& v) { sent.push_back(v); }, [&] { completed = true; });
  EXPECT_TRUE(model_->isShowingToolsBar());
  model_->hide();
  EXPECT_FALSE(model_->isShowingToolsBar());
  model_->show();
  EXPECT_TRUE(model_->isShowingToolsBar());
  EXPECT_EQ(sent, (std::vector<bool>{true, false}));
  // Destroying the model is what completes the stream; the subscription here outlives it.
  model_.reset();
  EXPECT_TRUE(completed);
  // The observations ended with the model: later values reach nothing.
  room_.SetAudio(2);
  room_.landscape.OnNext(true);
}

}  // namespace
