#pragma once
// The local layout of the room screen: which videos sit in the video
// strip, which data-area tabs exist and which is active, and what is shown
// full screen. The video-area and data-area screens draw from it and write
// it; the room service applies the room's window states to it and, while
// the local user presents, sends its changes back to the room.
//
// Every property holds its own copy of its value (blocks are values, not
// shared objects). Observe sends the current value first and then every
// assignment, also one of a value equal to the one held (key-path
// observation tells each set); changed() tells only assignments that bring
// a different value, which is what the room service's broadcast wants.
// edit() changes the held value in place and tells nobody, as adding to or
// removing from one of the lists in place does: such an edit travels with
// the next assignment that changes something. All observers are called
// synchronously within the assignment. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/areaobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"

namespace services {

using BlockList = std::vector<bridge::DataBlockObj>;
using OptionalBlock = std::optional<bridge::DataBlockObj>;

// Field-wise equality of blocks and their lists (the bridge compares areas
// by block identity; the model holds values).
bool SameBlock(const bridge::DataBlockObj& a, const bridge::DataBlockObj& b);
bool SameLayoutValue(const BlockList& a, const BlockList& b);
bool SameLayoutValue(const OptionalBlock& a, const OptionalBlock& b);
template <typename T>
bool SameLayoutValue(const T& a, const T& b) {
  return a == b;
}

// One observable property of the model.
template <typename T>
class LayoutProperty {
 public:
  LayoutProperty() = default;
  explicit LayoutProperty(T initial) : value_(std::move(initial)) {}
  LayoutProperty(const LayoutProperty&) = delete;
  LayoutProperty& operator=(const LayoutProperty&) = delete;

  const T& get() const { return value_; }
  // Stores the value; the change subject fires first when the value
  // differs from the one held, then every observer of assignments is told.
  void set(T value) {
    const bool differs = !SameLayoutValue(value_, value);
    value_ = std::move(value);
    if (differs) changed_.OnNext(value_);
    assigned_.OnNext(value_);
  }
  // Changes the held value in place; nobody is told.
  void edit(const std::function<void(T&)>& change) {
    if (change) change(value_);
  }
  // The current value at once, then each assignment, until disposed.
  [[nodiscard]] platform::reactive::Disposable Observe(std::function<void(const T&)> onValue) {
    onValue(value_);
    return assigned_.Subscribe(std::move(onValue));
  }
  // Every assignment, without the current value.
  platform::reactive::Subject<T>& assigned() { return assigned_; }
  // Assignments of a different value only.
  platform::reactive::Subject<T>& changed() { return changed_; }
  void complete() {
    assigned_.OnCompleted();
    changed_.OnCompleted();
  }

 private:
  T value_{};
  platform::reactive::Subject<T> assigned_;
  platform::reactive::Subject<T> changed_;
};

class LocalLayoutModel {
 public:
  LocalLayoutModel() = default;
  ~LocalLayoutModel();
  LocalLayoutModel(const LocalLayoutModel&) = delete;
  LocalLayoutModel& operator=(const LocalLayoutModel&) = delete;

  // 0: the main view shows the videos only; 1: the data area with the
  // videos beside it.
  LayoutProperty<int64_t> mainViewLayout;
  // 0 shown, 1 hidden.
  LayoutProperty<int64_t> videoAreaDisply;
  // The video strip's expand button.
  LayoutProperty<int64_t> smallVideoShow;
  // The video tiles of the split area, in order.
  LayoutProperty<BlockList> videoBlockList;
  // The data-area tabs (whiteboards, shared screen, shared media, vote).
  LayoutProperty<BlockList> dataBlockList;
  LayoutProperty<OptionalBlock> fullVideoBlockObj;
  // The active data-area tab.
  LayoutProperty<OptionalBlock> dataActiveBlockObj;
  // The active tab's data type; 0 without one.
  LayoutProperty<int32_t> activeDataType;
  LayoutProperty<bool> isFullLocalVideo;
  // The current whiteboard tab; it stands for all whiteboards when the room
  // activates the whiteboard type.
  LayoutProperty<OptionalBlock> wbActiveBlockObj;
};

}  // namespace services
