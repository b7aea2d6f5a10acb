#include "screens/calls/contactcallviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/appdelegate.h"
#include "testing/faketicks.h"

namespace {

using calls::ContactCallViewModel;

class FakeRing : public platform::RingPlayer {
 public:
  explicit FakeRing(std::vector<std::string>* plays) : plays_(plays) {}
  bool Play(const std::string& path) override {
    plays_->push_back(path);
    playing_ = true;
    return true;
  }
  void Stop() override { playing_ = false; }
  bool playing() const override { return playing_; }

 private:
  std::vector<std::string>* plays_;
  bool playing_ = false;
};

bridge::tagOnlineUserInfoObj User(int64_t id, const std::string& nick) {
  bridge::tagOnlineUserInfoObj u;
  u.ID = id;
  u.nickname = nick;
  return u;
}

bridge::InviteDataObj Invitation(int32_t code, const std::string& inviter) {
  bridge::InviteDataObj d;
  d.inviteCode = code;
  d.inviter.userName = inviter;
  d.inviter.userId = 77;
  return d;
}

struct CallWorld {
  CallWorld() { vm = shell::ViewModel::Create<ContactCallViewModel>(Ports()); }
  // Posts still queued hold the model: drop them before the clock goes.
  ~CallWorld() {
    mainQueue.clear();
    vm.reset();
  }
  CallWorld(const CallWorld&) = delete;
  // The app as the model sees it.
  bool internet = true;
  bool reconnecting = false;
  bool inRoom = false;
  bool dnd = true;
  bool publicLogin = true;
  int64_t roomCode = 0;
  int64_t selfId = 1000;
  bool acceptAnswers = true;
  int64_t nextInviteId = 41;
  int64_t nextTask = 500;

  std::vector<std::string> log;         // every log line, "level:text"
  std::vector<std::string> transients;  // transient texts
  std::vector<std::string> notifications;
  std::vector<std::string> errors;  // join errors: "text/type"
  std::vector<std::string> joins;   // "room|pwd|nick" prepared, "execute"
  std::vector<std::string> screen;  // view and alert events
  std::vector<std::pair<std::vector<int64_t>, bridge::InviteDataObj>> invites;
  std::vector<std::string> answers;  // "inviter/id/accept"
  std::vector<std::pair<uint64_t, std::vector<int64_t>>> abandons;
  std::vector<bridge::tagCreateInstantRoomInfoObj> creates;
  std::map<int64_t, calls::ContactCallPorts::CreateReply> createReplies;
  std::vector<int64_t> cancelled;
  std::vector<std::pair<int32_t, std::vector<int64_t>>> adds;
  std::vector<std::function<void()>> addDone;
  std::vector<int> exits;
  std::map<std::string, std::function<void()>> observers;
  std::deque<std::function<void()>> mainQueue;
  std::vector<std::string> rings;
  testing_support::FakeTicks ticks;
  platform::CountingAttention attention;
  calls::VibrationLoop vibration{attention, ticks};
  std::shared_ptr<ContactCallViewModel> vm;

