// Contact calls in the window program, in this process over the demo
// meeting as the program runs it: the demo's participant (user 9001, a
// presence client of his own at the demo's platform) calls the signed-in
// user; the desktop's notification server (a fake on a private session
// bus) records the notification, the ring plays on a private PulseAudio
// server, the call view shows, and answering enters his room, where both
// are. A refusal reaches him as one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include "framework/componentids.h"
#include "platform/audio/desktopring.h"
#include "platform/desktopnotifier.h"
#include "platform/ui/desktopalerts.h"
#include "screens/calls/contactcallservices.h"
#include "screens/calls/ringmanager.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "services/roomservice.h"
#include "screens/calls/views/contactcallscreens.h"
#include "screens/calls/views/contactcallview.h"
#include "testing/privatebus.h"
#include "testing/pulseserver.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;

// The participant at the demo's platform: an online manager of his own
// with the app's presence adaptors, recording the answers he gets.
class CallingParticipant {
 public:
  explicit CallingParticipant(servers::platform::PlatformServer* server) {
    IComponentFactory* factory = CConfDataContainer::GetInstance()->GetComponentFactory();
    void* out = nullptr;
    if (!factory ||
        factory->CreateComponent(CLSID_OnlineManager, onlinemanager::IID_IOnlineManager, nullptr, &out) != S_OK)
      return;
    engine_ = static_cast<onlinemanager::IOnlineManager*>(out);
    if (engine_->Initialize(nullptr) != S_OK) return;
    manager_ = bridge::PresenceOnlineMgrAdaptor::initWithOnlineMgr(engine_);
    paas_ = manager_->paasOnlineAdaptor();
    user_ = paas_->userOnlineAdaptor();
    keep_.push_back(paas_->online.Connect([this] { online_ = true; }));
    keep_.push_back(user_->inviteAccepted.Connect([this](int64_t, int64_t) { ++accepted_; }));
    keep_.push_back(user_->inviteRejected.Connect([this](int64_t, int64_t, uint64_t) { ++rejected_; }));
    // His answers to the user's calls, on the main loop as the app's are.
    keep_.push_back(user_->inviteIncome.Connect([this](uint64_t inviter, int64_t id, const bridge::InviteDataObj& d) {
      invitedTo_ = d.inviteCode;
      const int answer = answer_.load();
      if (answer == 0) return;
      std::weak_ptr<bridge::UserOnlineAdaptor> weak = user_;
      platform::MainLoop::Main().Post([weak, inviter, id, answer] {
        if (auto user = weak.lock()) user->acceptInviteWithInviterUserId(inviter, static_cast<uint64_t>(id), answer == 1);
      });
    }));
    const std::string id = std::to_string(kDemoBob);
    server->AddAccount(id, demo::DemoWebService::kDemoAppId, "tok-" + id);
    bridge::PaasLoginParamObj p;
    p.userId = kDemoBob;
    p.companyId = 1;
    p.bRegisterUser = true;
    p.mutexTerminal = "pc";
    p.terminalType = 1;
    p.deviceId = "demo-" + id;
    p.appId = demo::DemoWebService::kDemoAppId;
    p.token = "tok-" + id;
    p.serverAddrLink = server->AddrLink();
    started_ = paas_->login(p, false);
  }
  ~CallingParticipant() {
    keep_.clear();
    if (manager_) manager_->destroy();
    user_.reset();
    paas_.reset();
    manager_.reset();
    if (engine_) engine_->Release();
  }
  bool started() const { return started_; }
  bool online() const { return online_; }
  // He invites the user into his room (the invitation's code is the room).
  int64_t Invite(uint32_t roomCode, const std::string& name = "Bob") {
    bridge::InviteDataObj data;
    data.inviteCode = static_cast<int32_t>(roomCode);
    data.roomCompanyId = 1;
    data.inviter.userId = kDemoBob;
    data.inviter.userName = name;
    return user_->inviteUsersWithUserIds({demo::DemoWebService::kDemoUserId}, data);
  }
  // 0 leaves the user's calls unanswered, 1 accepts them, 2 refuses them.
  void AnswerCalls(int answer) { answer_ = answer; }
  int32_t invitedTo() const { return invitedTo_; }
  int accepted() const { return accepted_; }
  int rejected() const { return rejected_; }

