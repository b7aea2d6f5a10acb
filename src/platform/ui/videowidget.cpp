#include "platform/ui/videowidget.h"

#include <QPainter>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/mainloop.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"

namespace platform::ui {

// The layer gives no callback when it presents, so one thread per widget
// waits on it and posts a single "take the newest" to the main loop; a new
// post is made only once the previous one ran.
struct VideoWidget::Watch {
  std::mutex mu;
  VideoWidget* widget = nullptr;  // cleared by the widget's destructor
  std::atomic<bool> stop{false};
  std::atomic<bool> posted{false};
  std::thread thread;
};

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  view_ = platform::video::NativeView::Create(platform::video::Rect{0, 0, 1, 1},
                                              platform::video::WindowSystem::Headless());
  watch_ = std::make_shared<Watch>();
  watch_->widget = this;
  std::weak_ptr<platform::video::NativeView> weakView = view_;
  watch_->thread = std::thread([watch = watch_, weakView] {
    uint64_t seen = 0;
    while (!watch->stop.load()) {
      auto view = weakView.lock();
      if (!view) return;
      const platform::video::Layer& layer = view->layer();
      if (!layer.WaitForPresent(seen, 50)) continue;
      seen = layer.presentCount();
      if (watch->posted.exchange(true)) continue;
      platform::MainLoop::Main().Post([watch] {
        std::lock_guard<std::mutex> g(watch->mu);
        watch->posted = false;
        if (watch->widget) watch->widget->takeNewest();
      });
    }
  });
}

VideoWidget::~VideoWidget() {
  {
    std::lock_guard<std::mutex> g(watch_->mu);
    watch_->widget = nullptr;
  }
  watch_->stop = true;
  if (watch_->thread.joinable()) watch_->thread.join();
}

void VideoWidget::setContentMode(ContentMode mode) {
  mode_ = mode;
  update();
}

void VideoWidget::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void VideoWidget::takeNewest() {
  int w = 0;
  int h = 0;
  uint64_t count = 0;
  if (!view_->layer().ReadBack(&rgba_, &w, &h, &count) || w <= 0 || h <= 0) return;
  if (count == lastCount_ && !image_.isNull()) return;
  // The picture's buffer is reused while its size stays.
  if (image_.width() != w || image_.height() != h) image_ = QImage(w, h, QImage::Format_RGBA8888);
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y) std::memcpy(image_.scanLine(y), rgba_.data() + y * row, row);
  lastCount_ = count;
  ++taken_;
  update();
}

void VideoWidget::resizeEvent(QResizeEvent*) {
  // The renderers size their storage from the view's bounds.
  view_->setFrame(platform::video::Rect{0, 0, static_cast<double>(std::max(1, width())),
                                        static_cast<double>(std::max(1, height()))});
}

void VideoWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  if (image_.isNull()) return;
  QRectF target(rect());
  const double sw = image_.width();
  const double sh = image_.height();
  QRectF source(0, 0, sw, sh);
  if (mode_ == ContentMode::AspectFit) {
    const double s = std::min(width() / sw, height() / sh);
    target = QRectF((width() - sw * s) / 2, (height() - sh * s) / 2, sw * s, sh * s);
  } else if (mode_ == ContentMode::AspectFill) {
    const double s = std::max(width() / sw, height() / sh);
    const double cw = width() / s;
    const double ch = height() / s;
    source = QRectF((sw - cw) / 2, (sh - ch) / 2, cw, ch);
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, image_, source);
}

}  // namespace platform::ui
