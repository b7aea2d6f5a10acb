/*
 * Decides what Esc does in a given scene and in which order Tab visits the controls.
 * ScreenTabOrder groups frames into rows and returns their indices; NextInTabOrder works that
 * order out anew on each call and steps through it, wrapping at both ends.
 */
#include "shell/windowkeys.h"

#include <algorithm>
#include <numeric>

namespace shell {

EscapeStep EscapeStepFor(const EscapeScene& scene) {
  // The wait lies over everything; a video filling the room lies over the
  // room, whose leaving is asked; then the stack goes back.
  if (scene.cancellableWait) return EscapeStep::kCancelWait;
  // Tested before the depth, so a room alone on its stack still asks.
  if (scene.roomOnTop) return scene.roomFullScreen ? EscapeStep::kLeaveFullScreen : EscapeStep::kAskToLeaveRoom;
  if (scene.stackDepth > 1) return EscapeStep::kGoBack;
  return EscapeStep::kNothing;
}

std::vector<size_t> ScreenTabOrder(const std::vector<FocusFrame>& frames) {
  std::vector<size_t> byMiddle(frames.size());
  std::iota(byMiddle.begin(), byMiddle.end(), size_t{0});
  auto middle = [&](size_t i) { return frames[i].y + frames[i].height / 2; };
  // Sorting by middles puts the members of a row side by side, so one forward pass can cut the
  // rows.
  std::stable_sort(byMiddle.begin(), byMiddle.end(), [&](size_t a, size_t b) { return middle(a) < middle(b); });
  std::vector<size_t> order;
  order.reserve(frames.size());
  size_t rowStart = 0;
  while (rowStart < byMiddle.size()) {
    // The frame with the highest middle sets the row's reach. With top 14 and height 30 it reaches
    // 44: a middle at 30 joins, one at 69 starts the next row.
    const FocusFrame& first = frames[byMiddle[rowStart]];
    size_t rowEnd = rowStart + 1;
    while (rowEnd < byMiddle.size() && middle(byMiddle[rowEnd]) <= first.y + first.height) ++rowEnd;
    std::vector<size_t> row(byMiddle.begin() + static_cast<std::ptrdiff_t>(rowStart),
                            byMiddle.begin() + static_cast<std::ptrdiff_t>(rowEnd));
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) {
      if (frames[a].x != frames[b].x) return frames[a].x < frames[b].x;
      return a < b;
    });
    order.insert(order.end(), row.begin(), row.end());
    rowStart = rowEnd;
  }
  return order;
}

std::optional<size_t> NextInTabOrder(const std::vector<FocusFrame>& frames, std::optional<size_t> current, bool next) {
  if (frames.empty()) return std::nullopt;
  const std::vector<size_t> order = ScreenTabOrder(frames);
  const auto at = current ? std::find(order.begin(), order.end(), *current) : order.end();
  const size_t n = order.size();
  if (at == order.end()) return next ? order.front() : order.back();
  const size_t i = static_cast<size_t>(at - order.begin());
  // Adding n first keeps the unsigned value from going below zero: from 0 of 3 backwards, (0 + 3 -
  // 1) % 3 = 2.
  return order[next ? (i + 1) % n : (i + n - 1) % n];
}

}  // namespace shell
