#pragma once
// Drop-down widgets offering a short list of strings under a field, each row
// with a delete button:
// - DropDownList: a table opened under an anchor widget that springs open,
//   shrinks when a row is deleted and closes when a row is chosen or the
//   last row goes (the private-server sign-in offers the saved servers),
//   its rows made by the row factory the program installs;
// - DropDownMenu with its DropDownItem rows: a stack of item controls that
//   reports item and delete taps to a delegate and closes the gap of a
//   deleted item with an animation.
// Keyboard: Up and Down move the current row, Enter chooses it, Delete
// deletes it, Esc closes the list.
#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace shell::views {

// ---- Arithmetic ----
constexpr int kDropDownRowHeight = 36;
constexpr int kDropDownMaxHeight = 180;  // five rows; more scroll
int DropDownTableHeight(int rows);
// The table's frame in the anchor's parent: under the anchor, as wide.
QRect DropDownTableFrame(const QRect& anchor, int rows);
// Spring "bounciness" of the opening (16), shrinking (20) and closing (10)
// springs as a damping ratio of our spring curve.
double DropDownSpringDamping(double bounciness);

// The round delete button ("deleteServer"), 36 x 36; its tag is the row.
class DropDownDeleteButton : public QAbstractButton {
 public:
  explicit DropDownDeleteButton(QWidget* parent = nullptr);
  int tag = 0;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A row of the list. Its look belongs to the screen that offers the list:
// the program installs the maker of the rows (SetDropDownRowFactory); the
// list gives each row its title, its index and its two handlers. A tap on
// the row outside its buttons chooses it.
class DropDownListRow : public QWidget {
 public:
  explicit DropDownListRow(QWidget* parent = nullptr);
  virtual void setTitle(const QString& title) = 0;
  // The row's index, which its delete action passes to deleteHandle.
  virtual void setTag(int tag) = 0;
  std::function<void(int)> deleteHandle;
  std::function<void()> selectHandle;
  // The row the keyboard is on (the row shows it).
  void setCurrent(bool current);
  bool isCurrent() const { return current_; }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  bool current_ = false;
};
// Makes a row as a child of the parent. Without one the list shows no rows.
using DropDownRowFactory = std::function<DropDownListRow*(QWidget* parent)>;
void SetDropDownRowFactory(DropDownRowFactory factory);

class DropDownTable;

class DropDownList : public std::enable_shared_from_this<DropDownList> {
 public:
  using Handler = std::function<void(int)>;
  // Opens a new list under the anchor (in the anchor's parent). The caller
  // keeps it to dismiss it later; dropping it removes the table.
  static std::shared_ptr<DropDownList> addDropDownListTo(QWidget* anchor, const QStringList& titles,
                                                        Handler selectHandle, Handler deleteHandle);
  DropDownList() = default;
  ~DropDownList();
  DropDownList(const DropDownList&) = delete;
  DropDownList& operator=(const DropDownList&) = delete;

  void show();
  void dismiss();
  void refreshBounds();
  // The table's choice of a row and the cell's delete of a row.
  void didSelectRow(int row);
  void deleteRow(int row);

  bool isShow() const { return isShow_; }
  QWidget* parentView() const { return parentView_; }
  QWidget* tableView() const;
  const QStringList& titles() const { return titles_; }
  std::vector<DropDownListRow*> cells() const;
  // The frame the table springs to (its frame once the animation ends).
  QRect targetFrame() const { return target_; }
  bool animating() const;

 private:
  friend class DropDownTable;
  void reloadData();
  void animateFrame(const QRect& from, const QRect& to, double bounciness, std::function<void()> done);
  bool isShow_ = false;
  QPointer<QWidget> parentView_;
  QPointer<DropDownTable> table_;
  QStringList titles_;
  Handler selectHandle_;
  Handler deleteHandle_;
  QRect target_;
  QPointer<QVariantAnimation> animation_;
  int current_ = -1;
};

class DropDownMenu;

// One item of the menu: white, 0.5-point "e3e5e9" border, its address label
// 10 points from the left and the delete button 5 points inside the right
// edge.
class DropDownItem : public QAbstractButton {
 public:
  explicit DropDownItem(QWidget* parent = nullptr);
  int index = -1;
  QColor bkColor;      // background when valid, else white
  QString addressStr;  // the label's text
  QLabel* addressLabel();
  DropDownDeleteButton* deleteBtn();
  void setAddress(const QString& address);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  // Enter taps the item, Delete its delete button.
  void keyPressEvent(QKeyEvent*) override;

 private:
  QLabel* label_ = nullptr;
  DropDownDeleteButton* button_ = nullptr;
};

class DropDownMenuDelegate {
 public:
  virtual ~DropDownMenuDelegate() = default;
  virtual void dropDownMenuDidSelectItemAtIndex(DropDownMenu* menu, int index) = 0;
  virtual void dropDownMenuDidDeleteItemAtIndex(DropDownMenu* menu, int index) = 0;
};

class DropDownMenu : public QWidget {
 public:
  explicit DropDownMenu(QWidget* parent = nullptr);
  // Items are stacked 32 points apart, in order; each gets its position as
  // index and tag and its actions connected.
  DropDownItem* addItem(const QString& address);
  // Expanding shows every item below the menu's own frame (kept in oldFrame);
  // collapsing returns to it.
  void setExpanding(bool expanding);

  void onClickedItem(DropDownItem* sender);
  void onClickedItemDeleteBtn(DropDownDeleteButton* sender);

  std::optional<QRect> oldFrame;
  std::optional<QSize> itemSize;
  bool isExpanding = false;
  std::vector<DropDownItem*> dropDownItems;
  std::shared_ptr<DropDownMenuDelegate> delegate;
  // The deletion re-layout is running: taps are ignored until it ends.
  bool relayouting() const { return relayouting_; }

 private:
  bool relayouting_ = false;
};

}  // namespace shell::views
