#pragma once
// The view of one data block: wraps the block's content view (a whiteboard
// view, the screen-share or media-share view, or a vote screen's view) and
// answers, whatever its kind, the block's data id, name, name with page and
// thumbnail. destory ends the block through the command of its kind.
// Main thread only.
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace dataarea::views {

class WBUIView;

// The commands destory gives; each defaults to the product's service or
// adaptor, and tests put fakes in (DataBlockCommandsForTesting).
struct DataBlockCommands {
  std::function<void(uint32_t wbId)> closeWhiteboard;    // the whiteboard adaptor's close
  std::function<void(uint64_t dataId)> signalCloseWB;     // the data-area service's subject
  std::function<void(uint32_t wbId)> removeSubFileList;   // the service's cached pictures
  std::function<void(uint32_t wbId)> signalSaveWhiteBoard;
  std::function<void(uint64_t userId)> endScreenShare;    // UserVNCState(user, 0)
  std::function<void()> endMediaShare;                    // nil on the hub's signalMediaShare
  std::function<void(uint64_t voteId, uint64_t userId)> closeVote;
};
DataBlockCommands& DataBlockCommandsForTesting();

class DataBlockView : public QWidget {
 public:
  // The tag of the wrapped content view.
  static constexpr int kContentTag = 666;

  // Takes content out of its current parent and keeps it at the block's size.
  DataBlockView(QWidget* content, int32_t dataType, QWidget* parent = nullptr);
  // A vote block (type 5).
  DataBlockView(QWidget* content, uint64_t voteID, const std::string& voteName, QWidget* parent = nullptr);
  ~DataBlockView() override;

  int32_t dataType() const { return dataType_; }
  uint64_t dwUserID() const { return dwUserID_; }
  void setDwUserID(uint64_t id) { dwUserID_ = id; }
  uint64_t voteID() const { return voteID_; }
  void setVoteID(uint64_t id) { voteID_ = id; }
  const std::string& voteName() const { return voteName_; }
  void setVoteName(std::string name) { voteName_ = std::move(name); }
  const QImage& thumbnailImage() const { return thumbnailImage_; }
  void setThumbnailImage(QImage image) { thumbnailImage_ = std::move(image); }

  // The wrapped view while it is still here (another block view may have
  // taken a shared content view), else nullptr.
  QWidget* contentView() const;
  // The content view as a whiteboard view, or nullptr.
  WBUIView* whiteboardView() const;

  uint64_t dataID() const;
  std::string name() const;
  std::string nameAndPage() const;

  // Ends the block: closingAll is true when the whole data area closes.
  void destory(bool closingAll);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void wrap(QWidget* content);
  int32_t dataType_ = 0;
  uint64_t dwUserID_ = 0;
  uint64_t voteID_ = 0;
  std::string voteName_;
  QImage thumbnailImage_;
};

}  // namespace dataarea::views
