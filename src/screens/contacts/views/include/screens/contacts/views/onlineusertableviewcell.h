#pragma once
// The row of one contact on every contact screen: check button (selection
// modes), presence dot, nickname and collection mark. In browse mode a tap
// opens the contact's action sheet (call, collect or uncollect); in a
// selection mode a tap or the check button toggles the contact in the
// selection bar. The row follows the contact's flags and presence until it
// is reused. Main thread.
#include <QColor>
#include <QPixmap>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/ui/reuselist.h"
#include "screens/contacts/contactsheetmodel.h"
#include "screens/contacts/onlineuserviewmodel.h"

class QLabel;
class QPushButton;

namespace contacts::views {

class OnlineUserTableViewCell : public platform::ui::ReuseListRow {
 public:
  static constexpr char kReuseIdentifier[] = "OnlineUserTableViewCell";
  explicit OnlineUserTableViewCell(QWidget* parent = nullptr);
  ~OnlineUserTableViewCell() override;

  void bindViewModel(const OnlineUserViewModel::Ptr& item);
  const OnlineUserViewModel::Ptr& viewModel() const { return item_; }
  void setContactsMode(uint64_t mode);
  uint64_t contactsMode() const { return mode_; }

  void didClickCheckBtn();
  void updateOnlineStatusIcon();
  std::vector<ContactSheetModel> getOptions() const;
  void didSelectItemWithType(int64_t flag);
  // The row's tap.
  void rowTapped() override;
  void prepareForReuse() override;

  QPushButton* checkButton() const { return check_; }
  bool isCheckSelected() const { return checked_; }
  QLabel* iconView() const { return icon_; }
  const std::string& presenceImage() const { return presence_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* collectImageView() const { return collect_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void layoutRow();
  void setCheckSelected(bool selected);
  void unbind();

  OnlineUserViewModel::Ptr item_;
  uint64_t mode_ = 0;
  QPushButton* check_;
  bool checked_ = false;
  QLabel* icon_;
  std::string presence_ = "state_offline";
  QLabel* title_;
  QLabel* collect_;
  std::unique_ptr<platform::reactive::CompositeDisposable> bindings_;
};

// The check button's pictures and place, shared by the rows.
void SetCheckButtonSelected(QPushButton* button, bool selected);
QPushButton* MakeCheckButton(QWidget* parent);
// The check button's width and left edge: 30 at 12 in a selection mode,
// nothing at 0 in browse mode.
int CheckButtonWidth(uint64_t mode);
int CheckButtonLeft(uint64_t mode);

// What every contact row has: a white background with a 1-point line
// along its bottom, labels of the rows' font and colours.
inline constexpr QRgb kRowDarkColour = 0xFF29292E;
inline constexpr QRgb kRowGreyColour = 0xFFADB0B5;
inline constexpr QRgb kRowLineColour = 0xFFEDEDED;
void MakeRowWhite(QWidget* row);
void PaintRowLine(QWidget* row);
QLabel* RowLabel(QWidget* parent, int pixels, QRgb colour);
// A department or group row's check button, 25-point icon and arrow in
// place for the mode; the left edge of its name.
int LayoutRowCheckIconArrow(QWidget* row, QPushButton* check, QLabel* icon, QLabel* arrow, uint64_t mode);

}  // namespace contacts::views
