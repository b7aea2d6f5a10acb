#pragma once
// The video strip: small video tiles side by side (a row in portrait, a
// column in landscape) in a view the user scrolls by dragging (QScroller)
// or with the wheel. When a scroll comes to rest the strip snaps to a whole
// tile, and only the tiles in sight keep receiving: tiles scrolled out are
// paused, tiles coming in are shown. The owner hands it the tiles, the
// orientation and how many tiles a page holds (3, or 1 when the strip is
// contracted to one tile) and asks it to arrange itself. Sizes follow the
// screen (the client area), see screens/room/stripgeometry.h.
//
// The tiles belong to the owner: the strip places, shows and hides them and
// never deletes one; when it goes, the tiles it holds are handed back
// without a parent. A tile deleted meanwhile drops out of the list.
// Main thread only.
#include <cstdint>
#include <vector>

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include "screens/room/stripgeometry.h"

class QScroller;

namespace room::views {

// A tile of the strip: a widget that starts or resumes its stream when
// shown and pauses (remove false) or stops (remove true) it when hidden.
class StripTile : public QWidget {
 public:
  explicit StripTile(QWidget* parent = nullptr) : QWidget(parent) {}
  virtual void showView() = 0;
  virtual void hideView(bool remove) = 0;
};

class CustomScrollView : public QWidget {
 public:
  explicit CustomScrollView(QWidget* parent = nullptr);
  ~CustomScrollView() override;
  CustomScrollView(const CustomScrollView&) = delete;
  CustomScrollView& operator=(const CustomScrollView&) = delete;

  // The tiles in strip order (set by the owner; the strip keeps them until
  // the next list).
  void setVideoSubviews(const std::vector<StripTile*>& tiles);
  // The tiles still alive, in order.
  std::vector<StripTile*> videoSubviews() const;

  // How many tiles a page shows and keeps receiving (3 at creation).
  int64_t scrollCount() const { return pager_.scrollCount; }
  void setScrollCount(int64_t count) { pager_.scrollCount = count; }
  // The first tile in sight (0 at creation).
  int64_t scrollIndex() const { return pager_.scrollIndex; }
  void setScrollIndex(int64_t index) { pager_.scrollIndex = index; }
  // false: a row; true: a column.
  bool isLandscape() const { return pager_.isLandscape; }
  void setIsLandscape(bool landscape) { pager_.isLandscape = landscape; }

  // Lays the strip out anew: removes the tiles from the view, places them
  // again, sets the content size, shows the tiles in sight and hides the
  // others, then snaps to the kept first tile.
  void arrangeScrollView();
  // Puts every tile into the scroll view at its place.
  void setSubViewsFrame();
  // Sets the content size for the tiles.
  void scrollViewContentSize();
  // Brings scrollIndex inside the list, shows the tiles in sight and hides
  // the others (remove false pauses them, true stops them).
  void displayScrollerView(bool remove);
  // Scrolls, animated, to the first tile in sight; with recompute that
  // tile is first taken as the one nearest to the current offset.
  void centerCurrentView(bool recompute);
  // The first index in sight for total tiles when first is wanted.
  int64_t scrollTotalIndex(int64_t total, int64_t first) const;
  // The window's orientation changed: the strip snaps again 0.3 s later
  // (it shows and hides no tile; the owner's next arrangement does that).
  void orientationDidChange();

  // A scroll of the user's came to rest: after deceleration, or at the end
  // of a drag that does not decelerate. The strip snaps to the nearest tile
  // and shows the tiles in sight.
  void scrollViewDidEndDecelerating();
  void scrollViewDidEndDragging(bool willDecelerate);

  // The scrolling view that holds the tiles (it covers the strip).
  QWidget* scrollView() const { return scrollView_; }
  QScroller* scroller() const;
  // The offset of the content shown at the view's top left.
  QPointF contentOffset() const { return offset_; }
  // Moves the content at once (animated: eased over the standard 0.3 s).
  void setContentOffset(QPointF offset, bool animated = false);
  QSizeF contentSize() const { return contentSize_; }
  // Whether an animated scroll of the strip's own is under way.
  bool isAnimatingScroll() const { return animating_; }

  // The delay of the snap after an orientation change.
  static constexpr int kOrientationSnapDelayMs = 300;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  // Reads the screen's size into the pager.
  void readScreen();
  // The offset along the strip and the content's length along it.
  double along(QPointF p) const { return pager_.isLandscape ? p.y() : p.x(); }
  double contentLength() const { return along(QPointF(contentSize_.width(), contentSize_.height())); }
  double viewportLength() const;
  void placeContent();
  void stopAnimation();
  // Follows the top-level window's shape for orientation changes.
  void watchWindow();
  void wheel(QWheelEvent* e);
  void scrollerStateChanged(int state);

  QWidget* scrollView_ = nullptr;
  QWidget* content_ = nullptr;
  std::vector<QPointer<StripTile>> tiles_;
  StripPager pager_;
  QPointF offset_;
  QSizeF contentSize_;
  bool animating_ = false;
  uint64_t animationGeneration_ = 0;
  // The scroller runs a scroll of the user's (a drag, or a press that cut
  // the strip's own snap short), which snaps when it comes to rest.
  bool userScrolling_ = false;
  bool decelerating_ = false;
  // Wheel steps not yet turned into a whole tile (eighths of a degree).
  int wheelAngle_ = 0;
  QPointer<QWidget> watchedWindow_;
  int windowLandscape_ = -1;
};

}  // namespace room::views
