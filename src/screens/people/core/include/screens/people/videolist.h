#pragma once
// A participant's camera list apart from its widgets: one row per video
// channel in the channel map's order (name, on when the channel's state is
// 2, the channel id), the list's height (at most four and two fifths rows
// of 44 show, so a fifth peeks out when there are more), the button images
// by state and the state a tap asks for. Qt-free.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/videochannelmgradaptor.h"

namespace people {

inline constexpr double kCameraRowHeight = 44;
inline constexpr double kCameraRowsShown = 4.4;
// The hairline over the rows: frame (0, 1, width, 0.5), this colour.
inline constexpr int kCameraHairlineRgb[3] = {227, 229, 233};
// The table's top inside the content when the list is built.
inline constexpr double kCameraTableTop = 2;

struct CameraRow {
  std::string name;
  bool isOn = false;
  uint8_t channelId = 0;
  bool operator==(const CameraRow&) const = default;
};

// The rows, in the map's key order.
std::vector<CameraRow> CameraRows(const bridge::VideoChannelMap& channels);

// min(n, 4.4) x 44.
double CameraListHeight(size_t rows);

struct CameraButtonImages {
  std::string normal;
  std::string highlighted;
  bool operator==(const CameraButtonImages&) const = default;
};
// On: "confParterCamera_blue" / "confParterCamera_blueHL"; off:
// "confParterCamera_black" / "confParterCamera_blackHL".
CameraButtonImages CameraRowImages(bool isOn);

// What a tap asks for: close (0) an open camera, open (2) any other.
inline constexpr uint8_t CameraTapState(bool isOn) { return isOn ? 0 : 2; }

}  // namespace people
