/*
 * Draws one of a user's cameras as a row, with its name at the left and a picture button at the
 * right. setRow fills the row and may be called again on the same widget; it stores the state that
 * a later tap reads. A tap changes nothing here: it hands the user, the channel and the value from
 * CameraTapState to sender_, and the picture follows with the next setRow.
 */
#include "screens/people/views/videodevicecell.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "shell/views/viewhelpers.h"

namespace people::views {

namespace {

constexpr int kCameraCellButton = 36;
constexpr int kCameraCellMargin = 15;

}  // namespace

VideoDeviceCell::VideoDeviceCell(QWidget* parent) : QWidget(parent) {
  setObjectName("videoDeviceCell");
  deviceNameLabel_ = new QLabel(this);
  deviceNameLabel_->setObjectName("deviceNameLabel");
  // A camera's name comes from the room: plain text only.
  deviceNameLabel_->setTextFormat(Qt::PlainText);
  deviceNameLabel_->setFont(shell::views::PixelFont(15));
  QPalette pal = deviceNameLabel_->palette();
  pal.setColor(QPalette::WindowText, shell::views::ColorFromHex("28282D"));
  deviceNameLabel_->setPalette(pal);
  btnVideo_ = new QPushButton(this);
  btnVideo_->setObjectName("btnVideo");
  btnVideo_->setFlat(true);
  btnVideo_->setCursor(Qt::PointingHandCursor);
  btnVideo_->setIconSize(QSize(kCameraCellButton - 8, kCameraCellButton - 8));
  btnVideo_->setStyleSheet("QPushButton{border:none;background:transparent;}");
  // Qt emits released before clicked, so the normal picture is back before the tap is sent.
  QObject::connect(btnVideo_, &QPushButton::pressed, this, [this] { ShowImage(true); });
  QObject::connect(btnVideo_, &QPushButton::released, this, [this] { ShowImage(false); });
  QObject::connect(btnVideo_, &QPushButton::clicked, this, [this] { onVideoButton(); });
  resize(270, static_cast<int>(people::kCameraRowHeight));
}

void VideoDeviceCell::setRow(const people::CameraRow& row, int64_t userID) {
  deviceNameLabel_->setText(QString::fromStdString(row.name));
  isOn_ = row.isOn;
  tag_ = row.channelId;
  userID_ = userID;
  images_ = people::CameraRowImages(isOn_);
  // A refresh can arrive while the button is held; reading isDown() keeps the highlighted picture
  // until the release.
  ShowImage(btnVideo_->isDown());
}

void VideoDeviceCell::ShowImage(bool pressed) {
  const std::string& name = pressed && !images_.highlighted.empty() ? images_.highlighted : images_.normal;
  btnVideo_->setIcon(QIcon(shell::views::ImageNamed(QString::fromStdString(name))));
}

void VideoDeviceCell::onVideoButton() {
  // The row stays as it is until the room reports the camera's new state.
  if (sender_) sender_(static_cast<uint64_t>(userID_), static_cast<uint8_t>(tag_ & 0xFF), people::CameraTapState(isOn_));
}

void VideoDeviceCell::resizeEvent(QResizeEvent*) {
  const int h = height();
  // In a cell 270 wide the button starts at 270 - 15 - 36 + 5 = 224, and the label gets 224 - 15 -
  // 8 = 201.
  btnVideo_->setGeometry(width() - kCameraCellMargin - kCameraCellButton + 5, (h - kCameraCellButton) / 2, kCameraCellButton,
                         kCameraCellButton);
  deviceNameLabel_->setGeometry(kCameraCellMargin, 0, std::max(0, btnVideo_->x() - kCameraCellMargin - 8), h);
}

}  // namespace people::views
