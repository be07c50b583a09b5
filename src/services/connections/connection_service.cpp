/*
 * Reads saved connections and groups and hands them out in two ways. Ordinary reads unseal
 * leniently, and their redacted variants strip the resulting copies just before returning them;
 * the secret-use reads take the non-lenient path and return the configuration unredacted. The
 * constructor also creates the lifecycle state that connect, disconnect and disconnect_if_live
 * share.
 */
#include "services/connections/connection_service.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "domain/connections/connection_redaction.h"
#include "domain/credential_cipher.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_close.h"
#include "providers/database/runtime/url_builder.h"
#include "repositories/connections/connection_lifecycle_repository.h"
#include "repositories/connections/connection_repository.h"
#include "repositories/connections/connection_rows.h"
#include "repositories/connections/group_repository.h"
#include "services/connections/lifecycle_state.h"
#include "support/error/app_error.h"
#include "support/sql/redact_secrets.h"

namespace quillmere {

namespace {

std::vector<Connection> unsealed(const std::shared_ptr<const CredentialCipher>& cipher,
                                 std::vector<Connection> connections) {
  for (auto& c : connections) c = unseal_connection_lenient(cipher, std::move(c));
  return connections;
}

// Groups of equal order keep the sequence storage gave them: orders 2, 1, 2 become 1, then the
// first 2, then the second 2.
void stable_sort_groups(std::vector<ConnectionGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ConnectionGroup& a, const ConnectionGroup& b) { return a.order < b.order; });
}

// The nodes under one parent key; recursion only from the root key, so looping parent links are
// never reached and cannot make the walk recurse without end.
std::vector<ConnectionGroup> build_group_children(
    const std::optional<std::string>& parent,
    const std::map<std::optional<std::string>, std::vector<const ConnectionGroup*>>& by_parent,
    const std::map<std::string, std::vector<Connection>>& by_group) {
  std::vector<ConnectionGroup> nodes;
  const auto level = by_parent.find(parent);
  // A group without children ends the recursion here and gets an empty child list, not an unset
  // one.
  if (level == by_parent.end()) return nodes;
  for (const ConnectionGroup* group : level->second) {
    ConnectionGroup node = *group;
    if (auto it = by_group.find(group->id); it != by_group.end()) node.connections = it->second;
    // Each group's id is the parent key of the next level down. A group whose chain of parents
    // never ends in an unset parent_id is not reached, and its connections stay out of the tree
    // with it.
    node.children = build_group_children(group->id, by_parent, by_group);
    nodes.push_back(std::move(node));
  }
  stable_sort_groups(nodes);
  return nodes;
}

void redact_tree(std::vector<ConnectionGroup>& nodes) {
  for (auto& node : nodes) {
    redact_connections(node.connections);
    if (node.children) redact_tree(*node.children);
  }
}

}  // namespace

// The test pool is made from the member pool_, because the parameter has already been moved from.
// This needs pool_ to be non-null and declared before test_pool_, since members are initialised in
// declaration order.
ConnectionService::ConnectionService(std::shared_ptr<Storage> storage,
                                     std::shared_ptr<const CredentialCipher> cipher,
                                     std::shared_ptr<ConnectionPool> pool,
                                     std::shared_ptr<PubSubManager> pubsub)
    : storage_(std::move(storage)),
      cipher_(std::move(cipher)),
      pool_(std::move(pool)),
      test_pool_(pool_->make_sibling()),
      pubsub_(std::move(pubsub)),
      lifecycle_(std::make_shared<LifecycleState>()) {}

std::optional<Connection> ConnectionService::get(const std::string& id) {
  auto found = repo_get_connection_lenient(*storage_, cipher_, id);
  spdlog::debug("connections get id={} found={}", id, found.has_value());
  return found;
}

std::optional<Connection> ConnectionService::get_redacted(const std::string& id) {
  auto found = get(id);
  if (found) redact_connection(*found);
  return found;
}

std::vector<Connection> ConnectionService::list() {
  return unsealed(cipher_, repo_list_connections(*storage_));
}

std::vector<Connection> ConnectionService::list_redacted() {
  auto all = list();
  redact_connections(all);
  return all;
}

std::vector<Connection> ConnectionService::list_ungrouped_redacted() {
  auto out = unsealed(cipher_, repo_list_ungrouped_connections(*storage_));
  redact_connections(out);
  return out;
}

std::vector<Connection> ConnectionService::list_by_group_redacted(const std::string& group_id) {
  auto out = unsealed(cipher_, repo_list_connections_in_group(*storage_, group_id));
  redact_connections(out);
  return out;
}

ConnectionTree ConnectionService::get_tree_redacted() {
  const auto groups = repo_list_groups(*storage_);
  const auto connections = list();

  std::map<std::string, std::vector<Connection>> by_group;
  ConnectionTree tree;
  for (const auto& c : connections) {
    if (c.group_id) {
      by_group[*c.group_id].push_back(c);
    } else {
      tree.ungrouped_connections.push_back(c);
    }
  }
  // Holds pointers into groups, which must therefore stay alive and unchanged until the tree is
  // built. With A at the root and B under A, the unset key maps to A and A's id maps to B.
  std::map<std::optional<std::string>, std::vector<const ConnectionGroup*>> by_parent;
  for (const auto& g : groups) by_parent[g.parent_id].push_back(&g);

  tree.groups = build_group_children(std::nullopt, by_parent, by_group);
  std::stable_sort(tree.ungrouped_connections.begin(), tree.ungrouped_connections.end(),
                   [](const Connection& a, const Connection& b) { return a.order_index < b.order_index; });
  // Redaction comes last and takes two calls, since ungrouped connections are not part of the
  // group nodes that redact_tree walks.
  redact_connections(tree.ungrouped_connections);
  redact_tree(tree.groups);
  return tree;
}

std::optional<Connection> ConnectionService::get_for_secret_use(const std::string& id) {
  auto found = repo_get_connection(*storage_, cipher_, id);
  spdlog::debug("connections get_for_secret_use id={} found={}", id, found.has_value());
  return found;
}

std::vector<Connection> ConnectionService::list_for_secret_use() {
  std::vector<Connection> all = repo_list_connections(*storage_);
  // An exception from a single record ends the whole call, so the caller gets either every
  // connection or none.
  for (auto& c : all) c = unseal_connection_config(cipher_, std::move(c));
  spdlog::debug("connections list_for_secret_use count={}", all.size());
  return all;
}

std::string ConnectionService::url(const std::string& id) {
  const auto connection = get_for_secret_use(id);
  if (!connection) throw AppError::from_kind(AppErrorKind::RES_001);
  // The URL is built from the unsealed configuration, so it goes through redact_secrets before it
  // leaves this function.
  return redact_secrets(build_connection_url(connection->config));
}

void ConnectionService::disconnect_if_live(const std::string& id) {
  // Done even when nothing is live, so that a connect still under way finds its epoch outdated and
  // gives up. It has to precede the withdrawal: a connect that fails over a withdrawn prompt
  // checks the epoch to tell a disconnect from a real tunnel error.
  lifecycle_->connect_epochs.advance(id);
  withdraw_host_key_prompts(*lifecycle_->pending_host_key_prompts, *pool_, id);
  // Removed after the epoch moves. connect() stores its password before reading the epoch, so a
  // connect that read the old one has already stored its password and this removal catches it.
  lifecycle_->runtime_passwords.remove(id);
  // For a live connection disconnect() repeats the three steps above, then also drops its
  // subscriptions and closes the provider.
  if (pool_is_connected(*pool_, id)) disconnect(id);
}

}  // namespace quillmere
