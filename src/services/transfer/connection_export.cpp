/*
 * Turns a chosen part of the stored catalogue into the text of an encrypted export file. The entry
 * point loads connections, groups and tags, picks what the scope covers, copies it into a payload
 * and passes the payload's JSON text on to be sealed. The selection holds pointers into the loaded
 * connection list, so that list has to stay alive and unchanged until the payload is built.
 */
#include "services/transfer/connection_export.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "services/connections/connection_service.h"
#include "services/tags/tag_service.h"
#include "services/transfer/export_envelope.h"
#include "services/transfer/exported_connection.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

using GroupIds = std::set<std::string>;

// `root` and every group below it. Breadth first over the parent links, so neither a deep tree nor a
// loop in the stored links can make the walk recurse or run without end.
GroupIds collect_group_subtree(const std::string& root, const std::vector<ConnectionGroup>& groups) {
  // Parent id to the ids of its direct children, built once so that each visited group finds its
  // children by lookup. The pointers refer to strings inside `groups`.
  std::multimap<std::string, const std::string*> children;
  for (const auto& g : groups) {
    if (g.parent_id) children.emplace(*g.parent_id, &g.id);
  }
  GroupIds out{root};
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    const auto [first, last] = children.equal_range(current);
    for (auto it = first; it != last; ++it) {
      // Only an id new to the set is queued, so each group is expanded once. If A and B name each
      // other as parent, a walk from A adds B, finds A already present and stops.
      if (out.insert(*it->second).second) pending.push_back(*it->second);
    }
  }
  return out;
}

// `start` and its ancestors; a loop in the parent links ends the walk at the first repeat.
GroupIds collect_group_ancestors(const std::string& start, const std::vector<ConnectionGroup>& groups) {
  std::map<std::string, const ConnectionGroup*> by_id;
  for (const auto& g : groups) by_id.emplace(g.id, &g);
  GroupIds out;
  std::string current = start;
  // The insert doubles as the loop check. An id that no group carries still enters the set, but
  // the export later writes only groups that are stored.
  while (out.insert(current).second) {
    const auto it = by_id.find(current);
    if (it == by_id.end() || !it->second->parent_id) break;
    current = *it->second->parent_id;
  }
  return out;
}

// The pointers lead into the connection list given to select(), which must outlive this value.
struct Selection {
  std::vector<const Connection*> connections;
  GroupIds groups;
};

Selection select(const ExportScope& scope, const std::vector<Connection>& connections,
                 const std::vector<ConnectionGroup>& groups) {
  Selection out;
  switch (scope.kind) {
    case ExportScope::Kind::All:
      for (const auto& c : connections) out.connections.push_back(&c);
      for (const auto& g : groups) out.groups.insert(g.id);
      break;
    case ExportScope::Kind::Group:
      out.groups = collect_group_subtree(scope.id, groups);
      for (const auto& c : connections) {
        if (c.group_id && out.groups.count(*c.group_id)) out.connections.push_back(&c);
      }
      break;
    case ExportScope::Kind::Connection: {
      const auto it = std::find_if(connections.begin(), connections.end(),
                                   [&](const Connection& c) { return c.id == scope.id; });
      if (it == connections.end()) break;
      out.connections.push_back(&*it);
      if (it->group_id) out.groups = collect_group_ancestors(*it->group_id, groups);
      break;
    }
  }
  return out;
}

ExportedGroup exported_group(const ConnectionGroup& g) {
  return {g.id, g.name, g.description, g.color, g.icon, g.parent_id, g.order};
}

}  // namespace

std::string export_encrypted(ConnectionService& connections, TagService& tags, std::string_view password,
                             const ExportScope& scope) {
  if (password.empty()) throw AppError::from_kind(AppErrorKind::VALID_001);
  const std::vector<Connection> stored = connections.list_for_secret_use();
  const std::vector<ConnectionGroup> groups = connections.list_groups();
  const std::vector<ConnectionTag> stored_tags = tags.list();

  const Selection selected = select(scope, stored, groups);
  std::set<std::string> used_tags;
  ImportPayload payload;
  for (const Connection* c : selected.connections) {
    if (c->tags) used_tags.insert(c->tags->begin(), c->tags->end());
    payload.connections.push_back(exported_connection_to_value(*c));
  }
  // Walking the stored list instead of the id set keeps its order and leaves out ids without a
  // stored group.
  for (const auto& g : groups) {
    if (selected.groups.count(g.id)) payload.groups.push_back(exported_group(g));
  }
  // A tag travels only if a selected connection uses it, even when the whole catalogue is
  // exported.
  for (const auto& t : stored_tags) {
    if (used_tags.count(t.id)) payload.tags.push_back({t.id, t.label, t.color});
  }

  std::string plaintext = write_import_payload(payload);
  // Declared after the string it guards, so it is destroyed first, while the string still exists,
  // also when sealing throws.
  const WipeOnExit wipe_plaintext(plaintext);
  return write_export_envelope(seal_export_payload(as_bytes(plaintext), password));
}

}  // namespace quillmere
