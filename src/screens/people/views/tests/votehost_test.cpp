// The data area's stand-in vote host driven by the room hub's vote events:
// one screen per vote id in a block of its own, the block in front with a
// thumbnail, results, the initiator's stop and the vote's closing.
#include "screens/people/views/votehost.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "screens/people/views/voteitemviews.h"
#include "testing/faketicks.h"
#include "votetest_support.h"

namespace {

using people::views::VoteHost;
using vote_views_test::En;
using vote_views_test::Item;
using vote_views_test::MakeVote;

std::shared_ptr<bridge::CVoteInfoObj> HostVote(uint32_t id, const std::string& name, uint32_t yes = 0,
                                               uint32_t no = 0) {
  return MakeVote(id, name, 42, {Item{1, "Agreed?", {{"Yes", false, yes}, {"No", false, no}}}});
}

std::string HostedButtonText(const std::shared_ptr<people::views::VoteViewController>& screen) {
  return screen && screen->footerButton() ? screen->footerButton()->text().toStdString() : "<none>";
}

class VoteHostTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    vote_views_test::UseStringTables();
    people::views::VoteHostLinks links;
    links.hub = hub_;
    links.screen.ticks = &ticks_;
    links.screen.remainSeconds = [](const bridge::CVoteInfoObj&) { return int64_t{300}; };
    links.screen.msgWriter = [this] { return writer_.adaptor(); };
    links.screen.localUserID = [] { return uint64_t{5}; };
    host_ = std::make_shared<VoteHost>(links);
    host_->setBlocksChanged([this] { ++changes_; });
    window_ = std::make_unique<QWidget>();
    window_->resize(375, 667);
    host_->view()->setParent(window_.get());
    host_->view()->setGeometry(0, 0, 375, 667);
    window_->show();
    testing_support::PumpEvents();
  }
  void TearDown() override {
    host_.reset();
    window_.reset();
    testing_support::PumpEvents();
  }

  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  testing_support::FakeTicks ticks_;
  vote_views_test::CapturedWriter writer_;
  std::shared_ptr<VoteHost> host_;
  std::unique_ptr<QWidget> window_;
  int changes_ = 0;
};

