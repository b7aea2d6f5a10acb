#include "screens/data/paginatormodel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace dataarea {
namespace {

// A paging view without widgets: pages by index, a scroll position that
// reports its moves as the platform's scroll events would, and a log of
// the delegate's messages.
class PagingHostFake : public PaginatorHost {
 public:
  explicit PagingHostFake(int64_t pages) : pages_(pages), model(*this) {}

  int64_t paginatorNumberOfPages() override { return pages_; }
  bool paginatorLoadPage(int64_t index) override {
    ++created[index];
    shown.insert(index);
    return !noViewFor.count(index);
  }
  void paginatorRemovePage(int64_t index, bool toPool) override {
    shown.erase(index);
    if (toPool) pooled.insert(index);
  }
  void paginatorEmptyPool() override { pooled.clear(); }
  double paginatorContentOffset() override { return offset; }
  double paginatorViewportLength() override { return 375; }
  void paginatorSetContentOffset(double o, bool animated) override {
    if (animated) {
      animationTarget = o;  // the animation's steps come later
      return;
    }
    offset = o;
    model.scrolled();
  }
  void paginatorResetContentSize() override {}
  void paginatorPageControl(int64_t n, int64_t current) override {
    controlPages = n;
    controlCurrent = current;
  }
  void paginatorDidBeginPaging() override { log.push_back("begin"); }
  void paginatorWillDisplay(int64_t index) override { log.push_back("display " + std::to_string(index)); }
  void paginatorDidScrollTo(int64_t index) override { log.push_back("rest " + std::to_string(index)); }

  // A scroll event at offset o (the finger or an animation step).
  void scrollTo(double o) {
    offset = o;
    model.scrolled();
  }
  std::vector<std::string> takeLog() { return std::exchange(log, {}); }

  int64_t pages_;
  PaginatorModel model;
  double offset = 0;
  double animationTarget = -1;
  std::map<int64_t, int> created;
  std::set<int64_t> shown;
  std::set<int64_t> pooled;
  std::set<int64_t> noViewFor;
  int64_t controlPages = -1;
  int64_t controlCurrent = -1;
  std::vector<std::string> log;
};

TEST(PaginatorGeometryTest, FramesOffsetsAndContentFollowTheGap) {
  struct Case {
    int64_t index;
    double gap;
    bool vertical;
    PaginatorRect frame;
  };
  const Case cases[] = {
      {0, 0, false, {0, 0, 375, 600}},     {2, 0, false, {750, 0, 375, 600}},
      {1, 10, false, {380, 0, 365, 600}},  {0, 3, false, {2, 0, 372, 600}},  // r(1.5) = 2, halves away from zero
      {2, 10, true, {0, 1205, 375, 590}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaginatorPageFrame(c.index, 375, 600, c.gap, c.vertical), c.frame) << c.index << " gap " << c.gap;
  }
  EXPECT_EQ(PaginatorContentOffset(3, 375, 600, false), 1125);
  EXPECT_EQ(PaginatorContentOffset(3, 375, 600, true), 1800);
  EXPECT_EQ(PaginatorContentSize(5, 375, 600, false), (PaginatorRect{0, 0, 1875, 600}));
  EXPECT_EQ(PaginatorContentSize(5, 375, 600, true), (PaginatorRect{0, 0, 375, 3000}));
  EXPECT_EQ(PaginatorScrollFrame(375, 600, 10, false), (PaginatorRect{-5, 0, 385, 600}));
  EXPECT_EQ(PaginatorScrollFrame(375, 600, 10, true), (PaginatorRect{0, -5, 375, 610}));
  EXPECT_EQ(PaginatorRound(-2.5), -3);
}

TEST(PaginatorGeometryTest, ThePageWhoseMiddleIsNearestWithHalvesGoingOn) {
  const std::pair<double, int64_t> cases[] = {
      {0, 0}, {187.4, 0}, {187.5, 1}, {375, 1}, {562.4, 1}, {562.5, 2}, {-187.5, 0}, {-188, -1}, {1500, 4},
  };
  for (const auto& [offset, page] : cases) EXPECT_EQ(PaginatorPageAtOffset(offset, 375), page) << offset;
}

TEST(PaginatorModelTest, ProgramCallReportsAtOnceAndRaisesTheSuppressionFlagWhenItMoved) {
  PagingHostFake h(5);
  h.model.setCurrentPageIndex(2, false);
  EXPECT_EQ(h.model.currentPageIndex(), 2);
  EXPECT_EQ(h.offset, 750);
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"begin", "display 2", "rest 2"}));
  EXPECT_TRUE(h.model.isPageControlUsed());
  EXPECT_EQ(h.controlCurrent, 2);
  EXPECT_EQ(h.controlPages, 5);

  // The index already current runs again in full and reports again.
  h.model.setCurrentPageIndex(2, false);
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"begin", "rest 2"}));

  // A scroll event computing another page does nothing while suppressed.
  h.scrollTo(375);
  EXPECT_EQ(h.model.currentPageIndex(), 2);
  EXPECT_TRUE(h.takeLog().empty());
}

