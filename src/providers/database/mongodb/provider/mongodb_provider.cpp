#include "providers/database/mongodb/provider/mongodb_provider.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "domain/database/cancel_report.h"
#include "domain/database/structure_log_labels.h"
#include "providers/backup_restore/utils/mongo_credentials.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_error_internal.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "providers/database/runtime/abandonable_connect.h"
#include "support/crypto/wiping_memory.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/sql/redact_secrets.h"

namespace quillmere {
namespace {

// The driver's own messages go to our log at the matching level; secrets are masked first.
void log_driver_message(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  try {
    const spdlog::level::level_enum ours = level <= MONGOC_LOG_LEVEL_ERROR     ? spdlog::level::err
                                           : level == MONGOC_LOG_LEVEL_WARNING ? spdlog::level::warn
                                           : level <= MONGOC_LOG_LEVEL_INFO    ? spdlog::level::info
                                                                               : spdlog::level::debug;
    spdlog::log(ours, "mongoc {}: {}", domain ? domain : "", redact_secrets(message ? message : ""));
  } catch (...) {
    // Nothing may cross back into the driver.
  }
}

void init_driver_once() {
  static const bool initialised = [] {
    // The driver keeps the connection string, its parsed options (a TLS key's password among
    // them) and the credentials in memory of its own: every block is wiped when it is freed.
    static const bson_mem_vtable_t wiping = {wiping_malloc, wiping_calloc,        wiping_realloc,
                                             wiping_free,   wiping_aligned_alloc, {}};
    bson_mem_set_vtable(&wiping);
    mongoc_init();
    mongoc_log_set_handler(log_driver_message, nullptr);
    // The driver's monitor threads of a client still open log at any time, also while the exit
    // destroys the log and the masking expressions. Both are made now, so the silencing below is
    // registered after them and runs before they are destroyed (the driver calls the handler, and
    // changes it, under one lock).
    (void)redact_secrets("");
    (void)spdlog::default_logger_raw();
    std::atexit([] { mongoc_log_set_handler(nullptr, nullptr); });
    return true;
  }();
  (void)initialised;
}

std::int32_t milliseconds_option(std::chrono::milliseconds value) {
  const auto ms = value.count();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ms, 1, std::numeric_limits<std::int32_t>::max()));
}

AppError parse_error(const std::string& description) {
  return AppError(AppErrorKind::CONN_001, "Failed to parse MongoDB connection string: " + description);
}

// The driver's own parser names neither case the way a user needs to read it.
void check_scheme(const std::string& connection_string) {
  const std::size_t end = connection_string.find("://");
  if (end == std::string::npos) throw parse_error("connection string contains no scheme");
  const std::string scheme = connection_string.substr(0, end);
  if (scheme != "mongodb" && scheme != "mongodb+srv") {
    throw parse_error("unsupported connection string scheme: " + redact_secrets(scheme));
  }
}

BsonDocument one_int_command(const char* name) {
  BsonDocument command;
  bson_append_int32(bson_of(command), name, -1, 1);
  return command;
}

}  // namespace

MongoDbProvider::MongoDbProvider(ProviderConnectionConfig config)
    : DatabaseProvider(ProviderEngine::MongoDb),
      config_(std::move(config)),
      slot_(std::make_shared<MongoTransactionSlot>()),
      canceller_(std::make_shared<MongoQueryCanceller>()) {}

MongoDbProvider::~MongoDbProvider() = default;

MongoLink MongoDbProvider::link() const { return MongoLink{pool_, slot_}; }

const std::string& MongoDbProvider::require_database() const {
  if (!database_open_ || !database_name_) throw no_database_selected_error();
  return *database_name_;
}

std::shared_ptr<MongoClientPool> MongoDbProvider::require_pool() const {
  if (!pool_) throw mongodb_not_connected_error();
  return pool_;
}

