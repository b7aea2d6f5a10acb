#pragma once
// Binds a widget to a signal: values are delivered on the main thread, and
// the subscription ends when the widget is destroyed.
#include <functional>
#include <utility>

#include "platform/reactive/observable.h"
#include "platform/ui/uikit.h"

namespace platform::ui {

template <typename T>
void Bind(QObject* owner, const platform::reactive::Observable<T>& signal, std::function<void(const T&)> apply) {
  DisposeWith(owner, signal.DeliverOnMainThread().Subscribe(std::move(apply)));
}

}  // namespace platform::ui
