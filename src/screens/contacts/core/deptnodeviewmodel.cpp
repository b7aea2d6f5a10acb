/*
 * Builds and maintains a tree of departments, each node holding its own record, its contacts and
 * its sub-departments. A tree is built from bridge data, can be compared with a newer one by ID,
 * and is merged from it in place, so that nodes present in both keep their object. Each walk uses
 * an explicit stack instead of recursion, so call depth does not grow with the tree. A node caches
 * its flattened contact list, which has to be reset when contacts below it change.
 */
#include "screens/contacts/deptnodeviewmodel.h"

#include <unordered_map>
#include <utility>

#include "shell/stringhelpers.h"

namespace contacts {

DeptNodeViewModel::DeptNodeViewModel() = default;

DeptNodeViewModel::~DeptNodeViewModel() {
  // Sub-departments no one else holds are released here one by one, so
  // that a deep tree does not unwind through nested destructors.
  std::vector<Ptr> pending = std::move(children_);
  while (!pending.empty()) {
    Ptr node = std::move(pending.back());
    pending.pop_back();
    // A count of 1 means this local pointer is the last owner: the node dies at the end of this
    // pass, so its children are taken out first. A node also held elsewhere only loses this
    // reference and keeps its subtree.
    if (node && node.use_count() == 1) {
      for (auto& child : node->children_) pending.push_back(std::move(child));
      node->children_.clear();
    }
  }
}

DeptNodeViewModel::Ptr DeptNodeViewModel::initWithDepthNodeInfo(const bridge::tagDeptNodeObj& node,
                                                                const DeptUserDict& users) {
  auto root = shell::ViewModel::Create<DeptNodeViewModel>();
  // Raw pointers are enough here: the caller's node outlives the call, and each target is already
  // owned by the tree under root when it is pushed.
  std::vector<std::pair<const bridge::tagDeptNodeObj*, DeptNodeViewModel*>> pending = {{&node, root.get()}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    target->deptInfo_ = source->data;
    if (auto it = users.find(source->data.ID); it != users.end())
      target->userList_ = OnlineUserViewModel::sortedByNickname(it->second);
    std::vector<Ptr> built;
    built.reserve(source->children.size());
    // Sorting reorders the models, so position no longer pairs a model with its source; this map
    // keeps the pairing.
    std::unordered_map<const DeptNodeViewModel*, const bridge::tagDeptNodeObj*> sources;
    for (const auto& child : source->children) {
      auto made = shell::ViewModel::Create<DeptNodeViewModel>();
      // Set before the sort below, which reads the name as its key.
      made->deptInfo_ = child.data;
      sources[made.get()] = &child;
      built.push_back(std::move(made));
    }
    target->children_ = sortedByDeptName(built);
    for (const auto& child : target->children_) pending.push_back({sources[child.get()], child.get()});
  }
  return root;
}

bool DeptNodeViewModel::isAllUserSelected() const {
  // Every contact of the subtree chosen, and every node without contacts
  // and sub-departments chosen itself.
  std::vector<const DeptNodeViewModel*> pending = {this};
  while (!pending.empty()) {
    const DeptNodeViewModel* node = pending.back();
    pending.pop_back();
    // Only such an empty node is judged by its own flag. A department without contacts but with
    // two empty sub-departments depends on the flags of those two, not on its own.
    if (node->userList_.empty() && node->children_.empty()) {
      if (!node->isSelected()) return false;
      continue;
    }
    for (const auto& user : node->userList_)
      if (!user->isSelected()) return false;
    for (auto it = node->children_.rbegin(); it != node->children_.rend(); ++it) pending.push_back(it->get());
  }
  return true;
}

void DeptNodeViewModel::changeSubDeptSelectStatus(bool flag) {
  // Depth first; a node's own flag after its contacts and sub-departments.
  std::vector<std::pair<DeptNodeViewModel*, bool>> pending = {{this, false}};
  while (!pending.empty()) {
    auto [node, childrenDone] = pending.back();
    pending.pop_back();
    if (childrenDone) {
      node->setIsSelected(flag);
      continue;
    }
    for (const auto& user : node->userList_) user->setIsSelected(flag);
    // Pushed beneath its sub-departments, the node comes up again only when they are finished. For
    // A with B and C the order is A's contacts, all of B, all of C, then A's own flag.
    pending.push_back({node, true});
    for (auto it = node->children_.rbegin(); it != node->children_.rend(); ++it) pending.push_back({it->get(), false});
  }
}

// Lists a node's own contacts before those of its sub-departments, in child order; a contact
// present in two departments appears twice. The reference points at the cache itself, so a reset
// empties the list a caller still holds.
const OnlineUserList& DeptNodeViewModel::deptAllUserList() {
  if (allUserListCached_) return deptAllUserList_;
  deptAllUserList_.clear();
  std::vector<const DeptNodeViewModel*> pending = {this};
  while (!pending.empty()) {
    const DeptNodeViewModel* node = pending.back();
    pending.pop_back();
    deptAllUserList_.insert(deptAllUserList_.end(), node->userList_.begin(), node->userList_.end());
    for (auto it = node->children_.rbegin(); it != node->children_.rend(); ++it) pending.push_back(it->get());
  }
  allUserListCached_ = true;
  return deptAllUserList_;
}

void DeptNodeViewModel::resetDeptAllUserList() {
  deptAllUserList_.clear();
  allUserListCached_ = false;
}

// Compares the shape of the two trees by department ID; sibling order, names and contacts do not
// count.
bool DeptNodeViewModel::isEqual(const DeptNodeViewModel& other) const {
  std::vector<std::pair<const DeptNodeViewModel*, const DeptNodeViewModel*>> pending = {{this, &other}};
  while (!pending.empty()) {
    auto [mine, theirs] = pending.back();
    pending.pop_back();
    if (mine->deptInfo_.ID != theirs->deptInfo_.ID) return false;
    if (mine->children_.size() != theirs->children_.size()) return false;
    std::unordered_map<int64_t, const DeptNodeViewModel*> index;
    for (const auto& child : mine->children_) index[child->deptInfo_.ID] = child.get();
    for (const auto& child : theirs->children_) {
      auto it = index.find(child->deptInfo_.ID);
      if (it == index.end()) return false;
      pending.push_back({it->second, child.get()});
      index.erase(it);
    }
    if (!index.empty()) return false;
  }
  return true;
}

void DeptNodeViewModel::updateWithData(const DeptNodeViewModel& other) {
  std::vector<std::pair<DeptNodeViewModel*, const DeptNodeViewModel*>> pending = {{this, &other}};
  while (!pending.empty()) {
    auto [mine, theirs] = pending.back();
    pending.pop_back();
    // An earlier merge may have left one node object in both trees; there is nothing to copy then.
    if (mine == theirs) continue;
    mine->userList_ = theirs->userList_;
    std::unordered_map<int64_t, DeptNodeViewModel*> index;
    for (const auto& child : mine->children_) index[child->deptInfo_.ID] = child.get();
    std::vector<Ptr> appended;
    for (const auto& child : theirs->children_) {
      auto it = index.find(child->deptInfo_.ID);
      if (it != index.end()) {
        pending.push_back({it->second, child.get()});
        index.erase(it);
      } else {
        // The node is shared with the other tree, not cloned, so later changes to it show in both.
        appended.push_back(child);
      }
    }
    // What is left in the index has no counterpart in the other tree and is dropped. Children 1,
    // 2, 3 merged with 3, 4 leave 1 and 2 here, giving 3, 4. Kept children stay in their old order
    // and new ones follow, without sorting again.
    if (!index.empty()) {
      std::vector<Ptr> kept;
      kept.reserve(mine->children_.size());
      for (auto& child : mine->children_)
        if (!index.count(child->deptInfo_.ID) || index[child->deptInfo_.ID] != child.get()) kept.push_back(child);
      mine->children_ = std::move(kept);
    }
    mine->children_.insert(mine->children_.end(), appended.begin(), appended.end());
    mine->deptInfo_ = theirs->deptInfo_;
    mine->resetDeptAllUserList();
  }
}

std::vector<DeptNodeViewModel::Ptr> DeptNodeViewModel::sortedByDeptName(const std::vector<Ptr>& nodes) {
  std::vector<Ptr> result;
  result.reserve(nodes.size());
  // A null node sorts under the empty name instead of being dereferenced.
  shell::SortWithKey(nodes, [](const Ptr& node) { return node ? node->deptInfo_.name : std::string(); }, 0, result);
  return result;
}

}  // namespace contacts