 private:
  onlinemanager::IOnlineManager* engine_ = nullptr;
  std::shared_ptr<bridge::PresenceOnlineMgrAdaptor> manager_;
  std::shared_ptr<bridge::PaasOnlineAdaptor> paas_;
  std::shared_ptr<bridge::UserOnlineAdaptor> user_;
  std::vector<platform::reactive::Disposable> keep_;
  std::atomic<bool> online_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> rejected_{0};
  std::atomic<int> answer_{0};
  std::atomic<int32_t> invitedTo_{0};
  bool started_ = false;
};

std::vector<std::string> NotificationRecord(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The sound server's address for the whole program, set before its first
// test: the process's sound-server watch outlives each test and reads the
// address at every reconnection, so it must not change while that watch
// runs. Each test points the link behind it at its own server.
class ContactCallSoundAddress : public ::testing::Environment {
 public:
  void SetUp() override {
    char folder[] = "/tmp/korvana-contactcall-XXXXXX";
    if (::mkdtemp(folder)) dir_ = folder;
    Link() = std::make_unique<testing_support::PulseServerLink>(dir_ + "/native");
    ::setenv("PULSE_SERVER", Link()->Address().c_str(), 1);
  }
  void TearDown() override {
    // The address stays: the watch may still read it until the end.
    if (dir_.empty()) return;
    ::unlink((dir_ + "/native").c_str());
    ::rmdir(dir_.c_str());
  }
  static std::unique_ptr<testing_support::PulseServerLink>& Link() {
    static std::unique_ptr<testing_support::PulseServerLink> link;
    return link;
  }

 private:
  std::string dir_;
};
[[maybe_unused]] ::testing::Environment* const kContactCallSoundAddress =
    ::testing::AddGlobalTestEnvironment(new ContactCallSoundAddress());

class ContactCallWindowTest : public WindowDemoTest {
 protected:
  void SetUp() override {
    WindowDemoTest::SetUp();
    if (HasFatalFailure()) return;
    // The desktop: a notification server on a private session bus, a sound
    // server whose speaker the test records.
    ASSERT_TRUE(bus_.Start()) << bus_.error();
    record_ = bus_.folder() + "/notifications.jsonl";
    ASSERT_TRUE(bus_.RunService({"/usr/bin/python3", testing_support::DBusFakeProgram("fake_notifications.py"),
                                 "--record", record_},
                                "org.freedesktop.Notifications"))
        << bus_.error() << bus_.Log();
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), "contactcall-window"));
    ASSERT_TRUE(connection_->isConnected());
    platform::SetNotifier(std::make_shared<platform::ui::DBusNotifier>(*connection_));
    ASSERT_TRUE(testing_support::PulseServer::Installed()) << "pulseaudio is not installed (Debian package pulseaudio)";
    ASSERT_TRUE(pulse_.Start()) << pulse_.error();
    ASSERT_TRUE(ContactCallSoundAddress::Link() && ContactCallSoundAddress::Link()->PointAt(pulse_))
        << "the sound server's link";
    ASSERT_TRUE(pulse_.StartSpeakerRecording());
  }
  void TearDown() override {
    bob_.reset();
    WindowDemoTest::TearDown();
    platform::SetNotifier(nullptr);
    connection_.reset();
    QDBusConnection::disconnectFromBus("contactcall-window");
  }

  // Signed in (no room), the contact-call model made at the platform's
  // online, and Bob at the platform too.
  void SignInAndBringBob() {
    ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] { return shell::AppDelegate::Shared().contactCallViewModel != nullptr; }, kDemoWaitMs))
        << "the contact-call model at the platform's online";
    bob_ = std::make_unique<CallingParticipant>(meeting_.DemoPlatform());
    ASSERT_TRUE(bob_->started());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return bob_->online(); }, kDemoWaitMs)) << "Bob at the platform";
  }
  // The app's contact-call model, and Bob as a contact row hands him to it.
  static std::shared_ptr<calls::ContactCallViewModel> Calls() {
    return std::static_pointer_cast<calls::ContactCallViewModel>(shell::AppDelegate::Shared().contactCallViewModel);
  }
  static bridge::tagOnlineUserInfoObj BobAsContact() {
    bridge::tagOnlineUserInfoObj contact;
    contact.ID = kDemoBob;
    contact.nickname = "Bob";
    return contact;
  }
  bool RingHeard() {
    auto more = pulse_.TakeSpeakerSamples();
    heard_.insert(heard_.end(), more.begin(), more.end());
    size_t loud = 0;
    for (int16_t s : heard_) loud += std::abs(s) > 3000 ? 1 : 0;
    return loud >= 2000;
  }

  testing_support::PrivateBus bus_;
  std::string record_;
  std::unique_ptr<QDBusConnection> connection_;
  testing_support::PulseServer pulse_;
  std::vector<int16_t> heard_;
  std::unique_ptr<CallingParticipant> bob_;
};

