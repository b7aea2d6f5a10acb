/*
 * Drives the one-call screen through a real view model whose ports are lambdas, so the outcome of
 * a click can be read back as strings in calls. A test first puts the model into a calling or
 * invited state, then builds the view over it with Show, and only then checks geometry, texts and
 * grabbed pixels or clicks a button. Several tests go through more than one call, and they run
 * SetUp again by hand to get a fresh model and an empty record. The last test needs no view: it
 * works on the alert made for an invitation.
 */
#include "screens/calls/views/contactcallview.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "screens/calls/views/contactcallscreens.h"
#include "services/shellstandins.h"
#include "testing/faketicks.h"
#include "testing/qtwidgets.h"

namespace {

using calls::ContactCallViewModel;
using calls::views::ContactCallView;

bridge::tagOnlineUserInfoObj Contact(int64_t id, const std::string& nick) {
  bridge::tagOnlineUserInfoObj u;
  u.ID = id;
  u.nickname = nick;
  return u;
}

// The fixture owns the model and the parent widget, while the view under test belongs to that
// parent. The ports capture this and the address of ticks, so a model must not be kept beyond the
// fixture.
class ContactCallViewTest : public testing_support::QtWidgetsTest {
 protected:
  // Tests also call this halfway through. Clearing calls and setting tasks back to 0 makes each
  // round start alike, so the first meeting created after it gets task 1 again.
  void SetUp() override {
    calls.clear();
    tasks = 0;
    services::Shell().strings = std::make_shared<services::ShellLocalizedStrings>();
    calls::ContactCallPorts p;
    // The reply callback is left uncalled, which keeps an outgoing call waiting for as long as a
    // test needs. The returned number is the task id that cancelTask should receive later.
    p.createInstantMeeting = [this](const bridge::tagCreateInstantRoomInfoObj&, calls::ContactCallPorts::CreateReply) {
      return ++tasks;
    };
    p.cancelTask = [this](int64_t t) { calls.push_back("cancel task " + std::to_string(t)); };
    // Records the inviter and the answer but not the second id, so OnInviteIncome(300, 7, d)
    // followed by a click on accept reads "accept 300".
    p.acceptInvite = [this](uint64_t inviter, uint64_t id, bool yes) {
      calls.push_back(std::string(yes ? "accept " : "refuse ") + std::to_string(inviter));
      return true;
    };
    p.isOnMeetingRoom = [] { return false; };
    p.lastNickName = [] { return std::string("Alice"); };
    p.executeJoin = [this] { calls.push_back("join"); };
    p.ticks = &ticks;
    vm = shell::ViewModel::Create<ContactCallViewModel>(std::move(p));
  }
  // The view goes before the model it was built on. Running this twice does no harm, since
  // resetting an empty pointer does nothing; the first test relies on that.
  void TearDown() override {
    view.reset();
    vm.reset();
  }
  // The view over a window-sized parent.
  ContactCallView* Show(int w = 375, int h = 667) {
    // Replacing the parent deletes the previous one together with its child view, so a pointer
    // from an earlier Show must not be used after this line.
    view = std::make_unique<QWidget>();
    view->resize(w, h);
    auto* v = new ContactCallView(view.get(), vm);
    view->show();
    v->show();
    testing_support::PumpEvents();
    return v;
  }

