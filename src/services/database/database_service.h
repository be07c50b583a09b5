#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "domain/database/execute_options.h"
#include "domain/database/explain_result.h"
#include "domain/database/provider_records_fwd.h"
#include "domain/database/query_result.h"
#include "support/sql/statement_classification.h"
#include "support/sql/transaction_control.h"

namespace quillmere {

class CancelToken;
class ColumnRegistry;
class ConnectionPool;
class CredentialCipher;
class DatabaseProvider;
class EventEmitter;
class ProviderLock;
class Storage;

// The user's auto-limit preference.
struct AutoLimitPreference {
  bool enabled = true;
  std::uint64_t limit = 500;
  bool operator==(const AutoLimitPreference&) const = default;
};

// What a caller adds to a run beyond its options.
struct ExecuteControl {
  // The provider lock the caller holds for a whole batch: the run works through it and never
  // takes the handle's lock itself, so nothing else runs on the connection in between. Runs
  // with a table context cannot use it (their column metadata loads take the handle's lock).
  ProviderLock* held = nullptr;
  // The run's cancel: a statement cancelled while it waits for the provider lock gives up at once
  // and never starts (QUERY_002).
  const CancelToken* cancelled = nullptr;
  // Told which typed BEGIN, COMMIT or ROLLBACK the run performed, when it performed one.
  TransactionControl* typed_transaction = nullptr;
  // The statement is a read the core wrote itself (a page of a table), never a user's text: the
  // pooled connection it runs on goes back without a session reset (StatementSource::CoreRead).
  bool core_read = false;
};

// Runs statements on the connections' live providers for the query and browsing commands: the
// one execute path with its checks, row limits, parameter typing, result enrichment, cached
// column metadata upkeep and execution records. Thread-safe; every operation blocks (provider
// calls, the application database) and runs on a task pool thread.
class DatabaseService {
 public:
  DatabaseService(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<ColumnRegistry> registry,
                  std::shared_ptr<Storage> storage, std::shared_ptr<const CredentialCipher> cipher);

  ConnectionPool& pool() const { return *pool_; }
  const std::shared_ptr<ConnectionPool>& pool_ptr() const { return pool_; }
  ColumnRegistry& registry() const { return *registry_; }
  Storage& storage() const { return *storage_; }
  // Where the commands send their events (progress among them); none until the program set it.
  std::shared_ptr<const EventEmitter> emitter() const;

  // The statement path for user-typed and editor-session statements: refuses TX_001 when
  // another editor session holds the connection with an open transaction, then runs the
  // statement as execute_with_open_table_timing does.
  QueryResult execute_query(const std::string& connection_id, const std::string& sql,
                            const ExecuteOptions& options, ExecuteControl control = {});
  // TX_001 when an editor session other than `session_id` holds the connection with an open
  // transaction: a statement from outside it must not join (or, failing, abort) that transaction.
  void refuse_session_transaction(const std::string& connection_id,
                                  const std::optional<std::string>& session_id = std::nullopt);
  // The execute path every statement the core runs for the user goes through. A typed BEGIN,
  // COMMIT or ROLLBACK becomes the provider's transaction operation, so that the transaction
  // stays open on the connection for the statements after it. Throws the pool's, the read-only
  // refusal's (QUERY_010), the transaction control refusal's (VALID_001, RES_003) or the
  // provider's AppError; a provider failure leaves no execution record, except on the console
  // way: with `options.database` on a Redis connection the statement is a console line run in
  // that database (RedisExtension::console_exec), whose failure is recorded as failed.
  QueryResult execute_with_open_table_timing(const std::string& connection_id, const std::string& sql,
                                             const ExecuteOptions& options, ExecuteControl control = {});

  StatementClassification classify(const std::string& connection_id, const std::string& sql);
  // One statement only (VALID_001 otherwise); the provider's plan or its error.
  ExplainResult explain(const std::string& connection_id, const std::string& sql);
  // The same on the provider the caller holds locked.
  static ExplainResult explain_held(ProviderLock& held, const std::string& sql);
  // The same for a statement the provider classifies read-only; RES_003 otherwise.
  ExplainResult explain_analyze(const std::string& connection_id, const std::string& sql);

  // The preference from the settings, cached until settings_changed() is called.
  AutoLimitPreference auto_limit_preference();
  // Told by whoever writes user settings; the next statement reads the preference again.
  void settings_changed();

  // How long the check after a cancel waits for the connection; 30 s, shorter in tests.
  std::chrono::milliseconds post_cancel_deadline() const { return post_cancel_deadline_; }
  void set_post_cancel_deadline(std::chrono::milliseconds deadline) { post_cancel_deadline_ = deadline; }

  // Records one run through the one execution recorder (services/history/record_execution.h):
  // the history row and "history-updated" when `save_to_history` is set, then "execution-log".
  // Never throws.
  void record_execution(const std::string& connection_id, const std::string& sql,
                        std::chrono::milliseconds elapsed, std::optional<std::uint64_t> rows,
                        const std::optional<std::string>& error, bool save_to_history,
                        const std::optional<std::string>& tab_id);

  // Whether the connection is read-only: the pool's answer, the one the provider lease refuses
  // writes by (ConnectionPool::read_only_name).
  bool is_read_only(const std::string& connection_id) const;
  // The connection is read-only: QUERY_010 naming it and the kind, by the lease's own check
  // (refuse_on_read_only), for the calls refused whole before they start: an import, a restore,
  // a database change (which logs its call).
  void refuse_read_only(const std::string& connection_id, StatementClassification classification);

 private:
  // The connection's stored name (its id when it has no row) when it is read-only, else none.
  std::optional<std::string> read_only_name(const std::string& connection_id) const;

  struct CachedPreference {
    std::uint64_t generation = 0;
    AutoLimitPreference preference;
  };

  const std::shared_ptr<ConnectionPool> pool_;
  const std::shared_ptr<ColumnRegistry> registry_;
  const std::shared_ptr<Storage> storage_;
  const std::shared_ptr<const CredentialCipher> cipher_;
  std::chrono::milliseconds post_cancel_deadline_{30000};
  std::atomic<std::uint64_t> settings_generation_{0};
  std::shared_mutex preference_mutex_;  // guards cached_preference_
  std::optional<CachedPreference> cached_preference_;
};

// Whole milliseconds of a duration, truncated.
std::chrono::milliseconds whole_milliseconds(std::chrono::steady_clock::duration elapsed);

}  // namespace quillmere
