#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection_forms.h"
#include "domain/connections/connection_group.h"

namespace quillmere {

class ConnectionPool;
class CredentialCipher;
class Storage;

// The tree of groups with their connections, and the connections outside every group.
struct ConnectionTree {
  std::vector<ConnectionGroup> groups;
  std::vector<Connection> ungrouped_connections;
};

// The connection catalogue: stored connections and groups, their sealed secrets, and the views in
// which they leave the core. Thread-safe: every method may run on any task at once; the Storage
// lock is held only around statements and transactions, never across a pool operation. Every
// method throws AppError.
class ConnectionService {
 public:
  // `cipher` is null when no credential key is available (secrets are then stored in the clear only
  // where the plaintext guard allows it).
  ConnectionService(std::shared_ptr<Storage> storage, std::shared_ptr<const CredentialCipher> cipher,
                    std::shared_ptr<ConnectionPool> pool);

  // Reads. The full views (secrets unsealed leniently) stay inside the core; the redacted ones are
  // what the front end sees.
  std::optional<Connection> get(const std::string& id);
  std::optional<Connection> get_redacted(const std::string& id);
  std::vector<Connection> list();
  std::vector<Connection> list_redacted();
  std::vector<Connection> list_ungrouped_redacted();
  std::vector<Connection> list_by_group_redacted(const std::string& group_id);
  ConnectionTree get_tree_redacted();
  // The stored connection with every secret opened strictly (an unopenable one is the error).
  std::optional<Connection> get_for_secret_use(const std::string& id);

  // The driver URL of a stored connection with its passwords masked as "***". RES_001 when no
  // connection has the id.
  std::string url(const std::string& id);

  // Edits. Create and duplicate answer the new record, update and patch the stored one re-read.
  Connection create(const ConnectionFormData& form);
  Connection update(const std::string& id, const ConnectionFormData& form);
  Connection patch(const std::string& id, const ConnectionPatchData& patch);
  void toggle_favorite(const std::string& id);
  Connection duplicate(const std::string& id, const std::optional<std::string>& new_name,
                       const std::optional<std::string>& target_group_id);
  void move_to_group(const std::string& id, const std::optional<std::string>& target_group_id,
                     std::optional<std::int32_t> position);
  // Disconnects a live connection first, then deletes its row with everything that refers to it.
  void remove(const std::string& id);

  // Groups.
  ConnectionGroup create_group(const GroupFormData& form);
  ConnectionGroup update_group(const std::string& id, const GroupFormData& form);
  std::vector<ConnectionGroup> list_groups();
  // The group with its connections (full view) and empty children.
  std::optional<ConnectionGroup> get_group(const std::string& id);
  void set_group_expanded(const std::string& id, bool expanded);
  void move_group(const std::string& id, const std::optional<std::string>& target_parent_id,
                  std::optional<std::int32_t> target_index);
  // Disconnects the live connections of the subtree, then deletes the subtree and its connections.
  void delete_group(const std::string& id);

  // Closes the connection's live provider (a connection that is not open succeeds).
  void disconnect(const std::string& id);

 private:
  Connection write_connection_update(const std::string& id, const ConnectionFormData& form);
  bool settings_change_live_connection(const std::string& id, const ConnectionFormData& form);
  void disconnect_if_live(const std::string& id);

  std::shared_ptr<Storage> storage_;
  std::shared_ptr<const CredentialCipher> cipher_;
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace quillmere
