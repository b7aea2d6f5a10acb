// The participant list's commands in a room of the loopback conference
// server, with the local user as chair and a participant the server plays:
// the sheet's presenter award and withdrawal, and a row's camera and
// microphone taps, each arriving at the server as its room command; the
// room's answer reaches the list's subjects after the user list has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "screens/people/participantitemviewmodel.h"
#include "screens/people/participantservices.h"
#include "screens/people/participantviewmodel.h"
#include "services/usersservice.h"
#include "testing/loopbackroom.h"

namespace {

constexpr uint32_t kPeopleRoom = 1611;
// The guest's user id, which the expected command texts below contain.
constexpr uint32_t kPeopleGuest = 7611;

class ParticipantRoomTest : public ::testing::Test {
 protected:
  // Runs the loop until the condition holds; the result tells whether it did.
  bool Pump(const std::function<bool()>& until) { return loop_.Pump(until); }

  void SetUp() override {
    loop_.destroyNetworkUse = true;
    servers::conference::ScriptedUser guest;
    guest.userId = kPeopleGuest;
    guest.name = "guest";
    guest.displayName = "Guest";
    // The id of the guest's only camera. The video command in the row test must name this same 3.
    guest.videoIds = {3};
    // A fatal failure inside Start only leaves Start. The wrapper ends SetUp as well, so no test
    // goes on without a room.
    ASSERT_NO_FATAL_FAILURE(loop_.Start(kPeopleRoom, "People", guest));
  }

  void TearDown() override { loop_.Stop(); }

  // Looks for the whole command text anywhere in the list the server keeps for the room, so
  // attribute order and spacing have to match exactly, while the position in the list does not
  // matter.
  bool Received(const std::string& command) {
    return Pump([&] {
      const std::vector<std::string> sent = loop_.Server().RoomCommands(kPeopleRoom);
      return std::find(sent.begin(), sent.end(), command) != sent.end();
    });
  }
  // Looks the guest up afresh on each call, so a check made after a change reads the list's
  // current record and not an older one.
  std::shared_ptr<services::BaseUser> Guest() {
    return services::UsersService::shareInstance()->queryUserByUserId(kPeopleGuest);
  }

  testing_support::LoopbackRoom loop_;
};

TEST_F(ParticipantRoomTest, TheChairAwardsAndWithdrawsThePresenterRoleFromTheSheet) {
  std::shared_ptr<people::ParticipantServices> services = people::RoomParticipantServices();
  auto vm = people::ParticipantViewModel::Make(services);
  vm->subscribeMeetingInside();
  std::vector<std::string> heard;
  platform::reactive::CompositeDisposable subs;
  subs.Add(vm->userDataStateSubject->Subscribe([&](const people::ParticipantViewModel::DataState& d) {
    // The list already holds the new state when the subject sends.
    auto guest = services::UsersService::shareInstance()->queryUserByUserId(d.first);
    // Notes the state that was sent beside the one listed at that moment. A guest missing from the
    // list would read as 255, which no step expects.
    heard.push_back(std::to_string(d.first) + " " + std::to_string(d.second) + " listed " +
                    std::to_string(guest ? guest->userInfo.bDataState : 255));
  }));
  const std::string guest = std::to_string(kPeopleGuest);
  struct Step {
    const char* name;
    uint8_t after;
  };
  // The order matters: the same sheet action awards the role to a user without it and takes it
  // from the presenter, so the second step starts from the result of the first.
  for (const Step& step : {Step{"award", 2}, Step{"withdraw", 0}}) {
    SCOPED_TRACE(step.name);
    std::optional<int64_t> kind;
    // Done again in each step, so that the command works on the guest's current state. The
    // subscription comes before execute in order to catch the sheet kind it sends.
    vm->initCommandWithSelectViewMode(Guest());
    platform::reactive::Disposable values =
        vm->cellDidSelectCommand->values.Subscribe([&](const std::optional<int64_t>& v) { kind = v; });
    ASSERT_TRUE(vm->cellDidSelectCommand->execute({}));
    EXPECT_EQ(kind, people::kSheetRenameAndPresenter);
    vm->selectUserSheetMainSpeakerAction();
    EXPECT_TRUE(Received("<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><DataState val=\"" +
                         std::to_string(step.after) + "\" /></cmd>"))
        << ::testing::PrintToString(loop_.Server().RoomCommands(kPeopleRoom));
    // Waits until the room's answer is in the user list. Without this the next step could still
    // see the old state and award the role a second time.
    EXPECT_TRUE(Pump([&] { return Guest()->userInfo.bDataState == step.after; }));
  }
  // Exactly one notice for each change, and the list was up to date both times.
  EXPECT_EQ(heard, (std::vector<std::string>{guest + " 2 listed 2", guest + " 0 listed 0"}));
}

TEST_F(ParticipantRoomTest, TheChairSwitchesAParticipantsCameraAndMicrophoneFromTheRow) {
  std::shared_ptr<people::ParticipantServices> services = people::RoomParticipantServices();
  people::ParticipantItemViewModel row(services);
  row.setUser(Guest());
  std::optional<bool> enabled;
  platform::reactive::Disposable watch = row.videoAndAudioEnableSignal().Subscribe([&](const bool& v) { enabled = v; });
  // The value is there as soon as the row is subscribed, without pumping the loop.
  EXPECT_EQ(enabled, true);
  const std::string guest = std::to_string(kPeopleGuest);
  ASSERT_TRUE(row.videoCommand().execute({}));
  // State 2 opens the guest's camera 3.
  EXPECT_TRUE(Received("<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Video><ID val=\"3\" /><State val=\"2\" /></Video></cmd>"))
      << ::testing::PrintToString(loop_.Server().RoomCommands(kPeopleRoom));
  ASSERT_TRUE(row.audioCommand().execute({}));
  // The microphone goes out as audio id 0, again with 2 for open.
  EXPECT_TRUE(Received("<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Audio><ID val=\"0\" /><State val=\"2\" /></Audio></cmd>"))
      << ::testing::PrintToString(loop_.Server().RoomCommands(kPeopleRoom));
}

}  // namespace
