#pragma once
// Node paths of the shared whiteboard document: steps separated by "/", each
// an element name optionally followed by one space, an attribute name, "="
// and the value (no quotes; the value runs to the next "/").
#include <cstddef>
#include <cstdint>

namespace multiwhiteboard {

// Paths are formatted into buffers of this size.
inline constexpr size_t kWBPathBufferSize = 256;

// Each writes the path into buf (size bytes, NUL-terminated) and returns its
// length, or 0 when buf is null or the path does not fit.
size_t FormatWBSelPath(char* buf, size_t size);
size_t FormatWBItemPath(char* buf, size_t size, uint32_t wbId);
size_t FormatFileListPath(char* buf, size_t size, uint32_t wbId);
size_t FormatFilePath(char* buf, size_t size, uint32_t wbId, const char* guidText);
size_t FormatPagePath(char* buf, size_t size, uint32_t wbId, uint32_t pageId);
size_t FormatObjPath(char* buf, size_t size, uint32_t wbId, uint32_t pageId, uint32_t objId);
// One status element of a whiteboard: "Tool", "Indicator", "Scroll",
// "Action", "Rotate" or "BkColor".
size_t FormatStatusPath(char* buf, size_t size, uint32_t wbId, const char* element);

// One step cut off the front of a path.
struct PathNode {
  char* name = nullptr;       // element name, null when the step is empty
  char* attrName = nullptr;   // null when the step has no attribute
  char* attrValue = nullptr;  // null when absent or empty
  char* rest = nullptr;       // the path after the "/", null when none
};

// Cuts path at its first "/" (writing NUL there and behind the element and
// attribute names, so the text is changed) and fills node. The attribute
// name runs from the first non-space after the element name up to "=";
// spaces after "=" are skipped. False for a null path.
bool SplitPathNode(char* path, PathNode* node);

}  // namespace multiwhiteboard
