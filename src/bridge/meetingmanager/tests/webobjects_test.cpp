/*
 * Checks the bridge's plain data objects: their starting values, the equality of rooms, and how
 * department trees copy, move and assign. The tree tests first build a tree, then copy or move it,
 * and then compare both the result and, for copies, the source. For the deep chain, building and
 * measuring are done in loops, so the helpers add no stack depth of their own to what the tree
 * type uses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridge/webcontacts.h"
#include "bridge/webobjects.h"

namespace bridge {
namespace {

// A chain of depth nodes below a root; the node at level k has ID k.
tagDeptNodeObj WebDeptChainObj(int depth) {
  // The root keeps its default ID 0, so the IDs run 0, 1, 2 and so on, as WebDeptChainDepth
  // expects. With depth 0 the root itself is named "leaf".
  tagDeptNodeObj root;
  tagDeptNodeObj* node = &root;
  for (int level = 1; level <= depth; ++level) {
    node->children.emplace_back();
    // The pointer stays good because each children vector gets a single element and is not grown
    // again after its address is taken.
    node = &node->children.back();
    node->data.ID = level;
  }
  node->data.name = "leaf";
  return root;
}

// Levels below the node, following the first child, and the last node's
// name; -1 when a level's ID is not one more than its parent's.
std::pair<int, std::string> WebDeptChainDepth(const tagDeptNodeObj& root) {
  int depth = 0;
  const tagDeptNodeObj* node = &root;
  while (!node->children.empty()) {
    // Read before node moves down. IDs 0, 1, 3 fail at the third node, since 3 is not 1 + 1, and
    // give {-1, ""}.
    const int64_t parentId = node->data.ID;
    node = &node->children.front();
    ++depth;
    if (node->data.ID != parentId + 1) return {-1, ""};
  }
  return {depth, node->data.name};
}

TEST(WebObjectsDefaults, RoomEntriesStartOnNodeOneAndGroupsAsGroup) {
  const tagRoomDetailInfoObj detail;
  EXPECT_EQ(detail.info.nodeID, "1");
  EXPECT_EQ(detail.info.roomName, "");
  EXPECT_EQ(detail.info.userRight, "");
  EXPECT_EQ(detail.rep.nCode, 0);

  const tagCreateGroupInfoObj group;
  EXPECT_EQ(group.type, "Group");
  EXPECT_EQ(group.groupName, "");

  const tagDeptListObj depts;
  EXPECT_EQ(depts.root.data.ID, 0);
  EXPECT_EQ(depts.root.data.name, "");
  EXPECT_TRUE(depts.root.children.empty());

  const BindInfoObj bind;
  EXPECT_EQ(bind.type, 0u);
  EXPECT_EQ(bind.bindingToken, "");
  EXPECT_EQ(bind.bindingOpenId, "");
}

TEST(WebObjectsRoomEquality, AllButUserIdTakePart) {
  TagRoomInfoObj base;
  // Too large for a signed 32-bit integer, so a room number cut to that width would not survive.
  base.roomId = 3000000000;
  base.roomName = "Room";
  base.curUserCount = 4;
  base.maxUserCount = 50;
  base.nodeID = "7";
  base.userRight = "2";
  base.userId = 99;

  TagRoomInfoObj otherUser = base;
  otherUser.userId = 100;
  EXPECT_TRUE(base == otherUser);

  struct Change {
    const char* field;
    void (*apply)(TagRoomInfoObj&);
  };
  const Change changes[] = {
      {"roomId", [](TagRoomInfoObj& r) { r.roomId += 1; }},
      {"roomName", [](TagRoomInfoObj& r) { r.roomName += "x"; }},
      {"curUserCount", [](TagRoomInfoObj& r) { r.curUserCount += 1; }},
      {"maxUserCount", [](TagRoomInfoObj& r) { r.maxUserCount += 1; }},
      {"nodeID", [](TagRoomInfoObj& r) { r.nodeID = "1"; }},
      {"userRight", [](TagRoomInfoObj& r) { r.userRight = ""; }},
  };
  // Both operand orders are compared, so an operator that looks at a field from one side alone
  // would be caught.
  for (const Change& change : changes) {
    TagRoomInfoObj changed = base;
    change.apply(changed);
    EXPECT_FALSE(base == changed) << change.field;
    EXPECT_FALSE(changed == base) << change.field;
  }
}

// A tree as deep as a server may send must copy, move and go away without
// exhausting the stack.
TEST(WebObjectsDeptTree, DeepTreeCopiesMovesAndDestroysWithoutRecursion) {
  constexpr int kDeep = 100000;
  tagDeptListObj list;
  list.root = WebDeptChainObj(kDeep);
  EXPECT_EQ(WebDeptChainDepth(list.root), std::make_pair(kDeep, std::string("leaf")));

  tagDeptListObj copy = list;
  EXPECT_EQ(WebDeptChainDepth(copy.root), std::make_pair(kDeep, std::string("leaf")));
  EXPECT_EQ(WebDeptChainDepth(list.root), std::make_pair(kDeep, std::string("leaf")));

  // Assigning a node its own descendant keeps that descendant's subtree.
  copy.root = std::move(copy.root.children.front().children.front());
  // The chain starts at ID 0, so the first child's first child has ID 2, and 100000 - 2 = 99998
  // levels remain below it.
  EXPECT_EQ(copy.root.data.ID, 2);
  EXPECT_EQ(WebDeptChainDepth(copy.root), std::make_pair(kDeep - 2, std::string("leaf")));

  tagDeptNodeObj assigned;
  assigned = list.root;
  const tagDeptNodeObj& same = assigned;
  assigned = same;  // self-assignment leaves the tree as it was
  EXPECT_EQ(WebDeptChainDepth(assigned), std::make_pair(kDeep, std::string("leaf")));
}

TEST(WebObjectsDeptTree, CopyKeepsEveryLevelsOrderAndIsIndependent) {
  tagDeptNodeObj root;
  root.data = {1, "top", 0};
  root.children.resize(2);
  root.children[0].data = {2, "a", 1};
  root.children[1].data = {3, "b", 1};
  root.children[0].children.resize(2);
  root.children[0].children[0].data = {4, "a1", 2};
  root.children[0].children[1].data = {5, "a2", 2};

  tagDeptNodeObj copy(root);
  // The source changes in two places after the copy: a name two levels down and the number of
  // children. A copy that shared nodes with it would show "changed" or lose "b".
  root.children[0].children[1].data.name = "changed";
  root.children.pop_back();

  ASSERT_EQ(copy.children.size(), 2u);
  EXPECT_EQ(copy.data.name, "top");
  EXPECT_EQ(copy.children[0].data.ID, 2);
  EXPECT_EQ(copy.children[1].data.ID, 3);
  ASSERT_EQ(copy.children[0].children.size(), 2u);
  EXPECT_EQ(copy.children[0].children[0].data.name, "a1");
  EXPECT_EQ(copy.children[0].children[1].data.name, "a2");
  EXPECT_EQ(copy.children[0].children[1].data.parent_id, 2);
  EXPECT_TRUE(copy.children[1].children.empty());
}

}  // namespace
}  // namespace bridge