TEST_F(ContactCallWindowTest, BobsCallRingsAndAnsweringEntersHisRoom) {
  ASSERT_NO_FATAL_FAILURE(SignInAndBringBob());
  ASSERT_GE(bob_->Invite(kDemoRoom), 0);
  calls::views::ContactCallView* view = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (view = calls::views::ShownContactCallView()) != nullptr; },
                                         kDemoWaitMs))
      << "the call view";
  EXPECT_EQ(view->contactCallObjLabel()->text().toStdString(), "Bob");
  EXPECT_EQ(view->geometry(), window()->rect());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return NotificationRecord(record_).size() == 1; }, kDemoWaitMs))
      << bus_.Log();
  EXPECT_NE(NotificationRecord(record_)[0].find("\"summary\": \"Bob invites you to join the meeting\""),
            std::string::npos)
      << NotificationRecord(record_)[0];
  EXPECT_TRUE(testing_support::PumpUntil([&] { return RingHeard(); }, kDemoWaitMs)) << "the ring" << pulse_.Log();
  EXPECT_FALSE(testing_support::SaveScreenshot(window(), "contactcall_window_incoming").empty());

  QTest::mouseClick(view->acceptButton(), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob_->accepted() == 1; }, kDemoWaitMs)) << "Bob hears the answer";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return calls::views::ShownContactCallView() == nullptr; }))
      << "the call view goes";
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
}

// The user calls Bob (the contacts' call, through the app's contact-call
// model): the demo's web service makes the instant room on the demo's
// server, the call view rings until he answers, and his acceptance takes
// the user into that room; his refusal ends the call with "inviteeReject".
TEST_F(ContactCallWindowTest, CallingBobEntersTheInstantRoomWhenHeAccepts) {
  ASSERT_NO_FATAL_FAILURE(SignInAndBringBob());
  auto calls = Calls();
  const bridge::tagOnlineUserInfoObj contact = BobAsContact();
  for (int answer : {2, 1}) {
    SCOPED_TRACE(answer == 1 ? "accepted" : "refused");
    bob_->AnswerCalls(answer);
    calls->createInstantMeetingWithTagOnlineUserInfoObj(contact);
    calls::views::ContactCallView* view = nullptr;
    ASSERT_TRUE(testing_support::PumpUntil([&] { return (view = calls::views::ShownContactCallView()) != nullptr; },
                                           kDemoWaitMs));
    EXPECT_EQ(view->contactCallObjLabel()->text().toStdString(), "Bob");
    EXPECT_NE(view->cancleButton(), nullptr);
    if (answer == 2) EXPECT_FALSE(testing_support::SaveScreenshot(window(), "contactcall_window_outgoing").empty());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return bob_->invitedTo() >= int32_t(WindowMeeting::kDemoInstantRoomFirst); },
                                           kDemoWaitMs))
        << "the invitation names the new instant room";
    ASSERT_TRUE(testing_support::PumpUntil([&] { return calls::views::ShownContactCallView() == nullptr; }, kDemoWaitMs))
        << "the call ends";
    if (answer == 2) {
      ASSERT_TRUE(testing_support::PumpUntil(
          [&] {
            auto* hud = shell::views::AppAdditions::hud();
            return hud && hud->labelText() == DemoText("inviteeReject");
          },
          kDemoWaitMs))
          << "the refusal is told";
      EXPECT_FALSE(meeting_.inRoom());
      continue;
    }
    const uint32_t room = static_cast<uint32_t>(bob_->invitedTo());
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] {
          servers::conference::ConfServer* server = meeting_.DemoServer();
          return meeting_.inRoom() && roomScreen() != nullptr && server && !server->RoomUsers(room).empty();
        },
        kDemoWaitMs))
        << "in the instant room " << room;
  }
}

