/*
 * Shows one data block at a time, a whiteboard, screen share, media share or vote, and carries out
 * the room's buttons for creating, sharing, marking, switching and saving. View model signals
 * drive it: an add handler wraps a view in a DataBlockView and appends it to dataBlockViewArray_,
 * onActiveDataBlock() puts the chosen view into contentView_, and onRemoveDataBlock() tears it
 * down. Whiteboards share the one container wbVC_, and the two share views are single instances
 * reused for each share. Much of the care goes into ownership: Qt deletes children with their
 * parent, so views that belong to other controllers are detached before a block view or the root
 * is deleted.
 */
#include "screens/data/views/dataareaviewcontroller.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "bridge/multiwboperateadaptor.h"
#include "platform/notificationcenter.h"
#include "platform/ui/alertcontroller.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/documentviewcontroller.h"
#include "screens/data/views/emptytipview.h"
#include "screens/data/views/mediashareviewcontroller.h"
#include "screens/data/views/vncviewcontroller.h"
#include "screens/data/views/wbmarkviewcontroller.h"
#include "screens/data/views/wbthumbviewcontroller.h"
#include "screens/data/views/wbuiview.h"
#include "screens/data/views/whiteboardviewcontroller.h"
#include "services/dataareaservice.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"

namespace dataarea::views {

namespace {

using platform::reactive::Unit;

// The area's root: tells its controller each resize (its layout pass).
class DataAreaRoot : public QWidget {
 public:
  std::function<void()> onResize;
  // Runs before the children go (an embedding screen may delete this view
  // before the controller).
  std::function<void()> beforeChildrenGo;
  // This body runs before the QWidget base destructor deletes the children, so the callback can
  // still take borrowed views out of the tree.
  ~DataAreaRoot() override {
    if (beforeChildrenGo) beforeChildrenGo();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

// The content region: keeps its one shown view at its own size.
class DataAreaContent : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QObject* child : children())
      if (auto* w = qobject_cast<QWidget*>(child)) w->setGeometry(rect());
  }
};

// The data area's slots over the share views' own screens.
class VncAdapter : public DataAreaVncView {
 public:
  QWidget* view() override { return vc_->view(); }
  platform::ui::ViewController* controller() override { return vc_.get(); }
  uint64_t dwVncHostUserId() const override { return vc_->dwVncHostUserId(); }
  void setDwVncHostUserId(uint64_t userId) override { vc_->setDwVncHostUserId(userId); }
  void startVncView() override { vc_->startVncView(); }
  void stopVncView() override { vc_->stopVncView(); }
  void setIsStartVnc(bool later) override { vc_->setIsStartVnc(later); }
  void onUserVNCAudioState(uint64_t userId, uint8_t audioId) override {
    vc_->onUserVNCAudioStateWithDwStateUserID(static_cast<int64_t>(userId), audioId);
  }

 private:
  std::shared_ptr<VncViewController> vc_ = std::make_shared<VncViewController>();
};

// The adapter owns the media share controller and forwards to it, so the view it hands out
// outlives the block views it is shown in.
class MediaAdapter : public DataAreaMediaView {
 public:
  QWidget* view() override { return vc_->view(); }
  platform::ui::ViewController* controller() override { return vc_.get(); }
  void setMediaShareUserId(uint64_t userId) override { vc_->setMediaShareUserId(userId); }
  void OnUserMediaShare(uint64_t userId, uint8_t audioId, uint8_t videoId, uint8_t state) override {
    vc_->OnUserMediaShareWithDwStateUserID(static_cast<int64_t>(userId), audioId, videoId, state);
  }
  void stopMediaShare() override { vc_->stopMediaShare(); }
  void saveCurrentZoom() override { vc_->saveCurrentZoom(); }
  void resetZoom() override { vc_->resetZoom(); }

 private:
  std::shared_ptr<MediaShareViewController> vc_ = std::make_shared<MediaShareViewController>();
};

}  // namespace

DataAreaViewController::DataAreaViewController(DataAreaViewLinks links) : links_(std::move(links)) {
  // The services have to be settled first, because the view model is created from them and later
  // methods use links_.services without a null check.
  if (!links_.services) links_.services = RoomDataAreaServices();
  viewModel_ = shell::ViewModel::Create<DataAreaViewModel>(links_.services);
  setViewModel(shell::views::ScreenModelOf(viewModel_));
  vncVC_ = links_.makeVncView ? links_.makeVncView() : std::make_unique<VncAdapter>();
  mediaVC_ = links_.makeMediaView ? links_.makeMediaView() : std::make_unique<MediaAdapter>();
  dataBlockViewArray_->reserve(11);
  wbVC_ = std::make_shared<WhiteBoardViewController>();
  wbVC_->setDidClickSaveWhiteBoardBtn([this] { saveWBToPicture(); });
}

