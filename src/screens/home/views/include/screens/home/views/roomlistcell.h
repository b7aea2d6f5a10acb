#pragma once
// The rows of the room list: RoomListCell for a room the user may join (its
// name, users present, number and the user's role, and a join button), and
// RoomListCreateCell for a room the user manages, which adds an edit and a
// share button along its bottom.
#include <QFrame>
#include <QPoint>
#include <functional>
#include <memory>
#include <string>

#include "screens/home/roomlistrules.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace home::views {

class RoomListCell;

// What a row tells its list; either may be unset.
struct RoomListCellDelegate {
  std::function<void(RoomListCell& cell, QAbstractButton* button)> didClickedShareButton;
  std::function<void(RoomListCell& cell, QAbstractButton* button)> didClickedJoinMeetingButton;
};

class RoomListCell : public QFrame {
 public:
  // Heights of the two kinds of rows.
  static constexpr int kCanJoinHeight = 70;
  static constexpr int kMyCreateHeight = 100;

  explicit RoomListCell(QWidget* parent = nullptr);

  void bindViewModel(std::shared_ptr<const home::RoomListInfoViewModel> viewModel);
  const std::shared_ptr<const home::RoomListInfoViewModel>& viewModel() const { return viewModel_; }

  QLabel* roomNameLabel() const { return roomNameLabel_; }
  QLabel* userCountLabel() const { return userCountLabel_; }
  QLabel* roomIDLabel() const { return roomIDLabel_; }
  QLabel* roleLabel() const { return roleLabel_; }
  QPushButton* joinButton() const { return joinButton_; }

  // The list's delegate (not owned; the list outlives its rows).
  RoomListCellDelegate* delegate = nullptr;
  // The row's section in the list.
  int section = -1;
  // A click on the row (not on one of its buttons), or Return on it.
  std::function<void(RoomListCell&)> onTap;
  // Delete pressed on the row.
  std::function<void(RoomListCell&)> onDeleteKey;

  bool isHighlighted() const { return highlighted_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Lays the row's parts out for its width.
  virtual void layoutParts();

 private:
  void setHighlighted(bool on);

  std::shared_ptr<const home::RoomListInfoViewModel> viewModel_;
  QLabel* roomNameLabel_ = nullptr;
  QLabel* userCountLabel_ = nullptr;
  QLabel* roomIDLabel_ = nullptr;
  QLabel* roleLabel_ = nullptr;
  QPushButton* joinButton_ = nullptr;
  bool highlighted_ = false;
  QPoint pressAt_;
  bool pressed_ = false;
};

class RoomListCreateCell : public RoomListCell {
 public:
  // The two buttons' borders overlap into one line.
  static constexpr double kMiddleSpace = -0.5;
  static constexpr int kButtonBarHeight = 36;

  explicit RoomListCreateCell(QWidget* parent = nullptr);

  QPushButton* editorButton() const { return editorButton_; }
  QPushButton* shareButton() const { return shareButton_; }
  // The edit button: the row model's edit form data.
  std::function<void(const std::string& urlData)> onEditor;

 protected:
  void layoutParts() override;

 private:
  QPushButton* editorButton_ = nullptr;
  QPushButton* shareButton_ = nullptr;
};

}  // namespace home::views
