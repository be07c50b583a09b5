#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/database/mongodb/command/shell_rule.h"

namespace quillmere {

// One matched rule occurrence. Pairs are stored flat in document order: a pair's descendants
// follow it directly, up to the index `next`, where its next sibling (or an ancestor's) starts.
struct ShellPair {
  ShellRule rule;
  std::size_t start;
  std::size_t end;
  std::size_t next;
};

class ShellNode;

// The tree of a successful parse. Keeps a view of the parsed text: the text must outlive it.
class ShellTree {
 public:
  ShellTree(std::string_view text, std::vector<ShellPair> pairs) : text_(text), pairs_(std::move(pairs)) {}

  // The top-level pairs (for the start rule `query`: exactly one, spanning the text).
  std::vector<ShellNode> top_level() const;
  std::string_view source() const { return text_; }
  const std::vector<ShellPair>& pairs() const { return pairs_; }

 private:
  std::string_view text_;
  std::vector<ShellPair> pairs_;
};

// A cheap handle on one pair of a tree; valid while the tree lives.
class ShellNode {
 public:
  ShellNode(const ShellTree& tree, std::size_t index) : tree_(&tree), index_(index) {}

  ShellRule rule() const { return pair().rule; }
  std::string_view text() const { return tree_->source().substr(pair().start, pair().end - pair().start); }
  std::size_t start() const { return pair().start; }
  std::size_t end() const { return pair().end; }
  std::vector<ShellNode> children() const;

 private:
  const ShellPair& pair() const { return tree_->pairs()[index_]; }

  const ShellTree* tree_;
  std::size_t index_;
};

}  // namespace quillmere
