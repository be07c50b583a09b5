/*
 * Opens, checks, drops and shares the provider's connection. Connecting parses the string, fills a
 * new transport, proves it with a handshake and only then puts it in `transport_`, whose being set
 * is what "connected" means to the other methods. A clone takes the same transport and
 * running-query registry, so cancelling works across both. The transaction calls are refused.
 */
#include "providers/database/clickhouse/provider/clickhouse_provider.h"

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/connection_string.h"
#include "providers/database/clickhouse/provider/http.h"
#include "providers/database/clickhouse/provider/running_queries.h"
#include "support/error/resource_errors.h"

namespace quillmere {
namespace {

// One verified TLS set-up for every request: the connection's CA file when it has one (else the
// system store), its client certificate and key; the peer and host checks are never turned off.
HttpTlsFiles tls_files(const ProviderConnectionConfig& config) {
  HttpTlsFiles files;
  if (config.tls) {
    files.ca_file = config.tls->ca_cert;
    files.client_cert_file = config.tls->client_cert;
    files.client_key_file = config.tls->client_key;
  }
  return files;
}

// Connecting, test_connection and ping share this request, so they agree on what a working
// connection is. It names no format, query id or settings of its own.
ClickHouseRequest handshake_request() {
  return ClickHouseRequest{"SELECT 1", std::nullopt, std::nullopt, {}};
}

}  // namespace

// Members are initialised in their declared order, and `running_` is declared before `canceller_`;
// the canceller needs the registry to exist already.
ClickHouseProvider::ClickHouseProvider(ProviderConnectionConfig config)
    : DatabaseProvider(ProviderEngine::ClickHouse),
      config_(std::move(config)),
      running_(std::make_shared<ClickHouseRunningQueries>()),
      canceller_(std::make_shared<ClickHouseQueryCanceller>(running_)) {}

ClickHouseProvider::~ClickHouseProvider() = default;

void ClickHouseProvider::connect_with_config(const std::string& connection_string,
                                             ProviderConnectionConfig config) {
  config_ = std::move(config);
  ClickHouseEndpoint endpoint = parse_clickhouse_connection_string(connection_string);
  auto transport = std::make_shared<ClickHouseTransport>();
  transport->base_url = std::move(endpoint.base_url);
  transport->user = std::move(endpoint.user);
  transport->password = std::move(endpoint.password);
  // Copied, not moved like the fields above, because `endpoint.database` is read again below for
  // `current_database_`.
  transport->database = endpoint.database;
  transport->tls = tls_files(config_);
  transport->read_only = config_.read_only;
  transport->max_result_bytes = config_.max_result_bytes;
  transport->max_value_bytes = config_.max_value_bytes;
  transport->server_reply_deadline = config_.server_reply_deadline;
  try {
    transport->share = std::make_shared<HttpConnectionShare>();
  } catch (const HttpError& error) {
    throw AppError(AppErrorKind::CONN_001,
                   std::string("Failed to build ClickHouse HTTP client: ") + error.what());
  }
  try {
    // Runs on the local transport, so a refused handshake throws while `transport_` still holds
    // the previous connection.
    post_core_sql(*transport, handshake_request());
  } catch (const AppError& error) {
    throw clickhouse_handshake_error(error.message());
  }
  transport_ = std::move(transport);
  current_database_ = std::move(endpoint.database);
  connection_string_ = SecretText(connection_string);
  // The remembered answer belongs to the previous server and user, so it must be asked again.
  may_change_settings_.reset();
}

void ClickHouseProvider::disconnect() {
  // Drops only this object's reference: a clone, or a statement holding its own pointer, keeps the
  // transport alive. The configuration and the statement settings stay.
  transport_.reset();
  connection_string_.reset();
  current_database_.reset();
  may_change_settings_.reset();
}

bool ClickHouseProvider::is_connected() const { return transport_ != nullptr; }

void ClickHouseProvider::test_connection() { post_core_sql(*require_transport(), handshake_request()); }

bool ClickHouseProvider::ping() {
  if (!transport_) return false;
  try {
    post_core_sql(*transport_, handshake_request());
    return true;
  } catch (...) {
    return false;  // any failure is an unhealthy connection, not an error
  }
}

// Returns a shared pointer by value, so a caller that keeps it can finish its request even if this
// object's transport is replaced meanwhile.
std::shared_ptr<const ClickHouseTransport> ClickHouseProvider::require_transport() const {
  if (!transport_) throw clickhouse_not_connected_error();
  return transport_;
}

void ClickHouseProvider::begin_transaction() { throw clickhouse_no_transactions_error(); }
void ClickHouseProvider::commit_transaction() { throw clickhouse_no_transactions_error(); }
void ClickHouseProvider::rollback_transaction() { throw clickhouse_no_transactions_error(); }
bool ClickHouseProvider::is_in_transaction() { return false; }

std::unique_ptr<DatabaseProvider> ClickHouseProvider::clone_shared() {
  if (!transport_) return nullptr;
  // The constructor makes a fresh registry and canceller, which are replaced below by this
  // object's own, so either provider can cancel the other's statements. The statement settings and
  // the statement source are not copied: the clone starts with no settings and the User source.
  auto clone = std::make_unique<ClickHouseProvider>(config_);
  clone->transport_ = transport_;
  if (connection_string_) clone->connection_string_ = connection_string_->copy();
  clone->current_database_ = current_database_;
  clone->running_ = running_;
  clone->canceller_ = canceller_;
  clone->may_change_settings_ = may_change_settings_;
  return clone;
}

}  // namespace quillmere
