#pragma once
// One row of a participant's camera list, 44 high: the camera's name and
// its on/off button. A tap on the button asks the room to close an open
// camera or open a closed one; the row itself changes only when the room
// reports the new state and the list is given the new channel map. Main
// thread only.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "screens/people/videolist.h"

class QLabel;
class QPushButton;

namespace people::views {

// The room command the button sends: user id, channel id, state (0 close,
// 2 open).
using CameraStateSender = std::function<void(uint64_t userId, uint8_t channelId, uint8_t state)>;

class VideoDeviceCell : public QWidget {
 public:
  explicit VideoDeviceCell(QWidget* parent = nullptr);

  // Fills the row: the name, whether the camera is open, the channel id
  // (the row's tag) and the participant's id.
  void setRow(const people::CameraRow& row, int64_t userID);
  void setSender(CameraStateSender sender) { sender_ = std::move(sender); }

  bool isOn() const { return isOn_; }
  int64_t userID() const { return userID_; }
  int tag() const { return tag_; }
  QLabel* deviceNameLabel() const { return deviceNameLabel_; }
  QPushButton* btnVideo() const { return btnVideo_; }
  // The button's images by state as set now.
  const people::CameraButtonImages& images() const { return images_; }

  // The button's action.
  void onVideoButton();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void ShowImage(bool pressed);

  QLabel* deviceNameLabel_ = nullptr;
  QPushButton* btnVideo_ = nullptr;
  bool isOn_ = false;
  int64_t userID_ = 0;
  int tag_ = 0;
  people::CameraButtonImages images_;
  CameraStateSender sender_;
};

}  // namespace people::views
