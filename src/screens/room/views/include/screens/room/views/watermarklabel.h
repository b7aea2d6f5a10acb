#pragma once
// The room watermark's label and its installation. The label draws the
// local user's name in grey letters ("adb0b5") with a white outline
// ("ffffff") 1 point wide outside the glyphs, so that it reads on light and
// dark video alike. The base screens' watermark (its name, placement and
// subscriptions) is the shell's; the room screen gives it this label and
// the room's watermark timer.
#include <memory>

#include "shell/views/watermarkview.h"

namespace room {
class WaterMarkManager;
}

namespace room::views {

class WaterMarkLabel : public shell::views::WatermarkLabel {
 public:
  static constexpr const char* kStrokeHex = "ffffff";
  static constexpr const char* kFillHex = "adb0b5";
  // The outline's pen: 2 points, half of it under the filled letters.
  static constexpr double kStrokeWidth = 2.0;

  explicit WaterMarkLabel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// The room's watermark timer as the base screens read it.
class ScreensWaterMarkManager : public shell::views::WaterMarkManager {
 public:
  // None means the app's one timer.
  explicit ScreensWaterMarkManager(std::shared_ptr<room::WaterMarkManager> manager);
  // Over the app's one timer (room::WaterMarkManager::instance()).
  static ScreensWaterMarkManager& shared();

  platform::reactive::Subject<bool>& displaySubject() override;
  bool isDisplayed() const override;

 private:
  std::shared_ptr<room::WaterMarkManager> manager_;
};

// Makes a WaterMarkLabel on a screen's view.
shell::views::WatermarkLabel* MakeWaterMarkLabel(QWidget* view);

// Makes the base screens' configWaterMark add this label, following the
// app's watermark timer.
void InstallRoomWaterMark();

}  // namespace room::views
