#pragma once
// A row of the private-server history's drop-down list: white, the server
// ("address:port") in grey "9aa0a6" 10 points from the left, centred
// vertically, and the "deleteServer" button, 36 by 36, 10 points inside the
// right edge, whose tag is the row. The shell's drop-down list makes its
// rows through InstallDropDownListCell. Main thread.
#include <QString>

#include "shell/views/dropdownlists.h"

class QLabel;

namespace signin::views {

inline constexpr char kDropDownTitleColour[] = "9aa0a6";

class DropDownListCell : public shell::views::DropDownListRow {
 public:
  explicit DropDownListCell(QWidget* parent = nullptr);

  QLabel* titleLab = nullptr;
  shell::views::DropDownDeleteButton* deleteBtn = nullptr;
  // deleteHandle (of the row) is called with the button's tag.
  void didClickDeleteBtn(shell::views::DropDownDeleteButton* sender);

  // The whole title; the label shows it cut with an ellipsis when the row
  // is too narrow.
  void setTitle(const QString& title) override;
  const QString& title() const { return title_; }
  void setTag(int tag) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void showTitle();
  QString title_;
};

// Makes the shell's drop-down lists show their rows as DropDownListCell.
void InstallDropDownListCell();

}  // namespace signin::views