// The order matters. The two outside registrations go first because their callbacks use this
// controller; the root's callback is cleared so that a later deletion of the root does not call
// back into it; borrowed views are detached before the block views that hold them are deleted. A
// block that Qt has already deleted reads as null in its QPointer, and deleting null does nothing.
DataAreaViewController::~DataAreaViewController() {
  if (pageTurns_) bridge::MultiWBOperateAdaptor::removePageTurnListener(pageTurns_);
  if (switcherClosed_) platform::NotificationCenter::Default().RemoveObserver(switcherClosed_);
  if (auto* root = dynamic_cast<DataAreaRoot*>(isViewLoaded() ? view() : nullptr)) root->beforeChildrenGo = nullptr;
  detachBorrowedViews();
  for (const QPointer<DataBlockView>& block : *dataBlockViewArray_) delete block.data();
  dataBlockViewArray_->clear();
}

void DataAreaViewController::detachBorrowedViews() {
  // The shared share views and the vote screens' views are not the block
  // views' to delete, and the whiteboard container's view goes with the
  // container, not with the content view it was shown in.
  for (const QPointer<DataBlockView>& block : *dataBlockViewArray_) {
    // A whiteboard's content stays inside its block and is deleted with it.
    if (!block || block->dataType() == kBlockWhiteboard) continue;
    if (QWidget* content = block->contentView()) {
      content->hide();
      content->setParent(nullptr);
    }
  }
  if (wbVC_ && wbVC_->isViewLoaded()) {
    wbVC_->view()->hide();
    wbVC_->view()->setParent(nullptr);
  }
}

QWidget* DataAreaViewController::loadView() {
  auto* root = new DataAreaRoot;
  root->resize(375, 300);
  // viewDidLayoutSubviews() uses contentView_ and its siblings without a null check, so the
  // children built in viewDidLoad() must exist before a resize is reported.
  root->onResize = [this] { viewDidLayoutSubviews(); };
  root->beforeChildrenGo = [this] { detachBorrowedViews(); };
  return root;
}

void DataAreaViewController::viewDidLoad() {
  ChildViewController::viewDidLoad();
  QWidget* root = view();
  root->setObjectName("DataArea");
  root->setAutoFillBackground(true);
  QPalette pal = root->palette();
  pal.setColor(QPalette::Window, Qt::white);
  root->setPalette(pal);

  contentView_ = new DataAreaContent(root);
  contentView_->setObjectName("DataAreaContent");
  contentView_->setGeometry(root->rect());

  // The label the whiteboard's name and page once showed in; kept empty,
  // the whiteboard container titles its board itself.
  wbNameAndPageLabel_ = new QLabel(root);
  wbNameAndPageLabel_->setObjectName("wbNameAndPageLabel");
  wbNameAndPageLabel_->setGeometry(0, 0, root->width(), 0);
  wbNameAndPageLabel_->hide();

  emptyTipView_ = new EmptyTipView(root);
  emptyTipView_->setObjectName("DataAreaEmptyTip");
  emptyTipView_->setTipImage(shell::views::NamedImage("noFile"));
  emptyTipView_->setTipStr(text("ShareEmpty"));
  emptyTipView_->setGeometry(root->rect());
  emptyTipView_->hide();

  addChild(wbVC_);
  // The container's view stays out of the tree until a whiteboard becomes active and
  // onActiveDataBlock() moves it into contentView_.
  wbVC_->view()->setParent(nullptr);
  // Starting from the present height keeps a first layout pass at the same height from reloading
  // the whiteboard.
  lastHeight_ = root->height();
}

void DataAreaViewController::viewDidLayoutSubviews() {
  QWidget* root = view();
  contentView_->setGeometry(root->rect());
  emptyTipView_->setGeometry(root->rect());
  wbNameAndPageLabel_->setGeometry(0, 0, root->width(), 0);
  // A change of width alone still moves the children but does not reload the whiteboard.
  if (root->height() == lastHeight_) return;
  // While the marking screen is open lastHeight_ keeps its old value, so a height changed in the
  // meantime is still noticed by the first layout pass after marking ends.
  if (marking_.lock()) return;
  if (wbVC_->isViewLoaded() && shownView() == wbVC_->view()) wbVC_->reloadIfNeed();
  lastHeight_ = root->height();
}

