/*
 * Turns the channel map into camera rows, in the map's order, and gives the list's height and a
 * row's button images.
 */
#include "screens/people/videolist.h"

#include <algorithm>

namespace people {

std::vector<CameraRow> CameraRows(const bridge::VideoChannelMap& channels) {
  std::vector<CameraRow> rows;
  rows.reserve(channels.size());
  // Only state 2 counts as on; any other value is off.
  for (const auto& [id, channel] : channels) rows.push_back({channel.strName, channel.bState == 2, channel.bID});
  return rows;
}

double CameraListHeight(size_t rows) {
  // Beyond kCameraRowsShown rows the height stops growing.
  return std::min(static_cast<double>(rows), kCameraRowsShown) * kCameraRowHeight;
}

CameraButtonImages CameraRowImages(bool isOn) {
  if (isOn) return {"confParterCamera_blue", "confParterCamera_blueHL"};
  return {"confParterCamera_black", "confParterCamera_blackHL"};
}

}  // namespace people
