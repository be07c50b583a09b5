/*
 * Keeps every command's handler under its name and hands out pointers to the stored entries. The
 * two ways of adding differ in which handler slot they fill; the other slot stays an empty
 * function, so a caller must check the mode before calling one.
 */
#include "api/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quillmere::api {

namespace {

void add_spec(std::unordered_map<std::string, CommandSpec>& commands, std::string name, CommandSpec spec) {
  if (!commands.emplace(name, std::move(spec)).second) {
    // The name was copied into emplace rather than moved, so it can still be printed here.
    std::fprintf(stderr, "command %s registered twice\n", name.c_str());
    std::abort();
  }
}

}  // namespace

void CommandTable::add(std::string name, CommandMode mode, CommandHandler handler) {
  add_spec(commands_, std::move(name), CommandSpec{mode, std::move(handler), {}});
}

void CommandTable::add_staged(std::string name, StagedHandler handler) {
  add_spec(commands_, std::move(name), CommandSpec{CommandMode::Staged, {}, std::move(handler)});
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  // The map has std::string keys, so the view is copied for the lookup. The returned pointer stays
  // valid when later additions rehash the map.
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, spec] : commands_) out.push_back(name);
  // The map's iteration order is unspecified; sorting gives callers a stable list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillmere::api
