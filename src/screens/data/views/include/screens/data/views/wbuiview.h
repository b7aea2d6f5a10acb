#pragma once
// One whiteboard (a blank board or an opened document) as a row of pages
// the presenter swipes through: a paging view that is its own data source
// and delegate, whose pages are whiteboard page views. The presenter's page
// at rest goes to the engine (pages from 1); the engine's page reports are
// shown; the whiteboard signals of the data-area service for this board
// are followed. A waiting overlay shows while the document opens.
// Main thread only.
#include <QColor>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/wbobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/ui/progressoverlay.h"
#include "screens/data/views/paginatorview.h"
#include "screens/data/wbdocumentmodel.h"

namespace dataarea::views {

// How a whiteboard page is made and driven: WBPageUIView by default.
struct WBPageHooks {
  // A new page view (reuse identifier "wbpage").
  std::function<PageView*()> make;
  // Set up in this order: board id, page index, page size, page data, the
  // canvas's background colour and angle (the page's rotation follows).
  std::function<void(PageView*, uint32_t wbid, int32_t index, const bridge::WBSizeValue& size,
                     const std::shared_ptr<bridge::WBPageData>& data, const std::optional<bridge::Color>& background,
                     int32_t angle)>
      configure;
  std::function<void(PageView*, const QColor&)> setBackground;
  std::function<void(PageView*)> drawPicture;
  std::function<void(PageView*)> drawStrokes;
  std::function<void(PageView*)> removeCurrentDraw;
};
WBPageHooks& WBPageHooksForTesting();

// Where the view reads who presents and sends pages; the product's by
// default.
struct WBDocumentLinks {
  std::function<bool()> isPresenter;
  std::function<bool()> isMarking;  // the marking screen is open
  std::function<uint64_t()> localUserId;
  std::function<void(uint32_t wbid, int32_t page)> setCurPage;
};
WBDocumentLinks& WBDocumentLinksForTesting();

class WBUIView : public PaginatorView, public PaginatorViewDataSource, public PaginatorViewDelegate {
 public:
  static constexpr const char* kPageReuseIdentifier = "wbpage";

  explicit WBUIView(QWidget* parent = nullptr);
  ~WBUIView() override;

  uint32_t wbid() const { return wbid_; }
  void setWbid(uint32_t id) { wbid_ = id; }
  const std::string& wbName() const { return wbName_; }
  void setWbName(std::string name) { wbName_ = std::move(name); }
  const bridge::WBData& wbData() const { return wbData_; }
  void setWbData(const bridge::WBData& data) { wbData_ = data; }
  int32_t totalPage() const { return model_.totalPage(); }
  void setTotalPage(int32_t count) { model_.setTotalPage(count); }
  // From 1.
  int32_t current_Page() const { return model_.currentPage(); }
  void setCurrent_Page(int32_t page) { model_.setCurrentPage(page); }
  const bridge::WBSizeValue& docSize() const { return docSize_; }
  void setDocSize(const bridge::WBSizeValue& size) { docSize_ = size; }

  // The whole creation sequence for a board's data: id, name, sizes, pages,
  // data, reload, the board's page, then the signals. Nothing goes to the
  // engine meanwhile: the board's page is the engine's own.
  void setUp(uint32_t wbid, const bridge::WBData& data);

  // The engine reported page (from 1) for this board.
  void showEnginePage(int32_t page);
  void waitingForOpeningDocument();
  void endOpenDocument();
  bool downloadIndicatorHasShown() const { return downloadIndicatorHasShown_; }
  platform::ui::ProgressOverlay* hud() const { return hud_.data(); }
  void reloadCurrentPage();
  void setNeedsRemoveCurrentDraw();
  // Applies the swipe rule (presenter and marking state).
  void updataScrollAvailable();
  // Subscribes to the room hub and the data-area service for this board.
  void bindHandles();

  // ---- paging data source and delegate
  int64_t numberOfPagesForPaginatorView(PaginatorView* paginator) override;
  QWidget* paginatorViewViewForPageAtIndex(PaginatorView* paginator, int64_t index) override;
  void paginatorViewWillDisplayView(PaginatorView* paginator, QWidget* view, int64_t index) override;
  void paginatorViewDidScrollToPageAtIndex(PaginatorView* paginator, int64_t index) override;

 protected:
  // The swipe rule is applied again as each swipe or wheel turn begins, so
  // that a marking screen opened or closed without telling still holds.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void onTotalPage(int32_t count);
  void onBackground(const bridge::Color& colour);
  void onRotation(int32_t angle);
  PageView* currentPageView() const;

  uint32_t wbid_ = 0;
  std::string wbName_;
  bridge::WBData wbData_;
  bridge::WBSizeValue docSize_;
  WBDocumentModel model_;
  bool downloadIndicatorHasShown_ = false;
  // During the creation sequence: its reloads report pages the engine did
  // not ask for (the empty reload's last page), which are not sent.
  bool settingUp_ = false;
  // While an engine page report is applied: its own report is not sent back.
  bool applyingEngine_ = false;
  QPointer<platform::ui::ProgressOverlay> hud_;
  std::optional<int32_t> lastAngle_;
  std::unique_ptr<platform::reactive::CompositeDisposable> subs_;
};

}  // namespace dataarea::views
