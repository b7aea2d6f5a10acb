/*
 * Shows one whiteboard as a set of pages, acting as its own paginator's delegate and data source.
 * setUp stores the board's data, builds the pages, then subscribes to the data area's signals,
 * which are filtered by board id, moved to the view's thread and turned into a reload or a redraw
 * of the current page. In the other direction, a page the user scrolls to goes through model_,
 * which decides whether the engine is told. The flags settingUp_ and applyingEngine_ stop moves
 * that came from the engine being sent back. Page creation and service access go through two
 * replaceable function tables.
 */
#include "screens/data/views/wbuiview.h"

#include <QMetaObject>
#include <QThread>
#include <QWheelEvent>

#include "bridge/meetinginsidemanager.h"
#include "bridge/multiwboperateadaptor.h"
#include "platform/ui/animation.h"
#include "screens/data/views/wbpageinneruiview.h"
#include "screens/data/views/wbpageuiview.h"
#include "services/dataareaservice.h"
#include "services/usersservice.h"
#include "shell/localizedstrings.h"

namespace dataarea::views {

namespace {

QColor WBToQColor(const bridge::Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

// The hooks receive the base PageView type and downcast with dynamic_cast, so a page of another
// class is left alone instead of being miscast.
WBPageHooks ProductPageHooks() {
  WBPageHooks h;
  h.make = [] { return new WBPageUIView(); };
  h.configure = [](PageView* view, uint32_t wbid, int32_t index, const bridge::WBSizeValue& size,
                   const std::shared_ptr<bridge::WBPageData>& data, const std::optional<bridge::Color>& background,
                   int32_t angle) {
    auto* page = dynamic_cast<WBPageUIView*>(view);
    if (page == nullptr) return;
    page->setWbid(wbid);
    page->setPageIndex(index);
    page->setPageSize(size);
    page->setWbPageData(data);
    if (WBPageInnerUIView* inner = page->innerView()) {
      if (background) inner->setBackgroundColor(WBToQColor(*background));
      inner->setAngle(angle);
    }
    page->setRotationAngle(angle);
  };
  h.setBackground = [](PageView* view, const QColor& colour) {
    auto* page = dynamic_cast<WBPageUIView*>(view);
    if (page != nullptr && page->innerView() != nullptr) page->innerView()->setBackgroundColor(colour);
  };
  h.drawPicture = [](PageView* view) {
    auto* page = dynamic_cast<WBPageUIView*>(view);
    if (page != nullptr && page->innerView() != nullptr) page->innerView()->drawPicture();
  };
  h.drawStrokes = [](PageView* view) {
    auto* page = dynamic_cast<WBPageUIView*>(view);
    if (page != nullptr && page->innerView() != nullptr) page->innerView()->drawStrokesArrToCanvas();
  };
  h.removeCurrentDraw = [](PageView* view) {
    auto* page = dynamic_cast<WBPageUIView*>(view);
    if (page != nullptr && page->innerView() != nullptr) page->innerView()->removeCurrentDraw();
  };
  return h;
}

// Null when the users service does not exist or has no local user; the links below then report no
// presenter and a user id of 0.
std::shared_ptr<services::BaseUser> WBLocalUser() {
  const auto users = services::UsersService::existing();
  return users ? users->localUser() : nullptr;
}

WBDocumentLinks ProductDocumentLinks() {
  WBDocumentLinks l;
  l.isPresenter = [] {
    const auto local = WBLocalUser();
    return local && local->isMainSpeaker();
  };
  l.isMarking = [] {
    const auto service = services::DataAreaService::current();
    return service && service->isInMaringVc;
  };
  l.localUserId = []() -> uint64_t {
    const auto local = WBLocalUser();
    return local ? local->userInfo.dwUserID : 0;
  };
  l.setCurPage = [](uint32_t wbid, int32_t page) {
    if (auto* op = services::DataAreaService::instance()->wbOperater()) op->setCurPage(wbid, page);
  };
  return l;
}

// Runs fn on the view's thread: at once there, queued from another (the
// whiteboard's callbacks); dropped once the view is gone.
void WBOnMain(WBUIView* view, std::function<void(WBUIView*)> fn) {
  QPointer<WBUIView> guard(view);
  if (QThread::currentThread() == view->thread()) {
    fn(view);
    return;
  }
  // The view is also the context object, so Qt discards the queued call if the view is destroyed
  // first. On the view's own thread, by contrast, fn has finished before this function returns.
  QMetaObject::invokeMethod(
      view, [guard, fn = std::move(fn)] { if (guard) fn(guard.data()); }, Qt::QueuedConnection);
}

}  // namespace

// The table is built on first use and handed out by reference, so a replaced entry takes effect
// for existing views at their next lookup. An entry may be empty, which is why callers test it
// first.
WBPageHooks& WBPageHooksForTesting() {
  static WBPageHooks hooks = ProductPageHooks();
  return hooks;
}

WBDocumentLinks& WBDocumentLinksForTesting() {
  static WBDocumentLinks links = ProductDocumentLinks();
  return links;
}

WBUIView::WBUIView(QWidget* parent) : PaginatorView(parent) {
  setObjectName("WBUIView");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setDelegate(this);
  setDataSource(this);
}

// Subscriptions go first because several handlers hold a bare this. The delegate and data source
// are cleared while this object is still whole, so the base destructor, which runs later, finds
// neither pointing at it.
WBUIView::~WBUIView() {
  subs_.reset();
  setDelegate(nullptr);
  setDataSource(nullptr);
  wbData_ = {};
}

// Order matters: the id, size and data are stored before reloadData because the data source
// methods read them to build pages, and bindHandles comes last because it copies wbid_ into its
// handlers. While settingUp_ is true, a scroll report is not treated as a presenter's.
void WBUIView::setUp(uint32_t wbid, const bridge::WBData& data) {
  settingUp_ = true;
  setWbid(wbid);
  setWbName(data.m_status.m_name);
  setDocSize(data.m_document.m_page_size);
  setTotalPage(data.m_document.m_page_count);
  // The board's page came from the engine: showing it sends nothing back.
  model_.engineReportedPage(data.m_status.m_page);
  setWbData(data);
  reloadData();
  // The engine counts pages from 1 and the paginator from 0, so an m_page of 3 selects index 2.
  setCurrentPageIndex(data.m_status.m_page - 1, false);
  settingUp_ = false;
  bindHandles();
}

// applyingEngine_ covers callbacks made during setCurrentPageIndex, so following the engine is not
// mistaken for the presenter's own scroll. It is dropped straight after, so later scrolls count as
// the user's again.
void WBUIView::showEnginePage(int32_t page) {
  model_.engineReportedPage(page);
  applyingEngine_ = true;
  setCurrentPageIndex(static_cast<int64_t>(page) - 1, false);
  applyingEngine_ = false;
  updataScrollAvailable();
}

// Null when there is no current page or it is not a PageView, so callers must check.
PageView* WBUIView::currentPageView() const { return dynamic_cast<PageView*>(currentPage()); }

int64_t WBUIView::numberOfPagesForPaginatorView(PaginatorView*) { return model_.totalPage(); }

QWidget* WBUIView::paginatorViewViewForPageAtIndex(PaginatorView*, int64_t index) {
  const auto& pages = wbData_.m_document.m_page_vector;
  // The page count comes from model_ but the contents from wbData_, and the two can differ: with a
  // count of 5 and 3 stored pages, indices 3 and 4 get null here.
  if (index < 0 || index >= static_cast<int64_t>(pages.size())) return nullptr;
  WBPageHooks& hooks = WBPageHooksForTesting();
  PageView* page = dequeueReusablePageWithIdentifier(kPageReuseIdentifier);
  if (page == nullptr) {
    if (!hooks.make) return nullptr;
    page = hooks.make();
    if (page == nullptr) return nullptr;
    page->setReuseIdentifier(kPageReuseIdentifier);
  }
  // A dequeued page still carries the data of the index it showed before, so reused and new pages
  // alike are configured.
  if (hooks.configure) {
    hooks.configure(page, wbid_, static_cast<int32_t>(index), docSize_, pages[static_cast<size_t>(index)],
                    wbData_.m_status.m_bkcolor_obj, wbData_.m_status.m_roatationangle);
  }
  WBDocumentLinks& links = WBDocumentLinksForTesting();
  // Gives a page loaded after the last updataScrollAvailable its setting. Just the pagesScroll
  // half of the rule is taken here; the paging half belongs to updataScrollAvailable.
  page->setScrollEnabled(WBScrollRuleFor(false, links.isMarking && links.isMarking()).pagesScroll);
  return page;
}

void WBUIView::paginatorViewWillDisplayView(PaginatorView*, QWidget* view, int64_t) {
  auto* page = dynamic_cast<PageView*>(view);
  WBPageHooks& hooks = WBPageHooksForTesting();
  if (page != nullptr && hooks.drawPicture) hooks.drawPicture(page);
}

void WBUIView::paginatorViewDidScrollToPageAtIndex(PaginatorView*, int64_t index) {
  WBDocumentLinks& links = WBDocumentLinksForTesting();
  // The flags are tested first, so the role is not even looked up for engine moves. model_ is told
  // of the resting page either way, and an empty result means there is nothing to send.
  const bool presenter = !settingUp_ && !applyingEngine_ && links.isPresenter && links.isPresenter();
  if (const std::optional<int32_t> page = model_.pageAtRest(index, presenter)) {
    if (links.setCurPage) links.setCurPage(wbid_, *page);
  }
}

// Works the rule out afresh from the presenter and marking state, so it has to run again whenever
// either may have changed; the event handlers below call it just before a scroll for that reason.
void WBUIView::updataScrollAvailable() {
  WBDocumentLinks& links = WBDocumentLinksForTesting();
  const WBScrollRule rule =
      WBScrollRuleFor(links.isPresenter && links.isPresenter(), links.isMarking && links.isMarking());
  setScrollEnabled(rule.pagingScrolls);
  for (QWidget* w : loadedPages()) {
    if (auto* page = dynamic_cast<PageView*>(w)) page->setScrollEnabled(rule.pagesScroll);
  }
}

bool WBUIView::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ScrollPrepare before a kinetic scroll starts, and an event filter runs ahead of the
  // watched object, so the scroll view meets the event with the current rule already applied.
  if (watched == scrollView() && event->type() == QEvent::ScrollPrepare) updataScrollAvailable();
  return PaginatorView::eventFilter(watched, event);
}

void WBUIView::wheelEvent(QWheelEvent* event) {
  updataScrollAvailable();
  PaginatorView::wheelEvent(event);
}

void WBUIView::waitingForOpeningDocument() {
  if (downloadIndicatorHasShown_) return;
  // Set before the overlay exists, because its creation is queued: a second call arriving in
  // between returns early instead of stacking another overlay.
  downloadIndicatorHasShown_ = true;
  QPointer<WBUIView> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        auto* hud = new platform::ui::ProgressOverlay(self.data());
        hud->setRemoveFromSuperviewOnHide(true);
        hud->setLabelText(shell::LocalizedStrings::CommonString("openingdocument"));
        hud->raise();
        hud->showAnimated(true);
        self->hud_ = hud;
      },
      Qt::QueuedConnection);
}

