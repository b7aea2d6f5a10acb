// The vote screen in a window of its own under Xvfb: choosing against the
// countdown, the check boxes' rules, the answer's bytes as the conference
// writer sends them to the initiator, the ended and results states, and
// screenshots of each at 375x667 and 667x375.
#include "screens/people/views/voteviewcontroller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "screens/people/views/voteitemviews.h"
#include "testing/faketicks.h"
#include "votetest_support.h"

namespace {

using people::views::VoteItemBtn;
using people::views::VoteItemCell;
using people::views::VoteViewController;
using vote_views_test::ClickAsUser;
using vote_views_test::En;

constexpr uint64_t kVoteLocalUser = 5;
constexpr uint64_t kVoteInitiator = 42;
constexpr uint32_t kLunchVoteId = 7;

std::shared_ptr<bridge::CVoteInfoObj> LunchVote(bool withResults = false) {
  using vote_views_test::Item;
  return vote_views_test::MakeVote(
      kLunchVoteId, "Team lunch on Friday", kVoteInitiator,
      {Item{1, "Shall we go out?", {{"Yes", withResults, withResults ? 3u : 0u}, {"No", false, withResults ? 1u : 0u}}},
       Item{
           2,
           "Which places?",
           {{"Noodles", false, withResults ? 2u : 0u}, {"Pizza", false, 0}, {"Curry", false, withResults ? 2u : 0u}}}});
}

class VoteScreenTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    vote_views_test::UseStringTables();
    people::views::VoteScreenLinks links;
    links.ticks = &ticks_;
    links.remainSeconds = [this](const bridge::CVoteInfoObj&) { return remain_; };
    links.msgWriter = [this] { return writer_.adaptor(); };
    links.localUserID = [] { return kVoteLocalUser; };
    links.postEvent = [this](const std::string& e) { events_.push_back(e); };
    links.presentAlert = [this](const std::shared_ptr<platform::ui::AlertController>& a) { alerts_.push_back(a); };
    screen_ = std::make_shared<VoteViewController>(links);
    window_ = std::make_unique<QWidget>();
    screen_->view()->setParent(window_.get());
  }
  void TearDown() override {
    screen_.reset();
    window_.reset();
    testing_support::PumpEvents();
  }

  void Open(const QSize& size, std::shared_ptr<bridge::CVoteInfoObj> vote) {
    window_->resize(size);
    screen_->view()->setGeometry(QRect(QPoint(0, 0), size));
    window_->show();
    testing_support::PumpEvents();
    screen_->setVoteInfo(std::move(vote));
    testing_support::PumpEvents();
  }
  void Resize(const QSize& size) {
    window_->resize(size);
    screen_->view()->setGeometry(QRect(QPoint(0, 0), size));
    testing_support::PumpEvents();
  }

  VoteItemBtn* Row(size_t item, size_t option) {
    auto* cell = screen_->cells().at(item);
    return cell->listView()->voteItemBtnArray().at(option);
  }
  std::vector<bool> Ticks(size_t item) {
    std::vector<bool> ticks;
    for (const auto& o : screen_->voteItemList().at(item)->lsOption) ticks.push_back(o.bLocalSel);
    return ticks;
  }
  void TapBox(size_t item, size_t option) {
    // The row must be in sight to be tapped.
    VoteItemBtn* row = Row(item, option);
    screen_->tableView()->ensureWidgetVisible(row, 0, 0);
    testing_support::PumpEvents();
    ClickAsUser(window_.get(), Row(item, option)->actionView());
  }
  std::string ButtonText() {
    return screen_->footerButton() ? screen_->footerButton()->text().toStdString() : std::string("<none>");
  }

  testing_support::FakeTicks ticks_;
  int64_t remain_ = 125;
  vote_views_test::CapturedWriter writer_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<platform::ui::AlertController>> alerts_;
  std::shared_ptr<VoteViewController> screen_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(VoteScreenTest, ChoosingAgainstTheCountdownThenTheAnswerGoesToTheInitiator) {
  for (const QSize size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(vote_views_test::SizeName(size));
    remain_ = 125;
    writer_.clear();
    SetUp();
    Open(size, LunchVote());
    const std::string voting = En("voteVoting");
    ASSERT_NE(voting, "voteVoting") << "the table has the text";

    // The title, the rows and the voting button with the time left.
    EXPECT_EQ(screen_->titleLabel()->text().toStdString(), "Team lunch on Friday");
    EXPECT_EQ(screen_->titleLabel()->geometry(), QRect(20, 0, size.width() - 40, 30));
    EXPECT_EQ(screen_->tableView()->geometry(), QRect(0, 30, size.width(), size.height() - 30));
    ASSERT_EQ(screen_->cells().size(), 2u);
    EXPECT_EQ(screen_->cells()[0]->numberLabel()->text(), "01");
    EXPECT_EQ(screen_->cells()[1]->numberLabel()->text(), "02");
    EXPECT_EQ(screen_->cells()[1]->titleLabel()->text().toStdString(), "Which places?(" + En("voteMulti-Choice") + ")");
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(screen_->cells()[i]->height(),
                static_cast<int>(std::lround(screen_->voteItemFrames()[i]->maxHeight())));
    ASSERT_TRUE(screen_->submitBtn());
    EXPECT_EQ(ButtonText(), voting + "(02:05)");
    // Its trailing edge 15 left of the centre, 100 x 36.
    const QRect b = screen_->submitBtn()->geometry();
    EXPECT_EQ(b.size(), QSize(100, 36));
    EXPECT_EQ(b.right() + 1, size.width() / 2 - 15);

    // One second later, on the test's clock.
    remain_ = 124;
    ticks_.Advance(1000);
    EXPECT_EQ(ButtonText(), voting + "(02:04)");
    remain_ = 3600;
    ticks_.Advance(1000);
    EXPECT_EQ(ButtonText(), voting + "(60:00)");

    // Single choice: the second option replaces the first and stays when
    // tapped again; a tap on an option's text changes nothing.
    TapBox(0, 0);
    EXPECT_EQ(Ticks(0), (std::vector<bool>{true, false}));
    TapBox(0, 1);
    EXPECT_EQ(Ticks(0), (std::vector<bool>{false, true}));
    TapBox(0, 1);
    EXPECT_EQ(Ticks(0), (std::vector<bool>{false, true}));
    ClickAsUser(window_.get(), Row(0, 0)->contentLabel());
    EXPECT_EQ(Ticks(0), (std::vector<bool>{false, true}));
    EXPECT_EQ(Row(0, 1)->iconView()->property("checkImage").toString(), "check_on");
    EXPECT_EQ(Row(0, 0)->iconView()->property("checkImage").toString(), "check_off");
    // Multiple choice: each tap toggles its option.
    TapBox(1, 0);
    TapBox(1, 2);
    TapBox(1, 1);
    TapBox(1, 1);
    EXPECT_EQ(Ticks(1), (std::vector<bool>{true, false, true}));
    screen_->tableView()->verticalScrollBar()->setValue(0);
    vote_views_test::Shot(window_.get(), "vote_choosing_" + vote_views_test::SizeName(size));

    // The answer: item 0 with option 1, item 1 with options 0 and 2, from
    // the local user to the initiator.
    screen_->tableView()->ensureWidgetVisible(screen_->submitBtn(), 0, 0);
    testing_support::PumpEvents();
    ClickAsUser(window_.get(), screen_->submitBtn());
    const std::vector<std::string> sent = writer_.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              "<cmd id=\"6700\"><SrcUserID val=\"5\" /><DstUserID val=\"42\" /><msg id=\"6743\"><ID val=\"7\" />"
              "<Giveup val=\"0\" /><Ret><Item val=\"0\" /><Sel val=\"1\" /></Ret><Ret><Item val=\"1\" />"
              "<Sel val=\"0\" /><Sel val=\"2\" /></Ret></msg></cmd>");
    EXPECT_EQ(events_, std::vector<std::string>{"end_share_vote_ok"});
    events_.clear();

    // Over: the ended button, no countdown, the rows locked with the ticks.
    EXPECT_TRUE(screen_->needStopVote());
    EXPECT_FALSE(screen_->submitBtn());
    EXPECT_EQ(ButtonText(), En("voteEnded"));
    EXPECT_EQ(screen_->footerButton()->size(), QSize(160, 36));
    EXPECT_FALSE(screen_->countdownRunning());
    EXPECT_EQ(ticks_.running(), 0u);
    // The ended button is in sight.
    QScrollBar* bar = screen_->tableView()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    TapBox(1, 1);
    TapBox(0, 0);
    EXPECT_EQ(Ticks(0), (std::vector<bool>{false, true}));
    EXPECT_EQ(Ticks(1), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(Row(1, 2)->iconView()->property("checkImage").toString(), "check_on");
    vote_views_test::Shot(window_.get(), "vote_over_" + vote_views_test::SizeName(size));
    EXPECT_EQ(writer_.sent().size(), 1u) << "nothing more is written";
  }
}

