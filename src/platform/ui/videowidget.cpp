#include "platform/ui/videowidget.h"

#include <QPainter>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"

namespace platform::ui {

namespace {

// Where the widget's pictures come from: a renderer may draw into the view
// itself or into a view it adds inside it (the engine's renders do), so the
// topmost shown subview wins, else the view.
std::shared_ptr<platform::video::NativeView> PictureSource(const std::shared_ptr<platform::video::NativeView>& view) {
  const std::vector<std::shared_ptr<platform::video::NativeView>> subs = view->subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (!(*it)->hidden()) return *it;
  return view;
}

}  // namespace

// The layer gives no callback when it presents, so one thread per widget
// waits on the picture source's layer and posts a single "take the newest"
// to the main loop; a new post is made only once the previous one ran.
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
    std::shared_ptr<platform::video::NativeView> watched;
    uint64_t seen = 0;
    while (!watch->stop.load()) {
      {
        auto view = weakView.lock();
        if (!view) return;
        std::shared_ptr<platform::video::NativeView> source = PictureSource(view);
        // A new source counts its pictures afresh.
        if (source != watched) {
          watched = std::move(source);
          seen = 0;
        }
      }
      const platform::video::Layer& layer = watched->layer();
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
  const std::shared_ptr<platform::video::NativeView> source = PictureSource(view_);
  if (!source->layer().ReadBack(&rgba_, &w, &h, &count) || w <= 0 || h <= 0) return;
  if (count == lastCount_ && source.get() == lastSource_ && !image_.isNull()) return;
  lastSource_ = source.get();
  // The picture's buffer is reused while its size stays.
  if (image_.width() != w || image_.height() != h) image_ = QImage(w, h, QImage::Format_RGBA8888);
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y) std::memcpy(image_.scanLine(y), rgba_.data() + y * row, row);
  lastCount_ = count;
  ++taken_;
  update();
}

void VideoWidget::resizeEvent(QResizeEvent*) {
  // The renderers size their storage from the view's bounds times its
  // scale: on a dense screen they draw at the screen's own pixels.
  view_->setContentScaleFactor(devicePixelRatioF());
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