// The last widget among the content region's children counts as the shown one. onActiveDataBlock()
// keeps this true by detaching the old view before it adds the next. The result is null before the
// view is loaded and while the region is empty.
QWidget* DataAreaViewController::shownView() const {
  if (!contentView_) return nullptr;
  QWidget* top = nullptr;
  for (QObject* child : contentView_->children())
    if (auto* w = qobject_cast<QWidget*>(child)) top = w;
  return top;
}

void DataAreaViewController::bindViewModel() {
  ChildViewController::bindViewModel();
  auto& vm = *viewModel_;
  auto& b = bindings();
  // A local page turn: the title follows it at once (the engine reports
  // only the pages others turn).
  if (!pageTurns_) {
    // The registration happens once, however often binding runs, and the destructor removes it.
    // The weak pointer lets a call that comes when the controller is already going away return
    // early.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    pageTurns_ = bridge::MultiWBOperateAdaptor::addPageTurnListener([this, weak](uint32_t, int32_t) {
      if (!weak.lock() || !isViewLoaded()) return;
      if (wbVC_) wbVC_->updateWBLabel();
      if (wbNameAndPageLabel_) wbNameAndPageLabel_->setText(QString());
    });
  }
  b += vm.signalAddWBBlock->Subscribe(
      [this](const std::tuple<uint32_t, std::shared_ptr<bridge::WBData>>& v) { onAddWBBlock(std::get<0>(v), std::get<1>(v)); });
  b += vm.signalAddMediaShareBlock->Subscribe(
      [this](const bridge::insideOnMediaShareState& s) { onAddMediaShareBlock(s); });
  b += vm.signalAddVNCBlock->Subscribe([this](const bridge::insideOnVNCState& s) { onAddVNCBlock(s); });
  b += vm.signalModifyVNCAudio->Subscribe([this](const bridge::insideOnVNCAudioState& s) {
    vncVC_->onUserVNCAudioState(static_cast<uint64_t>(s.dwStateUserID), s.bAudioShareID);
  });
  b += vm.signalSetProgress->Subscribe(
      [this](const std::tuple<uint32_t, int32_t>& v) { setProgress(std::get<0>(v), std::get<1>(v)); });
  b += vm.signalActiveDataBlock->Subscribe(
      [this](const std::optional<bridge::DataBlockObj>& block) { onActiveDataBlock(block); });
  b += vm.signalRemoveDataBlock->Subscribe([this](const bridge::DataBlockObj& block) { onRemoveDataBlock(block); });
  b += vm.signalSetCurPage->Subscribe(
      [this](const std::tuple<uint32_t, int32_t>& v) { onSetCurPage(std::get<0>(v), std::get<1>(v)); });
  b += vm.signalInteractionEnabled->Subscribe([this](const bool& enabled) {
    for (const QPointer<DataBlockView>& block : *dataBlockViewArray_)
      if (block) block->setEnabled(enabled);
  });
  b += vm.signalCloseAllDataBlock->Subscribe([this](const Unit&) { closeAllDataBlock(); });
  b += vm.signalGo2Document->Subscribe([this](const Unit&) {
    auto list = links_.makeDocumentList ? links_.makeDocumentList() : std::make_shared<DocumentViewController>();
    if (!list) return;
    if (links_.push) {
      links_.push(list);
    } else if (auto* nav = shell::views::BaseViewController::getCurrentNavigationController()) {
      nav->pushViewController(list, true);
    }
  });
  // Fires when the local user loses the speaker role, so a picker still open is closed without
  // sharing a picture.
  b += vm.signalLoseSpeaker->Subscribe([this](const Unit&) {
    // The picker's dismissal runs the meeting's capture again.
    if (imagePC_) imagePC_->dismissPicker(true);
  });
  b += vm.signalAddVoteBlock->Subscribe([this](const std::shared_ptr<bridge::CVoteInfoObj>& v) { onVote(v, false); });
  b += vm.signalBrdVoteResult->Subscribe([this](const std::shared_ptr<bridge::CVoteInfoObj>& v) { onVote(v, true); });
  // Stops the vote's screen but keeps it and its block; onRemoveDataBlock() is what drops them. An
  // id without a screen is ignored.
  b += vm.signalStopVote->Subscribe([this](const uint64_t& id) {
    auto it = voteVCDict_.find(id);
    if (it == voteVCDict_.end()) return;
    it->second->setNeedStopVote(true);
    it->second->setStop(true);
  });
  b += vm.signalSaveWhiteBoard->Subscribe(
      [this](const std::tuple<uint64_t, bool>& v) { saveWhiteBoardHint(std::get<0>(v), std::get<1>(v)); });
  b += vm.signalSaveWhiteBoardResult->Subscribe([this](const std::string& text) {
    // The message is shown later on the main thread, so the task holds a weak pointer and its own
    // copy of the text; if the controller has gone by then, nothing is shown.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    links_.services->postToMain([weak, text] {
      if (auto self = std::static_pointer_cast<DataAreaViewController>(weak.lock())) self->showHUD(text);
    });
  });
  b += vm.signalDeviceCanNotMark->Subscribe([this](const std::string& text) {
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    links_.services->postToMain([weak, text] {
      if (auto self = std::static_pointer_cast<DataAreaViewController>(weak.lock())) self->showHUD(text);
    });
  });
}