// Colours and the title's look on a picture of the screen.
TEST_F(VoteScreenTest, TheTitleBarAndTheGreyMark) {
  Open(QSize(375, 667), LunchVote());
  const QImage img = testing_support::GrabImage(window_.get());
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, 3, 15), QColor(240, 242, 246)))
      << testing_support::ColorText(testing_support::PixelAt(img, 3, 15));
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, 3, 100), Qt::white));
  // The mark and its parentheses are grey; a single-choice question has none.
  auto* multi = screen_->cells()[1]->titleLabel();
  const int markLength = static_cast<int>(QString::fromStdString(En("voteMulti-Choice")).size()) + 2;
  EXPECT_EQ(multi->tintLength(), markLength);
  EXPECT_EQ(multi->tintStart(), multi->text().size() - markLength);
  EXPECT_EQ(screen_->cells()[0]->titleLabel()->tintLength(), 0);
  // A long title is cut in its middle.
  screen_->setVoteInfo(vote_views_test::MakeVote(
      9, "A vote whose name is far too long to fit on the one line of its title bar at all", 1, {}));
  testing_support::PumpEvents();
  const QString shown = screen_->titleLabel()->text();
  EXPECT_TRUE(shown.startsWith("A vote")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("at all")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
}

TEST_F(VoteScreenTest, NoTickAsksForOneAndSendsNothing) {
  struct Case {
    const char* name;
    std::shared_ptr<bridge::CVoteInfoObj> vote;
  } cases[] = {
      {"nothing ticked", LunchVote()},
      {"a vote without items", vote_views_test::MakeVote(8, "Empty", kVoteInitiator, {})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    alerts_.clear();
    Open(QSize(375, 667), c.vote);
    ASSERT_TRUE(screen_->submitBtn());
    EXPECT_EQ(ButtonText(), En("voteVoting") + "(02:05)");
    screen_->tableView()->ensureWidgetVisible(screen_->submitBtn(), 0, 0);
    testing_support::PumpEvents();
    ClickAsUser(window_.get(), screen_->submitBtn());
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0]->title(), "");
    EXPECT_EQ(alerts_[0]->message(), En("voteValidChoice"));
    ASSERT_EQ(alerts_[0]->actions().size(), 1u);
    EXPECT_EQ(alerts_[0]->actions()[0].title, "OK");
    EXPECT_EQ(alerts_[0]->actions()[0].style, platform::ui::AlertActionStyle::Cancel);
    EXPECT_FALSE(screen_->needStopVote());
    EXPECT_TRUE(screen_->submitBtn());
    EXPECT_TRUE(writer_.sent().empty());
  }
  // The alert as a user sees it, over the screen.
  platform::ui::AlertController::Show(screen_.get(), alerts_.back(), false);
  testing_support::PumpEvents();
  vote_views_test::Shot(window_.get(), "vote_nochoice_375x667");
  alerts_.back()->trigger(0);
  testing_support::PumpEvents();
}