  calls::ContactCallPorts Ports() {
    calls::ContactCallPorts p;
    p.inviteUsers = [this](const std::vector<int64_t>& ids, const bridge::InviteDataObj& d) {
      invites.emplace_back(ids, d);
      return nextInviteId;
    };
    p.acceptInvite = [this](uint64_t inviter, uint64_t id, bool accept) {
      answers.push_back(std::to_string(inviter) + "/" + std::to_string(id) + "/" + (accept ? "yes" : "no"));
      return acceptAnswers;
    };
    p.abandonInvite = [this](uint64_t id, const std::vector<int64_t>& ids) {
      abandons.emplace_back(id, ids);
      return true;
    };
    p.isPaasOnlineReconnecting = [this] { return reconnecting; };
    p.createInstantMeeting = [this](const bridge::tagCreateInstantRoomInfoObj& room,
                                    calls::ContactCallPorts::CreateReply reply) {
      creates.push_back(room);
      createReplies[++nextTask] = std::move(reply);
      return nextTask;
    };
    p.addInstantMeetingUser = [this](int32_t room, const std::vector<int64_t>& ids, std::function<void()> done) {
      adds.emplace_back(room, ids);
      addDone.push_back(std::move(done));
      return int64_t(9);
    };
    p.cancelTask = [this](int64_t task) { cancelled.push_back(task); };
    p.isEnableInterNet = [this] { return internet; };
    p.selfUserId = [this] { return selfId; };
    p.selfCompanyId = [] { return 12; };
    p.isOnMeetingRoom = [this] { return inRoom; };
    p.isDoNotDisturbInMeeting = [this] { return dnd; };
    p.isPublicLogin = [this] { return publicLogin; };
    p.roomInviteCode = [this] { return roomCode; };
    p.currentRoom = [] { return calls::CallRoomInfo{8123, 1000, 12}; };
    p.lastNickName = [] { return std::string("Alice"); };
    p.lastUserName = [] { return std::string("alice"); };
    p.exitMeetingRoom = [this] { exits.push_back(1); };
    p.clearPendingJoin = [this] { exits.push_back(2); };
    p.observe = [this](const std::string& name, std::function<void()> fn) {
      observers[name] = std::move(fn);
      return std::function<void()>([this, name] { observers.erase(name); });
    };
    p.text = [](const std::string& key) { return key == "instantMeetingRoomNameSuffix" ? "'s meeting" : "<" + key + ">"; };
    p.showTransientText = [this](const std::string& t) { transients.push_back(t); };
    p.showCallView = [this] {
      screen.push_back("view");
      vm->setContactCallViewShown(true);
      vm->shakeSoundPlay();  // as the view does when it is made
    };
    p.removeCallView = [this] { screen.push_back("view gone"); };
    p.showInviteAlert = [this](const std::string& name) { screen.push_back("alert " + name); };
    p.dismissInviteAlert = [this] { screen.push_back("alert gone"); };
    p.removeCalledWindowSubViews = [this] { screen.push_back("closed subviews"); };
    p.postNotification = [this](const std::string& t) { notifications.push_back(t); };
    p.prepareJoin = [this](const std::string& room, const std::string& pwd, const std::string& nick) {
      joins.push_back(room + "|" + pwd + "|" + nick);
    };
    p.executeJoin = [this] { joins.push_back("execute"); };
    p.sendJoinError = [this](const std::string& t, int type) { errors.push_back(t + "/" + std::to_string(type)); };
    p.postMain = [this](std::function<void()> fn) { mainQueue.push_back(std::move(fn)); };
    p.makeShakeSoundManager = [this] {
      return std::make_unique<calls::ShakeSoundManager>([this] { return std::make_unique<FakeRing>(&rings); },
                                                        "/bundle/");
    };
    p.vibration = &vibration;
    p.ticks = &ticks;
    p.log = [this](const std::string& level, const std::string& text) { log.push_back(level + ":" + text); };
    return p;
  }

