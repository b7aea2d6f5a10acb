#pragma once
// The meeting's data area: a child of the room screen that shows the
// active data block (the whiteboard container for whiteboards, the
// screen-share or media-share view, a vote screen), or the empty tip when
// the room has none. It keeps one block view per block, made as the view
// model announces the blocks, and is the entry point of the room screen's
// share and tool buttons. Its errors go to the room screen, which shows
// them. Main thread only.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/voteobjects.h"
#include "screens/data/dataareaviewmodel.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/emptytipview.h"
#include "screens/data/views/imagepickerviewcontroller.h"
#include "screens/data/views/wbthumbviewcontroller.h"
#include "screens/people/views/voteviewcontroller.h"
#include "screens/room/views/dataareaentry.h"
#include "shell/views/basescreens.h"

class QLabel;

namespace dataarea::views {

class DataBlockView;
class EmptyTipView;
class WhiteBoardViewController;

// The one screen-share view of the area, as the data area drives it.
class DataAreaVncView {
 public:
  virtual ~DataAreaVncView() = default;
  virtual QWidget* view() = 0;
  // The screen behind the view, when it is one.
  virtual platform::ui::ViewController* controller() { return nullptr; }
  virtual uint64_t dwVncHostUserId() const = 0;
  virtual void setDwVncHostUserId(uint64_t userId) = 0;
  virtual void startVncView() = 0;
  virtual void stopVncView() = 0;
  virtual void setIsStartVnc(bool later) = 0;
  virtual void onUserVNCAudioState(uint64_t userId, uint8_t audioId) = 0;
};

// The one media-share view of the area.
class DataAreaMediaView {
 public:
  virtual ~DataAreaMediaView() = default;
  virtual QWidget* view() = 0;
  virtual platform::ui::ViewController* controller() { return nullptr; }
  virtual void setMediaShareUserId(uint64_t userId) = 0;
  virtual void OnUserMediaShare(uint64_t userId, uint8_t audioId, uint8_t videoId, uint8_t state) = 0;
  virtual void stopMediaShare() = 0;
  virtual void saveCurrentZoom() = 0;
  virtual void resetZoom() = 0;
};

// What the screen makes and reaches outside itself; each empty slot takes
// the meeting's own.
struct DataAreaViewLinks {
  std::shared_ptr<DataAreaServices> services;
  std::function<std::unique_ptr<DataAreaVncView>()> makeVncView;
  std::function<std::unique_ptr<DataAreaMediaView>()> makeMediaView;
  // The block switcher over the area's block views, and the marking screen
  // over one block view (presented full screen).
  std::function<std::shared_ptr<platform::ui::ViewController>(std::weak_ptr<DataBlockViewArray> blocks)> makeSwitcher;
  std::function<std::shared_ptr<platform::ui::ViewController>(DataBlockView* block)> makeMarking;
  // The room's document list (pushed).
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeDocumentList;
  // The picture picker and the photo.
  std::function<std::shared_ptr<ImagePickerViewController>(ImagePickerViewController::SourceType)> makePicker;
  // Whether media may be received under the network setting now.
  std::function<bool()> receiveAllowed;
  // The local user asks to present.
  std::function<void()> applyMainSpeaker;
  // What every vote screen is made with.
  people::views::VoteScreenLinks voteScreen;
  // A transient text; the shared overlay by default.
  std::function<void(const std::string&)> showHUD;
  // Presents a layer over the window (the pickers, switcher, marking
  // screen, alerts); from the screen the user sees by default.
  std::function<void(const std::shared_ptr<platform::ui::ViewController>&)> present;
  // Pushes a screen on the room's navigation stack.
  std::function<void(const std::shared_ptr<platform::ui::ViewController>&)> push;
};

class DataAreaViewController : public shell::views::ChildViewController, public room::views::DataAreaEntry {
 public:
  explicit DataAreaViewController(DataAreaViewLinks links = {});
  ~DataAreaViewController() override;

  const std::shared_ptr<DataAreaViewModel>& dataAreaViewModel() const { return viewModel_; }

  // ---- the room screen's buttons
  void createWB() override;
  void shareDocument() override;
  void sharePicture() override;
  void sharePhoto() override;
  void markWB() override;
  void switchDataBlock() override;