TEST_F(VoteScreenTest, TheCountdownEndsVotingLocally) {
  struct Case {
    const char* name;
    int64_t remainAtStart;
    int ticksBeforeEnd;
  } cases[] = {
      // Already over: the immediate first tick ends voting.
      {"no time left", 0, 0},
      {"two seconds left", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    remain_ = c.remainAtStart;
    Open(QSize(375, 667), LunchVote());
    for (int i = 0; i < c.ticksBeforeEnd; ++i) {
      EXPECT_FALSE(screen_->needStopVote()) << i;
      remain_ -= 1;
      ticks_.Advance(1000);
    }
    EXPECT_TRUE(screen_->needStopVote());
    EXPECT_EQ(ButtonText(), En("voteEnded"));
    EXPECT_EQ(ticks_.running(), 0u);
    EXPECT_TRUE(writer_.sent().empty()) << "nothing is sent";
  }
}

// The initiator's stop: first the "ended" text, the fixed one after the
// next reload; a start for the same vote puts it back with a new countdown.
TEST_F(VoteScreenTest, StopAndStartAgain) {
  Open(QSize(375, 667), LunchVote());
  screen_->setNeedStopVote(true);
  screen_->setStop(true);
  EXPECT_EQ(ButtonText(), En("voteEnded"));
  screen_->setVoteInfo(LunchVote());
  EXPECT_EQ(ButtonText(), "已结束");
  screen_->setStop(false);
  screen_->setNeedStopVote(false);
  EXPECT_EQ(ButtonText(), En("voteVoting") + "(02:05)");
  EXPECT_EQ(ticks_.running(), 1u);
  TapBox(0, 1);
  EXPECT_EQ(Ticks(0), (std::vector<bool>{false, true}));
}

// Results with the local ticks: "3(75%)" under the first item, bars in
// proportion, no votes at all reading 0(0%).
TEST_F(VoteScreenTest, ResultsUnderEveryItem) {
  for (const QSize size : {QSize(375, 667), QSize(667, 375)}) {
    SCOPED_TRACE(vote_views_test::SizeName(size));
    SetUp();
    Open(size, LunchVote());
    TapBox(0, 1);
    auto results = LunchVote(true);
    screen_->setNeedShowVoteResult(true);
    screen_->setVoteInfo(results);
    screen_->setNeedStopVote(true);
    testing_support::PumpEvents();
    ASSERT_EQ(screen_->cells().size(), 2u);
    const auto& first = screen_->cells()[0]->resultLines();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].letter->text(), "A");
    EXPECT_EQ(first[0].count->text(), "3(75%)");
    EXPECT_FLOAT_EQ(first[0].bar->progress(), 0.75f);
    EXPECT_EQ(first[1].count->text(), "1(25%)");
    const auto& second = screen_->cells()[1]->resultLines();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].count->text(), "2(50%)");
    EXPECT_EQ(second[1].count->text(), "0(0%)");
    EXPECT_EQ(second[2].letter->text(), "C");
    EXPECT_EQ(screen_->cells()[0]->voteResultLabel()->text(), "投票结果:");
    // The ticks the vote object holds, locked.
    EXPECT_EQ(Row(0, 0)->iconView()->property("checkImage").toString(), "check_on");
    EXPECT_TRUE(screen_->cells()[0]->listView()->needStop());
    // The result block is where the frames put it, its bar 150 short of
    // its right edge, the counts 20 from it.
    const auto& frame = *screen_->voteItemFrames()[0];
    EXPECT_EQ(screen_->cells()[0]->voteResultView()->geometry().top(),
              static_cast<int>(std::lround(frame.resultListFrame().y)));
    const int w = screen_->cells()[0]->voteResultView()->width();
    EXPECT_EQ(first[0].bar->geometry().right() + 1, w - 150);
    EXPECT_EQ(first[0].count->geometry().right() + 1, w - 20);
    EXPECT_EQ(ButtonText(), En("voteEnded"));
    screen_->tableView()->verticalScrollBar()->setValue(0);
    const QImage img = vote_views_test::Shot(window_.get(), "vote_results_" + vote_views_test::SizeName(size));
    // The 75% bar is blue about three quarters along.
    const QRect barRect(first[0].bar->mapTo(window_.get(), QPoint(0, 0)), first[0].bar->size());
    const QPoint inside(barRect.left() + barRect.width() * 7 / 10, barRect.center().y());
    const QPoint beyond(barRect.left() + barRect.width() * 8 / 10, barRect.center().y());
    EXPECT_TRUE(
        testing_support::ColorNear(testing_support::PixelAt(img, inside.x(), inside.y()), QColor(0x32, 0x90, 0xF6), 20))
        << testing_support::ColorText(testing_support::PixelAt(img, inside.x(), inside.y()));
    EXPECT_FALSE(testing_support::ColorNear(testing_support::PixelAt(img, beyond.x(), beyond.y()),
                                            QColor(0x32, 0x90, 0xF6), 20));
  }
  // No votes at all.
  using vote_views_test::Item;
  screen_->setNeedShowVoteResult(true);
  screen_->setVoteInfo(vote_views_test::MakeVote(3, "None", 1, {Item{1, "Q", {{"x"}, {"y"}}}}));
  ASSERT_EQ(screen_->cells().size(), 1u);
  for (const auto& line : screen_->cells()[0]->resultLines()) {
    EXPECT_EQ(line.count->text(), "0(0%)");
    EXPECT_EQ(line.bar->progress(), 0.0f);
  }
}

