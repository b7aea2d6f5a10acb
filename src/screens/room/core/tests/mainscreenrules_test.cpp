// The meeting screen's small rules as tables: the microphone button by audio
// state and role, the video area's background, the silence that follows the
// audio output device, template mode and the actions' analytics events.
#include "screens/room/mainscreenrules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using room::MicrophoneAction;

TEST(MainScreenRules, TheMicrophoneButtonByAudioStateAndRole) {
  struct Case {
    int64_t state;
    bool presenter, someonePresents, attender;
    MicrophoneAction action;
  };
  const std::vector<Case> cases = {
      // Open audio always closes.
      {2, false, false, false, MicrophoneAction::kClose},
      {2, false, true, true, MicrophoneAction::kClose},
      // Applying: a presenter opens; an attender while another presents closes.
      {1, true, true, true, MicrophoneAction::kOpen},
      {1, false, true, true, MicrophoneAction::kClose},
      {1, false, false, true, MicrophoneAction::kOpen},
      // Closed: an attender while another presents applies, with no
      // presenter in the room opens directly.
      {0, false, true, true, MicrophoneAction::kApply},
      {0, false, false, true, MicrophoneAction::kOpen},
      {0, true, true, true, MicrophoneAction::kOpen},
      {0, false, true, false, MicrophoneAction::kOpen},
      {3, true, false, false, MicrophoneAction::kNothing},
      {-1, false, true, true, MicrophoneAction::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << c.presenter << c.someonePresents << c.attender);
    EXPECT_EQ(room::MicrophoneActionFor(c.state, c.presenter, c.someonePresents, c.attender), c.action);
  }
}

TEST(MainScreenRules, TheVideoAreaIsWhiteBehindDocumentsAndBlackBehindOtherBlocks) {
  EXPECT_TRUE(room::VideoAreaBackgroundWhite(std::nullopt));
  for (int64_t t : {0, 1, 5}) EXPECT_TRUE(room::VideoAreaBackgroundWhite(t)) << t;
  for (int64_t t : {2, 3, 4, 6, -1}) EXPECT_FALSE(room::VideoAreaBackgroundWhite(t)) << t;
}

TEST(MainScreenRules, UnpluggingAHeadsetSilencesAndPluggingItRestoresTheSilenceOfBefore) {
  room::OutputDeviceSilence rule;
  EXPECT_EQ(rule.onRouteChange(2, false), true);
  EXPECT_EQ(rule.onRouteChange(1, true), false);
  // Silenced before the unplugging stays silenced.
  EXPECT_EQ(rule.onRouteChange(2, true), true);
  EXPECT_EQ(rule.onRouteChange(1, true), true);
  for (int64_t reason : {0, 3, 4, 8}) EXPECT_EQ(rule.onRouteChange(reason, false), std::nullopt) << reason;
}

TEST(MainScreenRules, TemplateModeIsTheNumberOne) {
  using platform::Value;
  struct Case {
    std::optional<Value> code;
    bool mode;
  };
  const std::vector<Case> cases = {{Value(int64_t{1}), true}, {Value(1.0), true},   {Value(true), true},
                                   {Value(int64_t{0}), false}, {Value(int64_t{2}), false}, {Value(2.5), false},
                                   {Value("1"), false},        {std::nullopt, false}};
  for (const Case& c : cases) {
    platform::Value::Dictionary info;
    if (c.code) info["TemplateCode"] = *c.code;
    info["Other"] = Value(int64_t{1});
    EXPECT_EQ(room::TemplateModeFrom(info), c.mode);
  }
}

TEST(MainScreenRules, TheActionsEvents) {
  EXPECT_EQ(room::ShareActionEvent("selectFrontCamera", false), "cam_menu_fore");
  EXPECT_EQ(room::ShareActionEvent("openPhoto", false), "share_menu_takephoto");
  EXPECT_EQ(room::ShareActionEvent("disableCamera", true), "disable_camera");
  EXPECT_EQ(room::ShareActionEvent("localDisplay", true), "cam_host_local");
  EXPECT_EQ(room::ShareActionEvent("localDisplay", false), "cam_attendee_local");
  EXPECT_EQ(room::ShareActionEvent("selectSpeak", false), "");
  EXPECT_EQ(room::ShareActionEvent("applyMaster", false), "");
  EXPECT_EQ(room::FloatingToolEvent("clickedFileButton"), "share_tool_doc");
  EXPECT_EQ(room::FloatingToolEvent("clickedMarkButton"), "");
  EXPECT_EQ(room::FloatingToolEvent("clickedSwithButton"), "");
}

}  // namespace
