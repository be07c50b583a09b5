#include "services/transfer/connection_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>

#include "services/connections/connection_form_validation.h"
#include "services/connections/connection_service.h"
#include "services/tags/tag_service.h"
#include "services/transfer/export_envelope.h"
#include "services/transfer/exported_connection.h"
#include "services/transfer/group_order.h"
#include "support/error/app_error.h"
#include "support/text/unicode_lower.h"

namespace quillmere {

namespace {

using IdRemap = std::unordered_map<std::string, std::string>;

std::string warning(std::string_view prefix, std::string_view name, const AppError& error) {
  return fmt::format("{}\"{}\": {}", prefix, name, error.message());
}

// The local id of an exported one; none when the id is absent or was not mapped.
std::optional<std::string> mapped(const IdRemap& remap, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const auto it = remap.find(*id);
  if (it == remap.end()) return std::nullopt;
  return it->second;
}

// Exported tag id to local id; a tag whose label (lower-cased) is new is created.
IdRemap load_tag_remap(TagService& tags, const std::vector<ExportedTag>& exported, ImportResult& result) {
  std::unordered_map<std::string, std::string> by_label;
  for (const auto& t : tags.list()) by_label.insert_or_assign(unicode_lower(t.label), t.id);
  IdRemap remap;
  for (const auto& t : exported) {
    std::string key = unicode_lower(t.label);
    if (const auto it = by_label.find(key); it != by_label.end()) {
      remap.insert_or_assign(t.id, it->second);
      continue;
    }
    try {
      const ConnectionTag created = tags.create({t.label, t.color});
      by_label.emplace(std::move(key), created.id);
      remap.insert_or_assign(t.id, created.id);
      ++result.tags_imported;
    } catch (const AppError& e) {
      result.warnings.push_back(warning("Failed to create tag ", t.label, e));
    }
  }
  return remap;
}

// Exported group id to local id; a group without a stored match of the same name and local parent
// is created.
IdRemap load_group_remap(ConnectionService& connections, const std::vector<ExportedGroup>& exported,
                         ImportResult& result) {
  const std::vector<ConnectionGroup> stored = connections.list_groups();
  IdRemap remap;
  for (const ExportedGroup* g : order_groups_parents_first(exported)) {
    const std::optional<std::string> parent = mapped(remap, g->parent_id);
    const auto match = std::find_if(stored.begin(), stored.end(), [&](const ConnectionGroup& s) {
      return s.name == g->name && s.parent_id == parent;
    });
    if (match != stored.end()) {
      remap.insert_or_assign(g->id, match->id);
      continue;
    }
    try {
      const ConnectionGroup created =
          connections.create_group({g->name, g->description, parent, g->color, g->icon, g->order});
      remap.insert_or_assign(g->id, created.id);
      ++result.groups_created;
    } catch (const AppError& e) {
      result.warnings.push_back(warning("Failed to create group ", g->name, e));
    }
  }
  return remap;
}

// "Name (1)", "Name (2)", ...: the first not in use.
std::string next_free_import_name(const std::string& name, const std::set<std::string>& used) {
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{} ({})", name, n);
    if (!used.count(candidate)) return candidate;
  }
}

struct StoredTarget {
  std::string id;
  bool read_only = false;
};

// The create or update form of a usable element (name, type and config present), its group and tag
// ids translated; ids that were not mapped are dropped. Read-only stays unset: new connections are
// stored not read-only.
ConnectionFormData import_form(ExportedConnection exported, const IdRemap& tag_remap,
                               const IdRemap& group_remap) {
  ConnectionFormData form;
  form.name = *exported.name;
  form.type = *exported.type;
  form.config = *exported.config;
  form.group_id = mapped(group_remap, exported.group_id);
  if (exported.tags) {
    form.tags.emplace();
    for (const auto& id : *exported.tags) {
      if (const auto it = tag_remap.find(id); it != tag_remap.end()) form.tags->push_back(it->second);
    }
  }
  form.color = exported.color;
  form.icon = exported.icon;
  form.favorite = exported.favorite;
  form.notes = exported.notes;
  return form;
}

// Takes the elements: each is released once read, so the payload and the forms built from it are
// not held in full at once.
void import_connections(ConnectionService& connections, std::vector<Json> elements, const IdRemap& tag_remap,
                        const IdRemap& group_remap, ConflictStrategy strategy, ImportResult& result) {
  std::set<std::string> used_names;
  std::map<std::string, StoredTarget> targets;  // by name; the later in order index wins
  for (const auto& c : connections.list()) {
    used_names.insert(c.name);
    targets.insert_or_assign(c.name, StoredTarget{c.id, c.read_only});
  }

  std::vector<ConnectionFormData> created;
  std::vector<std::string> created_names;  // the payload's name of each, for its warning
  for (Json& taken : elements) {
    const Json element = std::move(taken);
    std::optional<ExportedConnection> exported = read_exported_connection(element);
    if (!exported || !exported->name || !exported->type || !exported->config) {
      result.warnings.emplace_back("Skipped invalid connection (missing required fields)");
      ++result.connections_skipped;
      continue;
    }
    const std::string& name = *exported->name;
    ConnectionFormData form = import_form(*exported, tag_remap, group_remap);
    const auto target = targets.find(name);
    if (used_names.count(name)) {
      if (strategy == ConflictStrategy::Skip) {
        ++result.connections_skipped;
        continue;
      }
      if (strategy == ConflictStrategy::KeepBoth) form.name = next_free_import_name(name, used_names);
      if (strategy == ConflictStrategy::Overwrite && target != targets.end()) {
        form.read_only = target->second.read_only;
        try {
          connections.update(target->second.id, form);
          ++result.connections_overwritten;
        } catch (const AppError& e) {
          result.warnings.push_back(warning("Failed to overwrite ", name, e));
          ++result.connections_skipped;
        }
        continue;
      }
    }
    // A form the create checks refuse does not take its name.
    try {
      validate_connection_form(form);
    } catch (const AppError& e) {
      result.warnings.push_back(warning("Failed to import ", name, e));
      ++result.connections_skipped;
      continue;
    }
    used_names.insert(form.name);
    created_names.push_back(name);
    created.push_back(std::move(form));
  }
  // The new connections are written together: one transaction for the lot.
  result.connections_imported += static_cast<std::uint32_t>(created.size());
  connections.create_all(std::move(created), [&](std::size_t i, const AppError& e) {
    result.warnings.push_back(warning("Failed to import ", created_names[i], e));
    --result.connections_imported;
    ++result.connections_skipped;
  });
}

}  // namespace

ImportResult import_encrypted(ConnectionService& connections, TagService& tags, std::string_view envelope,
                              std::string_view password, ConflictStrategy strategy) {
  ImportPayload payload = open_export_envelope(envelope, password);
  // Each import reads the catalogue to match tags, groups and names and then writes: two at once
  // would both take a name or create a group the other was just writing.
  static std::mutex one_import_at_a_time;
  std::lock_guard importing(one_import_at_a_time);
  ImportResult result;
  const IdRemap tag_remap = load_tag_remap(tags, payload.tags, result);
  const IdRemap group_remap = load_group_remap(connections, payload.groups, result);
  import_connections(connections, std::move(payload.connections), tag_remap, group_remap, strategy, result);
  return result;
}

}  // namespace quillmere
