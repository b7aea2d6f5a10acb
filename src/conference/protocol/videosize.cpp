/*
 * Holds a fixed table of video sizes, with widths ascending, and fits a requested size to it.
 */
#include "conference/videosize.h"

#include <utility>

namespace {

constexpr VideoSizeEntry kVideoSizes[] = {
    {352, 288},
    {640, 480},
    {1280, 720},
    {1920, 1080},
};
constexpr int kVideoSizeCount = static_cast<int>(sizeof(kVideoSizes) / sizeof(kVideoSizes[0]));

}  // namespace

int GetVideoSizeCount() { return kVideoSizeCount; }

bool GetVideoSize(int row, uint32_t* width, uint32_t* height) {
  if (row < 0 || row >= kVideoSizeCount) return false;
  if (width != nullptr) *width = kVideoSizes[row].width;
  if (height != nullptr) *height = kVideoSizes[row].height;
  return true;
}

void SetSizeOrientation(uint32_t& width, uint32_t& height, bool portrait) {
  if (portrait ? width > height : width < height) std::swap(width, height);
}

void SnapVideoSize(uint32_t& width, uint32_t& height) {
  int row = 0;
  // Relies on ascending widths: the last row not wider than the input wins and the input height is
  // ignored, so 1000 gives 640x480 and 100 falls back to 352x288.
  for (int i = 1; i < kVideoSizeCount; ++i) {
    if (kVideoSizes[i].width <= width) row = i;
  }
  width = kVideoSizes[row].width;
  height = kVideoSizes[row].height;
}
