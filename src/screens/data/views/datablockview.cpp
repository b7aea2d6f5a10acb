/*
 * Hosts one piece of shared meeting content (a whiteboard, screen share, media share or vote) in a
 * widget that keeps it stretched to its own size. Questions about identity, such as the id or the
 * title, collect a snapshot of the block's facts and hand it to free functions that work out the
 * answer. Closing a block goes through one table of commands shared by the blocks. That table
 * starts out wired to the product services, and its entries can be swapped through the reference
 * it is handed out by.
 */
#include "screens/data/views/datablockview.h"

#include <QResizeEvent>

#include "bridge/meetinginsidemanager.h"
#include "bridge/multiwboperateadaptor.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/msgwriteradaptor.h"
#include "bridge/meetingroomadaptor.h"
#include "screens/data/datablockinfo.h"
#include "screens/data/datablocktypes.h"
#include "screens/data/views/wbuiview.h"
#include "services/dataareaservice.h"
#include "services/roomservice.h"
#include "shell/localizedstrings.h"

namespace dataarea::views {

namespace {

// Each command looks its service up when it runs, not when the table is built, so a missing
// operator, room or message writer turns that one call into a no-op.
DataBlockCommands ProductBlockCommands() {
  DataBlockCommands c;
  c.closeWhiteboard = [](uint32_t wbId) {
    if (auto* op = services::DataAreaService::instance()->wbOperater()) op->close(wbId);
  };
  c.signalCloseWB = [](uint64_t id) { services::DataAreaService::instance()->signalCloseWB.OnNext(id); };
  c.removeSubFileList = [](uint32_t wbId) { services::DataAreaService::instance()->removeSubFileList(wbId); };
  c.signalSaveWhiteBoard = [](uint32_t wbId) { services::DataAreaService::instance()->signalSaveWhiteBoard.OnNext(wbId); };
  c.endScreenShare = [](uint64_t userId) {
    if (auto* room = services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()) room->UserVNCState(userId, 0);
  };
  c.endMediaShare = [] { bridge::MeetingInsideManager::instance()->signalMediaShare.OnNext(bridge::insideOnMediaShareState{}); };
  c.closeVote = [](uint64_t voteId, uint64_t userId) {
    auto* container = bridge::ConfDataContainerAdaptor::getInstance();
    if (container != nullptr && container->msgWriter) container->msgWriter->writeCloseVoteWithID(voteId, userId);
  };
  return c;
}

}  // namespace

// Built on the first call and kept for the life of the process. The reference is mutable, so a
// replaced entry affects every block until it is put back; destory() tests each entry first, so an
// empty one just skips its step.
DataBlockCommands& DataBlockCommandsForTesting() {
  static DataBlockCommands commands = ProductBlockCommands();
  return commands;
}

DataBlockView::DataBlockView(QWidget* content, int32_t dataType, QWidget* parent) : QWidget(parent), dataType_(dataType) {
  setObjectName("DataBlockView");
  wrap(content);
}

DataBlockView::DataBlockView(QWidget* content, uint64_t voteID, const std::string& voteName, QWidget* parent)
    : QWidget(parent), dataType_(kBlockVote), voteID_(voteID), voteName_(voteName) {
  setObjectName("DataBlockView");
  wrap(content);
}

DataBlockView::~DataBlockView() = default;

// Takes ownership by reparenting, so the content is deleted with the block. Null leaves the block
// empty, which contentView() reports as null.
void DataBlockView::wrap(QWidget* content) {
  if (content == nullptr) return;
  content->setParent(this);
  // The tag is how contentView() finds the content again; without it resizing and the whiteboard
  // lookup would find nothing.
  content->setProperty("tag", kContentTag);
  content->setGeometry(rect());
  // Needed because setParent() hides a widget.
  content->show();
}

// Searches the live children instead of caching a pointer, so content deleted elsewhere yields
// null and not a dangling pointer.
QWidget* DataBlockView::contentView() const {
  for (QObject* child : children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w != nullptr && w->property("tag").toInt() == kContentTag) return w;
  }
  return nullptr;
}

// Null both when there is no content and when the content is of another kind.
WBUIView* DataBlockView::whiteboardView() const { return dynamic_cast<WBUIView*>(contentView()); }

namespace {

DataBlockFacts BlockFacts(const DataBlockView& block) {
  DataBlockFacts f;
  f.dataType = block.dataType();
  f.dwUserID = block.dwUserID();
  f.voteID = block.voteID();
  f.voteName = block.voteName();
  // The whiteboard fields are filled just for whiteboard content; for other blocks hasWhiteboard
  // and the page fields keep their defaults.
  if (const WBUIView* wb = block.whiteboardView()) {
    f.hasWhiteboard = true;
    f.wbid = wb->wbid();
    f.wbName = wb->wbName();
    f.currentPage = wb->current_Page();
    f.totalPage = wb->totalPage();
  }
  return f;
}

}  // namespace

uint64_t DataBlockView::dataID() const { return DataBlockDataID(BlockFacts(*this)); }

std::string DataBlockView::name() const {
  return DataBlockName(BlockFacts(*this), [](const char* key) { return shell::LocalizedStrings::CommonString(key); });
}

std::string DataBlockView::nameAndPage() const { return DataBlockNameAndPage(BlockFacts(*this)); }

void DataBlockView::destory(bool closingAll) {
  DataBlockCommands& c = DataBlockCommandsForTesting();
  // Read once, before any command runs, because for a whiteboard the id is worked out from the
  // content widget that closing may affect.
  const uint64_t id = dataID();
  switch (dataType_) {
    case kBlockWhiteboard: {
      const auto wbId = static_cast<uint32_t>(id);
      if (c.closeWhiteboard) c.closeWhiteboard(wbId);
      // Closing everything announces the close and drops the sub-file list; closing a single board
      // raises the save signal instead. The two paths exclude each other.
      if (closingAll) {
        if (c.signalCloseWB) c.signalCloseWB(id);
        if (c.removeSubFileList) c.removeSubFileList(wbId);
      } else if (c.signalSaveWhiteBoard) {
        c.signalSaveWhiteBoard(wbId);
      }
      break;
    }
    case kBlockScreenShare:
      if (c.endScreenShare) c.endScreenShare(dwUserID_);
      break;
    case kBlockMediaShare:
      if (c.endMediaShare) c.endMediaShare();
      break;
    case kBlockVote:
      if (c.closeVote) c.closeVote(id, dwUserID_);
      break;
    default:
      break;
  }
}

void DataBlockView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (QWidget* content = contentView()) content->setGeometry(rect());
}

}  // namespace dataarea::views