// ---- blocks

void DataAreaViewController::onAddWBBlock(uint32_t wbId, const std::shared_ptr<bridge::WBData>& data) {
  // A second add signal for the same whiteboard is dropped, so its board and its current page are
  // kept.
  if (!data || findDataBlock(wbId, kBlockWhiteboard)) return;
  auto* board = new WBUIView;
  board->setUp(wbId, *data);
  auto* block = new DataBlockView(board, kBlockWhiteboard);
  dataBlockViewArray_->push_back(block);
  wbVC_->addWhiteBoard(block, wbId);
}

// The share view gets the new state before the search for an existing block. A repeated signal for
// the same user therefore updates the running share and adds no second block.
void DataAreaViewController::onAddMediaShareBlock(const bridge::insideOnMediaShareState& state) {
  const auto user = static_cast<uint64_t>(state.dwStateUserID);
  mediaVC_->setMediaShareUserId(user);
  mediaVC_->OnUserMediaShare(user, state.bAudioShareID, state.bVideoShareID, state.bMediaShareState);
  if (findDataBlock(user, kBlockMediaShare)) return;
  auto* block = new DataBlockView(mediaVC_->view(), kBlockMediaShare);
  block->setDwUserID(user);
  dataBlockViewArray_->push_back(block);
}

void DataAreaViewController::onAddVNCBlock(const bridge::insideOnVNCState& state) {
  const auto user = static_cast<uint64_t>(state.dwStateUserID);
  // Read before the new host is set, so the two can be compared below. When the host goes from
  // user 5 to user 7, the old stream is stopped before the new one starts; a repeated signal for
  // user 7 just starts the view again.
  const uint64_t before = vncVC_->dwVncHostUserId();
  vncVC_->setDwVncHostUserId(user);
  const bool receive = links_.receiveAllowed ? links_.receiveAllowed() : true;
  if (receive) {
    if (before != user) vncVC_->stopVncView();
    vncVC_->startVncView();
  } else {
    vncVC_->stopVncView();
    vncVC_->setIsStartVnc(true);
  }
  if (findDataBlock(user, kBlockScreenShare)) return;
  auto* block = new DataBlockView(vncVC_->view(), kBlockScreenShare);
  block->setDwUserID(user);
  dataBlockViewArray_->push_back(block);
}

DataBlockView* DataAreaViewController::findDataBlock(uint64_t dataId) const {
  for (const QPointer<DataBlockView>& block : *dataBlockViewArray_)
    if (block && block->dataID() == dataId) return block;
  return nullptr;
}

DataBlockView* DataAreaViewController::findDataBlock(uint64_t dataId, int32_t dataType) const {
  for (const QPointer<DataBlockView>& block : *dataBlockViewArray_)
    if (block && block->dataID() == dataId && block->dataType() == dataType) return block;
  return nullptr;
}

