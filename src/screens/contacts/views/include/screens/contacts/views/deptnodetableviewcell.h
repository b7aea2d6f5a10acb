#pragma once
// The row of a sub-department: check button (selection modes), team icon,
// name, head count "(n)" and the disclosure arrow. Its check mark follows
// the department's flag, which it recomputes each time a contact or
// sub-department row under it posts "kContactSelectUserNotifi<ID>", and
// each change of the flag is posted for the parent department, so marks
// rise through every department row that exists. Main thread.
#include <cstdint>
#include <memory>

#include "platform/reactive/disposable.h"
#include "platform/ui/reuselist.h"
#include "screens/contacts/deptnodeviewmodel.h"

class QLabel;
class QPushButton;

namespace contacts::views {

class DeptNodeTableViewCell : public platform::ui::ReuseListRow {
 public:
  static constexpr char kReuseIdentifier[] = "DeptNodeTableViewCell";
  explicit DeptNodeTableViewCell(QWidget* parent = nullptr);
  ~DeptNodeTableViewCell() override;

  void bindViewModel(const DeptNodeViewModel::Ptr& node);
  const DeptNodeViewModel::Ptr& viewModel() const { return node_; }
  void setContactsMode(uint64_t mode);
  uint64_t contactsMode() const { return mode_; }
  void didClickCheckBtn();
  void prepareForReuse() override;

  QPushButton* checkButton() const { return check_; }
  bool isCheckSelected() const { return checked_; }
  QLabel* iconView() const { return icon_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* peopleCountLabel() const { return count_; }
  QLabel* indicatorArrow() const { return arrow_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void layoutRow();
  void unbind();

  DeptNodeViewModel::Ptr node_;
  uint64_t mode_ = 0;
  QPushButton* check_;
  bool checked_ = false;
  QLabel* icon_;
  QLabel* title_;
  QLabel* count_;
  QLabel* arrow_;
  std::unique_ptr<platform::reactive::CompositeDisposable> bindings_;
  uint64_t observer_ = 0;
};

}  // namespace contacts::views