  void closeAllDataBlock();
  // Saves the active whiteboard's current page into the album.
  void saveWBToPicture();
  // The first block view with that data id, whatever its kind; and the one
  // with that id and kind.
  DataBlockView* findDataBlock(uint64_t dataId) const;
  DataBlockView* findDataBlock(uint64_t dataId, int32_t dataType) const;
  void setProgress(uint64_t wbId, int32_t progress);
  std::shared_ptr<people::views::VoteViewController> getVoteViewControllerWithVoteInfo(
      const std::shared_ptr<bridge::CVoteInfoObj>& info, bool needShowVoteResult);

  // ---- the picker's delegate
  void imagePickerDidFinishPicking(const services::PickedImageInfo& info);
  void imagePickerDidCancel();

  // ---- parts (after the view loaded)
  QWidget* contentView() const { return contentView_; }
  EmptyTipView* emptyTipView() const { return emptyTipView_; }
  QLabel* wbNameAndPageLabel() const { return wbNameAndPageLabel_; }
  WhiteBoardViewController* wbVC() const { return wbVC_.get(); }
  DataAreaVncView* vncVC() const { return vncVC_.get(); }
  DataAreaMediaView* mediaVC() const { return mediaVC_.get(); }
  const DataBlockViewArray& dataBlockViewArray() const { return *dataBlockViewArray_; }
  const std::map<uint64_t, std::shared_ptr<people::views::VoteViewController>>& voteVCDict() const {
    return voteVCDict_;
  }
  // The view the content view shows, or nullptr.
  QWidget* shownView() const;
  const std::shared_ptr<ImagePickerViewController>& imagePC() const { return imagePC_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void bindViewModel() override;
  void viewDidLayoutSubviews();

 private:
  bool localIsPresenter();
  // The words of a text key.
  std::string text(const std::string& key);
  void showHUD(const std::string& key);
  void present(const std::shared_ptr<platform::ui::ViewController>& vc);
  void presentPicker(ImagePickerViewController::SourceType source);
  void cannotAccessPhotos();
  void saveWhiteBoardHint(uint64_t dataId, bool isCloseAll);

  void onAddWBBlock(uint32_t wbId, const std::shared_ptr<bridge::WBData>& data);
  void onAddMediaShareBlock(const bridge::insideOnMediaShareState& state);
  void onAddVNCBlock(const bridge::insideOnVNCState& state);
  void onActiveDataBlock(const std::optional<bridge::DataBlockObj>& block);
  void onRemoveDataBlock(const bridge::DataBlockObj& block);
  void onSetCurPage(uint32_t wbId, int32_t page);
  void onVote(const std::shared_ptr<bridge::CVoteInfoObj>& vote, bool results);
  void removeBlockView(DataBlockView* view);
  // Takes the views other screens own out of this screen's widgets.
  void detachBorrowedViews();
  void refreshVoteThumbnail(uint64_t voteId);

  DataAreaViewLinks links_;
  std::shared_ptr<DataAreaViewModel> viewModel_;
  std::shared_ptr<WhiteBoardViewController> wbVC_;
  std::unique_ptr<DataAreaVncView> vncVC_;
  std::unique_ptr<DataAreaMediaView> mediaVC_;
  // Every block view in creation order; the switcher holds it weakly.
  std::shared_ptr<DataBlockViewArray> dataBlockViewArray_ = std::make_shared<DataBlockViewArray>();
  std::map<uint64_t, std::shared_ptr<people::views::VoteViewController>> voteVCDict_;
  std::shared_ptr<ImagePickerViewController> imagePC_;
  QWidget* contentView_ = nullptr;
  EmptyTipView* emptyTipView_ = nullptr;
  QLabel* wbNameAndPageLabel_ = nullptr;
  double lastHeight_ = 0;
  // A marking screen is shown over the area.
  std::weak_ptr<platform::ui::ViewController> marking_;
  // The adaptor's listener of local page turns.
  uint64_t pageTurns_ = 0;
  // The observer of the block switcher's close (0 when none).
  uint64_t switcherClosed_ = 0;
};

}  // namespace dataarea::views