// Hiding is queued just as showing is, so when both are called from one thread, an end right after
// a start still finds hud_ set. Clearing the flag lets the next document show an overlay again.
void WBUIView::endOpenDocument() {
  QPointer<WBUIView> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->hud_) self->hud_->hideAnimated(true);
      },
      Qt::QueuedConnection);
  downloadIndicatorHasShown_ = false;
}

void WBUIView::reloadCurrentPage() {
  if (downloadIndicatorHasShown_ && hud_) {
    hud_->show();
    hud_->raise();
  }
  WBPageHooks& hooks = WBPageHooksForTesting();
  if (PageView* page = currentPageView(); page != nullptr && hooks.drawStrokes) hooks.drawStrokes(page);
}

void WBUIView::setNeedsRemoveCurrentDraw() {
  WBPageHooks& hooks = WBPageHooksForTesting();
  if (PageView* page = currentPageView(); page != nullptr && hooks.removeCurrentDraw) hooks.removeCurrentDraw(page);
}

void WBUIView::onTotalPage(int32_t count) {
  model_.setTotalPage(count);
  reloadData();
}

void WBUIView::onBackground(const bridge::Color& colour) {
  // The current page fades to the colour over a second; later pages are
  // made with it once it is stored.
  const QColor from = wbData_.m_status.m_bkcolor_obj ? WBToQColor(*wbData_.m_status.m_bkcolor_obj) : QColor(Qt::white);
  const QColor to = WBToQColor(colour);
  // The page is picked when the fade starts, so scrolling during it does not carry the fade to
  // another page.
  QPointer<PageView> page = currentPageView();
  QPointer<WBUIView> self(this);
  platform::ui::Animate(
      this, 1000,
      [page, from, to](double p) {
        WBPageHooks& hooks = WBPageHooksForTesting();
        if (!page || !hooks.setBackground) return;
        // Linear blend per channel: from 1.0 to 0.2 at p = 0.5 gives 0.6.
        const auto mix = [p](double a, double b) { return a + (b - a) * p; };
        hooks.setBackground(page.data(), QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                                                          mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF())));
      },
      [self, colour](bool) {
        // The finished flag is ignored, so the colour is stored however the animation ended.
        if (self) self->wbData_.m_status.m_bkcolor_obj = colour;
      });
}

