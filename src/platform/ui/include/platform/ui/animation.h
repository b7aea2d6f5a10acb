#pragma once
// Animations with completion: a step function gets the progress (0 to 1,
// eased) on Qt's timer, then the completion runs with true, or with false
// when the owner went away first. Durations scale by a process-wide factor
// (0 makes every animation finish at once, synchronously).
#include <functional>

class QObject;

namespace platform::ui {

void Animate(QObject* owner, int ms, std::function<void(double progress)> step,
             std::function<void(bool finished)> completion = {});

// The factor every duration is multiplied by (1 by default).
void SetAnimationDurationScale(double scale);
double AnimationDurationScale();

// The standard durations, in milliseconds.
constexpr int kTransitionMs = 300;
constexpr int kFadeMs = 200;

}  // namespace platform::ui
