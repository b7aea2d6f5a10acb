// Dialling telephone contacts: one invitation and one hang-up per list, the
// statuses that close the screen and those it waits through, the 60th tick of
// a clock the test owns, offline hang-ups and statuses after closing.
#include "screens/calls/phonecallingmodel.h"

#include <gtest/gtest.h>

#include <memory>

#include "bridge/meetinginsidemanager.h"

namespace calls {
namespace {

// The lambdas from Ports() capture this recorder by address, so it must stay in place and outlive
// every model that was given them.
struct CallingRecorder {
  std::vector<std::vector<bridge::CallUserInfoObj>> invitations, hangups;
  std::vector<std::string> tips;
  // One entry for each time the screen closes; an entry of nullopt means it closed without a text,
  // which differs from having no entry at all.
  std::vector<std::optional<std::string>> dismissals;
  bool online = true;

  PhoneCallingPorts Ports() {
    PhoneCallingPorts p;
    p.writeCallInvitation = [this](const std::vector<bridge::CallUserInfoObj>& l) { invitations.push_back(l); };
    p.writeHangup = [this](const std::vector<bridge::CallUserInfoObj>& l) { hangups.push_back(l); };
    p.isEnableInterNet = [this] { return online; };
    p.showTip = [this](const std::string& t) { tips.push_back(t); };
    p.dismiss = [this](std::optional<std::string> t) { dismissals.push_back(std::move(t)); };
    return p;
  }
};

// Texts are shown as "<key>" so that the test sees which key was chosen.
std::string Bracketed(const std::string& key) { return "<" + key + ">"; }

// The default number equals the one Start() gives its first contact, so a plain Status() speaks
// about a contact that was really dialled.
bridge::CallUserInfoObj Status(int64_t status, std::string number = "13800000001") {
  bridge::CallUserInfoObj r;
  r.callStatus = status;
  r.strPhoneNumber = std::move(number);
  return r;
}

class DialsPhoneContacts : public ::testing::Test {
 protected:
  // rec_ is declared before model_, so it is built first and destroyed last; the callbacks the
  // model holds therefore point at a living recorder throughout.
  DialsPhoneContacts() : model_(rec_.Ports(), Bracketed) {}
  void Start(std::vector<std::string> names) {
    std::vector<PhoneCallModel> models;
    int n = 0;
    // Numbers run 13800000001, 13800000002 and so on, which keeps eleven digits for up to nine
    // names.
    for (auto& name : names) models.push_back(PhoneCallModel{"1380000000" + std::to_string(++n), name, {}, {}, {}, {}});
    model_.setModels(models);
    // Starting sends the invitation and counts the first tick, so setModels() has to come before
    // it.
    model_.start(*hub_);
  }
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  CallingRecorder rec_;
  PhoneCallingModel model_;
};

struct StatusCase {
  int64_t status;
  std::optional<std::string> key;
};

class ChoosesStatusTexts : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ChoosesStatusTexts, OfEachCallStatus) {
  EXPECT_EQ(GetParam().key, PhoneCallingModel::StatusTextKey(GetParam().status)) << GetParam().status;
}

// Codes with nullopt are those the screen waits through. Several codes share a text, such as 800
// with 816 and 801 with 810. The last case, -810, shows that the sign counts: it is not taken for
// 810.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ChoosesStatusTexts,
    ::testing::Values(StatusCase{800, "phoneCallCallingUnavailable"}, StatusCase{816, "phoneCallCallingUnavailable"},
                      StatusCase{801, "phoneCallCallingSuccess"}, StatusCase{810, "phoneCallCallingSuccess"},
                      StatusCase{803, "phoneCallCallingPhoneNumberError"}, StatusCase{808, "phoneCallCompanyNotEnough"},
                      StatusCase{809, "phoneCallNetNotEnough"}, StatusCase{811, "phoneCallNoServer"},
                      StatusCase{812, "未授权电话呼叫"}, StatusCase{813, "未配置电话网关"},
                      StatusCase{814, "房间锁定被拒绝呼叫登录"}, StatusCase{815, "房间人数已满"},
                      StatusCase{802, std::nullopt}, StatusCase{804, std::nullopt}, StatusCase{805, std::nullopt},
                      StatusCase{806, std::nullopt}, StatusCase{807, std::nullopt}, StatusCase{817, std::nullopt},
                      StatusCase{0, std::nullopt}, StatusCase{-810, std::nullopt}));