  void Drain() {
    for (int guard = 0; guard < 1000 && !mainQueue.empty(); ++guard) {
      auto fn = std::move(mainQueue.front());
      mainQueue.pop_front();
      fn();
    }
  }
  bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  void Reply(int64_t task, int64_t code, const std::string& inviteCode = "8123") {
    bridge::tagInstantRoomDetailInfoObj r;
    r.rep.nCode = code;
    r.info.inviteCode = inviteCode;
    r.info.creatorId = 1000;
    r.info.meetingCreateTime = 1700000000;
    createReplies.at(task)(task, &r);
    Drain();
  }
  // An outgoing call to users whose room was made and invitations sent.
  void CallOut(std::vector<bridge::tagOnlineUserInfoObj> users) {
    vm->createInstantMeetingWithUserList(users);
    Drain();
    Reply(nextTask, 1);
  }
  void Income(uint64_t inviter, uint64_t id, int32_t code, const std::string& name) {
    vm->OnInviteIncome(inviter, id, Invitation(code, name));
    Drain();
  }
};

// The decision table of a new incoming invitation, first matching row.
struct CallFixture : ::testing::Test, CallWorld {};

struct IncomeRow {
  const char* name;
  bool inRoom;
  bool dnd;
  bool sameCode;
  bool busyFirst;       // an invitation from user 300 was taken first
  uint64_t inviter;     // of the new invitation
  size_t notifications; // of the new invitation
  bool refused;
  const char* shown;  // "alert", "view" or ""
  std::vector<const char*> logs;
};

struct IncomingInvitationFollowsTheDecisionTableCase : CallWorld {
  void Run(const IncomeRow& row);
};

TEST(ContactCallTable, IncomingInvitationFollowsTheDecisionTable) {
  const std::vector<IncomeRow> rows = {
      {"self", false, false, false, false, 1000, 0, false, "", {"warning:invite_self"}},
      {"same room", true, false, true, false, 301, 0, false, "", {"info:invite_isOnMeetingRoom"}},
      {"do not disturb in a room", true, true, false, false, 301, 0, false, "", {"info:DoNotDisturbInMeeting"}},
      {"in a room", true, false, false, false, 301, 1, false, "alert", {"info:OnMeetingRoom", "info:inviteAlert"}},
      {"in a room, busy", true, false, false, true, 301, 1, true, "",
       {"info:OnMeetingRoom_invite_same", "info:OnMeetingRoom_invite_notsame"}},
      {"outside, do not disturb has no effect", false, true, false, false, 301, 1, false, "view",
       {"info:NotOnMeetingRoom", "info:contactCallView"}},
      {"outside, busy", false, false, false, true, 301, 1, true, "",
       {"info:NotOnMeetingRoom_invite_same", "info:NotOnMeetingRoom_invite_notsame"}},
      {"the inviter being handled", false, false, false, true, 300, 0, false, "", {"warning:invite_manytimes"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    IncomingInvitationFollowsTheDecisionTableCase c;
    c.Run(row);
  }
}

void IncomingInvitationFollowsTheDecisionTableCase::Run(const IncomeRow& row) {
    inRoom = row.inRoom;
    dnd = row.dnd;
    roomCode = 4455;
    if (row.busyFirst) {
      const bool keepDnd = dnd;
      dnd = false;
      Income(300, 7, 9999, "Carol");
      dnd = keepDnd;
    }
    const size_t before = notifications.size();
    screen.clear();
    answers.clear();
    log.clear();
    Income(row.inviter, 8, row.sameCode ? 4455 : 6000, "Bob");
    EXPECT_EQ(notifications.size() - before, row.notifications);
    if (row.notifications) EXPECT_EQ(notifications.back(), "Bob<inviteYouToJoinTheMeeting>");
    EXPECT_EQ(!answers.empty(), row.refused);
    if (row.refused) EXPECT_EQ(answers.back(), std::to_string(row.inviter) + "/8/no");
    const std::string shown = row.shown;
    if (shown == "alert") {
      ASSERT_EQ(screen, std::vector<std::string>{"alert Bob"});
      EXPECT_EQ(vm->inviterUserId(), row.inviter);
      EXPECT_EQ(vm->contactCallType(), 1);
      EXPECT_TRUE(rings.empty()) << "in a room an invitation vibrates without the ring";
      EXPECT_GE(attention.requests(), 1u);
    } else if (shown == "view") {
      ASSERT_EQ(screen, std::vector<std::string>{"view"});
      EXPECT_EQ(vm->callName(), "Bob");
      EXPECT_EQ(vm->contactCallObj(), 0);
      EXPECT_EQ(rings, std::vector<std::string>{"/bundle/ring.mp3"});
    } else {
      EXPECT_TRUE(screen.empty());
    }
    for (const char* line : row.logs) EXPECT_TRUE(Logged(line)) << line;
}

struct AbandonRow {
  uint64_t reason;
  uint64_t from;
  bool ended;
  const char* text;
};

struct WithdrawalReasonsOfTheInviterCase : CallWorld {
  void Run(const AbandonRow& row);
};

TEST(ContactCallTable, WithdrawalReasonsOfTheInviter) {
  for (const AbandonRow& row : std::vector<AbandonRow>{{0, 300, true, "<callHungUp>"},
                                         {1, 300, true, nullptr},
                                         {2, 300, false, nullptr},
                                         {0, 301, false, nullptr}}) {
    SCOPED_TRACE(row.reason * 1000 + row.from);
    WithdrawalReasonsOfTheInviterCase c;
    c.Run(row);
  }
}

void WithdrawalReasonsOfTheInviterCase::Run(const AbandonRow& row) {
    Income(300, 7, 6000, "Carol");
    screen.clear();
    vm->OnAbandonInvite(int64_t(row.from), 7, row.reason);
    Drain();
    EXPECT_EQ(!screen.empty() && screen.back() == "view gone", row.ended);
    EXPECT_EQ(vm->inviterUserId(), row.ended ? 0u : 300u);
    if (row.text)
      EXPECT_EQ(transients, std::vector<std::string>{row.text});
    else
      EXPECT_TRUE(transients.empty());
    if (row.reason == 2) EXPECT_TRUE(Logged("warning:abandon_timeout"));
}

TEST_F(CallFixture, RefusalsCountExceptTimeOutsAndAllRefusedEndsTheCall) {
  CallOut({User(2, "Bob"), User(3, "Dan")});
  ASSERT_TRUE(vm->isCallingCountDownEnd());
  vm->OnInviteRejected(2, 41, 2);  // the presence service's time-out
  EXPECT_TRUE(Logged("warning:onRejected_timeout"));
  EXPECT_EQ(vm->receiveRejectNum(), 0);
  vm->OnInviteRejected(2, 99, 0);  // another invitation's refusal
  EXPECT_EQ(vm->receiveRejectNum(), 0);
  vm->OnInviteRejected(2, 41, 0);
  Drain();
  EXPECT_EQ(vm->receiveRejectNum(), 1);
  EXPECT_TRUE(vm->isCallingCountDownEnd());
  vm->OnInviteRejected(3, 41, 5);
  Drain();
  EXPECT_EQ(vm->receiveRejectNum(), 2);
  EXPECT_FALSE(vm->isCallingCountDownEnd());
  EXPECT_EQ(transients, std::vector<std::string>{"<inviteeReject>"});
  EXPECT_EQ(screen.back(), "view gone");
  EXPECT_TRUE(abandons.empty());
  EXPECT_TRUE(joins.empty());
}

struct CreateFailureRow {
  int64_t code;
  int64_t inviteId;
  const char* text;
};

struct CreateFailureCase : CallWorld {
  void Run(const CreateFailureRow& row);
};

TEST(ContactCallTable, CreateFailuresEndTheCall) {
  for (const CreateFailureRow& row : std::vector<CreateFailureRow>{{20820, 41, "<Custom_Error_20820>"},
                                         {0, 41, "<callInvitationFailure>"},
                                         {-1, 41, "<callInvitationFailure>"},
                                         {1, -1, "<serverConnectionFailedPleaseTryAgainLater>"}}) {
    SCOPED_TRACE(row.code);
    CreateFailureCase c;
    c.Run(row);
  }
}

void CreateFailureCase::Run(const CreateFailureRow& row) {
    nextInviteId = row.inviteId;
    vm->createInstantMeetingWithTagOnlineUserInfoObj(User(2, "Bob"));
    Drain();
    ASSERT_TRUE(vm->isInviting());
    Reply(nextTask, row.code);
    EXPECT_FALSE(vm->isInviting());
    EXPECT_FALSE(vm->isCallingCountDownEnd());
    EXPECT_EQ(transients, std::vector<std::string>{row.text});
    EXPECT_EQ(screen, (std::vector<std::string>{"view", "view gone"}));
    EXPECT_EQ(vm->countdownTimer()->running(), false);
    EXPECT_EQ(Logged("error:invite_failed"), row.inviteId < 0);
    // The model takes the next call.
    vm->createInstantMeetingWithTagOnlineUserInfoObj(User(2, "Bob"));
    EXPECT_EQ(creates.size(), 2u);
}

TEST_F(CallFixture, OutgoingCallSendsTheRequestAndTheInvitationAsWritten) {
  vm->createInstantMeetingWithTagOnlineUserInfoObj(User(2, "Bob"));
  Drain();
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].roomName, "Alice's meeting");
  EXPECT_EQ(creates[0].verifyMode, 3);
  EXPECT_EQ(creates[0].userList, std::vector<int64_t>{2});
  EXPECT_EQ(creates[0].maxUserCount, 0);
  EXPECT_TRUE(creates[0].password.empty());
  EXPECT_EQ(vm->callName(), "Bob");
  EXPECT_EQ(vm->contactCallType(), 0);
  EXPECT_EQ(vm->createInstantMeetingTaskId(), nextTask);
  EXPECT_EQ(rings, std::vector<std::string>{"/bundle/ring.mp3"});
  // A second call while the room is being made is ignored.
  vm->createInstantMeetingWithTagOnlineUserInfoObj(User(3, "Dan"));
  EXPECT_EQ(creates.size(), 1u);
  Reply(nextTask, 1, "8123");
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].first, std::vector<int64_t>{2});
  const bridge::InviteDataObj& d = invites[0].second;
  EXPECT_EQ(d.inviteCode, 8123);
  EXPECT_EQ(d.roomCompanyId, 12);
  EXPECT_EQ(d.roomCreateTime, 1700000000);
  EXPECT_EQ(d.inviter.userId, 1000);
  EXPECT_EQ(d.inviter.userName, "Alice");
  EXPECT_EQ(d.isForce, 0);
  EXPECT_TRUE(vm->isCallingCountDownEnd());
  EXPECT_EQ(vm->inviteNum(), 1);
  EXPECT_EQ(vm->inviteId(), 41u);
}

