/*
 * Drives a callback with eased values from 0 to 1 over a time that one global scale can stretch,
 * shorten or reduce to nothing.
 */
#include "platform/ui/animation.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include <atomic>
#include <cmath>
#include <memory>

namespace platform::ui {

namespace {
std::atomic<double> g_durationScale{1.0};
}  // namespace

void SetAnimationDurationScale(double scale) { g_durationScale = scale < 0 ? 0 : scale; }
double AnimationDurationScale() { return g_durationScale; }

// If the scaled time is zero or there is no owner, step(1.0) and the completion run before this
// returns. 300 ms at scale 0.5 take 150 ms; at scale 0 they end at once. Without an owner the
// completion gets false, unless ms itself was zero or less.
void Animate(QObject* owner, int ms, std::function<void(double)> step, std::function<void(bool)> completion) {
  const int scaled = static_cast<int>(std::lround(ms * g_durationScale.load()));
  if (scaled <= 0 || !owner) {
    if (step) step(1.0);
    if (completion) completion(owner != nullptr || ms <= 0);
    return;
  }
  auto* animation = new QVariantAnimation(owner);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(scaled);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  // The completion runs once: at the end, or (false) if the owner goes
  // first and takes the animation with it.
  auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
  QObject::connect(animation, &QVariantAnimation::valueChanged, animation, [step](const QVariant& v) {
    if (step) step(v.toDouble());
  });
  QObject::connect(animation, &QVariantAnimation::finished, animation, [done, step, animation] {
    if (step) step(1.0);
    // Emptied before the call, so the destroyed signal that follows deleteLater finds nothing left
    // to run.
    auto fn = std::move(*done);
    *done = nullptr;
    animation->deleteLater();
    if (fn) fn(true);
  });
  QObject::connect(animation, &QObject::destroyed, [done] {
    auto fn = std::move(*done);
    *done = nullptr;
    if (fn) fn(false);
  });
  animation->start();
}

}  // namespace platform::ui