TEST_F(DialsPhoneContacts, OneContactOneInvitationWithItsRecordAndTheFirstTickAtOnce) {
  Start({"Anna"});
  EXPECT_EQ("call_user", model_.iconImage());
  EXPECT_EQ(21, model_.nameFontSize());
  EXPECT_EQ("Anna", model_.nameText());
  EXPECT_EQ("<phoneCallWaiting>", model_.waitingText());
  ASSERT_EQ(1u, rec_.invitations.size());
  ASSERT_EQ(1u, rec_.invitations[0].size());
  EXPECT_EQ("Anna", rec_.invitations[0][0].strNickName);
  EXPECT_EQ("13800000001", rec_.invitations[0][0].strPhoneNumber);
  EXPECT_EQ(0u, rec_.invitations[0][0].dwUserID);
  // The count is already 1 when start() returns, which the time-out test below relies on.
  EXPECT_EQ(1, model_.timeCount());
  EXPECT_TRUE(rec_.hangups.empty());
}

TEST_F(DialsPhoneContacts, SeveralContactsShareOneInvitationAndTheGroupLine) {
  Start({"A", "B", "C"});
  EXPECT_EQ("call_group_user", model_.iconImage());
  EXPECT_EQ(16, model_.nameFontSize());
  EXPECT_EQ("A, B, C", model_.nameText());
  ASSERT_EQ(1u, rec_.invitations.size());
  ASSERT_EQ(3u, rec_.invitations[0].size());
  EXPECT_EQ("C", rec_.invitations[0][2].strNickName);
  // Hanging up sends the three contacts in a single list, as the invitation did, and closes the
  // screen without a text.
  model_.hangup();
  ASSERT_EQ(1u, rec_.hangups.size());
  EXPECT_EQ(3u, rec_.hangups[0].size());
  EXPECT_EQ(std::vector<std::optional<std::string>>{std::nullopt}, rec_.dismissals);
}

struct AnswerCase {
  const char* what;
  std::vector<int64_t> invitationAnswer;  // one list on the invitation signal
  std::vector<int64_t> states;            // then single state messages
  std::optional<std::string> closedWith;  // nothing: still waiting
};

class AnswersCalls : public DialsPhoneContacts, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswersCalls, TheFirstStatusWithATextClosesTheScreen) {
  const AnswerCase& c = GetParam();
  Start({"Anna", "Bob"});
  if (!c.invitationAnswer.empty()) {
    std::vector<bridge::CallUserInfoObj> list;
    // The number 99999 belongs to nobody who was dialled, yet such a status can close the screen:
    // the choice depends on the status and not on whose number it carries.
    for (int64_t s : c.invitationAnswer) list.push_back(Status(s, "99999"));
    hub_->signalOnCallInvitationMsg.OnNext(list);
  }
  // States are sent even after the list has closed the screen. With 811 first, the following 810
  // and 800 must leave the single dismissal as it was.
  for (int64_t s : c.states) hub_->signalOnStateMsg.OnNext(Status(s));
  if (c.closedWith) {
    ASSERT_EQ(1u, rec_.dismissals.size()) << c.what;
    EXPECT_EQ(c.closedWith, rec_.dismissals[0]) << c.what;
    EXPECT_TRUE(model_.closed());
  } else {
    EXPECT_TRUE(rec_.dismissals.empty()) << c.what;
    EXPECT_FALSE(model_.closed());
  }
  EXPECT_TRUE(rec_.hangups.empty()) << c.what;  // a status never sends a hang-up
}