TEST_F(CallFixture, NamesOfOneContactAGroupAndAListWithoutGroup) {
  bridge::tagGroupInfoObj group;
  group.name = "Team";
  group.userList = {User(2, "Bob"), User(3, "Dan")};
  vm->createInstantMeetingWithGroupInfoObj(group);
  EXPECT_EQ(vm->contactCallObj(), 1);
  EXPECT_EQ(vm->callGroupName(), "Team");
  EXPECT_EQ(vm->callManyPeoplesName(), "Bob,Dan");
  vm->cancelCommand();
  Drain();
  bridge::tagGroupInfoObj unnamed;
  unnamed.userList = {User(4, "Eve"), User(5, "Fay")};
  vm->createInstantMeetingWithGroupInfoObj(unnamed);
  EXPECT_EQ(vm->callGroupName(), "");
  EXPECT_EQ(vm->callManyPeoplesName(), "Eve,Fay");
}

TEST_F(CallFixture, FirstAcceptanceJoinsLaterOnesOnlyLog) {
  CallOut({User(2, "Bob"), User(3, "Dan")});
  vm->OnInviteAccepted(2, 99);  // not this call's invitation
  Drain();
  EXPECT_TRUE(joins.empty());
  vm->OnInviteAccepted(2, 41);
  Drain();
  EXPECT_EQ(joins, (std::vector<std::string>{"8123||Alice", "execute"}));
  EXPECT_FALSE(vm->isCallingCountDownEnd());
  EXPECT_EQ(screen, (std::vector<std::string>{"view", "closed subviews", "view gone"}));
  EXPECT_TRUE(rings.size() == 1 && !vm->shakeSoundManager()->audioPlayer());
  vm->OnInviteAccepted(3, 41);
  Drain();
  EXPECT_TRUE(Logged("warning:onAccepted_many"));
  EXPECT_EQ(joins.size(), 2u);
}

