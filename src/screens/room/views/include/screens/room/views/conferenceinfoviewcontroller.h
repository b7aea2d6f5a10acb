#pragma once
// The meeting information screen: one grouped section of four rows (theme,
// room number, users online, the local user's role) on the "F0F2F6" page,
// and for the host of a public-service meeting on the standard edition a
// share button on the right of the navigation bar that fetches the room's
// attendance link and hands it to the shell's share path under the busy
// overlay. The rows, the count and the share live in ConferenceInfoModel.
// Main thread only.
#include <QWidget>

#include <memory>
#include <string>

#include "screens/room/conferenceinfo.h"
#include "shell/views/basescreens.h"

class QAbstractButton;
class QLabel;

namespace room::views {

class ConferenceInfoViewController : public shell::views::BaseViewController {
 public:
  // Reads the online count once; no swipe back.
  explicit ConferenceInfoViewController(ConferenceInfoSources sources = ServiceConferenceInfoSources());
  ~ConferenceInfoViewController() override;

  const std::shared_ptr<ConferenceInfoModel>& model() const { return model_; }
  int64_t currentUserNum() const { return model_->currentUserNum(); }

  // The table (the view's bounds) and its rows; null before the view loads.
  QWidget* tableView() const { return table_; }
  QWidget* cellAt(int row) const;
  QLabel* titleLabelAt(int row) const;
  // The value as the row shows it.
  std::string valueTextAt(int row) const;
  QWidget* valueViewAt(int row) const;
  // The share button; null when the screen has none.
  QAbstractButton* invite() const { return invite_; }

  // With a notification the count is read again; the table reloads.
  void refreshCurrentRoomOnlineCount(bool fromNotification) { model_->refreshCurrentRoomOnlineCount(fromNotification); }
  // The share button's action.
  void inviteAction() { model_->invite(); }
  // Fills the rows anew and lays the table out.
  void reloadData();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  class Cell;
  class Page;
  // Row heights from the table's width, then the cells' frames.
  void viewDidLayoutSubviews();
  double RowHeight(int row) const;

  std::shared_ptr<ConferenceInfoModel> model_;
  QWidget* table_ = nullptr;
  Cell* cells_[kConferenceInfoRowCount] = {};
  QWidget* separators_[kConferenceInfoRowCount + 1] = {};
  QAbstractButton* invite_ = nullptr;
};

}  // namespace room::views
