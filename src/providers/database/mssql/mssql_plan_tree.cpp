#include "providers/database/mssql/mssql_plan_tree.h"

#include <string>

namespace quillmere {

namespace {

constexpr std::string_view kOpen = "<RelOp";
constexpr std::string_view kClose = "</RelOp>";
// Plans nest far less deeply; a text built to nest deeper (a statement's own rows are collected
// with the plan under STATISTICS XML) keeps its deeper operators out of the tree instead of
// exhausting the stack.
constexpr int kMaxDepth = 256;

bool is_tag_break(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>'; }

// The next "<RelOp" followed by white space or ">" at or after `from`; a longer element name
// (RelOpX) is not one.
std::size_t find_relop(std::string_view xml, std::size_t from) {
  for (std::size_t at = xml.find(kOpen, from); at != std::string_view::npos; at = xml.find(kOpen, at + 1)) {
    const std::size_t next = at + kOpen.size();
    if (next < xml.size() && is_tag_break(xml[next])) return at;
  }
  return std::string_view::npos;
}

// Just after the ">" ending the start tag at `at`, skipping ">" inside quoted values.
std::size_t start_tag_end(std::string_view xml, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return xml.size();
}

// name="value" inside the tag; a value in single quotes counts as absent.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  const std::size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + needle.size();
  const std::size_t end = tag.find('"', begin);
  return std::string(tag.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

bool self_closing(std::string_view tag) {
  if (!tag.empty() && tag.back() == '>') tag.remove_suffix(1);
  while (!tag.empty() &&
         (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\n' || tag.back() == '\r'))
    tag.remove_suffix(1);
  return !tag.empty() && tag.back() == '/';
}

// Just after the "</RelOp>" matching the element whose start tag ends at `body`; one pass.
std::size_t element_end(std::string_view xml, std::size_t body) {
  int depth = 1;
  std::size_t open = find_relop(xml, body);
  std::size_t close = xml.find(kClose, body);
  while (close != std::string_view::npos) {
    if (open != std::string_view::npos && open < close) {
      ++depth;
      open = find_relop(xml, open + kOpen.size());
      continue;
    }
    if (depth == 1) return close + kClose.size();
    --depth;
    close = xml.find(kClose, close + kClose.size());
  }
  return xml.size();
}

// The node at `at`; `end` gets the position just after it.
PlanNode read_node(std::string_view xml, std::size_t at, std::size_t& end, int depth) {
  const std::size_t body = start_tag_end(xml, at);
  const std::string_view tag = xml.substr(at, body - at);
  PlanNode node;
  const auto physical = attribute(tag, "PhysicalOp");
  const auto logical = attribute(tag, "LogicalOp");
  node.label = physical ? *physical : logical ? *logical : "Operator";
  if (physical && logical) node.detail = *logical;
  if (auto rows = attribute(tag, "EstimateRows")) node.metrics.push_back({"rows", std::move(*rows)});
  if (auto cost = attribute(tag, "EstimatedTotalSubtreeCost"))
    node.metrics.push_back({"cost", std::move(*cost)});
  if (self_closing(tag)) {
    end = body;
    return node;
  }
  end = element_end(xml, body);
  if (depth >= kMaxDepth) return node;
  for (std::size_t child = find_relop(xml, body); child != std::string_view::npos && child < end;) {
    std::size_t child_end = 0;
    node.children.push_back(read_node(xml, child, child_end, depth + 1));
    child = find_relop(xml, child_end);
  }
  return node;
}

}  // namespace

std::optional<PlanNode> mssql_plan_tree(std::string_view xml) {
  const std::size_t first = find_relop(xml, 0);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t end = 0;
  return read_node(xml, first, end, 1);
}

}  // namespace quillmere
