#include "services/transfer/group_order.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::testing {
namespace {

ExportedGroup g(std::string id, std::optional<std::string> parent, std::string name = "") {
  ExportedGroup out;
  out.id = std::move(id);
  out.name = std::move(name);
  out.parent_id = std::move(parent);
  return out;
}

std::string ids(const std::vector<const ExportedGroup*>& ordered) {
  std::string out;
  for (const auto* group : ordered) out += group->id + (group->name.empty() ? "" : ":" + group->name) + " ";
  return out;
}

TEST(GroupOrder, ParentsFirstPayloadOrderOtherwise) {
  struct Case {
    std::vector<ExportedGroup> groups;
    const char* expected;
  };
  const Case cases[] = {
      {{g("c", "b"), g("b", "a"), g("a", std::nullopt), g("z", std::nullopt)}, "a b c z "},
      {{g("x", std::nullopt), g("y", "missing"), g("z", "x")}, "x y z "},
      // A repeated id: dropped from the walk, but the later one is what a parent lookup finds.
      {{g("c", "a"), g("a", std::nullopt, "first"), g("a", std::nullopt, "second")}, "a:second c "},
      // A loop ends at the first group met twice.
      {{g("p", "q"), g("q", "p")}, "q p "},
      {{g("self", "self")}, "self "},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(order_groups_parents_first(c.groups)), c.expected);
}

TEST(GroupOrder, ADeepChainIsWalkedWithoutRecursion) {
  // Children listed before their parents, a chain far deeper than any stack would carry.
  constexpr int kDepth = 500000;
  std::vector<ExportedGroup> groups;
  groups.reserve(kDepth);
  for (int i = kDepth - 1; i >= 0; --i) {
    groups.push_back(
        g("g" + std::to_string(i), i > 0 ? std::optional("g" + std::to_string(i - 1)) : std::nullopt));
  }
  const auto ordered = order_groups_parents_first(groups);
  ASSERT_EQ(ordered.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(ordered.front()->id, "g0");
  EXPECT_EQ(ordered.back()->id, "g" + std::to_string(kDepth - 1));
}

}  // namespace
}  // namespace quillmere::testing