// In {805, 809} the first has no text and is passed over, so 809 decides. In {810, 800} both have
// one and the earlier wins, so a later failure in the same list does not replace the success text.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswersCalls,
    ::testing::Values(AnswerCase{"805 then 809", {805, 809}, {}, "<phoneCallNetNotEnough>"},
                      AnswerCase{"810 and 800", {810, 800}, {}, "<phoneCallCallingSuccess>"},
                      AnswerCase{"802 and 805 wait", {802, 805}, {802, 805}, std::nullopt},
                      AnswerCase{"a state after waiting ones", {}, {805, 803}, "<phoneCallCallingPhoneNumberError>"},
                      AnswerCase{"the Chinese key shown as itself when the table has none",
                                 {},
                                 {815},
                                 "<房间人数已满>"},
                      AnswerCase{"later statuses change nothing", {811}, {810, 800}, "<phoneCallNoServer>"}));

TEST_F(DialsPhoneContacts, TheSixtiethTickShowsUnavailableAndHangsUp) {
  Start({"Anna"});
  // The loop starts at 2 because start() has counted tick 1. It calls countDown() 58 times, and 1
  // + 58 = 59 is the last count at which nothing happens.
  for (int tick = 2; tick < PhoneCallingModel::kTimeOutTick; ++tick) model_.countDown();
  EXPECT_EQ(59, model_.timeCount());
  EXPECT_TRUE(rec_.tips.empty());
  EXPECT_TRUE(rec_.hangups.empty());
  // Here the text goes out through showTip and the dismissal carries none, unlike a closing
  // status, which hands its text to the dismissal.
  model_.countDown();
  EXPECT_EQ(std::vector<std::string>{"<phoneCallCallingUnavailable>"}, rec_.tips);
  ASSERT_EQ(1u, rec_.hangups.size());
  EXPECT_EQ(std::vector<std::optional<std::string>>{std::nullopt}, rec_.dismissals);
  // The stopped timer and a late status change nothing.
  model_.countDown();
  hub_->signalOnStateMsg.OnNext(Status(810));
  EXPECT_EQ(1u, rec_.hangups.size());
  EXPECT_EQ(1u, rec_.dismissals.size());
  EXPECT_EQ(1u, rec_.tips.size());
}

TEST_F(DialsPhoneContacts, HangingUpOfflineClosesWithTheTipAndSendsNothing) {
  Start({"Anna"});
  // The connection drops only after the start, so the invitation has gone out and just the hang-up
  // meets the offline check.
  rec_.online = false;
  model_.hangup();
  EXPECT_TRUE(rec_.hangups.empty());
  EXPECT_EQ(std::vector<std::optional<std::string>>{std::string("<noInternetTip>")}, rec_.dismissals);
  // The screen is closed by now, so a second hang-up must not add another dismissal.
  model_.hangup();
  EXPECT_EQ(1u, rec_.dismissals.size());
}

TEST_F(DialsPhoneContacts, ASignalAfterTheScreenWentAwayReachesNothing) {
  auto shortLived = std::make_unique<PhoneCallingModel>(rec_.Ports(), Bracketed);
  shortLived->setModels({PhoneCallModel{"13800000001", "Anna", {}, {}, {}, {}}});
  shortLived->start(*hub_);
  // The hub outlives this model. Its subscriptions have to end with it, or the two signals below
  // would call into a destroyed object; the recorder is still alive and would show a dismissal.
  shortLived.reset();
  hub_->signalOnStateMsg.OnNext(Status(810));
  hub_->signalOnCallInvitationMsg.OnNext({Status(810)});
  EXPECT_TRUE(rec_.dismissals.empty());
}

TEST(PhoneCallingGeometry, ThePictureMovesWithTheWindowsShape) {
  EXPECT_EQ(150, PhoneCallingModel::IconTop(false));
  EXPECT_EQ(50, PhoneCallingModel::IconTop(true));
}

}  // namespace
}  // namespace calls