// The invitation join's message box (a join error) goes when the app is
// asked to open a URL.
TEST_F(ContactCallWindowTest, AJoinsMessageBoxGoesWhenAURLOpens) {
  const auto& screens = calls::CurrentContactCallScreens();
  ASSERT_TRUE(screens.join.messageBox);
  screens.join.messageBox("The room refused the join");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return DemoLabelShows(window(), "The room refused the join"); }))
      << "the message box";
  EXPECT_TRUE(DemoButton(window(), DemoText("iknow")) != nullptr);
  shell::views::BaseViewController::ApplicationOpenedURL();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !DemoLabelShows(window(), "The room refused the join"); }))
      << "gone with the URL";
}

TEST_F(ContactCallWindowTest, ARefusalReachesBob) {
  ASSERT_NO_FATAL_FAILURE(SignInAndBringBob());
  ASSERT_GE(bob_->Invite(kDemoRoom), 0);
  calls::views::ContactCallView* view = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (view = calls::views::ShownContactCallView()) != nullptr; },
                                         kDemoWaitMs));
  QTest::mouseClick(view->rejectButton(), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob_->rejected() == 1; }, kDemoWaitMs));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return calls::views::ShownContactCallView() == nullptr; }));
  EXPECT_FALSE(meeting_.inRoom());
}

}  // namespace

namespace {

class ContactCallWindowRoomTest : public ContactCallWindowTest {
 protected:
  // What the window's visible labels say (to tell why a join stopped).
  std::string ShownTexts() {
    std::string out;
    for (auto* label : window()->findChildren<QLabel*>())
      if (label->isVisible() && !label->text().isEmpty()) out += "[" + label->text().toStdString() + "] ";
    return out;
  }
};

// In the demo room: with do-not-disturb on (as at every launch) Bob's call
// to another room is dropped without a notification; switched off, it
// shows the alert, and answering leaves the room and enters his (on the
// demo's private server after the list's new sign-in).
TEST_F(ContactCallWindowRoomTest, InARoomTheAlertAnswersIntoBobsRoom) {
  // Into the demo room from the list (a link's room would be joined again
  // by the list after its new sign-in).
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return shell::AppDelegate::Shared().contactCallViewModel != nullptr; }, kDemoWaitMs));
  bob_ = std::make_unique<CallingParticipant>(meeting_.DemoPlatform());
  ASSERT_TRUE(bob_->started());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return bob_->online(); }, kDemoWaitMs));
  auto calls = std::static_pointer_cast<calls::ContactCallViewModel>(shell::AppDelegate::Shared().contactCallViewModel);

  ASSERT_TRUE(shell::AppDelegate::Shared().isDoNotDisturbInMeeting());
  // The first call, under another name, must leave no trace: had it been
  // taken, the second (from the same inviter) would be dropped as a repeat
  // and the alert and notification would name the first.
  ASSERT_GE(bob_->Invite(kDemoEmptyRoom, "Bob (first)"), 0);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return calls->invitationsDecided() == 1; }, kDemoWaitMs))
      << "the first invitation decided on";
  EXPECT_EQ(calls::views::ShownInvitationAlert(), nullptr);
  EXPECT_EQ(calls->inviterUserId(), 0u);

  shell::AppDelegate::Shared().doNotDisturbInMeeting = false;
  ASSERT_GE(bob_->Invite(kDemoEmptyRoom), 0);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return calls::views::ShownInvitationAlert() != nullptr; }, kDemoWaitMs))
      << "the in-room alert";
  auto alert = calls::views::ShownInvitationAlert();
  EXPECT_EQ(alert->message(), "Bob invites you to join the meeting");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return NotificationRecord(record_).size() == 1; }, kDemoWaitMs));
  EXPECT_NE(NotificationRecord(record_)[0].find("\"summary\": \"Bob invites you"), std::string::npos)
      << "only the second invitation notifies: " << NotificationRecord(record_)[0];
  EXPECT_EQ(calls->inviterUserId(), kDemoBob);
  testing_support::PumpEvents();
  EXPECT_FALSE(testing_support::SaveScreenshot(window(), "contactcall_window_inroom_alert").empty());
  alert->trigger(0);
  // The demo is a private server: the join waits for the list's new
  // sign-in, then goes.
  auto front = services::MeetingFrontService::instance();
  ASSERT_TRUE(front);
  const bool privateServer = !front->bPublicLogin();
  EXPECT_EQ(calls->waitingForPrivateRelogin(), privateServer);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob_->accepted() == 1; }, kDemoWaitMs));
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        servers::conference::ConfServer* server = meeting_.DemoServer();
        if (!server) return false;
        const std::vector<uint32_t> users = server->RoomUsers(kDemoEmptyRoom);
        return meeting_.inRoom() && roomScreen() != nullptr && !users.empty();
      },
      kDemoWaitMs))
      << "in Bob's room; the window shows: " << ShownTexts();
  EXPECT_TRUE(demoRoomUsers().size() <= 1u) << "the user left the demo room";
  EXPECT_FALSE(calls->waitingForPrivateRelogin());
}

}  // namespace

