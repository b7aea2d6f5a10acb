/*
 * Compares and copies the objects that describe a room's window layout. The room state delegates
 * to its nested areas and block, so a new field belongs in both isEqualTo and copy of its own
 * class. Copying an area keeps its block pointers, which is why a copy compares equal to its
 * source.
 */
#include "bridge/areaobjects.h"

namespace bridge {

bool DataBlockObj::isEqualTo(const DataBlockObj& other) const {
  return pos == other.pos && dataType == other.dataType && dataID == other.dataID && userData == other.userData;
}

void DataBlockObj::copy(const DataBlockObj& other) {
  pos = other.pos;
  dataType = other.dataType;
  dataID = other.dataID;
  userData = other.userData;
}

bool AreaDataObj::isEqualTo(const AreaDataObj& other) const {
  // Blocks by identity: a holder of the current layout shares its blocks, so
  // a different block object means a different layout even with equal fields.
  return AreaDataid == other.AreaDataid && screenID == other.screenID && style == other.style &&
         userData == other.userData && dataBlockList == other.dataBlockList;
}

void AreaDataObj::copy(const AreaDataObj& other) {
  AreaDataid = other.AreaDataid;
  screenID = other.screenID;
  style = other.style;
  userData = other.userData;
  // Copies the pointers, not the blocks. A block edited through one area also changes in the
  // other, and the two still compare equal.
  dataBlockList = other.dataBlockList;
}

AreaDataObj AreaDataObj::newCopy(const AreaDataObj& other) {
  AreaDataObj area;
  area.copy(other);
  return area;
}

bool FullAreaObj::isEqualTo(const FullAreaObj& other) const {
  return style == other.style && userData == other.userData && idSet == other.idSet;
}

void FullAreaObj::copy(const FullAreaObj& other) {
  style = other.style;
  userData = other.userData;
  idSet = other.idSet;
}

// Gives the tab and split areas distinct ids and styles, so they differ even before any data
// arrives.
RoomWndStateObj::RoomWndStateObj() {
  tabArea.AreaDataid = 1;
  tabArea.style = 1;
  splitArea.AreaDataid = 2;
  splitArea.style = 2;
  fullDataBlock.dataType = 6;
}

// Inherits the identity rule for blocks from the two areas, whereas fullDataBlock is compared by
// its values.
bool RoomWndStateObj::isEqualTo(const RoomWndStateObj& other) const {
  return screenID == other.screenID && layoutMode == other.layoutMode && fullArea.isEqualTo(other.fullArea) &&
         tabArea.isEqualTo(other.tabArea) && splitArea.isEqualTo(other.splitArea) &&
         fullDataBlock.isEqualTo(other.fullDataBlock);
}

void RoomWndStateObj::copy(const RoomWndStateObj& other) {
  screenID = other.screenID;
  layoutMode = other.layoutMode;
  fullArea.copy(other.fullArea);
  tabArea.copy(other.tabArea);
  splitArea.copy(other.splitArea);
  fullDataBlock.copy(other.fullDataBlock);
}

bool RoomWndStateObj::IsHaveFullArea() const { return !fullArea.idSet.empty(); }

}  // namespace bridge