TEST_F(CallFixture, NobodyAnswersWithinSixtySeconds) {
  CallOut({User(2, "Bob"), User(3, "Dan")});
  vm->OnInviteRejected(2, 41, 0);
  ticks.Advance(59'000);
  Drain();
  EXPECT_TRUE(abandons.empty());
  EXPECT_TRUE(vm->contactCallViewShown());
  ticks.Advance(1'000);
  Drain();
  ASSERT_EQ(abandons.size(), 1u);
  EXPECT_EQ(abandons[0].first, 41u);
  EXPECT_EQ(abandons[0].second, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(transients, std::vector<std::string>{"<userHasNoResponse>"});
  EXPECT_FALSE(vm->contactCallViewShown());
  EXPECT_FALSE(vm->isCallingCountDownEnd());
  EXPECT_EQ(ticks.running(), 0u);
}

TEST_F(CallFixture, CancelWhileCreatingCancelsTheTaskAndSendsNothing) {
  CallOut({User(2, "Bob")});  // an earlier call whose ids the model keeps
  vm->cancelCommand();
  Drain();
  abandons.clear();
  vm->createInstantMeetingWithTagOnlineUserInfoObj(User(3, "Dan"));
  Drain();
  const int64_t task = nextTask;
  vm->cancelCommand();
  Drain();
  EXPECT_EQ(cancelled, std::vector<int64_t>{task});
  EXPECT_FALSE(vm->isInviting());
  EXPECT_TRUE(abandons.empty()) << "nothing was sent for this call";
  EXPECT_FALSE(vm->contactCallViewShown());
  Reply(task, 1);  // a reply that arrives all the same
  EXPECT_EQ(invites.size(), 1u);
}

TEST_F(CallFixture, TheTimeOutOfACallWhoseRoomNeverCameClearsTheRequest) {
  vm->createInstantMeetingWithTagOnlineUserInfoObj(User(2, "Bob"));
  Drain();
  const int64_t task = nextTask;
  ticks.Advance(60'000);
  Drain();
  EXPECT_FALSE(vm->isInviting());
  EXPECT_EQ(cancelled, std::vector<int64_t>{task});
  EXPECT_TRUE(abandons.empty());
  vm->createInstantMeetingWithTagOnlineUserInfoObj(User(2, "Bob"));
  EXPECT_EQ(creates.size(), 2u) << "a later call goes out";
}

TEST_F(CallFixture, AnsweringOutsideARoomJoinsTheInvitersRoom) {
  Income(300, 7, 6000, "Carol");
  vm->acceptCallCommand();
  Drain();
  EXPECT_EQ(answers, std::vector<std::string>{"300/7/yes"});
  EXPECT_EQ(joins, (std::vector<std::string>{"6000||Alice", "execute"}));
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(vm->inviterUserId(), 0u);
  EXPECT_FALSE(vm->contactCallViewShown());
}

struct AnswerCase : CallWorld {
  void Run(bool accept);
};

TEST(ContactCallTable, AnsweringFailsRefusingEnds) {
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    AnswerCase c;
    c.Run(accept);
  }
}

void AnswerCase::Run(bool accept) {
  {
    acceptAnswers = false;
    Income(300, 7, 6000, "Carol");
    accept ? vm->acceptCallCommand() : vm->rejectCallCommand();
    Drain();
    EXPECT_EQ(answers, std::vector<std::string>{std::string("300/7/") + (accept ? "yes" : "no")});
    EXPECT_TRUE(joins.empty());
    EXPECT_TRUE(transients.empty());
    EXPECT_EQ(screen.back(), "view gone");
    EXPECT_EQ(attention.requests(), 1u);
  }
}

TEST_F(CallFixture, AnsweringInARoomOnAPrivateServerWaitsForTheRelogin) {
  inRoom = true;
  dnd = false;
  publicLogin = false;
  roomCode = 4455;
  Income(300, 7, 6000, "Carol");
  ASSERT_TRUE(vm->inviteAlertShown());
  vm->acceptCallCommand();
  vm->resetValue();  // as the alert's answer does
  Drain();
  EXPECT_EQ(exits, (std::vector<int>{1, 2})) << "the room left, its pending join dropped";
  EXPECT_EQ(joins, std::vector<std::string>{"6000||Alice"});
  EXPECT_EQ(screen.back(), "alert gone");
  ASSERT_EQ(observers.count(ContactCallViewModel::kPrivateJoinNotification), 1u);
  observers[ContactCallViewModel::kPrivateJoinNotification]();
  EXPECT_EQ(joins.back(), "execute");
  EXPECT_EQ(observers.size(), 0u) << "the observation ends with its notification";
  // On the public service the join starts at once.
  publicLogin = true;
  joins.clear();
  Income(301, 8, 6001, "Dan");
  vm->acceptCallCommand();
  Drain();
  EXPECT_EQ(joins, (std::vector<std::string>{"6001||Alice", "execute"}));
  EXPECT_EQ(exits.size(), 4u);
}

TEST_F(CallFixture, NoInternetAndReconnectingReportAndKeepTheState) {
  internet = false;
  vm->createInstantMeetingWithTagOnlineUserInfoObj(User(2, "Bob"));
  vm->addMeetingUserWithTagOnlineUserInfoObj(User(2, "Bob"));
  internet = true;
  reconnecting = true;
  vm->createInstantMeetingWithTagOnlineUserInfoObj(User(2, "Bob"));
  Drain();
  EXPECT_EQ(errors, (std::vector<std::string>{"<noInternetTip>/0", "<noInternetTip>/0", "<paasReconnectingTips>/0"}));
  EXPECT_TRUE(creates.empty());
  EXPECT_TRUE(screen.empty());
  EXPECT_FALSE(vm->isInviting());
}

TEST_F(CallFixture, AddingInvitesToTheCurrentRoom) {
  inRoom = true;
  roomCode = 8123;
  vm->addMeetingUserWithUserList({User(2, "Bob"), User(3, "Dan")});
  EXPECT_TRUE(vm->isAdding());
  vm->addMeetingUserWithUserList({User(4, "Eve")});  // ignored while one is out
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].first, 8123);
  EXPECT_EQ(adds[0].second, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(transients, std::vector<std::string>{"<inviteSended>"});
  addDone[0]();
  EXPECT_FALSE(vm->isAdding());
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].second.inviteCode, 8123);
  EXPECT_EQ(invites[0].second.inviter.userId, 1000);
  EXPECT_EQ(invites[0].second.roomCompanyId, 12);
  EXPECT_EQ(vm->inviteId(), 41u);
  EXPECT_TRUE(screen.empty());
  EXPECT_EQ(vm->inviteNum(), 0);
}