  testing_support::FakeTicks ticks;
  int64_t tasks = 0;
  std::vector<std::string> calls;
  std::shared_ptr<ContactCallViewModel> vm;
  std::unique_ptr<QWidget> view;
};

TEST_F(ContactCallViewTest, EachCallShowsItsPartsWhereTheyBelong) {
  struct Row {
    const char* name;
    int kind;  // 0 one person out, 1 group out, 2 list out, 3 incoming
    std::string title;
    bool many;
    const char* tip;
  };
  // The list call has no title because a bare list of people carries no group name. In the
  // incoming row the tip begins with a space, as the name stands apart in the title.
  const std::vector<Row> rows = {
      {"call_out_one", 0, "Bob", false, "Waiting for the other party to accept the invitation..."},
      {"call_out_group", 1, "Team", true, "Waiting for the other party to accept the invitation..."},
      {"call_out_list", 2, "", true, "Waiting for the other party to accept the invitation..."},
      {"call_in", 3, "Carol", false, " invites you to join the meeting"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a model without the previous row's call. The framework has already run SetUp
    // once for the first row, so there it simply runs twice.
    SetUp();
    if (row.kind == 0) vm->createInstantMeetingWithTagOnlineUserInfoObj(Contact(2, "Bob"));
    if (row.kind == 1) {
      bridge::tagGroupInfoObj g;
      g.name = "Team";
      g.userList = {Contact(2, "Bob"), Contact(3, "Dan")};
      vm->createInstantMeetingWithGroupInfoObj(g);
    }
    if (row.kind == 2) vm->createInstantMeetingWithUserList({Contact(2, "Bob"), Contact(3, "Dan")});
    if (row.kind == 3) {
      bridge::InviteDataObj d;
      d.inviteCode = 6000;
      d.inviter.userName = "Carol";
      vm->OnInviteIncome(300, 7, d);
    }
    // Both sizes use the same model, so the second pass also shows that a new view can pick up a
    // call already under way.
    for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
      ContactCallView* v = Show(w, h);
      EXPECT_EQ(v->geometry(), QRect(0, 0, w, h));
      const int top = v->contactCallHeaderImagview()->y();
      // Centring rounds down: (375 - 68) / 2 is 153 and (667 - 68) / 2 is 299. The top is taken
      // from the view itself, and only the upright size pins it to 150.
      EXPECT_EQ(v->contactCallHeaderImagview()->geometry(), QRect((w - 68) / 2, top, 68, 68));
      if (h == 667) EXPECT_EQ(top, 150);
      // Nothing runs into the buttons.
      EXPECT_LE(v->contactCallTipLabel()->geometry().bottom(), h - 150 - 20);
      EXPECT_EQ(v->contactCallObjLabel()->text().toStdString(), row.title);
      EXPECT_EQ(v->contactCallTipLabel()->text().toStdString(), row.tip);
      EXPECT_EQ(v->manyPeoplesCalledNameLabel() != nullptr, row.many);
      // Zero-width spaces are taken out before comparing, so places where the label may break a
      // line don't count as text. text() returns a copy, and the label keeps its own.
      if (row.many) EXPECT_EQ(v->manyPeoplesCalledNameLabel()->text().remove(QChar(0x200B)).toStdString(), "Bob,Dan");
      if (row.kind == 2)
        EXPECT_EQ(v->manyPeoplesCalledNameLabel()->y(), top + 68 + 20) << "no group name: 20 below the picture";
      const bool incoming = row.kind == 3;
      EXPECT_EQ(v->cancleButton() != nullptr, !incoming);
      EXPECT_EQ(v->acceptButton() != nullptr, incoming);
      QAbstractButton* b = incoming ? static_cast<QAbstractButton*>(v->acceptButton()) : v->cancleButton();
      EXPECT_EQ(b->size(), QSize(80, 110));
      // QRect::bottom() is the last row inside, hence the + 1. At a height of 667 the button
      // covers 517 up to 627, which is where the 150 in the tip label's limit comes from: 110 of
      // button and 40 of margin.
      EXPECT_EQ(b->geometry().bottom() + 1, h - 40);
      if (incoming) {
        // With whole-number division a width of 375 gives 187 - 93 = 94, so the centre must report
        // 93; a width of 667 gives 333 - 166 = 167.
        EXPECT_EQ(v->rejectButton()->geometry().center().x() + 1, w / 2 - w / 4 + (w % 2 ? 0 : 0) + 0)
            << "a quarter of the width left of the middle";
        EXPECT_EQ(v->rejectButton()->text().toStdString(), "Decline");
        EXPECT_EQ(v->acceptButton()->text().toStdString(), "Answer");
      } else {
        EXPECT_EQ(v->cancleButton()->text().toStdString(), "Cancel");
      }
      const QImage shot = testing_support::GrabImage(v);
      EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, 5, 5), QColor("#44526b")))
          << testing_support::ColorText(testing_support::PixelAt(shot, 5, 5));
      // The picture's white figure on its lighter disc.
      int brightest = 0;
      // Taking the maximum over the whole 68 by 68 square means the check needs just one bright
      // pixel and not the figure's exact outline.
      for (int y = top; y < top + 68; ++y)
        for (int x = (w - 68) / 2; x < (w + 68) / 2; ++x)
          brightest = std::max(brightest, testing_support::PixelAt(shot, x, y).lightness());
      EXPECT_GT(brightest, 240);
      // The button's disc: red for cancel and refuse, green for answer.
      const QColor disc = testing_support::PixelAt(shot, b->geometry().left() + 12, b->geometry().top() + 40);
      if (incoming)
        EXPECT_GT(disc.green(), disc.red()) << testing_support::ColorText(disc);
      else
        EXPECT_GT(disc.red(), disc.green()) << testing_support::ColorText(disc);
      EXPECT_FALSE(testing_support::SaveScreenshot(v, std::string(row.name) + "_" + std::to_string(w) + "x" +
                                                          std::to_string(h))
                       .empty());
    }
    TearDown();
  }
}

