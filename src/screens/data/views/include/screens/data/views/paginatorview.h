#pragma once
// The paging container: the pages of a data source side by side, one page
// per view width (or height), swiped from page to page with the mouse, touch
// or the wheel, snapping to whole pages. Pages load on demand from the data
// source; pages with a reuse identifier go through a pool. A program call
// that names a page reports it at once; a swipe reports only once the
// scrolling has come to rest. The rules live in dataarea::PaginatorModel
// (Qt-free); this view holds the widgets and the scrolling.
//
// Main thread only. The data source and the delegate are not owned: an
// owner that goes before the view clears them first.
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QScroller;

namespace dataarea::views {

class PaginatorView;

// A page the paging view shows. A page with a non-empty reuse identifier is
// recycled: it gets prepareForReuse, waits in the pool and comes back from
// dequeueReusablePageWithIdentifier. Any other widget may be a page too; it
// is simply dropped when it leaves.
class PageView : public QWidget {
 public:
  explicit PageView(QWidget* parent = nullptr);
  ~PageView() override;

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }

  // Called before the page waits in the pool.
  virtual void prepareForReuse();

  // Whether the page itself pans and zooms (the document view turns it off
  // while the marking screen is open).
  bool isScrollEnabled() const { return scrollEnabled_; }
  virtual void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }

  // The page's rotation in degrees (0, 90, 180, 270), drawn by subclasses.
  double rotationAngle() const { return rotationAngle_; }
  virtual void setRotationAngle(double degrees);

 private:
  std::string reuseIdentifier_;
  bool scrollEnabled_ = true;
  double rotationAngle_ = 0;
};

class PaginatorViewDataSource {
 public:
  virtual ~PaginatorViewDataSource() = default;
  virtual int64_t numberOfPagesForPaginatorView(PaginatorView* paginator) = 0;
  // The page for a 0-based index, or nullptr; the paging view takes it
  // (it becomes its child). Ask dequeueReusablePageWithIdentifier first.
  virtual QWidget* paginatorViewViewForPageAtIndex(PaginatorView* paginator, int64_t index) = 0;
};

// Every message is optional: the defaults do nothing.
class PaginatorViewDelegate {
 public:
  virtual ~PaginatorViewDelegate() = default;
  // A page change is starting: the user started dragging, or a program call.
  virtual void paginatorViewDidBeginPaging(PaginatorView* /*paginator*/) {}
  // The current page changed to index; view is its loaded page or nullptr.
  virtual void paginatorViewWillDisplayView(PaginatorView* /*paginator*/, QWidget* /*view*/, int64_t /*index*/) {}
  // The view came to rest on index (after a program call, or when a swipe's
  // deceleration ends): the only way a swipe becomes known outside.
  virtual void paginatorViewDidScrollToPageAtIndex(PaginatorView* /*paginator*/, int64_t /*index*/) {}
};

class PaginatorView : public QWidget {
 public:
  // Posting this notification (platform::NotificationCenter::Default())
  // stops scroll-driven page changes until the user next drags.
  static constexpr const char* kSetPageCtlUsedNotification = "whiteBoardSetPageCtlUsedYESNofification";

  explicit PaginatorView(QWidget* parent = nullptr);
  ~PaginatorView() override;
  PaginatorView(const PaginatorView&) = delete;
  PaginatorView& operator=(const PaginatorView&) = delete;

  // The paging viewport, the view's only child; the pages are inside it.
  QWidget* scrollView() const;
  QScroller* scroller() const;

  // Setting a data source reloads.
  void setDataSource(PaginatorViewDataSource* dataSource);
  PaginatorViewDataSource* dataSource() const;
  void setDelegate(PaginatorViewDelegate* delegate);
  PaginatorViewDelegate* delegate() const;

  int64_t currentPageIndex() const;
  // Asked of the data source on every read (0 without one).
  int64_t numberOfPages() const;

  double pageGapWidth() const;
  void setPageGapWidth(double gap);
  int64_t numberOfPagesToPreload() const;
  void setNumberOfPagesToPreload(int64_t count);
  // When not empty, only presses inside it start a swipe.
  QRect swipeableRect() const;
  void setSwipeableRect(const QRect& rect);
  bool pointInside(const QPoint& point) const;
  // 0 horizontal paging, any other value vertical.
  int32_t paginationDirection() const;
  void setPaginationDirection(int32_t direction);

  // Whether the user may swipe (the paging scroll view scrolls).
  bool isScrollEnabled() const;
  void setScrollEnabled(bool enabled);

  void reloadData();
  void reloadDataRemovingCurrentPage(bool removeCurrent);
  void setCurrentPageIndex(int64_t index, bool animated = false);

  QWidget* currentPage() const;
  QWidget* pageForIndex(int64_t index) const;
  // Every loaded page (for the swipe rule's pan and zoom switch).
  std::vector<QWidget*> loadedPages() const;
  QRectF frameForPageAtIndex(int64_t index) const;
  PageView* dequeueReusablePageWithIdentifier(const std::string& identifier);

  // Raise the suppression flag: scroll events leave the page alone until
  // the user next drags.
  void setPageCtrUsedYES();
  void viewWillTransition();
  bool isPageControlUsed() const;

  // The never-shown page indicator, kept in step.
  int64_t pageControlNumberOfPages() const;
  int64_t pageControlCurrentPage() const;

  // The scroll position along the paging axis, in logical pixels.
  double contentOffset() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
  friend struct Impl;
};

}  // namespace dataarea::views
