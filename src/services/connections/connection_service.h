#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/connections/connection_forms.h"
#include "domain/connections/connection_group.h"
#include "domain/connections/connection_runtime.h"
#include "support/error/app_error.h"

namespace quillmere {

class ConnectionPool;
class CredentialCipher;
class HostKeyPrompter;
class PubSubManager;
class Storage;
struct LifecycleState;
struct QueryResult;

// The tree of groups with their connections, and the connections outside every group.
struct ConnectionTree {
  std::vector<ConnectionGroup> groups;
  std::vector<Connection> ungrouped_connections;
};

// The connection catalogue: stored connections and groups, their sealed secrets, and the views in
// which they leave the core; and their lifecycle: opening them into the pool with passwords kept
// for the run, closing, testing and switching them, and their runtime state. Thread-safe: every method may
// run on any task at once; the Storage lock is held only around statements and transactions, never across a
// pool operation. Every method throws AppError.
class ConnectionService {
 public:
  // `cipher` is null when no credential key is available (secrets are then stored in the clear only
  // where the plaintext guard allows it). Disconnecting or connecting anew ends the connection's
  // subscriptions in `pubsub`.
  ConnectionService(std::shared_ptr<Storage> storage, std::shared_ptr<const CredentialCipher> cipher,
                    std::shared_ptr<ConnectionPool> pool, std::shared_ptr<PubSubManager> pubsub);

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
  // Every stored connection in order index order, each opened strictly; the first that cannot be
  // opened is the error and no list is returned.
  std::vector<Connection> list_for_secret_use();

  // The driver URL of a stored connection with its passwords masked as "***". RES_001 when no
  // connection has the id.
  std::string url(const std::string& id);

  // Edits. Create and duplicate answer the new record, update and patch the stored one re-read.
  Connection create(const ConnectionFormData& form);
  // Creates every form in one transaction, in order (the import's road: one commit, and each
  // group's last order value kept as it goes). A form refused by the checks of create, or whose row
  // cannot be written, is reported to `failed` with its index and error; the others are created.
  // The forms are taken: each is released once its row is made.
  void create_all(std::vector<ConnectionFormData> forms,
                  const std::function<void(std::size_t, const AppError&)>& failed);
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

  // Lifecycle (connection_lifecycle.cpp). Connect and reconnect block for the provider's connect
  // and run on task pool threads.

  // Opens the stored connection into the pool. A given password is kept for the run first (also
  // when the connect then fails) and, like a kept one, used in place of the stored password.
  // Throws RES_001 for an unknown id, the strict unsealing's, SSL-mode check's and endpoint's
  // errors, and the provider's connect error (the runtime record then says error, "[CODE] message").
  void connect(const std::string& id, const std::optional<std::string>& password);
  // Makes the connection live again from the pool's stored entry, else connects it afresh.
  // Throws RES_001 for an unknown id before touching the pool.
  void reconnect(const std::string& id);
  // Forgets the runtime password, ends the connection's subscriptions, then closes its live provider
  // (a connection that is not open succeeds); a connect still in flight then fails (CONN_008) and
  // leaves nothing open.
  // Throws the provider's disconnect error.
  void disconnect(const std::string& id);
  // The exit pass's disconnect: every connect in flight loses, every runtime password is wiped,
  // the active list emptied, then every live connection closed at once. Disconnect failures are
  // discarded.
  void disconnect_all();
  // Stores (replacing) or, with none, forgets the password kept for this run.
  void set_runtime_password(const std::string& id, const std::optional<std::string>& password);
  // The stored status "active" / "inactive"; deactivate also drops the id from the active
  // connections but leaves the connection open. An id without a row changes nothing.
  void activate(const std::string& id);
  void deactivate(const std::string& id);
  // The ids connected in this run and not deactivated since, in order.
  std::vector<std::string> active_connections() const;
  // CONN_008 when the connection is not live, CONN_002 when it went away meanwhile, else the
  // provider's answer (none for a provider on no database) or error.
  std::optional<std::string> current_database(const std::string& id);
  void switch_database(const std::string& id, const std::string& database_name);

  // Connection tests (connection_tests.cpp): true when the configuration connected, else the
  // first error. Validation comes before any network use; the test's provider lives in a pool of
  // its own under the test id (never meeting a real connection's id) and is closed at the end.
  bool test(const TestConnectionRequest& request, const std::optional<std::string>& test_id);
  // As test, after filling the form's withheld secrets from the stored connection `connection_id`
  // (when it has a row). Stored secrets go only to the server they were stored for: a form that
  // relies on one while its type, host, port, user, connection string host or SSH host, port or
  // user differ fails with VALID_007 asking for the secret again.
  bool test_with_stored_secrets(const TestConnectionRequest& request,
                                const std::optional<std::string>& test_id,
                                const std::optional<std::string>& connection_id);
  // Closes whatever the test pool holds under the id; never fails.
  void cancel_test(const std::string& test_id);

  // SSH host-key prompts (host_key_prompts.cpp). Connects and tests that meet an SSH host key
  // known_hosts does not hold ask the user through the event "ssh-host-key-prompt" and wait for
  // this answer (90 s unless set otherwise); an unknown, answered or expired id does nothing.
  void respond_host_key(const std::string& request_id, bool trusted);
  void set_host_key_prompt_limit(std::chrono::milliseconds limit);

  // Runtime state (connection_runtime_queries.cpp); answered from memory, never failing.
  bool is_healthy(const std::string& id);
  ConnectionState runtime_state(const std::string& id);
  std::optional<ConnectionRuntimeInfo> runtime_info(const std::string& id);
  std::vector<std::pair<std::string, ConnectionRuntimeInfo>> list_runtime_info();
  // Runs one statement for a connection the way the user's statements run (the database
  // service's execute path, every option at its default). May be called on another thread after
  // the caller has given up; it must hold what it uses.
  using StatementRunner =
      std::function<QueryResult(const std::string& connection_id, const std::string& sql)>;
  // The server's version text for the kinds whose backups run command-line tools, else none. A
  // connection that is not open is opened for the query and closed again afterwards (keeping its
  // runtime password); the query is given 6 seconds. Throws only the connection load's AppError.
  std::optional<std::string> server_version(const std::string& id, StatementRunner run_statement);

 private:
  // The connect path; `epoch` is the connection's count of disconnects and deletes when the
  // connect began. The caller holds the connection's connect lock.
  void run_connect(const std::string& id, std::uint64_t epoch);
  // Makes a built connection active, unless a disconnect or delete came since `epoch`: then what
  // was built is closed and nothing of it stays in the pool, and the connect fails as one after
  // them would: RES_001 for a deleted connection, else CONN_008.
  void finish_connect(const std::string& id, std::uint64_t epoch);
  // Asks on behalf of the connection's connect (none: a test of settings), so that its disconnect
  // can withdraw the question.
  std::shared_ptr<HostKeyPrompter> host_key_prompter(const std::string& connection_id = {}) const;
  // The answer of a connect that lost to a disconnect (CONN_008) or a delete (RES_001).
  AppError lost_connect_error(const std::string& id);
  Connection write_connection_update(const std::string& id, const ConnectionFormData& form);
  bool settings_change_live_connection(const std::string& id, const ConnectionFormData& form);
  // For deletes: forgets the runtime password, and disconnects a live connection.
  void disconnect_if_live(const std::string& id);

  std::shared_ptr<Storage> storage_;
  std::shared_ptr<const CredentialCipher> cipher_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<ConnectionPool> test_pool_;
  std::shared_ptr<PubSubManager> pubsub_;
  std::shared_ptr<LifecycleState> lifecycle_;
};

}  // namespace quillmere