TEST_F(CallFixture, AddingWhileAnInvitationIsAnsweredKeepsThatInvitation) {
  inRoom = true;
  dnd = false;
  roomCode = 8123;
  Income(300, 7, 6000, "Carol");
  vm->addMeetingUserWithUserList({User(2, "Bob")});
  addDone[0]();
  vm->acceptCallCommand();
  Drain();
  EXPECT_EQ(answers, std::vector<std::string>{"300/7/yes"});
  EXPECT_EQ(joins.front(), "6000||Alice");
}

TEST_F(CallFixture, DestroyEndsTheShownCallAndIgnoresPresence) {
  shell::AppDelegate::Shared().contactCallViewModel = vm;
  Income(300, 7, 6000, "Carol");
  vm->destory();
  EXPECT_EQ(shell::AppDelegate::Shared().contactCallViewModel, nullptr);
  Drain();
  EXPECT_EQ(screen.back(), "view gone");
  EXPECT_FALSE(vibration.running());
  Income(301, 8, 6001, "Dan");
  EXPECT_EQ(notifications.size(), 1u);
}

TEST_F(CallFixture, TheRingPlaysOnceAndTheVibrationRepeatsUntilTheEnd) {
  calls::ShakeSoundManager manager([this] { return std::make_unique<FakeRing>(&rings); }, "/b/");
  manager.startPlaySound();
  manager.startPlaySound();
  EXPECT_EQ(rings, std::vector<std::string>{"/b/ring.mp3"});
  manager.stopPlaySound();
  manager.stopPlaySound();
  EXPECT_EQ(manager.audioPlayer(), nullptr);

  vibration.stopShake();  // without a loop: nothing
  EXPECT_EQ(attention.requests(), 0u);
  Income(300, 7, 6000, "Carol");
  EXPECT_EQ(attention.requests(), 1u);
  ticks.Advance(calls::VibrationLoop::kPeriodMs * 3);
  EXPECT_EQ(attention.requests(), 4u);
  vm->rejectCallCommand();
  Drain();
  ticks.Advance(calls::VibrationLoop::kPeriodMs * 3);
  EXPECT_EQ(attention.requests(), 4u);
}

}  // namespace