// Turning the window while scrolled halfway into the second item keeps the
// reading position inside it.
TEST_F(VoteScreenTest, TurningKeepsTheReadingPosition) {
  using vote_views_test::Item;
  std::vector<Item> items;
  for (int i = 0; i < 6; ++i)
    items.push_back(Item{2,
                         "A question long enough to wrap on a narrow screen, number " + std::to_string(i),
                         {{"The first answer, long enough to wrap as well"}, {"Second"}, {"Third"}}});
  Open(QSize(375, 667), vote_views_test::MakeVote(4, "Many", 1, items));
  const auto& frames = screen_->voteItemFrames();
  ASSERT_EQ(frames.size(), 6u);
  const double h0 = frames[0]->maxHeight(), h1 = frames[1]->maxHeight();
  screen_->tableView()->verticalScrollBar()->setValue(static_cast<int>(h0 + h1 / 2));
  EXPECT_EQ(screen_->lastOffset(), static_cast<int>(h0 + h1 / 2));
  const double offset = screen_->lastOffset();
  Resize(QSize(667, 375));
  const double n0 = frames[0]->maxHeight(), n1 = frames[1]->maxHeight();
  EXPECT_LT(n0, h0) << "wider rows are lower";
  const double expected = n0 + (offset - h0) * n1 / h1;
  EXPECT_NEAR(screen_->tableView()->verticalScrollBar()->value(), expected, 1.0);
}