TEST(PaginatorModelTest, IndexBeyondTheCountShowsTheFirstPageAndOutsideIndexesAreStillReported) {
  PagingHostFake h(5);
  h.model.setCurrentPageIndex(3, false);
  h.takeLog();
  h.model.setCurrentPageIndex(6, false);
  EXPECT_EQ(h.model.currentPageIndex(), 0);
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"begin", "display 0", "rest 0"}));
  // The count itself is accepted: no page loads, the index is reported.
  h.model.setCurrentPageIndex(5, false);
  EXPECT_EQ(h.model.currentPageIndex(), 5);
  EXPECT_TRUE(h.shown.empty());
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"begin", "display 5", "rest 5"}));

  // A reload with no pages reports -1.
  PagingHostFake empty(0);
  empty.model.reloadData(true);
  EXPECT_EQ(empty.model.currentPageIndex(), -1);
  EXPECT_EQ(empty.takeLog(), (std::vector<std::string>{"begin", "display -1", "rest -1"}));
}

TEST(PaginatorModelTest, AnimatedProgramMoveKeepsItsTargetThroughTheAnimationsScrollEvents) {
  PagingHostFake h(5);
  h.model.setCurrentPageIndex(3, true);
  EXPECT_EQ(h.animationTarget, 1125);
  EXPECT_EQ(h.model.currentPageIndex(), 3);
  EXPECT_TRUE(h.model.isPageControlUsed());
  h.takeLog();
  for (double o : {100.0, 400.0, 800.0, 1125.0}) h.scrollTo(o);
  EXPECT_EQ(h.model.currentPageIndex(), 3);
  EXPECT_TRUE(h.takeLog().empty());
}

TEST(PaginatorModelTest, DragChangesThePageAtTheMiddleAndReportsOnlyAtRest) {
  PagingHostFake h(5);
  h.model.reloadData(true);
  h.takeLog();
  h.model.willBeginDragging();
  EXPECT_FALSE(h.model.isPageControlUsed());
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"begin"}));
  h.scrollTo(187.4);
  EXPECT_EQ(h.model.currentPageIndex(), 0);
  h.scrollTo(187.5);
  EXPECT_EQ(h.model.currentPageIndex(), 1);
  // The new page loaded, the old one dropped at once; nothing at rest yet.
  EXPECT_EQ(h.shown, (std::set<int64_t>{1}));
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"display 1"}));
  h.scrollTo(375);
  EXPECT_TRUE(h.takeLog().empty());
  h.model.didEndDecelerating();
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"rest 1"}));
  // Also when the page did not change.
  h.model.didEndDecelerating();
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"rest 1"}));
}

TEST(PaginatorModelTest, OnTheLastPageTheFirstScrollAfterALayoutPassIsIgnored) {
  PagingHostFake h(3);
  h.model.setCurrentPageIndex(2, false);
  h.model.layoutPass();
  EXPECT_EQ(h.takeLog().back(), "rest 2");  // a layout pass re-sends the page
  h.model.willBeginDragging();
  h.takeLog();
  h.scrollTo(375);
  EXPECT_EQ(h.model.currentPageIndex(), 2);
  EXPECT_FALSE(h.model.firstScroll());
  h.scrollTo(375);
  EXPECT_EQ(h.model.currentPageIndex(), 1);

  // Not on the last page, the first scroll is honoured.
  PagingHostFake m(3);
  m.model.setCurrentPageIndex(1, false);
  m.model.layoutPass();
  m.model.willBeginDragging();
  m.scrollTo(0);
  EXPECT_EQ(m.model.currentPageIndex(), 0);
}

TEST(PaginatorModelTest, EachChangeLeavesOnlyTheCurrentPageAndAnEmptyPool) {
  PagingHostFake h(6);
  h.model.setNumberOfPagesToPreload(1);
  h.model.setCurrentPageIndex(2, false);
  // Preloaded neighbours came and went: at rest only the current page.
  EXPECT_EQ(h.created[1], 1);
  EXPECT_EQ(h.created[3], 1);
  EXPECT_EQ(h.shown, (std::set<int64_t>{2}));
  EXPECT_TRUE(h.pooled.empty());
  EXPECT_EQ(h.model.loadedPages(), (std::vector<int64_t>{2}));
  // The end of a deceleration preloads the neighbours again.
  h.model.didEndDecelerating();
  EXPECT_EQ(h.model.loadedPages(), (std::vector<int64_t>{1, 2, 3}));

  // Without preloading, the page left behind goes to the pool first and
  // every change makes a fresh page.
  PagingHostFake z(4);
  z.model.setCurrentPageIndex(0, false);
  z.model.willBeginDragging();
  z.scrollTo(375);
  z.scrollTo(750);
  EXPECT_EQ(z.created[1], 1);
  EXPECT_EQ(z.created[2], 1);
  EXPECT_EQ(z.shown, (std::set<int64_t>{2}));
  EXPECT_TRUE(z.pooled.empty());
}

TEST(PaginatorModelTest, ReloadKeepsAValidIndexAndFallsBackToTheLastPage) {
  PagingHostFake h(5);
  h.model.setCurrentPageIndex(4, false);
  h.pages_ = 3;
  h.model.reloadData(true);
  EXPECT_EQ(h.model.currentPageIndex(), 2);
  EXPECT_EQ(h.shown, (std::set<int64_t>{2}));
  // A page the data source cannot give yet is reported without a view.
  h.noViewFor.insert(1);
  h.takeLog();
  h.model.setCurrentPageIndex(1, false);
  EXPECT_TRUE(h.shown.count(1));  // asked for
  EXPECT_FALSE(h.model.isLoaded(1));
  EXPECT_EQ(h.takeLog(), (std::vector<std::string>{"begin", "display 1", "rest 1"}));
}

}  // namespace
}  // namespace dataarea
