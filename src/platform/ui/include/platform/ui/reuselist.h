#pragma once
// A scrolling list of rows that makes widgets only for the rows in view:
// rows leaving the view go back to a pool by their reuse identifier and are
// rebound to the rows coming into view, so a list of any length keeps a
// screenful of widgets. Sections may have a header of their own height;
// a header widget may sit above the sections (a pull-to-refresh header)
// and a footer widget below them; an empty view covers the list while it
// has no rows. A click on a row tells the select handler, then the row;
// the context menu and the Delete key on a row are its row actions. Main
// thread only.
#include <QAbstractScrollArea>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::ui {

struct IndexPath {
  int section = 0;
  int row = 0;
  bool operator==(const IndexPath&) const = default;
};

// A row of the list. prepareForReuse runs before the row is bound to
// another index (end the bindings of the last one there); rowTapped after
// the list's select handler, on a click.
class ReuseListRow : public QWidget {
 public:
  explicit ReuseListRow(QWidget* parent = nullptr);
  const std::string& reuseIdentifier() const { return reuseId_; }
  IndexPath indexPath() const { return index_; }
  virtual void prepareForReuse() {}
  virtual void rowTapped() {}

 private:
  friend class ReuseList;
  std::string reuseId_;
  IndexPath index_;
};

class ReuseList : public QAbstractScrollArea {
 public:
  struct DataSource {
    std::function<int()> sectionCount;
    std::function<int(int section)> rowCount;
    // Optional: a section header's height (0: none) and its widget (the
    // list owns it; made anew on each reload).
    std::function<int(int section)> headerHeight;
    std::function<QWidget*(int section)> makeHeader;
    std::function<std::string(IndexPath)> reuseIdentifier;
    std::function<ReuseListRow*(const std::string& reuseIdentifier)> makeRow;
    std::function<void(ReuseListRow* row, IndexPath)> bindRow;
  };

  explicit ReuseList(QWidget* parent = nullptr);
  ~ReuseList() override;

  void setDataSource(DataSource source);
  void setRowHeight(int height);
  int rowHeight() const { return rowHeight_; }
  // Widgets above the sections and below them (the list owns them; their
  // height is followed).
  void setHeaderView(QWidget* header);
  void setFooterView(QWidget* footer);
  QWidget* headerView() const { return header_; }
  QWidget* footerView() const { return footer_; }
  // Covers the list while it has no rows (the list owns it); pulls and
  // wheel turns still reach the list.
  void setEmptyView(QWidget* empty);
  QWidget* emptyView() const { return empty_; }
  bool isEmptyViewShown() const;

  // Asks the data source again and rebinds the rows in view.
  void reloadData();

  void setSelectHandler(std::function<void(IndexPath)> handler) { select_ = std::move(handler); }
  void setContextMenuHandler(std::function<void(IndexPath, QPoint globalPos)> handler) {
    contextMenu_ = std::move(handler);
  }
  void setDeleteKeyHandler(std::function<void(IndexPath)> handler) { deleteKey_ = std::move(handler); }

  int numberOfSections() const { return static_cast<int>(rows_.size()); }
  int numberOfRows(int section) const;
  int totalRows() const;
  // The row's widget while it is in view, else none.
  ReuseListRow* rowAt(IndexPath index) const;
  std::vector<ReuseListRow*> visibleRows() const;
  // Every row widget made so far (in view and pooled).
  int rowWidgetCount() const { return made_; }
  QWidget* sectionHeader(int section) const;
  // In content coordinates.
  QRect rectForRow(IndexPath index) const;
  int contentHeight() const;
  void scrollToRow(IndexPath index);
  void setScrollOffset(int y);
  int scrollOffset() const;
  // What a click on the row does (tests and the keyboard).
  void tapRow(IndexPath index);
  // The row clicked last (the Delete key's row).
  IndexPath currentIndex() const { return current_; }
  bool hasCurrentIndex() const { return hasCurrent_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool viewportEvent(QEvent* e) override;

 private:
  int sectionTop(int section) const;
  void layoutRows();
  void updateScrollRange();
  ReuseListRow* dequeue(const std::string& id);
  void recycle(ReuseListRow* row);

  DataSource source_;
  int rowHeight_ = 44;
  QPointer<QWidget> header_;
  QPointer<QWidget> footer_;
  QPointer<QWidget> empty_;
  std::vector<int> rows_;            // rows per section
  std::vector<int> headerHeights_;   // per section
  std::vector<QWidget*> headers_;    // per section (or null)
  std::vector<ReuseListRow*> inView_;
  std::map<std::string, std::vector<ReuseListRow*>> pool_;
  std::function<void(IndexPath)> select_;
  std::function<void(IndexPath, QPoint)> contextMenu_;
  std::function<void(IndexPath)> deleteKey_;
  int made_ = 0;
  IndexPath current_;
  bool hasCurrent_ = false;
  QPoint pressPos_;
  ReuseListRow* pressed_ = nullptr;
  // A reload asked for while a row is pressed waits for the release (or the
  // drag), so that the click lands on the row the user pressed; the rows in
  // view are left as they are until then.
  bool reloadAfterPress_ = false;
  // Counts presses, so that the bound on a waiting reload ends only the
  // press it waited for.
  uint64_t pressSerial_ = 0;
  void endPress();
  bool layingOut_ = false;
};

}  // namespace platform::ui