// Abstaining sends only the vote id and the flag, and ends voting.
TEST_F(VoteScreenTest, GivingUpSendsTheFlagAlone) {
  Open(QSize(375, 667), LunchVote());
  TapBox(0, 0);
  screen_->giveup();
  const std::vector<std::string> sent = writer_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            "<cmd id=\"6700\"><SrcUserID val=\"5\" /><DstUserID val=\"42\" /><msg id=\"6743\"><ID val=\"7\" />"
            "<Giveup val=\"1\" /></msg></cmd>");
  EXPECT_EQ(events_, std::vector<std::string>{"end_share_vote_abstention"});
  EXPECT_TRUE(screen_->needStopVote());
}

// A screen made for a vote before its view exists computes its rows for
// no width, and for its table's width once laid out.
TEST_F(VoteScreenTest, MadeBeforeItsViewExists) {
  people::views::VoteScreenLinks links;
  links.ticks = &ticks_;
  links.remainSeconds = [](const bridge::CVoteInfoObj&) { return int64_t{60}; };
  auto early = VoteViewController::initWithVoteInfo(LunchVote(), links);
  ASSERT_EQ(early->voteItemFrames().size(), 2u);
  EXPECT_EQ(early->voteItemFrames()[0]->titleFrame().width, 0);
  EXPECT_FALSE(early->isViewLoaded());
  EXPECT_FALSE(early->countdownRunning());
  QWidget window;
  window.resize(375, 667);
  early->view()->setParent(&window);
  early->view()->setGeometry(0, 0, 375, 667);
  window.show();
  testing_support::PumpEvents();
  EXPECT_EQ(early->voteItemFrames()[0]->titleFrame().width, 375 - 70);
  ASSERT_EQ(early->cells().size(), 2u);
  EXPECT_EQ(early->footerButton()->text().toStdString(), En("voteVoting") + "(01:00)");
  early.reset();
  EXPECT_EQ(ticks_.running(), 0u) << "the countdown ends with the screen";
  ticks_.Advance(5000);
}

TEST_F(VoteScreenTest, TheThumbnailIsTheListAsDrawn) {
  Open(QSize(375, 667), LunchVote());
  const QPixmap thumb = screen_->getCurrentThumbnail();
  EXPECT_EQ(thumb.size(), screen_->tableView()->size());
  const QImage img = thumb.toImage();
  // The first row's number is drawn in black on white.
  const QRect number = screen_->cells()[0]->numberLabel()->geometry();
  bool dark = false;
  for (int y = number.top(); y <= number.bottom(); ++y)
    for (int x = number.left(); x <= number.right(); ++x) dark = dark || QColor(img.pixel(x, y)).value() < 100;
  EXPECT_TRUE(dark);
}

}  // namespace
