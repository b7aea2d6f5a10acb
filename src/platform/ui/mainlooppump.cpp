#include "platform/ui/mainlooppump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <atomic>

#include "platform/mainloop.h"

namespace platform::ui {

namespace {
// One registered event type for all pumps of the process.
QEvent::Type PumpEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
}  // namespace

struct MainLoopPump::Impl : QObject {
  explicit Impl(platform::MainLoop& l) : loop(l) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { Drain(); });
  }

  static void OnWake(void* context) { static_cast<Impl*>(context)->RequestDrain(); }

  // Any thread: one queued event stands for every post made before it runs.
  void RequestDrain() {
    if (wakeQueued.exchange(true)) return;
    QCoreApplication::postEvent(this, new QEvent(PumpEventType()));
  }

  bool event(QEvent* e) override {
    if (e->type() != PumpEventType()) return QObject::event(e);
    Drain();
    return true;
  }

  void Drain() {
    // Cleared first: a closure posting again must queue a new wake-up.
    wakeQueued.store(false);
    ran += loop.RunOnce();
    // What the closures posted runs on the next turn, after Qt's own events.
    if (loop.Pending() > 0) RequestDrain();
    const int64_t ms = loop.MillisUntilNextDelayed();
    if (ms < 0) {
      timer.stop();
    } else {
      timer.start(static_cast<int>(std::min<int64_t>(ms, 24 * 3600 * 1000)));
    }
  }

  platform::MainLoop& loop;
  QTimer timer;
  std::atomic<bool> wakeQueued{false};
  size_t ran = 0;
};

MainLoopPump::MainLoopPump(platform::MainLoop& loop) : impl_(std::make_unique<Impl>(loop)) {
  loop.SetWakeHook(&Impl::OnWake, impl_.get());
  impl_->RequestDrain();
}

MainLoopPump::~MainLoopPump() { impl_->loop.SetWakeHook(nullptr, nullptr); }

size_t MainLoopPump::ran() const { return impl_->ran; }

}  // namespace platform::ui
