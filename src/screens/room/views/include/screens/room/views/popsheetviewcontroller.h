#pragma once
// The in-meeting pop sheet: a white card with a grey title over one row of
// icon items, and on phones a separate white Cancel card below it. Choosing
// an item closes the sheet and then runs the item's action on the screen
// that opened it; Cancel, a click on the mask and Esc close it.
//
// The presenter makes one controller, sets its model and action receiver
// before each presentation and presents it at the frame room::PopSheetFrame
// gives; the sheet reloads its content each time it is about to appear.
// Main thread only.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/viewcontroller.h"
#include "screens/room/popsheetmodel.h"

class QLabel;
class QScrollArea;

namespace shell::views {
class PopSheetCancelCell;
}

namespace room::views {

// What the sheet's items call: an action named by its item, without
// arguments.
class PopSheetActionReceiver {
 public:
  virtual ~PopSheetActionReceiver() = default;
  virtual bool respondsToSelector(const std::string& selector) const = 0;
  virtual void performSelector(const std::string& selector) = 0;
};

class PopSheetViewController;

// The row of items: one cell per item in a horizontally scrolling strip,
// with equal gaps before, between and after the items.
class PopSheetRowCell : public QWidget {
 public:
  explicit PopSheetRowCell(QWidget* parent = nullptr);
  static constexpr char kReuseIdentifier[] = "CollectionView";
  static constexpr char kItemReuseIdentifier[] = "CollectionViewCell";

  std::weak_ptr<PopSheetActionReceiver> actionVC;
  std::weak_ptr<PopSheetViewController> superVC;
  const std::vector<PopSheetItemData>& dataSource() const { return dataSource_; }

  // Stores the items and builds the strip anew.
  void layoutWithDataSource(const std::vector<PopSheetItemData>& items);
  // The row's width for its items (tablets 358; phones the screen's short
  // side in landscape, its width otherwise, less 20).
  double availableWidth() const;
  QScrollArea* collectionView() const { return collection_; }
  // The item widgets, in order.
  std::vector<QWidget*> itemViews() const;
  // Chooses item i (a click on it).
  void didSelectItemAtIndex(int index);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void setupUI();
  std::vector<PopSheetItemData> dataSource_;
  QScrollArea* collection_ = nullptr;
};

class PopSheetViewController : public platform::ui::ViewController {
 public:
  PopSheetViewController();
  ~PopSheetViewController() override;

  PopoverSheetModel model;
  std::weak_ptr<PopSheetActionReceiver> actionVC;

  int64_t ipadPopoverDirectionType() const { return direction_; }
  // Tablets: the card's background picture for that direction; phones: nothing.
  void setIpadPopoverDirectionType(int64_t type);

  bool isTablet() const { return tablet_; }
  // Rebuilds the title and the row from the model.
  void reloadData();

  QWidget* popoverBK() const { return popoverBK_; }
  QLabel* titleLabel() const { return title_; }
  QWidget* headerView() const { return header_; }
  PopSheetRowCell* rowCell() const { return row_; }
  shell::views::PopSheetCancelCell* cancelCell() const { return cancel_; }
  // The frames of the table's parts in the sheet (phones: header, item row,
  // Cancel row; tablets: header, item row).
  QRect headerFrame() const;
  QRect itemRowFrame() const;
  QRect cancelRowFrame() const;
  // Closes the sheet, animated (Cancel and Esc).
  void cancel();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  friend class PopSheetRowCell;
  void layoutTable();

  int viewWidth() const;

  bool tablet_ = false;
  // Set once a choice or Cancel closes the sheet: nothing more until the
  // next appearance.
  bool closing_ = false;
  int64_t direction_ = 0;
  QPointer<QWidget> root_;
  QWidget* popoverBK_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* rowCard_ = nullptr;
  PopSheetRowCell* row_ = nullptr;
  shell::views::PopSheetCancelCell* cancel_ = nullptr;
  QWidget* cancelCard_ = nullptr;
};

}  // namespace room::views
