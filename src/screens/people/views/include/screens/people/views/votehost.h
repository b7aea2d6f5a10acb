#pragma once
// The vote host: the data area's stand-in host for the room's votes until
// the data area itself exists. It keeps one vote screen per vote id, each
// wrapped in a data block titled with the vote's name and owned by its
// initiator, drives the screens with the room hub's vote events and gives
// the block in front a thumbnail of its screen. The room screen shows the
// host's view inside its data area. Main thread only.
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/voteobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/ui/viewcontroller.h"
#include "screens/people/views/voteviewcontroller.h"

namespace bridge {
class MeetingInsideManager;
}

namespace people::views {

// One block of the data area: a content view filling it, the vote it shows
// and the picture the block list shows for it.
class DataBlockView : public QWidget {
 public:
  DataBlockView(QWidget* contentView, uint64_t voteID, const std::string& voteName, QWidget* parent = nullptr);

  QWidget* contentView() const { return contentView_; }
  uint64_t voteID() const { return voteID_; }
  const std::string& voteName() const { return voteName_; }
  uint64_t dwUserID() const { return dwUserID_; }
  void setDwUserID(uint64_t id) { dwUserID_ = id; }
  // None (a null picture) clears it.
  const QPixmap& thumbnailImage() const { return thumbnail_; }
  void setThumbnailImage(const QPixmap& image) { thumbnail_ = image; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* contentView_;
  uint64_t voteID_;
  std::string voteName_;
  uint64_t dwUserID_ = 0;
  QPixmap thumbnail_;
};

struct VoteHostLinks {
  // The room's event hub whose vote subjects drive the screens; the shared
  // hub by default.
  std::shared_ptr<bridge::MeetingInsideManager> hub;
  // What every vote screen is made with.
  VoteScreenLinks screen;
};

class VoteHost : public platform::ui::ViewController {
 public:
  explicit VoteHost(VoteHostLinks links = {});
  ~VoteHost() override;

  // The screen for the vote's id. A known one is told the mode, then the new
  // vote object; a new one is made, its view wrapped in a new block in
  // front of the others, and given the vote.
  std::shared_ptr<VoteViewController> getVoteViewControllerWithVoteInfo(
      const std::shared_ptr<bridge::CVoteInfoObj>& info, bool needShowVoteResult);

  // ---- the room's vote events (the hub's subjects call them)
  // Voting (again) with a fresh countdown.
  void startVote(const std::shared_ptr<bridge::CVoteInfoObj>& info);
  // The initiator's results: shown under every item, voting over.
  void broadcastResults(const std::shared_ptr<bridge::CVoteInfoObj>& info);
  // The initiator stopped the vote.
  void stopVote(uint64_t voteID);
  // The vote was closed: its block goes and the screen is forgotten.
  void removeVoteBlock(uint64_t voteID);

  // Shows the vote's block in front; one without a thumbnail gets one.
  void bringToFront(uint64_t voteID);

  const std::map<uint64_t, std::shared_ptr<VoteViewController>>& voteVCDict() const { return voteVCDict_; }
  DataBlockView* block(uint64_t voteID) const;
  // The block shown, none without blocks.
  std::optional<uint64_t> frontVoteID() const;
  size_t blockCount() const { return blocks_.size(); }
  // Told after a block came, went or came to the front.
  void setBlocksChanged(std::function<void()> changed) { blocksChanged_ = std::move(changed); }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void placeBlocks();
  void thumbnailAfterEvent(uint64_t voteID);
  void changed();

  VoteHostLinks links_;
  platform::reactive::CompositeDisposable subscriptions_;
  std::map<uint64_t, std::shared_ptr<VoteViewController>> voteVCDict_;
  // Back to front.
  std::vector<DataBlockView*> blocks_;
  std::function<void()> blocksChanged_;
};

}  // namespace people::views
