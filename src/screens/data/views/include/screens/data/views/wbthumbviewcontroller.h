#pragma once
// The block switcher: a full-screen grid of the room's data blocks, two
// columns of tiles, each with the block's name bar over the live block
// view (moved into the tile) or the block's thumbnail picture. A click or
// Enter on a tile shows that block in the data area and closes the
// switcher; Esc or the done button closes it; the arrow keys move the
// keyboard's tile. The presenter closes a block with its tile's button.
// The data area screen owns the block views and places them back once the
// switcher has gone. Main thread only.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/viewcontroller.h"
#include "screens/data/views/emptytipview.h"
#include "screens/data/wbthumb.h"

class QToolButton;

namespace dataarea::views {

class DataBlockView;

// The data area screen's list of block views, in its order.
using DataBlockViewArray = std::vector<QPointer<DataBlockView>>;

// One tile: the name bar (24 high, at the top) with the block's name and
// the presenter's close button, and the body below it holding the live
// block view or showing the cropped thumbnail picture.
class WBThumbCell : public QWidget {
 public:
  explicit WBThumbCell(QWidget* parent = nullptr);
  ~WBThumbCell() override;

  QWidget* titleView() const { return titleView_; }
  QLabel* nameLabel() const { return nameLabel_; }
  QToolButton* deleteBtn() const { return deleteBtn_; }
  QWidget* blockSuperView() const { return blockSuperView_; }
  QWidget* thumbnailImageView() const { return thumbnailImageView_; }
  const QImage& thumbnailImage() const { return thumbnailImage_; }
  // The picture shown over the body (cropped at each layout), or none.
  void setThumbnailImage(const QImage& image);
  // The blue border of the block the data area shows; clear otherwise.
  void setActiveBorder(bool active);
  bool activeBorder() const { return active_; }
  // The keyboard's tile: a dotted outline inside the border.
  void setKeyboardCurrent(bool current);
  bool keyboardCurrent() const { return keyboardCurrent_; }
  // The picture the picture view shows now (a crop, or the whole picture).
  const QImage& shownPicture() const { return shownPicture_; }

  // A click on the tile (the name bar or the body); the delete button's.
  std::function<void()> onTap;
  std::function<void()> onDelete;

  // A layout pass: name bar, body (and the block in it), masks, picture.
  void layoutSubviews();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:

  bool active_ = false;
  bool keyboardCurrent_ = false;
  QImage thumbnailImage_;
  QImage shownPicture_;
  QWidget* titleView_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QToolButton* deleteBtn_ = nullptr;
  QWidget* blockSuperView_ = nullptr;
  QWidget* thumbnailImageView_ = nullptr;
  QWidget* tapCatcher_ = nullptr;
  QWidget* borderView_ = nullptr;
};

// What the switcher reaches beyond itself; unset ones have the product's.
struct WBThumbScreenLinks {
  WBThumbLinks core;
  // The room's orientation flag; the room service's isLandscape by default
  // (the window's width against its height without a room).
  std::function<bool()> isLandscape;
  // A notched phone's profile; the device profile's by default.
  std::function<bool()> isNotch;
};

class WBThumbViewController : public platform::ui::ViewController {
 public:
  explicit WBThumbViewController(WBThumbScreenLinks links = {});
  ~WBThumbViewController() override;

  // The switcher over the data area screen's list, held weakly.
  static std::shared_ptr<WBThumbViewController> initWithDataBlockViewArray(std::weak_ptr<DataBlockViewArray> array,
                                                                           WBThumbScreenLinks links = {});

  // Closes: isThumbing false, dismissed with animation, then the title
  // notice. Once only.
  void exitWBThumbView();
  // The grid made anew from the list.
  void reloadData();
  // A click on item i.
  void didSelectItem(size_t i);

  WBThumbViewModel& viewModel() { return *viewModel_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QPushButton* exitBtn() const { return exitBtn_; }
  QWidget* titleView() const { return titleView_; }
  QScrollArea* thumbCollectionView() const { return thumbCollectionView_; }
  EmptyTipView* emptyTipView() const { return emptyTipView_; }
  // The tiles of the last reload, item by item.
  const std::vector<WBThumbCell*>& cells() const { return cells_; }
  int titleViewHeight() const { return titleViewHeight_; }
  // The keyboard's tile.
  size_t currentItem() const { return current_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  class GridContent;
  // A layout pass: the title bar's height, the grid and its tiles.
  void layoutSubviews();
  void placeTiles();
  void configureCell(WBThumbCell* cell, size_t i);
  std::vector<ThumbBlock> blockInfos() const;
  DataBlockView* blockAt(size_t i) const;
  bool landscape() const;
  void moveCurrent(int dx, int dy);
  bool handleKey(int key);

  WBThumbScreenLinks links_;
  std::weak_ptr<DataBlockViewArray> array_;
  std::unique_ptr<WBThumbViewModel> viewModel_;
  bool reloadQueued_ = false;
  int titleViewHeight_ = 64;
  size_t current_ = 0;
  std::shared_ptr<bool> alive_;

  QPointer<QWidget> titleView_;
  QPointer<QLabel> titleLabel_;
  QPointer<QPushButton> exitBtn_;
  QPointer<QScrollArea> thumbCollectionView_;
  QPointer<QWidget> gridContent_;
  QPointer<EmptyTipView> emptyTipView_;
  std::vector<WBThumbCell*> cells_;
};

}  // namespace dataarea::views
