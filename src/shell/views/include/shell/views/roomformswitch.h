#pragma once
// The app's on/off switch, shared by the room form and the settings.
#include <QAbstractButton>

namespace shell::views {

// An on/off switch (51 x 31): a click, Space or a tap toggles it and reports
// clicked(); setChecked from code reports nothing.
class RoomFormSwitch : public QAbstractButton {
 public:
  explicit RoomFormSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {51, 31}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace shell::views