void MongoDbProvider::connect_with_config(const std::string& connection_string,
                                          ProviderConnectionConfig config) {
  spdlog::debug("connect_with_config provider=mongodb");
  init_driver_once();
  config_ = std::move(config);
  check_scheme(connection_string);
  // The password and the TLS key's password never reach the driver's parser inside the text: they
  // are taken out and given as options of their own, as the parser would have set them.
  const MongoCredentials parts = split_mongo_credentials(connection_string);
  bson_error_t error{};
  MongoUriPtr uri(mongoc_uri_new_with_error(parts.uri.c_str(), &error));
  if (!uri) throw parse_error(redact_secrets(error.message));
  if (parts.password && !mongoc_uri_set_password(uri.get(), parts.password->c_str())) {
    throw parse_error("the password is not valid UTF-8");
  }
  if (parts.tls_key_password &&
      !mongoc_uri_set_option_as_utf8(uri.get(), MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD,
                                     parts.tls_key_password->c_str())) {
    throw parse_error("the TLS key password is not valid UTF-8");
  }
  if (config_.max_connections == 0) {
    throw AppError(
        AppErrorKind::CONN_001,
        "Failed to create MongoDB client: the maximum pool size is 0; allow at least 1 connection");
  }
  // A dead or refusing host is given up after the connection's connect time-out, unless the
  // connection string names its own limits. The wait for a server to be found again (after one
  // stalled) is bounded by the reply deadline too, as every other wait for the server is.
  const std::pair<const char*, std::chrono::milliseconds> limits[] = {
      {MONGOC_URI_CONNECTTIMEOUTMS, config_.acquire_timeout},
      {MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
       std::min<std::chrono::milliseconds>(config_.acquire_timeout, config_.server_reply_deadline)}};
  for (const auto& [option, limit] : limits) {
    if (!mongoc_uri_has_option(uri.get(), option)) {
      mongoc_uri_set_option_as_int32(uri.get(), option, milliseconds_option(limit));
    }
  }
  // The driver applies its socket time-out (5 minutes by default) to every command, which would
  // cut a user's long command short: none unless the connection string names one. The reads keep
  // to the limits of MongoOperationScope instead.
  if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS)) {
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS,
                                   std::numeric_limits<std::int32_t>::max());
  }
  // Replies are checked whole before the driver reads them (check_replies_of), which a
  // compressed one cannot be: compression is not offered.
  mongoc_uri_set_compressors(uri.get(), nullptr);
  // The configuration decides the pool's size, whatever the connection string says. A minimum is
  // not passed: the driver's minPoolSize only caps how many idle clients it keeps.
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_MAXPOOLSIZE,
                                 static_cast<std::int32_t>(std::min<std::uint32_t>(
                                     config_.max_connections, std::numeric_limits<std::int32_t>::max())));
  const char* path_database = mongoc_uri_get_database(uri.get());
  std::string database = path_database && *path_database ? path_database : "test";

  std::shared_ptr<MongoClientPool> pool = MongoClientPool::open(
      std::move(uri), std::chrono::duration_cast<std::chrono::milliseconds>(config_.acquire_timeout));
  if (config_.read_only) pool->set_read_only(config_.connection_name);
  // The first hello waits in the driver's server selection, which nothing but its own time-out
  // ends: a disconnect or delete meanwhile leaves it to finish alone, and the pool goes with it.
  auto supports = std::make_shared<bool>(false);
  run_abandonable_connect([pool, supports, running = canceller_->running(),
                           deadline = config_.server_reply_deadline, cap = result_cap(false),
                           value_cap = config_.max_value_bytes] {
    BsonDocument reply;
    bson_error_t failure{};
    const MongoOperationScope scope(running, std::nullopt, deadline, deadline, cap, value_cap);
    if (!run_plain_command(*pool, "admin", one_int_command("hello"), reply, failure)) {
      throw AppError(AppErrorKind::CONN_001,
                     "Failed to establish connection: " + redact_secrets(failure.message));
    }
    // A replica-set member names its set; a router of a sharded cluster says "isdbgrid". Both run
    // multi-document transactions.
    *supports = bson_utf8_field(bson_of(reply), "setName").has_value() ||
                bson_utf8_field(bson_of(reply), "msg") == "isdbgrid";
  });

  pool_ = std::move(pool);
  database_name_ = std::move(database);
  database_open_ = true;
  transactions_supported_ = *supports;
}

void MongoDbProvider::disconnect() {
  spdlog::debug("disconnect provider=mongodb");
  std::optional<MongoSession> open;
  {
    std::lock_guard lock(slot_->mutex);
    open.swap(slot_->session);
  }
  if (open) {
    bson_error_t error{};
    mongoc_client_session_abort_transaction(open->session.get(), &error);  // outcome ignored
  }
  open.reset();
  database_open_ = false;
  pool_.reset();
  transactions_supported_ = false;
}

bool MongoDbProvider::is_connected() const { return pool_ != nullptr; }

bool MongoDbProvider::ping() {
  if (!pool_) return false;
  const MongoOperationScope scope = core_scope();
  try {
    BsonDocument reply;
    bson_error_t error{};
    return run_plain_command(*pool_, "admin", one_int_command("ping"), reply, error);
  } catch (const AppError&) {
    return false;
  }
}

void MongoDbProvider::test_connection() {
  if (!ping()) throw connection_lost_error();
}

CancelReport MongoDbProvider::cancel_query(const QueryId& query_id) { return canceller_->cancel(query_id); }

std::shared_ptr<QueryCanceller> MongoDbProvider::query_canceller() const { return canceller_; }

MongoOperationScope MongoDbProvider::core_scope(const std::optional<QueryId>& query_id, bool streamed) const {
  return MongoOperationScope(canceller_->running(), query_id, config_.server_reply_deadline,
                             config_.server_reply_deadline, result_cap(streamed), config_.max_value_bytes);
}

void MongoDbProvider::set_statement_source(StatementSource source) { statement_source_ = source; }

MongoOperationScope MongoDbProvider::user_scope(const std::optional<QueryId>& query_id, bool streamed) const {
  if (statement_source_ != StatementSource::User) return core_scope(query_id, streamed);
  return MongoOperationScope(canceller_->running(), query_id, std::nullopt, config_.server_reply_deadline,
                             result_cap(streamed), config_.max_value_bytes);
}

std::optional<std::uint64_t> MongoDbProvider::result_cap(bool streamed) const {
  if (streamed) return std::nullopt;
  return config_.max_result_bytes;
}

StructureLogLabels MongoDbProvider::structure_log_labels(const std::string&, const std::string& table) const {
  return StructureLogLabels{"-- COLLECTION STRUCTURE: " + table, "-- COLLSTATS: " + table};
}

std::unique_ptr<DatabaseProvider> MongoDbProvider::clone_shared() {
  if (!pool_) return nullptr;
  auto clone = std::make_unique<MongoDbProvider>(config_);
  clone->pool_ = pool_;
  clone->database_name_ = database_name_;
  clone->database_open_ = database_open_;
  clone->transactions_supported_ = transactions_supported_;
  clone->canceller_ = canceller_;
  return clone;
}

std::unique_ptr<DatabaseProvider> MongoDbProvider::clone_in_database(const std::string& database) {
  require_pool();
  if (database_name_ == database) return nullptr;
  std::unique_ptr<DatabaseProvider> clone = clone_shared();
  clone->switch_database(database);
  return clone;
}

}  // namespace quillmere
