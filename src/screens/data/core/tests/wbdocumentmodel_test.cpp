/*
 * Checks the whiteboard's page bookkeeping and the small rules around it: swiping, block ids and
 * titles, the save button and the title bar height. The page model stands between two sources, the
 * view's zero-based resting index and the engine's one-based page. It gives a page to send only
 * when a presenter moves to a page inside the document that the engine does not already have. The
 * other rules are plain functions of their arguments, checked by value.
 */
#include "screens/data/wbdocumentmodel.h"

#include <gtest/gtest.h>

#include "screens/data/datablockinfo.h"
#include "screens/data/datablocktypes.h"
#include "screens/data/whiteboardtitle.h"

namespace dataarea {
namespace {

TEST(WBDocumentModelTest, OnlyThePresentersPagesWithinTheDocumentGoToTheEngine) {
  struct Case {
    int64_t index;
    bool presenter;
    std::optional<int32_t> sent;
  };
  const Case cases[] = {
      {2, true, 3},           {2, false, std::nullopt}, {-1, true, std::nullopt},
      {5, true, std::nullopt}, {4, true, 5},           {0, true, 1},
  };
  // The index counts from 0 and the page from 1: with five pages, index 4 sends page 5 and index 5
  // is outside. A refused index leaves the current page at 2.
  for (const Case& c : cases) {
    WBDocumentModel m;
    m.setTotalPage(5);
    m.setCurrentPage(2);
    EXPECT_EQ(m.pageAtRest(c.index, c.presenter), c.sent) << c.index << " presenter " << c.presenter;
    EXPECT_EQ(m.currentPage(), c.sent ? *c.sent : 2) << c.index;
  }
}

TEST(WBDocumentModelTest, TheEnginesOwnPageIsNotSentBackUntilAnotherWasSent) {
  WBDocumentModel m;
  m.setTotalPage(6);
  // Page 5 is index 4, so resting there sends nothing, however often it is reported. Once 6 has
  // been sent, the same index 4 is a real change and sends 5.
  m.engineReportedPage(5);
  EXPECT_EQ(m.currentPage(), 5);
  EXPECT_EQ(m.pageAtRest(4, true), std::nullopt);  // the echo of the report
  EXPECT_EQ(m.pageAtRest(4, true), std::nullopt);  // a layout pass re-reporting it
  EXPECT_EQ(m.pageAtRest(5, true), 6);             // the presenter's swipe
  EXPECT_EQ(m.pageAtRest(4, true), 5);             // and back: the engine is on 6 now
}

TEST(WBDocumentModelTest, SwipeRuleByPresenterAndMarking) {
  EXPECT_EQ(WBScrollRuleFor(true, false), (WBScrollRule{true, true}));
  EXPECT_EQ(WBScrollRuleFor(false, false), (WBScrollRule{false, true}));
  EXPECT_EQ(WBScrollRuleFor(true, true), (WBScrollRule{false, false}));
  EXPECT_EQ(WBScrollRuleFor(false, true), (WBScrollRule{false, false}));
}

TEST(DataBlockInfoTest, IdsNamesAndPagesByType) {
  const auto text = [](const char* key) { return std::string("<") + key + ">"; };
  DataBlockFacts wb{kBlockWhiteboard, 77, 0, "", true, 9, "Board", 2, 5};
  // A whiteboard is known by its own id 9 and a vote by 31, not by the leading 77 and 5; the other
  // types use that first id.
  EXPECT_EQ(DataBlockDataID(wb), 9u);
  EXPECT_EQ(DataBlockName(wb, text), "Board");
  EXPECT_EQ(DataBlockNameAndPage(wb), "Board(2/5)");
  DataBlockFacts share{kBlockScreenShare, 77};
  EXPECT_EQ(DataBlockDataID(share), 77u);
  EXPECT_EQ(DataBlockName(share, text), "<screensharingTitle>");
  EXPECT_EQ(DataBlockNameAndPage(share), "");
  DataBlockFacts media{kBlockMediaShare, 78};
  EXPECT_EQ(DataBlockName(media, text), "<mediasharingTitle>");
  DataBlockFacts vote{kBlockVote, 5, 31, "Lunch?"};
  EXPECT_EQ(DataBlockDataID(vote), 31u);
  EXPECT_EQ(DataBlockName(vote, text), "Lunch?");
  DataBlockFacts other{3, 12};
  EXPECT_EQ(DataBlockDataID(other), 12u);
  EXPECT_EQ(DataBlockName(other, text), "");
  EXPECT_EQ(WBNameAndPage("a(b)", 10, 10), "a(b)(10/10)");
}

TEST(WhiteBoardTitleTest, SaveButtonByRoleAndTitleBarHeight) {
  for (bool enabled : {false, true}) {
    EXPECT_FALSE(WBSaveButtonVisible(WBUserRole::Listener, enabled));
    EXPECT_EQ(WBSaveButtonVisible(WBUserRole::Attender, enabled), enabled);
    EXPECT_TRUE(WBSaveButtonVisible(WBUserRole::Chair, enabled));
  }
  // 0 and 20 add nothing to the base of 30, while 44 is added in full: 30 + 44 = 74.
  EXPECT_EQ(WBTitleBarHeight(0), 30);
  EXPECT_EQ(WBTitleBarHeight(20), 30);
  EXPECT_EQ(WBTitleBarHeight(44), 74);
}

}  // namespace
}  // namespace dataarea
