#pragma once
// What the contact screens have in common: a list of reused rows on
// "#F0F2F6" filling the view (below an optional top strip), the head-count
// footer (100 high, the label 25 below its top), the empty-data
// placeholder, the image buttons of the navigation bar, and, in the
// selection modes, the list's bottom following the selection bar. Main
// thread.
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/reactive/disposable.h"
#include "platform/ui/reuselist.h"
#include "shell/views/basescreens.h"
#include "shell/views/emptydataview.h"

class QAbstractButton;
class QLabel;

namespace contacts::views {

class ContactsListScreen : public shell::views::BoundViewController {
 public:
  ContactsListScreen();
  ~ContactsListScreen() override;

  uint64_t contactsMode() const { return mode_; }
  virtual void setContactsMode(uint64_t mode) { mode_ = mode; }

  platform::ui::ReuseList* tableView() const { return table_; }
  QLabel* userCountLab() const { return countLab_; }
  shell::views::EmptyDataView* emptyView() const { return empty_; }
  // The list's bottom edge above the view's bottom (the bar's height while
  // it shows in a selection mode).
  int tableBottomInset() const { return bottomInset_; }

  // Closes a selection: the bar ends, the presented stack goes.
  void didClickCloseBtn();

  // Tells the rows in view (see SetShownHook) once the current turn of the
  // main loop is done; a row whose look changed asks its screen through
  // TellRowChanged.
  void tellRows();
  static void TellRowChanged(QWidget* row);

  // A bar button with a picture.
  static QAbstractButton* ImageBarButton(const std::string& image, std::function<void()> action,
                                         const std::string& name);

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void bindViewModel() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // Reloads the list and tells what it shows.
  void reloadList();
  // The screen's name in the lines that tell its rows.
  virtual std::string shownName() const { return title(); }
  // The height of the strip above the list (the search bar).
  virtual int topStripHeight() const { return 0; }
  virtual void layoutTopStrip(QWidget* /*view*/) {}
  void layoutScreen();
  // The footer's count text and whether it shows.
  void setFooterCount(const std::string& text, bool shown);
  // Follows the bar's slides in the selection modes.
  void followSelectionBar();
  // The placeholder of an empty list: a picture over a grey bold text.
  static shell::views::EmptyDataContent EmptyContent(const std::string& image, const std::string& textKey);
  // Observes a notification for as long as the screen lives.
  void observe(const std::string& name, std::function<void()> fn);
  // The left close button of the selection modes.
  void addCloseButton();

  uint64_t mode_ = 0;
  platform::ui::ReuseList* table_ = nullptr;
  QWidget* footer_ = nullptr;
  QLabel* countLab_ = nullptr;
  shell::views::EmptyDataView* empty_ = nullptr;
  int bottomInset_ = 0;
  platform::reactive::CompositeDisposable subs_;
  std::vector<uint64_t> observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

 private:
  void tellRowsNow();
  bool tellPending_ = false;
  std::string lastTold_;
};

}  // namespace contacts::views
