/*
 * Writes and takes apart the slash-separated paths that name nodes of the whiteboard document. The
 * path writers put their text into the caller's buffer through Format, and SplitPathNode cuts the
 * first step off a path and leaves the remainder in node->rest, ready for the next call. Nothing
 * is allocated here: results lie in memory the caller owns.
 */
#include "multiwhiteboard/wbnodepath.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace multiwhiteboard {
namespace {

size_t Format(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t Format(char* buf, size_t size, const char* format, ...) {
  if (buf == nullptr || size == 0) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, size, format, args);
  va_end(args);
  // A path that does not fit is given up whole, because a cut one could name another node: "WBItem
  // ID=12" short of one byte would read "WBItem ID=1". The caller gets 0 and an empty string.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = 0;
    return 0;
  }
  return static_cast<size_t>(n);
}

}  // namespace

// Ids go out as "%d", as the document holds them.
size_t FormatWBSelPath(char* buf, size_t size) { return Format(buf, size, "WBSel"); }
size_t FormatWBItemPath(char* buf, size_t size, uint32_t wbId) {
  return Format(buf, size, "WBItem ID=%d", static_cast<int>(wbId));
}
size_t FormatFileListPath(char* buf, size_t size, uint32_t wbId) {
  return Format(buf, size, "WBItem ID=%d/FileList", static_cast<int>(wbId));
}
size_t FormatFilePath(char* buf, size_t size, uint32_t wbId, const char* guidText) {
  if (guidText == nullptr) return 0;
  return Format(buf, size, "WBItem ID=%d/FileList/File Guid=%s", static_cast<int>(wbId), guidText);
}
size_t FormatPagePath(char* buf, size_t size, uint32_t wbId, uint32_t pageId) {
  return Format(buf, size, "WBItem ID=%d/Doc/Page Id=%d", static_cast<int>(wbId), static_cast<int>(pageId));
}
size_t FormatObjPath(char* buf, size_t size, uint32_t wbId, uint32_t pageId, uint32_t objId) {
  return Format(buf, size, "WBItem ID=%d/Doc/Page Id=%d/Obj ID=%d", static_cast<int>(wbId), static_cast<int>(pageId),
                static_cast<int>(objId));
}
size_t FormatStatusPath(char* buf, size_t size, uint32_t wbId, const char* element) {
  if (element == nullptr) return 0;
  return Format(buf, size, "WBItem ID=%d/%s", static_cast<int>(wbId), element);
}

// Writes zeros into path and points node into it, so the text must outlive node. "WBItem ID=7/Doc"
// gives name "WBItem", attrName "ID", attrValue "7" and rest "Doc"; a part that is missing keeps
// its PathNode{} value.
bool SplitPathNode(char* path, PathNode* node) {
  if (path == nullptr || node == nullptr) return false;
  *node = PathNode{};
  char* slash = std::strchr(path, '/');
  if (slash != nullptr) {
    *slash = 0;
    node->rest = slash + 1;
  }
  char* p = path;
  if (*p == 0) return true;
  node->name = p;
  while (*p != 0 && *p != ' ') ++p;
  if (*p == 0) return true;
  *p++ = 0;
  while (*p == ' ') ++p;
  if (*p == 0) return true;
  node->attrName = p;
  char* eq = std::strchr(p, '=');
  if (eq == nullptr) return true;
  *eq = 0;
  char* value = eq + 1;
  while (*value == ' ') ++value;
  if (*value != 0) node->attrValue = value;
  return true;
}

}  // namespace multiwhiteboard