void WBUIView::onRotation(int32_t angle) {
  // lastAngle_ is empty until an angle has been recorded, so a first report of 0 is still applied,
  // while a repeated angle costs no rebuild.
  if (lastAngle_ && *lastAngle_ == angle) return;
  lastAngle_ = angle;
  // Must be stored before reloadData, since pages take their angle from wbData_ when configured.
  wbData_.m_status.m_roatationangle = angle;
  reloadData();
  setCurrentPageIndex(currentPageIndex(), false);
  updataScrollAvailable();
}

// Replacing the set drops the earlier subscriptions, so a second setUp leaves no handlers for the
// old board. The id is copied so that handlers compare against the board they were bound for.
void WBUIView::bindHandles() {
  subs_ = std::make_unique<platform::reactive::CompositeDisposable>();
  const uint32_t id = wbid_;
  QPointer<WBUIView> self(this);
  *subs_ += bridge::MeetingInsideManager::instance()->signalUserDataState.Subscribe(
      [self](const bridge::insideOnUserDataState& e) {
        if (!self) return;
        WBDocumentLinks& links = WBDocumentLinksForTesting();
        const uint64_t local = links.localUserId ? links.localUserId() : 0;
        // The local user's role may have changed, and with it who can scroll; other users' changes
        // have no effect on this view.
        if (static_cast<uint64_t>(e.dwStateUserID) == local) self->updataScrollAvailable();
      });
  const auto service = services::DataAreaService::instance();
  *subs_ += service->signalSetTotalPage.Subscribe([this, id](const std::tuple<uint32_t, int32_t>& v) {
    if (std::get<0>(v) != id) return;
    const int32_t count = std::get<1>(v);
    WBOnMain(this, [count](WBUIView* view) { view->onTotalPage(count); });
  });
  *subs_ += service->signalSetWBBkColor.Subscribe(
      [this, id](const std::optional<std::tuple<uint32_t, bridge::Color, bridge::Color>>& v) {
        if (!v || std::get<0>(*v) != id) return;
        // The signal carries two colours after the id; the first is the one used.
        const bridge::Color colour = std::get<1>(*v);
        WBOnMain(this, [colour](WBUIView* view) { view->onBackground(colour); });
      });
  *subs_ += service->signalRecvSubFileComplete.Subscribe(
      [this, id](const std::tuple<uint32_t, std::string, uint32_t, std::shared_ptr<bridge::WBPictureGraphics>>& v) {
        if (std::get<0>(v) != id) return;
        WBOnMain(this, [](WBUIView* view) {
          WBPageHooks& hooks = WBPageHooksForTesting();
          if (PageView* page = view->currentPageView(); page != nullptr && hooks.drawPicture) hooks.drawPicture(page);
        });
      });
  *subs_ += service->signalRecvFileComplete.Subscribe(
      [this, id](const std::tuple<uint32_t, std::string, std::string>& v) {
        if (std::get<0>(v) != id) return;
        WBOnMain(this, [](WBUIView* view) {
          WBPageHooks& hooks = WBPageHooksForTesting();
          PageView* page = view->currentPageView();
          if (page == nullptr) return;
          if (hooks.drawPicture) hooks.drawPicture(page);
          if (hooks.drawStrokes) hooks.drawStrokes(page);
        });
      });
  *subs_ += service->signalSetRotateAngle.Subscribe([this, id](const std::optional<std::tuple<uint32_t, int32_t>>& v) {
    if (!v || std::get<0>(*v) != id) return;
    const int32_t angle = std::get<1>(*v);
    WBOnMain(this, [angle](WBUIView* view) { view->onRotation(angle); });
  });
}

}  // namespace dataarea::views
