/*
 * Walks the flat pair list as a tree, stepping from sibling to sibling through `next`.
 */
#include "providers/database/mongodb/command/shell_tree.h"

namespace quillmere {

std::vector<ShellNode> ShellTree::top_level() const {
  std::vector<ShellNode> out;
  for (std::size_t i = 0; i < pairs_.size(); i = pairs_[i].next) out.emplace_back(*this, i);
  return out;
}

std::vector<ShellNode> ShellNode::children() const {
  std::vector<ShellNode> out;
  const auto& pairs = tree_->pairs();
  // A leaf's `next` is index_ + 1, so it yields no children.
  for (std::size_t i = index_ + 1; i < pair().next; i = pairs[i].next) out.emplace_back(*tree_, i);
  return out;
}

}  // namespace quillmere