// Brings the active block to the front. It is also called when the switcher closes, to take back a
// block view that one of its tiles held, so it must work when the active block itself has not
// changed.
void DataAreaViewController::onActiveDataBlock(const std::optional<bridge::DataBlockObj>& block) {
  if (!isViewLoaded()) return;
  if (!block) {
    // The empty tip needs both no active block and an empty list. If blocks remain, the view now
    // shown stays until another block becomes active.
    if (links_.services->layout().dataBlockList.get().empty()) {
      contentView_->hide();
      emptyTipView_->show();
      emptyTipView_->raise();
    }
    return;
  }
  QWidget* next = nullptr;
  DataBlockView* blockView = findDataBlock(block->dataID, block->dataType);
  switch (block->dataType) {
    case kBlockWhiteboard:
      // All whiteboards are shown through the container's one view, and the id tells the container
      // which board to put in it. The other kinds show their own block view.
      next = wbVC_->view();
      wbVC_->setCurrentActiveWbID(block->dataID);
      break;
    case kBlockScreenShare:
    case kBlockMediaShare:
    case kBlockVote:
      next = blockView;
      break;
    default:
      break;
  }
  // An unknown kind, or a share or vote whose block has not been added yet, leaves the area as it
  // is.
  if (next == nullptr) return;
  contentView_->show();
  emptyTipView_->hide();
  QWidget* top = shownView();
  // Going from one whiteboard to another ends here too, since both use the container's view;
  // setCurrentActiveWbID() above has already passed on the change.
  if (top == next) return;
  if (top != nullptr) {
    auto* shown = dynamic_cast<DataBlockView*>(top);
    // The zoom is saved while the view still sits in the area; resetZoom() below is its
    // counterpart when a media share is shown again.
    if (shown && shown->dataType() == kBlockMediaShare) mediaVC_->saveCurrentZoom();
    // A vote leaving the area keeps its list as last seen, at the area's
    // size: the picture taken when it came may predate the area's layout.
    if (shown && shown->dataType() == kBlockVote) {
      if (auto it = voteVCDict_.find(shown->dataID()); it != voteVCDict_.end())
        shown->setThumbnailImage(it->second->getCurrentThumbnail().toImage());
    }
    top->hide();
    top->setParent(nullptr);
  }
  next->setParent(contentView_);
  next->setGeometry(contentView_->rect());
  next->show();
  if (block->dataType == kBlockMediaShare) {
    mediaVC_->resetZoom();
  } else if (block->dataType == kBlockVote) {
    // This has to come after the block was put into contentView_, because refreshVoteThumbnail()
    // takes a picture just of the shown block. A picture already there is kept.
    if (blockView && blockView->thumbnailImage().isNull()) refreshVoteThumbnail(block->dataID);
  } else if (block->dataType == kBlockWhiteboard) {
    wbVC_->reloadIfNeed();
  }
}

// Detaches the block, takes it off the list and deletes it later. Callers stop the share or vote
// first; this method deals with the views alone.
void DataAreaViewController::removeBlockView(DataBlockView* block) {
  if (block->dataType() != kBlockWhiteboard) {
    // The share views and the vote screens' views live on without it.
    if (QWidget* content = block->contentView()) {
      content->hide();
      content->setParent(nullptr);
    }
  }
  block->hide();
  block->setParent(nullptr);
  // deleteLater() waits for the event loop and the QPointer stays set until then, so the entry is
  // erased now to keep searches from finding a dying block. Entries already null are swept out in
  // the same pass.
  auto& list = *dataBlockViewArray_;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [block](const QPointer<DataBlockView>& b) { return !b || b.data() == block; }),
             list.end());
  block->deleteLater();
}

void DataAreaViewController::onRemoveDataBlock(const bridge::DataBlockObj& removed) {
  // Found by id and kind: a whiteboard and a vote may share a number.
  DataBlockView* block = findDataBlock(removed.dataID, removed.dataType);
  if (!block) return;
  const int32_t type = block->dataType();
  if (type == kBlockWhiteboard) wbVC_->removeWhiteBoardWithID(removed.dataID);
  if (type == kBlockScreenShare) {
    // With the host reset to 0, the next share counts as a change of host in onAddVNCBlock() even
    // if the same user starts it.
    vncVC_->setDwVncHostUserId(0);
    vncVC_->stopVncView();
  } else if (type == kBlockMediaShare) {
    mediaVC_->stopMediaShare();
  } else if (type == kBlockVote) {
    auto it = voteVCDict_.find(removed.dataID);
    if (it != voteVCDict_.end()) {
      it->second->setNeedStopVote(true);
      voteVCDict_.erase(it);
    }
  }
  removeBlockView(block);
}

// Values from 0 to 99 show the waiting state, 100 and -1 both end it, and other values change
// nothing.
void DataAreaViewController::setProgress(uint64_t wbId, int32_t progress) {
  DataBlockView* block = findDataBlock(wbId, kBlockWhiteboard);
  WBUIView* board = block ? block->whiteboardView() : nullptr;
  if (!board) return;
  if (progress >= 0 && progress <= 99)
    board->waitingForOpeningDocument();
  else if (progress == 100 || progress == -1)
    board->endOpenDocument();
}

