#include "bridge/webcontacts.h"

#include <utility>

namespace bridge {

// A tree as deep as a reply's would exhaust the call stack if each node
// copied or destroyed its children itself, so both walk it with a list.

tagDeptNodeObj::tagDeptNodeObj(const tagDeptNodeObj& other) : data(other.data) {
  std::vector<std::pair<const tagDeptNodeObj*, tagDeptNodeObj*>> pending{{&other, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    // The list of copies is complete before any copy is recorded, so the
    // recorded addresses stay valid.
    to->children.resize(from->children.size());
    for (size_t i = 0; i < from->children.size(); ++i) {
      to->children[i].data = from->children[i].data;
      pending.emplace_back(&from->children[i], &to->children[i]);
    }
  }
}

tagDeptNodeObj& tagDeptNodeObj::operator=(const tagDeptNodeObj& other) {
  if (this != &other) *this = tagDeptNodeObj(other);
  return *this;
}

tagDeptNodeObj& tagDeptNodeObj::operator=(tagDeptNodeObj&& other) noexcept {
  if (this == &other) return *this;
  // other may be one of this node's descendants: the old children stay
  // alive until other's fields have been taken.
  std::vector<tagDeptNodeObj> old = std::move(children);
  data = std::move(other.data);
  children = std::move(other.children);
  return *this;
}

tagDeptNodeObj::~tagDeptNodeObj() {
  if (children.empty()) return;
  std::vector<tagDeptNodeObj> pending = std::move(children);
  while (!pending.empty()) {
    tagDeptNodeObj node = std::move(pending.back());
    pending.pop_back();
    for (tagDeptNodeObj& child : node.children) pending.push_back(std::move(child));
    // What is left of the node's children has no children of its own.
    node.children.clear();
  }
}

}  // namespace bridge
