/*
 * Keeps one voting screen per vote id and shows the front one over the whole host. Hub signals
 * drive it: a start or a result broadcast finds or creates the screen, a stop only marks it as
 * stopped, and a close removes it. voteVCDict_ holds the screens by id, while blocks_ holds their
 * wrapper widgets in stacking order, the front one last; both must gain and lose a vote together.
 * After a change of the set or the order, placeBlocks must run again, and changed tells the
 * listener.
 */
#include "screens/people/views/votehost.h"

#include <algorithm>

#include "bridge/meetinginsidemanager.h"

namespace people::views {
namespace {

// The host's view: places its blocks after every change of its size.
class VoteHostView : public QWidget {
 public:
  explicit VoteHostView(std::function<void()> onResize) : onResize_(std::move(onResize)) {}

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize_) onResize_();
  }

 private:
  std::function<void()> onResize_;
};

}  // namespace

DataBlockView::DataBlockView(QWidget* contentView, uint64_t voteID, const std::string& voteName, QWidget* parent)
    : QWidget(parent), contentView_(contentView), voteID_(voteID), voteName_(voteName) {
  setObjectName("DataBlockView");
  if (contentView_) {
    contentView_->setParent(this);
    contentView_->setGeometry(rect());
    // setParent hides a widget, so it has to be shown again.
    contentView_->show();
  }
}

void DataBlockView::resizeEvent(QResizeEvent*) {
  if (contentView_) contentView_->setGeometry(rect());
}

VoteHost::VoteHost(VoteHostLinks links) : links_(std::move(links)) {
  const std::shared_ptr<bridge::MeetingInsideManager> hub =
      links_.hub ? links_.hub : bridge::MeetingInsideManager::instance();
  // The handlers capture this, so the subscriptions must end before the host's members go; the
  // destructor disposes of them first.
  subscriptions_ +=
      hub->signalStartVote.Subscribe([this](const std::shared_ptr<bridge::CVoteInfoObj>& info) { startVote(info); });
  subscriptions_ += hub->signalBrdVoteResult.Subscribe(
      [this](const std::shared_ptr<bridge::CVoteInfoObj>& info) { broadcastResults(info); });
  subscriptions_ += hub->signalStopVote.Subscribe([this](const uint64_t& id) { stopVote(id); });
  subscriptions_ += hub->signalCloseVote.Subscribe([this](const uint64_t& id) { removeVoteBlock(id); });
}

VoteHost::~VoteHost() { subscriptions_.Dispose(); }

QWidget* VoteHost::loadView() {
  return new VoteHostView([this] { placeBlocks(); });
}

void VoteHost::viewDidLoad() {
  QWidget* root = view();
  root->setObjectName("VoteHost");
  root->setAutoFillBackground(true);
  QPalette white = root->palette();
  white.setColor(QPalette::Window, Qt::white);
  root->setPalette(white);
}

std::shared_ptr<VoteViewController> VoteHost::getVoteViewControllerWithVoteInfo(
    const std::shared_ptr<bridge::CVoteInfoObj>& info, bool needShowVoteResult) {
  if (!info) return nullptr;
  const uint64_t id = info->getVoteID();
  auto known = voteVCDict_.find(id);
  if (known != voteVCDict_.end()) {
    // A known vote is updated in place: its block keeps its position and blocksChanged_ is not
    // called. The flag goes in first, so setVoteInfo runs with it already set.
    known->second->setNeedShowVoteResult(needShowVoteResult);
    known->second->setVoteInfo(info);
    return known->second;
  }
  // A new screen lays out as choosing until told otherwise; its view is
  // loaded first, since its rows are computed for its table's width.
  auto screen = std::make_shared<VoteViewController>(links_.screen);
  std::string name;
  info->getName(&name);
  auto* block = new DataBlockView(screen->view(), id, name, view());
  block->setDwUserID(info->dwSrcUserID());
  addChild(screen);
  voteVCDict_[id] = screen;
  // An opened block comes to the front.
  blocks_.push_back(block);
  // Gives the block its size before setVoteInfo computes rows from the width.
  placeBlocks();
  screen->setVoteInfo(info);
  changed();
  return screen;
}