// Handles a page reported by the engine; the listener in bindViewModel() covers local turns. The
// label is updated after the page is shown so that it reads the new one.
void DataAreaViewController::onSetCurPage(uint32_t wbId, int32_t page) {
  DataBlockView* block = findDataBlock(wbId, kBlockWhiteboard);
  WBUIView* board = block ? block->whiteboardView() : nullptr;
  if (!board) return;
  board->showEnginePage(page);
  wbVC_->updateWBLabel();
}

void DataAreaViewController::closeAllDataBlock() {
  // Destroying a block can take block views out of the list at once (a
  // media share does): the walk goes over a copy.
  const DataBlockViewArray blocks = *dataBlockViewArray_;
  // Blocks are closed from the newest to the oldest. The copy holds QPointers, so a block deleted
  // by an earlier step reads as null and is skipped.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
    if (*it) (*it)->destory(true);
}

// ---- votes

std::shared_ptr<people::views::VoteViewController> DataAreaViewController::getVoteViewControllerWithVoteInfo(
    const std::shared_ptr<bridge::CVoteInfoObj>& info, bool needShowVoteResult) {
  const uint64_t id = info->getVoteID();
  // There is one screen and one block per vote id. A vote that comes again, for instance with its
  // results, gets fresh data in the screen it already has.
  if (auto it = voteVCDict_.find(id); it != voteVCDict_.end()) {
    it->second->setNeedShowVoteResult(needShowVoteResult);
    it->second->setVoteInfo(info);
    return it->second;
  }
  // A new screen does not take needShowVoteResult here; onVote() sets both flags right after this
  // returns.
  auto vote = std::make_shared<people::views::VoteViewController>(links_.voteScreen);
  std::string name;
  info->getName(&name);
  auto* block = new DataBlockView(vote->view(), id, name);
  block->setDwUserID(info->getCreateUserID());
  vote->setVoteInfo(info);
  dataBlockViewArray_->push_back(block);
  voteVCDict_[id] = vote;
  return vote;
}

// The two flags move in opposition: results stop the voting and show the outcome, while a newly
// added vote accepts answers and hides it. The thumbnail is refreshed last so that it reflects
// these settings.
void DataAreaViewController::onVote(const std::shared_ptr<bridge::CVoteInfoObj>& vote, bool results) {
  if (!vote) return;
  auto screen = getVoteViewControllerWithVoteInfo(vote, results);
  if (results) {
    screen->setNeedStopVote(true);
    screen->setNeedShowVoteResult(true);
  } else {
    screen->setNeedShowVoteResult(false);
    screen->setNeedStopVote(false);
  }
  refreshVoteThumbnail(vote->getVoteID());
}

// A vote out of view is not drawn; its picture is cleared instead. The null image makes
// onActiveDataBlock() take a new one the next time the vote is shown, so an outdated list does not
// linger.
void DataAreaViewController::refreshVoteThumbnail(uint64_t voteId) {
  DataBlockView* block = findDataBlock(voteId, kBlockVote);
  auto it = voteVCDict_.find(voteId);
  if (!block || it == voteVCDict_.end()) return;
  if (shownView() == block)
    block->setThumbnailImage(it->second->getCurrentThumbnail().toImage());
  else
    block->setThumbnailImage(QImage());
}

// ---- the room screen's buttons

std::string DataAreaViewController::text(const std::string& key) { return links_.services->commonString(key); }

// In this class the data state 2 stands for the presenter; markWB() answers state 1 with a request
// to wait.
bool DataAreaViewController::localIsPresenter() { return links_.services->localUserInfo().bDataState == 2; }

void DataAreaViewController::showHUD(const std::string& text) {
  if (links_.showHUD)
    links_.showHUD(text);
  else
    shell::views::AppAdditions::showHUDAddTo(nullptr, text);
}

// Without a link the screen is presented from the current controller, or else from the topmost
// one. If neither exists, nothing is presented.
void DataAreaViewController::present(const std::shared_ptr<platform::ui::ViewController>& vc) {
  if (!vc) return;
  if (links_.present) {
    links_.present(vc);
    return;
  }
  auto from = shell::views::AppAdditions::currentController();
  if (!from) from = shell::views::BaseViewController::topVC();
  if (from) from->presentViewController(vc, true);
}

static void ApplyMainSpeaker(const DataAreaViewLinks& links) {
  if (links.applyMainSpeaker) links.applyMainSpeaker();
}