namespace {

class ContactCallWindowMoreTest : public ContactCallWindowTest {};

// In the demo room the room's invitation code comes from the server; More's
// invitation sends Bob that code, and his call to the very room the user is
// in is dropped without an alert or a notification.
TEST_F(ContactCallWindowMoreTest, MoresInvitationCarriesTheRoomsCode) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return shell::AppDelegate::Shared().contactCallViewModel != nullptr; }, kDemoWaitMs));
  bob_ = std::make_unique<CallingParticipant>(meeting_.DemoPlatform());
  ASSERT_TRUE(bob_->started());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return bob_->online(); }, kDemoWaitMs));
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto room = services::MeetingRoomService::existing();
        return room && room->inviteCode.get() == int64_t(kDemoRoom);
      },
      kDemoWaitMs))
      << "the room's invitation code";
  auto calls = std::static_pointer_cast<calls::ContactCallViewModel>(shell::AppDelegate::Shared().contactCallViewModel);

  bob_->AnswerCalls(1);
  bridge::tagOnlineUserInfoObj contact;
  contact.ID = kDemoBob;
  contact.nickname = "Bob";
  calls->addMeetingUserWithUserList({contact});
  ASSERT_TRUE(testing_support::PumpUntil([&] { return bob_->invitedTo() == int32_t(kDemoRoom); }, kDemoWaitMs))
      << "Bob is asked into the demo room";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !calls->isAdding(); }, kDemoWaitMs));
  EXPECT_EQ(calls::views::ShownContactCallView(), nullptr) << "adding shows no call view";

  shell::AppDelegate::Shared().doNotDisturbInMeeting = false;
  const uint64_t decided = calls->invitationsDecided();
  ASSERT_GE(bob_->Invite(kDemoRoom), 0);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return calls->invitationsDecided() == decided + 1; }, kDemoWaitMs));
  EXPECT_EQ(calls::views::ShownInvitationAlert(), nullptr);
  EXPECT_EQ(calls->inviterUserId(), 0u);
  EXPECT_TRUE(NotificationRecord(record_).empty());
}

}  // namespace

namespace {

// A ring player that only counts, in place of the desktop's for one test.
struct SignOutRingCounts {
  std::atomic<int> plays{0};
  std::atomic<int> stops{0};
  std::atomic<bool> playing{false};
};
class SignOutCountingRing : public platform::RingPlayer {
 public:
  explicit SignOutCountingRing(std::shared_ptr<SignOutRingCounts> counts) : counts_(std::move(counts)) {}
  bool Play(const std::string&) override {
    ++counts_->plays;
    counts_->playing = true;
    return true;
  }
  void Stop() override {
    if (counts_->playing.exchange(false)) ++counts_->stops;
  }
  bool playing() const override { return counts_->playing; }