void VoteHost::startVote(const std::shared_ptr<bridge::CVoteInfoObj>& info) {
  auto screen = getVoteViewControllerWithVoteInfo(info, false);
  if (!screen) return;
  screen->setNeedShowVoteResult(false);
  screen->setNeedStopVote(false);
  // info is not null here: a null one gave no screen above.
  thumbnailAfterEvent(info->getVoteID());
}

void VoteHost::broadcastResults(const std::shared_ptr<bridge::CVoteInfoObj>& info) {
  auto screen = getVoteViewControllerWithVoteInfo(info, true);
  if (!screen) return;
  screen->setNeedStopVote(true);
  screen->setNeedShowVoteResult(true);
  thumbnailAfterEvent(info->getVoteID());
}

void VoteHost::stopVote(uint64_t voteID) {
  auto it = voteVCDict_.find(voteID);
  if (it == voteVCDict_.end()) return;
  it->second->setNeedStopVote(true);
  it->second->setStop(true);
}

void VoteHost::removeVoteBlock(uint64_t voteID) {
  auto it = voteVCDict_.find(voteID);
  if (it == voteVCDict_.end()) return;
  // This copy keeps the screen alive after the erase, until it has left its parent.
  std::shared_ptr<VoteViewController> screen = it->second;
  screen->setNeedStopVote(true);
  voteVCDict_.erase(it);
  DataBlockView* gone = block(voteID);
  blocks_.erase(std::remove(blocks_.begin(), blocks_.end(), gone), blocks_.end());
  screen->removeFromParent();
  if (gone) {
    gone->hide();
    // Deletion is deferred, because the close may arrive from inside an event of this very widget.
    gone->deleteLater();
  }
  placeBlocks();
  changed();
}

void VoteHost::bringToFront(uint64_t voteID) {
  DataBlockView* front = block(voteID);
  if (!front) return;
  blocks_.erase(std::remove(blocks_.begin(), blocks_.end(), front), blocks_.end());
  blocks_.push_back(front);
  placeBlocks();
  auto it = voteVCDict_.find(voteID);
  // A block that was covered at its last event has a null thumbnail; it is taken now that
  // placeBlocks has brought the block to the front.
  if (front->thumbnailImage().isNull() && it != voteVCDict_.end())
    front->setThumbnailImage(it->second->getCurrentThumbnail());
  changed();
}

DataBlockView* VoteHost::block(uint64_t voteID) const {
  for (DataBlockView* b : blocks_)
    if (b->voteID() == voteID) return b;
  return nullptr;
}

std::optional<uint64_t> VoteHost::frontVoteID() const {
  if (blocks_.empty()) return std::nullopt;
  return blocks_.back()->voteID();
}

void VoteHost::placeBlocks() {
  if (!isViewLoaded()) return;
  const QRect whole = view()->rect();
  for (DataBlockView* b : blocks_) {
    b->setGeometry(whole);
    // With votes 7 and 9 in that order, 9 is shown and 7 is hidden, yet both get the full size, so
    // 7 is already laid out when it comes forward.
    b->setVisible(b == blocks_.back());
  }
  if (!blocks_.empty()) blocks_.back()->raise();
}

void VoteHost::thumbnailAfterEvent(uint64_t voteID) {
  DataBlockView* b = block(voteID);
  auto it = voteVCDict_.find(voteID);
  if (!b || it == voteVCDict_.end()) return;
  // A covered block's old image may no longer match its vote, so it is cleared and bringToFront
  // takes a new one.
  b->setThumbnailImage(frontVoteID() == voteID ? it->second->getCurrentThumbnail() : QPixmap());
}

void VoteHost::changed() {
  if (blocksChanged_) blocksChanged_();
}

}  // namespace people::views