// A user who is not the presenter gets the request for the speaker role in place of a new
// whiteboard. The three share methods below begin with the same test.
void DataAreaViewController::createWB() {
  if (!localIsPresenter()) return ApplyMainSpeaker(links_);
  viewModel_->createWhiteBoardCommand->execute({});
}

void DataAreaViewController::shareDocument() {
  if (!localIsPresenter()) return ApplyMainSpeaker(links_);
  viewModel_->shareDocumentCommand->execute({});
}

void DataAreaViewController::sharePicture() {
  if (!localIsPresenter()) return ApplyMainSpeaker(links_);
  presentPicker(ImagePickerViewController::SourceType::PhotoLibrary);
}

void DataAreaViewController::sharePhoto() {
  if (!localIsPresenter()) return ApplyMainSpeaker(links_);
  presentPicker(ImagePickerViewController::SourceType::Camera);
}

void DataAreaViewController::presentPicker(ImagePickerViewController::SourceType source) {
  imagePC_ = links_.makePicker ? links_.makePicker(source) : std::make_shared<ImagePickerViewController>(source);
  if (!imagePC_) return;
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  // The controller holds the picker through imagePC_, so the picker's callbacks hold it weakly; a
  // strong pointer would keep both alive for good.
  imagePC_->didFinishPickingMedia = [weak](const services::PickedImageInfo& info) {
    if (auto self = std::static_pointer_cast<DataAreaViewController>(weak.lock()))
      self->imagePickerDidFinishPicking(info);
  };
  imagePC_->didCancel = [weak] {
    if (auto self = std::static_pointer_cast<DataAreaViewController>(weak.lock())) self->imagePickerDidCancel();
  };
  present(imagePC_);
}

void DataAreaViewController::imagePickerDidFinishPicking(const services::PickedImageInfo& info) {
  auto picker = imagePC_;
  auto services = links_.services;
  // The completion captures the services and not the controller, so the layout can still be
  // switched if the controller goes while the picker is closing. Opening the image does not wait
  // for the dismissal.
  if (picker) picker->dismissPicker(true, [services] { services->layout().mainViewLayout.set(1); });
  viewModel_->openWithImage(info);
}

void DataAreaViewController::imagePickerDidCancel() {
  if (imagePC_) imagePC_->dismissPicker(true);
}

// Shares and votes are refused with a hint of their own before any permission is looked at, so
// that even a presenter learns why marking is not possible there.
void DataAreaViewController::markWB() {
  const auto& active = links_.services->layout().dataActiveBlockObj.get();
  DataBlockView* block = active ? findDataBlock(active->dataID, active->dataType) : nullptr;
  if (!block) return showHUD(text("MarkUnEnableHint"));
  switch (block->dataType()) {
    case kBlockScreenShare:
      return showHUD(text("VNCMarkUnEnableHint"));
    case kBlockMediaShare:
      return showHUD(text("MediaMarkUnEnableHint"));
    case kBlockVote:
      return showHUD(text("VoteMarkUnableHint"));
    default:
      break;
  }
  const bridge::RoomUserInfoObj local = links_.services->localUserInfo();
  // Either the presenter state or the mark permission is enough. The others are told to wait in
  // state 1, are led to the speaker request if bUserRight is not 1, and otherwise see that they
  // have no permission.
  if (local.bDataState == 2 || local.bWBMarkState == 2) {
    std::shared_ptr<platform::ui::ViewController> marking =
        links_.makeMarking ? links_.makeMarking(block) : WhiteBoardMarkViewController::initWithDataBlockView(block);
    // Held weakly, so that it expires when the marking screen goes; viewDidLayoutSubviews() uses
    // it to tell whether marking is still under way.
    marking_ = marking;
    present(marking);
    // The marking screen holds the block while it is open and lets it go
    // when it closes; the whiteboard container then shows it again (the
    // area's size has not changed, so no layout pass brings it back).
    if (marking && marking->isViewLoaded()) {
      std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
      QWidget* area = view();
      // destroyed is emitted while the marking view is still being torn down, so the reload is
      // queued until that has finished. By then the controller may have gone or another marking
      // screen may have opened, and both are tested first. Using the area as context drops the
      // connection with the area.
      QObject::connect(marking->view(), &QObject::destroyed, area, [weak, this, area] {
        QMetaObject::invokeMethod(
            area,
            [weak, this] {
              if (weak.expired() || marking_.lock()) return;
              if (wbVC_ && wbVC_->isViewLoaded() && shownView() == wbVC_->view()) wbVC_->reloadIfNeed();
            },
            Qt::QueuedConnection);
      });
    }
  } else if (local.bDataState == 1) {
    showHUD(text("waitformainspeakerright"));
  } else if (local.bUserRight != 1) {
    ApplyMainSpeaker(links_);
  } else {
    showHUD(text("noapplicationforpermission"));
  }
}

