#pragma once
// Video painted inside a widget: the widget owns a native view of the video
// layer (src/platform/video) with no X window of its own, sized like the
// widget, that the engine's renderers draw into, directly or through a view
// they add inside it (the topmost shown one is painted). Each picture
// presented there is taken on the main loop and painted, the newest only
// (pictures presented meanwhile are skipped, never queued), so overlays are
// plain widgets and grab() includes the video.
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QWidget>

namespace platform::video {
class NativeView;
}

namespace platform::ui {

class VideoWidget : public QWidget {
 public:
  enum class ContentMode { AspectFit, AspectFill, Fill };

  explicit VideoWidget(QWidget* parent = nullptr);
  ~VideoWidget() override;

  // The view the renderers draw into.
  const std::shared_ptr<platform::video::NativeView>& nativeView() const { return view_; }
  void setContentMode(ContentMode mode);
  ContentMode contentMode() const { return mode_; }
  void setBackgroundColor(const QColor& color);

  // Pictures taken from the layer and the count of the last one taken.
  uint64_t picturesTaken() const { return taken_; }
  uint64_t lastPictureCount() const { return lastCount_; }
  // The picture painted now (null before the first).
  const QImage& picture() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Watch;
  void takeNewest();

  std::shared_ptr<platform::video::NativeView> view_;
  std::shared_ptr<Watch> watch_;
  ContentMode mode_ = ContentMode::AspectFit;
  QColor background_ = QColor(0, 0, 0);
  std::vector<uint8_t> rgba_;
  QImage image_;
  uint64_t taken_ = 0;
  uint64_t lastCount_ = 0;
  // The view the painted picture came from (compared, never followed).
  const void* lastSource_ = nullptr;
};

}  // namespace platform::ui
