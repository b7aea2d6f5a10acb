#pragma once
// The row of a contact group (and of the contacts screen's fixed rows,
// bound to no group): check box (selection modes), icon, name, member
// count "(n)" for user groups, disclosure arrow. The box follows the
// group's flag, which follows whether all members are chosen wherever they
// were chosen. In browse mode a tap opens the group's sheet (call, view).
// Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/ui/reuselist.h"
#include "screens/contacts/contactsheetmodel.h"
#include "screens/contacts/groupviewmodel.h"

class QLabel;
class QPushButton;

namespace contacts::views {

class GroupTableViewCell : public platform::ui::ReuseListRow {
 public:
  static constexpr char kReuseIdentifier[] = "GroupTableViewCell";
  explicit GroupTableViewCell(QWidget* parent = nullptr);
  ~GroupTableViewCell() override;

  void bindViewModel(const GroupViewModel::Ptr& group);
  const GroupViewModel::Ptr& viewModel() const { return group_; }
  void setContactsMode(uint64_t mode);
  uint64_t contactsMode() const { return mode_; }
  std::function<void(const GroupViewModel::Ptr&)> pushDetailViewController;

  void didClickCheckBtn();
  std::vector<ContactSheetModel> getOptions() const;
  void didSelectItemWithType(int64_t flag);
  void rowTapped() override;
  void prepareForReuse() override;
  // A fixed row of the contacts screen: its title and icon, no group.
  void showFixedRow(const std::string& title, const std::string& image);

  QPushButton* checkButton() const { return check_; }
  bool isCheckSelected() const { return checked_; }
  QLabel* iconView() const { return icon_; }
  const std::string& iconName() const { return iconName_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* peopleCountLabel() const { return count_; }
  QLabel* indicatorArrow() const { return arrow_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void layoutRow();
  void unbind();
  void setCheck(bool v);
  void setIcon(const std::string& name);

  GroupViewModel::Ptr group_;
  uint64_t mode_ = 0;
  QPushButton* check_;
  bool checked_ = false;
  QLabel* icon_;
  std::string iconName_;
  QLabel* title_;
  QLabel* count_;
  QLabel* arrow_;
  std::unique_ptr<platform::reactive::CompositeDisposable> bindings_;
};

}  // namespace contacts::views
