#pragma once
// What a data block answers whatever its kind: its data id, its display
// name and, for a whiteboard, its name with the page ("name(2/5)").
#include <cstdint>
#include <functional>
#include <string>

namespace dataarea {

// The whiteboard's name directly followed by (current/total).
std::string WBNameAndPage(const std::string& name, int32_t currentPage, int32_t totalPage);

struct DataBlockFacts {
  int32_t dataType = 0;
  uint64_t dwUserID = 0;
  uint64_t voteID = 0;
  std::string voteName;
  // A whiteboard block's view: its id, name and pages.
  bool hasWhiteboard = false;
  uint64_t wbid = 0;
  std::string wbName;
  int32_t currentPage = 0;
  int32_t totalPage = 0;
};

// Type 5: the vote id; type 1: the whiteboard's id (0 without its view);
// other types: the user id.
uint64_t DataBlockDataID(const DataBlockFacts& facts);
// Type 1: the whiteboard's name; 2 and 4: the text of their title keys; 5:
// the vote's name; other types: "". text looks a key up.
std::string DataBlockName(const DataBlockFacts& facts, const std::function<std::string(const char*)>& text);
// Type 1 only, else "".
std::string DataBlockNameAndPage(const DataBlockFacts& facts);

}  // namespace dataarea