 private:
  std::shared_ptr<SignOutRingCounts> counts_;
};

class ContactCallSignOutTest : public ContactCallWindowTest {
 protected:
  void SetUp() override {
    ContactCallWindowTest::SetUp();
    if (HasFatalFailure()) return;
    saved_ = calls::CurrentContactCallScreens();
    calls::ContactCallScreens screens = saved_;
    auto counts = ring_;
    screens.makeRingPlayer = [counts]() -> std::unique_ptr<platform::RingPlayer> {
      return std::make_unique<SignOutCountingRing>(counts);
    };
    calls::SetContactCallScreens(std::move(screens));
  }
  void TearDown() override {
    calls::SetContactCallScreens(saved_);
    ContactCallWindowTest::TearDown();
  }
  // Signs out as a user does: the settings tab's sign-out, then "Exit".
  void SignOutFromSettings() {
    auto* tabs = ports_->home();
    ASSERT_TRUE(tabs);
    std::shared_ptr<settings::views::SettingsViewController> list;
    for (size_t i = 0; i < tabs->viewControllers().size(); ++i) {
      auto* nav = dynamic_cast<platform::ui::NavigationController*>(tabs->viewControllers()[i].get());
      if (!nav || nav->viewControllers().empty()) continue;
      if (auto s = std::dynamic_pointer_cast<settings::views::SettingsViewController>(nav->viewControllers().front())) {
        list = s;
        tabs->setSelectedIndex(static_cast<int>(i));
      }
    }
    ASSERT_TRUE(list) << "the settings tab";
    ASSERT_TRUE(testing_support::PumpUntil([&] { return list->isViewLoaded() && list->logoutButton() != nullptr; }));
    QTest::mouseClick(list->logoutButton(), Qt::LeftButton);
    QPushButton* exit = nullptr;
    ASSERT_TRUE(testing_support::PumpUntil([&] { return (exit = DemoButton(window(), DemoText("v2_Exit"))); }))
        << "the sign-out question";
    list.reset();
    QTest::mouseClick(exit, Qt::LeftButton);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return shell::AppDelegate::Shared().isLogOut; })) << "signed out";
  }
  // The call is over: no model, no view, no ring, no vibration.
  void ExpectTheCallEnded() {
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] { return shell::AppDelegate::Shared().contactCallViewModel == nullptr; }, kDemoWaitMs))
        << "the contact-call model ends with the sign-out";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return calls::views::ShownContactCallView() == nullptr; }, kDemoWaitMs))
        << "the call view goes";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return ring_->stops.load() == 1; }, kDemoWaitMs)) << "the ring stops";
    EXPECT_FALSE(ring_->playing.load());
    EXPECT_FALSE(calls::ProcessVibration().running()) << "no vibration goes on";
  }

  calls::ContactCallScreens saved_;
  std::shared_ptr<SignOutRingCounts> ring_ = std::make_shared<SignOutRingCounts>();
};

// Bob's call rings (view, ring, notification) when the user signs out:
// the call ends with the sign-out and its notification is closed.
TEST_F(ContactCallSignOutTest, SigningOutWhileACallRingsEndsItAndClosesItsNotification) {
  ASSERT_NO_FATAL_FAILURE(SignInAndBringBob());
  ASSERT_GE(bob_->Invite(kDemoRoom), 0);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return calls::views::ShownContactCallView() != nullptr; }, kDemoWaitMs));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return NotificationRecord(record_).size() == 1; }, kDemoWaitMs));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return ring_->plays.load() == 1; }, kDemoWaitMs)) << "it rings";
  EXPECT_TRUE(calls::ProcessVibration().running());
  ASSERT_NO_FATAL_FAILURE(SignOutFromSettings());
  ExpectTheCallEnded();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return NotificationRecord(record_).size() == 2; }, kDemoWaitMs))
      << bus_.Log();
  EXPECT_NE(NotificationRecord(record_)[1].find("\"CloseNotification\""), std::string::npos)
      << NotificationRecord(record_)[1];
  EXPECT_FALSE(meeting_.inRoom());
}

// The user's call to Bob (who lets it ring) ends with the sign-out too,
// and nothing keeps the ended model.
TEST_F(ContactCallSignOutTest, SigningOutWhileCallingEndsTheCall) {
  ASSERT_NO_FATAL_FAILURE(SignInAndBringBob());
  auto calls = Calls();
  calls->createInstantMeetingWithTagOnlineUserInfoObj(BobAsContact());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return calls::views::ShownContactCallView() != nullptr; }, kDemoWaitMs));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return bob_->invitedTo() != 0; }, kDemoWaitMs)) << "Bob is called";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return ring_->plays.load() == 1; }, kDemoWaitMs)) << "it rings";
  std::weak_ptr<calls::ContactCallViewModel> weak = calls;
  calls.reset();
  ASSERT_NO_FATAL_FAILURE(SignOutFromSettings());
  ExpectTheCallEnded();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return weak.expired(); }, kDemoWaitMs)) << "nothing keeps the model";
  EXPECT_FALSE(meeting_.inRoom());
}

}  // namespace
