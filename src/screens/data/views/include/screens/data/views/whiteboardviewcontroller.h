#pragma once
// The screen the data area shows while a whiteboard block is active: every
// open whiteboard's block view by whiteboard id, the active one under a
// title bar with its name and page ("name(2/5)"), and a save button for
// users who may save. Main thread only.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/reactive/disposable.h"
#include "platform/ui/viewcontroller.h"
#include "screens/data/whiteboardtitle.h"

class QLabel;
class QPushButton;

namespace dataarea::views {

class DataBlockView;

// A title bar whose clicks also reach its visible children where they stick
// out of its bounds.
class WhiteBoardTitleView : public QWidget {
 public:
  explicit WhiteBoardTitleView(QWidget* parent = nullptr);
  // The child that takes a click at p (own coordinates), or nullptr.
  QWidget* hitTest(const QPoint& p) const;
};

// Where the screen reads the local user's role and the room's save switch;
// the product's by default.
struct WhiteBoardRoleLinks {
  std::function<WBUserRole()> localRole;
  std::function<bool()> roomEnablesSave;
  // Subscribes to the room's save switch (signalRoomEnableSaveWB).
  std::function<platform::reactive::Disposable(std::function<void(bool)>)> subscribeEnableSave;
};
WhiteBoardRoleLinks& WhiteBoardRoleLinksForTesting();

class WhiteBoardViewController : public platform::ui::ViewController {
 public:
  WhiteBoardViewController();
  ~WhiteBoardViewController() override;

  // Registers (or replaces) a whiteboard's block view. The block views stay
  // the data area's: the screen shows them but never deletes them.
  void addWhiteBoard(DataBlockView* block, uint64_t wbId);
  void removeWhiteBoardWithID(uint64_t wbId);
  void setCurrentActiveWbID(uint64_t wbId);
  uint64_t currentActiveWbID() const { return currentActiveWbID_; }
  DataBlockView* currentWBView() const { return currentWBView_.data(); }
  DataBlockView* whiteBoardWithID(uint64_t wbId) const;
  void reloadIfNeed();
  void updateWBLabel();
  void setDidClickSaveWhiteBoardBtn(std::function<void()> action) { didClickSaveWhiteBoardBtn_ = std::move(action); }

  // The screen's parts (after the view loaded).
  QWidget* titleView() const { return titleView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QWidget* contentView() const { return contentView_; }
  QPushButton* saveWbBtn() const { return saveWbBtn_; }
  // The top safe-area inset the title bar reaches under (0 on a desktop).
  void setTopSafeInset(double inset);

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  // The title bar's height and the parts' places, on each resize.
  void viewDidLayoutSubviews();

 private:
  void saveWbBtnAction();
  void applySaveVisibility(std::optional<bool> roomEnablesSave);
  void placeParts();

  std::map<uint64_t, QPointer<DataBlockView>> wbDict_;
  uint64_t currentActiveWbID_ = 0;
  QPointer<DataBlockView> currentWBView_;
  std::function<void()> didClickSaveWhiteBoardBtn_;
  WhiteBoardTitleView* titleView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  // Guarded: the screen's view (and this child) may go before the screen.
  QPointer<QWidget> contentView_;
  QPushButton* saveWbBtn_ = nullptr;
  double topSafeInset_ = 0;
  platform::reactive::Disposable saveSub_;
};

// Saves a page picture as a PNG in the album folder (WBAlbumFolder), made
// when missing; the file's path, or nothing when the folder cannot be made
// or written.
std::optional<std::string> SaveWhiteboardPicture(const QImage& image, bool standardEdition);

}  // namespace dataarea::views
