#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/connections/connection.h"
#include "domain/connections/connection_forms.h"
#include "repositories/sqlite/storage.h"
#include "support/error/app_error.h"

namespace quillmere {

class Transaction;

// The stored columns of a connection that create, update and patch write. `config` is written as
// given: its secrets must already be sealed (or allowed in the clear).
struct ConnectionRowValues {
  std::string name;
  DatabaseType type = DatabaseType::Postgresql;
  ConnectionConfig config;
  std::optional<std::string> group_id;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  bool favorite = false;
  bool read_only = false;
  std::optional<std::string> notes;
  std::optional<std::vector<std::string>> tags;
};

// The connections table. Every operation takes the Storage lock itself and throws AppError (SQLite
// failures as SYS_004, a failed BEGIN or COMMIT as TX_002 or TX_003). Reads return the records as
// stored: secrets sealed.

// Lists in ascending order_index; rows that do not decode are left out.
std::vector<Connection> repo_list_connections(Storage& storage);
std::vector<Connection> repo_list_ungrouped_connections(Storage& storage);
std::vector<Connection> repo_list_connections_in_group(Storage& storage, const std::string& group_id);
// One row; a row that does not decode is SYS_004 carrying the decoder's message.
std::optional<Connection> repo_find_connection(Storage& storage, const std::string& id);

// Inserts a new inactive connection after the last one of its group and returns its order index.
std::int32_t repo_insert_connection(Storage& storage, const std::string& id,
                                    const ConnectionRowValues& values, UtcDateTime now);

struct NewConnectionRow {
  std::string id;
  ConnectionRowValues values;
  UtcDateTime created_at;
};

// New connections written in one transaction, each inactive and after the last of its group (rows
// of one group keep their order; each level's highest order is read once, then kept here). Holds
// the Storage lock from construction to destruction; without a commit nothing stays.
class ConnectionInsertBatch {
 public:
  explicit ConnectionInsertBatch(Storage& storage);  // TX_002 when the transaction cannot begin
  ~ConnectionInsertBatch();
  ConnectionInsertBatch(const ConnectionInsertBatch&) = delete;
  ConnectionInsertBatch& operator=(const ConnectionInsertBatch&) = delete;

  // SYS_004 for a row the database refuses: that row is left out, the batch goes on.
  void insert(const NewConnectionRow& row);
  // TX_003 when the commit fails.
  void commit();

 private:
  Storage::Lock db_;
  std::unique_ptr<Transaction> tx_;
  std::map<std::optional<std::string>, std::int64_t> next_of_level_;
};

// In one transaction: reads the stored configuration text (none when no row has the id), lets
// `config_for` turn it into the configuration to store (its AppError rolls back), rewrites the
// descriptive columns and the configuration of `values`, and re-reads the row (CONN_002 when
// there is none). Status, order, creation and last-connected times stay.
Connection repo_update_connection(
    Storage& storage, const std::string& id, ConnectionRowValues values,
    const std::function<ConnectionConfig(const std::optional<std::string>&)>& config_for);

// In one transaction: writes the fields the patch names (a present value) over the row as it is
// then, sets updated_at and re-reads the row; the other columns are left as they are, so a patch
// racing another edit loses nothing of it. CONN_002 when no row has the id.
Connection repo_patch_connection(Storage& storage, const std::string& id, const ConnectionPatchData& patch);

// Flips the favourite mark in one statement and sets updated_at. False when no row has the id.
bool repo_toggle_favorite(Storage& storage, const std::string& id);

// Puts the connection into `group_id` (none: the root level) at `target` among its new siblings.
void repo_move_connection(Storage& storage, const std::string& id, const std::optional<std::string>& group_id,
                          std::optional<std::int32_t> target);

// Deletes the row in one transaction; the rows that refer to it (history, backup history, filters,
// folders) go with it through their cascading foreign keys. An unknown id changes nothing.
void repo_delete_connection(Storage& storage, const std::string& id);

}  // namespace quillmere