void DataAreaViewController::switchDataBlock() {
  links_.services->postEvent("share_tool_switch");
  // Done before the switcher opens, because its tiles take the block views out of the area and
  // onActiveDataBlock() would then no longer find the media share on top.
  mediaVC_->saveCurrentZoom();
  // The switcher gets a weak pointer to the live array, not a copy, so it follows later additions
  // and removals without keeping the array alive.
  std::weak_ptr<DataBlockViewArray> blocks = dataBlockViewArray_;
  // The switcher is a layer over the room, so the area gets no appearance
  // call when it closes; yet its tiles hold the block views, the chosen one
  // too when a presenter chooses (the grid reloads after the choice). Once
  // it has gone, the active block goes back in front.
  if (!switcherClosed_) {
    switcherClosed_ = platform::NotificationCenter::Default().AddObserver(
        kDataBlockNeedShowTitle, [this](const platform::Notification&) {
          if (isViewLoaded()) onActiveDataBlock(links_.services->layout().dataActiveBlockObj.get());
        });
  }
  present(links_.makeSwitcher ? links_.makeSwitcher(blocks) : WBThumbViewController::initWithDataBlockViewArray(blocks));
}

// ---- saving

void DataAreaViewController::cannotAccessPhotos() {
  auto alert = platform::ui::AlertController::Create("", text("AppCannotAccessYourPhotos"));
  alert->addAction({text("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  alert->addAction({text("go to settings"), platform::ui::AlertActionStyle::Default, nullptr});
  present(alert);
}

// Saves what is on screen: the picture is grabbed from the active whiteboard's widget, so the call
// does nothing while another kind of block is active or no block is found.
void DataAreaViewController::saveWBToPicture() {
  links_.services->postEvent("share_menu_whiteboard_save");
  const auto& active = links_.services->layout().dataActiveBlockObj.get();
  DataBlockView* block = active && active->dataID >= 1 ? findDataBlock(active->dataID, active->dataType) : nullptr;
  if (!block || block->dataType() != kBlockWhiteboard) return;
  WBUIView* board = block->whiteboardView();
  if (!board) return;
  // The folder is the photo library's permission: it must be writable.
  const std::string title = links_.services->isStandardEdition() ? "Velmarin" : "tessaro";
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(links_.services->picturesFolder()) / title;
  // The error code is not looked at, because the access() test that follows also fails if the
  // folder could not be created.
  std::filesystem::create_directories(folder, ec);
  if (::access(folder.c_str(), W_OK) != 0) return cannotAccessPhotos();
  QWidget* page = board->currentPage();
  // The current page is preferred, and the whole board serves when there is no page. The picture
  // is encoded to PNG in memory and the view model receives the bytes.
  const QImage image = (page != nullptr ? page : static_cast<QWidget*>(board))->grab().toImage();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  viewModel_->saveWBToPicture(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Both answers close the whiteboard; Cancel just leaves out the saving. The alert may outlive the
// controller, so its actions hold a weak pointer and do nothing once it has gone.
void DataAreaViewController::saveWhiteBoardHint(uint64_t dataId, bool isCloseAll) {
  auto alert = platform::ui::AlertController::Create("", text("WhetherSaveWB"));
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  alert->addAction({text("Cancel"), platform::ui::AlertActionStyle::Cancel, [weak, dataId, isCloseAll](const auto&) {
                      if (auto self = std::static_pointer_cast<DataAreaViewController>(weak.lock()))
                        self->viewModel_->closeWhiteBoardWithDataID(dataId, isCloseAll);
                    }});
  alert->addAction({text("Ok"), platform::ui::AlertActionStyle::Default, [weak, dataId, isCloseAll](const auto&) {
                      if (auto self = std::static_pointer_cast<DataAreaViewController>(weak.lock())) {
                        // The saving comes first because it grabs the picture from the live view,
                        // which closing may take away.
                        self->saveWBToPicture();
                        self->viewModel_->closeWhiteBoardWithDataID(dataId, isCloseAll);
                      }
                    }});
  present(alert);
}

}  // namespace dataarea::views
