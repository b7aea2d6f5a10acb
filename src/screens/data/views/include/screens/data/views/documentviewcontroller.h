#pragma once
// The room's document list inside the data area's navigation: the root
// level (DocumentViewController, which owns the list's model and serves the
// rows of every level) and one bare level per folder opened
// (DocumentTableViewController). Choosing a file returns to the meeting
// screen and opens the file as a whiteboard document; the room's file
// events keep the list current; losing the presenter role closes it.
//
// Keys: the arrows move between rows, Enter (or Return) chooses the row,
// Esc goes back one level (on the root, out of the list). Main thread only.
#include <QListWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "screens/data/documentlist.h"
#include "shell/views/basescreens.h"

namespace dataarea::views {

// One level's table: rows of 44 points, a folder's or a file's picture, the
// name in the 16-point system font (plain text, on one line), a folder's
// disclosure indicator and full-width separators.
class DocumentTable : public QListWidget {
 public:
  static constexpr int kRowHeight = 44;
  struct Row {
    std::string name;
    DocumentRowLook look;
  };
  explicit DocumentTable(QWidget* parent = nullptr);
  void setRows(const std::vector<Row>& rows);
  const std::vector<Row>& rows() const { return rows_; }
  // An empty band of that height over the rows.
  void setHeaderHeight(int height) { setViewportMargins(0, height, 0, 0); }
  // A row clicked or chosen by Enter (after the row is deselected).
  std::function<void(int row)> onChoose;
  // Esc.
  std::function<void()> onBack;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<Row> rows_;
};

class DocumentViewController;

// A deeper level: a bare table whose back button calls back into the root.
class DocumentTableViewController : public shell::views::BaseViewController {
 public:
  DocumentTableViewController(std::function<void()> callback);
  DocumentTable* table();
  // The back button: the callback, then this level leaves the stack.
  void onBackButtonTap();
  bool isHideStatusBar = false;
  void showOrHideStatusBar(bool landscape);
  bool prefersStatusBarHidden() const { return isHideStatusBar; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  std::function<void()> callback_;
  DocumentTable* table_ = nullptr;
};

class DocumentViewController : public shell::views::BaseViewController {
 public:
  // Loads the room's list at once (a snapshot; later only the room's events
  // change it). Made shared (std::make_shared), as every screen; the data
  // area makes a new one per visit and pushes it on its navigation stack.
  explicit DocumentViewController(DocumentListLinks links = RoomDocumentListLinks());
  ~DocumentViewController() override;

  const DocumentListModel& model() const { return model_; }
  DocumentTable* table();
  // The level showing the current folder: this screen or a deeper level.
  std::shared_ptr<shell::views::BaseViewController> currentTableVC() const;
  // The deeper levels open, outermost first.
  std::vector<std::shared_ptr<DocumentTableViewController>> levels() const;

  // The row count of a level's table (rebuilding the shown folder); an
  // empty folder shows the "nothing here" tip each time.
  size_t reloadTable(DocumentTable* table);
  // A row of the shown level chosen.
  void didSelectRow(int row);
  // The back callback of a deeper level.
  void documentTableVCPop();
  // Closes the shown deeper level from code.
  void closeCurrentTableView();
  // The root's back button: out of the list, the navigation bar hidden.
  void onBackButtonTapped();

  bool isHideStatusBar = false;
  void showOrHideStatusBar(bool landscape);
  bool prefersStatusBarHidden() const { return isHideStatusBar; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void bindHandles();
  // Runs fn on this list from the main loop, if the list still exists.
  void Later(std::function<void(DocumentViewController&)> fn);
  void Apply(const DocumentEventEffect& effect);
  void ReloadCurrent();
  void CloseLevels(size_t count);

  DocumentListLinks links_;
  DocumentListModel model_;
  DocumentTable* table_ = nullptr;
  std::vector<std::weak_ptr<DocumentTableViewController>> levels_;
  std::weak_ptr<shell::views::BaseViewController> current_;
  platform::reactive::CompositeDisposable handles_;
};

}  // namespace dataarea::views