TEST_F(ContactCallViewTest, TheButtonsRunTheCallsCommands) {
  bridge::InviteDataObj d;
  d.inviteCode = 6000;
  d.inviter.userName = "Carol";
  vm->OnInviteIncome(300, 7, d);
  ContactCallView* v = Show();
  QTest::mouseClick(v->acceptButton(), Qt::LeftButton);
  // Comparing the whole vector also fixes the order, the answer before the join, and rules out
  // further port calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"accept 300", "join"}));
  // The old view stays alive over the old model until Show replaces it; the cleared record keeps
  // the first answer out of the next comparison.
  SetUp();
  vm->OnInviteIncome(301, 8, d);
  v = Show();
  QTest::mouseClick(v->rejectButton(), Qt::LeftButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"refuse 301"}));
  SetUp();
  vm->createInstantMeetingWithTagOnlineUserInfoObj(Contact(2, "Bob"));
  v = Show();
  QTest::mouseClick(v->cancleButton(), Qt::LeftButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel task 1"}));
  EXPECT_FALSE(vm->isInviting());
}

TEST_F(ContactCallViewTest, LongNamesStayOnTheirLinesWithAnEllipsis) {
  std::vector<bridge::tagOnlineUserInfoObj> many;
  for (int i = 0; i < 30; ++i) many.push_back(Contact(i + 2, "Participant" + std::to_string(i)));
  bridge::tagGroupInfoObj g;
  // Both texts are far too long for a 375 wide window: thirty names for the names label and eighty
  // letters for the title, so each has to be cut.
  g.name = std::string(80, 'G');
  g.userList = many;
  vm->createInstantMeetingWithGroupInfoObj(g);
  ContactCallView* v = Show();
  const QString names = v->manyPeoplesCalledNameLabel()->text();
  EXPECT_TRUE(names.endsWith(QChar(0x2026))) << names.toStdString();
  QFontMetrics fm(v->manyPeoplesCalledNameLabel()->font());
  // The names may wrap, so their limit is a height of two lines; the title below has one line, and
  // its limit is the label's width.
  EXPECT_LE(v->manyPeoplesCalledNameLabel()->height(), fm.lineSpacing() * 2);
  const QString name = v->contactCallObjLabel()->text();
  EXPECT_TRUE(name.endsWith(QChar(0x2026))) << name.toStdString();
  EXPECT_LE(QFontMetrics(v->contactCallObjLabel()->font()).horizontalAdvance(name), v->contactCallObjLabel()->width());
  EXPECT_FALSE(testing_support::SaveScreenshot(v, "call_out_many_375x667").empty());
}

TEST_F(ContactCallViewTest, TheInRoomAlertAnswersOrRefusesAndForgetsTheInviter) {
  bridge::InviteDataObj d;
  d.inviteCode = 6000;
  d.inviter.userName = "Carol";
  vm->OnInviteIncome(300, 7, d);
  auto alert = calls::views::MakeInvitationAlert(vm, "Carol");
  EXPECT_EQ(alert->title(), "Invitation");
  EXPECT_EQ(alert->message(), "Carol invites you to join the meeting");
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0].title, "Answer");
  EXPECT_EQ(alert->actions()[0].titleTextColor, "108979");
  EXPECT_EQ(alert->actions()[1].title, "Decline");
  EXPECT_EQ(alert->actions()[1].style, platform::ui::AlertActionStyle::Cancel);
  EXPECT_EQ(alert->actions()[1].titleTextColor, "E77A7A");
  // The handler is called directly with its own action, so the alert never has to be presented for
  // its effect on the model to be seen.
  alert->actions()[1].handler(alert->actions()[1]);
  EXPECT_EQ(calls, std::vector<std::string>{"refuse 300"});
  EXPECT_EQ(vm->inviterUserId(), 0u);
}

}  // namespace