TEST_F(VoteHostTest, OneScreenPerVoteDrivenByTheRoomsVoteEvents) {
  // A vote starts: a block titled with its name, owned by its initiator, in
  // front with a thumbnail, its screen voting.
  hub_->OnStartVote(42, HostVote(7, "Budget"));
  testing_support::PumpEvents();
  ASSERT_EQ(host_->voteVCDict().size(), 1u);
  auto first = host_->voteVCDict().at(7);
  auto* block = host_->block(7);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->voteName(), "Budget");
  EXPECT_EQ(block->dwUserID(), 42u);
  EXPECT_EQ(host_->frontVoteID(), 7u);
  EXPECT_TRUE(block->isVisible());
  EXPECT_EQ(block->geometry(), QRect(0, 0, 375, 667));
  EXPECT_EQ(first->view()->geometry(), QRect(0, 0, 375, 667));
  // The thumbnail is the list below the title, as wide as the block.
  EXPECT_EQ(block->thumbnailImage().size(), QSize(375, 667 - 30));
  EXPECT_FALSE(first->needStopVote());
  EXPECT_EQ(HostedButtonText(first), En("voteVoting") + "(05:00)");
  EXPECT_EQ(first->titleLabel()->text().toStdString(), "Budget");
  vote_views_test::Shot(window_.get(), "votehost_voting_375x667");

  // A second vote comes in front; the first keeps its screen.
  hub_->OnStartVote(42, HostVote(8, "Venue"));
  ASSERT_EQ(host_->voteVCDict().size(), 2u);
  EXPECT_EQ(host_->frontVoteID(), 8u);
  EXPECT_FALSE(host_->block(7)->isVisible());
  EXPECT_TRUE(host_->block(8)->isVisible());

  // Results for the first, behind: same screen, results shown, over; no
  // thumbnail for a block not in front.
  hub_->OnBrdVoteResult(42, HostVote(7, "Budget", 3, 1));
  EXPECT_EQ(host_->voteVCDict().at(7), first);
  EXPECT_TRUE(first->needShowVoteResult());
  EXPECT_TRUE(first->needStopVote());
  ASSERT_EQ(first->cells().size(), 1u);
  ASSERT_EQ(first->cells()[0]->resultLines().size(), 2u);
  EXPECT_EQ(first->cells()[0]->resultLines()[0].count->text(), "3(75%)");
  EXPECT_TRUE(host_->block(7)->thumbnailImage().isNull());
  // Brought to the front it gets one.
  host_->bringToFront(7);
  EXPECT_EQ(host_->frontVoteID(), 7u);
  EXPECT_TRUE(host_->block(7)->isVisible());
  EXPECT_FALSE(host_->block(7)->thumbnailImage().isNull());
  vote_views_test::Shot(window_.get(), "votehost_results_375x667");

  // Started again: voting, the results gone, a fresh countdown.
  hub_->OnStartVote(42, HostVote(7, "Budget"));
  EXPECT_FALSE(first->needStopVote());
  EXPECT_FALSE(first->needShowVoteResult());
  EXPECT_TRUE(first->cells()[0]->resultLines().empty());
  EXPECT_EQ(HostedButtonText(first), En("voteVoting") + "(05:00)");

  // The initiator stops it: the ended text, the fixed one from the next
  // reload on.
  hub_->OnStopVote(42, 7);
  EXPECT_TRUE(first->needStopVote());
  EXPECT_TRUE(first->stop());
  EXPECT_EQ(HostedButtonText(first), En("voteEnded"));
  first->setVoteInfo(HostVote(7, "Budget"));
  EXPECT_EQ(HostedButtonText(first), "已结束");

  // Closed: its block goes, the screen is forgotten, the other comes in
  // front. Events for unknown votes change nothing.
  std::weak_ptr<people::views::VoteViewController> gone = first;
  first.reset();
  const int before = changes_;
  hub_->OnCloseVote(42, 7);
  testing_support::PumpEvents();
  EXPECT_EQ(host_->voteVCDict().count(7), 0u);
  EXPECT_EQ(host_->block(7), nullptr);
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(host_->frontVoteID(), 8u);
  EXPECT_TRUE(host_->block(8)->isVisible());
  EXPECT_GT(changes_, before);
  hub_->OnStopVote(42, 99);
  hub_->OnCloseVote(42, 99);
  EXPECT_EQ(host_->blockCount(), 1u);
  EXPECT_EQ(ticks_.running(), 1u) << "only the voting screen counts down";
}

// A screen made by a results broadcast is made choosing and lays its
// results out at its first layout pass.
TEST_F(VoteHostTest, ResultsForAVoteNotSeenBefore) {
  hub_->OnBrdVoteResult(42, HostVote(9, "Late", 1, 3));
  auto screen = host_->voteVCDict().at(9);
  EXPECT_TRUE(screen->needStopVote());
  EXPECT_EQ(screen->voteItemFrames().at(0)->resultListFrame().height, 0);
  testing_support::PumpEvents();
  EXPECT_EQ(screen->voteItemFrames().at(0)->resultListFrame().height, 2 * 42);
  ASSERT_EQ(screen->cells().size(), 1u);
  ASSERT_EQ(screen->cells()[0]->resultLines().size(), 2u);
  EXPECT_EQ(screen->cells()[0]->resultLines()[1].count->text(), "3(75%)");
  EXPECT_FALSE(host_->block(9)->thumbnailImage().isNull());
  EXPECT_EQ(ticks_.running(), 0u);
}

// The answer from a hosted screen reaches the writer for the initiator.
TEST_F(VoteHostTest, TheAnswerFromAHostedScreen) {
  hub_->OnStartVote(42, HostVote(11, "Quick"));
  testing_support::PumpEvents();
  auto screen = host_->voteVCDict().at(11);
  auto* row = screen->cells()[0]->listView()->voteItemBtnArray()[1];
  vote_views_test::ClickAsUser(window_.get(), row->actionView());
  vote_views_test::ClickAsUser(window_.get(), screen->submitBtn());
  const auto sent = writer_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            "<cmd id=\"6700\"><SrcUserID val=\"5\" /><DstUserID val=\"42\" /><msg id=\"6743\"><ID val=\"11\" />"
            "<Giveup val=\"0\" /><Ret><Item val=\"0\" /><Sel val=\"1\" /></Ret></msg></cmd>");
  EXPECT_TRUE(screen->needStopVote());
}

}  // namespace
