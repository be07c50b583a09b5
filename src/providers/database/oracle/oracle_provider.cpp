/*
 * Manages the life of one Oracle session: connecting, replacing, pinging and closing the worker
 * that owns it. A connect parses the string, starts a worker and only then swaps it into the slot,
 * while a disconnect stops the worker's call before it waits for the slot. Both then reset the
 * transaction flag and the cached database name, which belong to the old session.
 */
#include "providers/database/oracle/oracle_provider.h"

#include "providers/database/oracle/oracle_connect_string.h"

namespace quillmere {

OracleProvider::OracleProvider(ProviderBuild build, std::shared_ptr<OracleClientRuntime> runtime)
    : DatabaseProvider(ProviderEngine::Oracle),
      config_(std::move(build.config)),
      runtime_(std::move(runtime)),
      tns_base_dir_(build.driver_root.empty() ? std::nullopt
                                              : std::optional<std::string>(build.driver_root)) {
  client_.client_dir = std::move(build.driver_dir);
  client_.client_major = build.oracle_client_major;
  client_.allow_legacy_auth = build.oracle_allow_legacy_auth;
  if (tns_base_dir_) client_.tns_admin_dir = oracle_tns_admin_dir(*tns_base_dir_).string();
}

// Inside a destructor the call reaches this class's own disconnect, even if a derived class
// overrides it.
OracleProvider::~OracleProvider() { disconnect(); }

void OracleProvider::connect_with_config(const std::string& connection_string,
                                         ProviderConnectionConfig config) {
  config_ = std::move(config);
  const OracleConnectionString parsed = parse_oracle_connection_string(connection_string);
  OracleConnectParams params{parsed.user, parsed.password, build_oracle_connect_string(parsed),
                             client_,     runtime_,        config_.read_only};
  // The worker's close and the registry's cancel wait below share the same bound.
  params.close_bound = config_.cancel_answer_bound;
  params.reply_deadline = config_.server_reply_deadline;
  params.max_value_bytes = config_.max_value_bytes;
  params.max_result_bytes = config_.max_result_bytes;
  registry_->cancel_wait.store(config_.cancel_answer_bound);
  // Started without the slot's lock, so the old session can go on serving calls meanwhile. If this
  // throws, the slot has not been touched.
  OracleWorkerHandle handle =
      spawn_oracle_worker(std::move(params), registry_,
                          std::chrono::duration_cast<std::chrono::milliseconds>(config_.acquire_timeout));
  {
    std::lock_guard lock(slot_mutex_);
    // The old worker is closed before the assignment overwrites its handle.
    if (slot_) close_oracle_worker(*slot_);
    slot_ = std::move(handle);
    connection_string_ = SecretText(connection_string);
    connected_.store(true);
  }
  {
    // Taken only after the slot's lock is released, because the two are never held together.
    std::lock_guard lock(transaction_mutex_);
    in_transaction_ = false;
  }
  database_name_.clear();
}

void OracleProvider::disconnect() {
  // First, without the slot's lock, which the call in progress holds: the worker's call is broken
  // and it starts no other, so the slot is free soon (or its requester gives up after the bound).
  registry_->stop_worker();
  {
    std::lock_guard lock(slot_mutex_);
    // Cleared before the close, so is_connected, which takes no lock, already answers false while
    // the worker is shutting down.
    connected_.store(false);
    if (slot_) close_oracle_worker(*slot_);
    slot_.reset();
    connection_string_.reset();
  }
  {
    std::lock_guard lock(transaction_mutex_);
    in_transaction_ = false;
  }
  database_name_.clear();
}

bool OracleProvider::is_connected() const { return connected_.load(); }

bool OracleProvider::ping() {
  // Waits for a call in progress to free the slot; with no worker the answer is false.
  std::lock_guard lock(slot_mutex_);
  return slot_ && oracle_worker_ping(*slot_);
}

void OracleProvider::test_connection() {
  if (!ping()) throw connection_test_error("the Oracle session did not answer");
}

std::optional<DriverRequirement> OracleProvider::client_library_location() const {
  return describe_oracle_client_library(kDefaultOracleClientMajor);
}

std::unique_ptr<DatabaseProvider> make_oracle_provider(ProviderBuild build) {
  return std::make_unique<OracleProvider>(std::move(build));
}

}  // namespace quillmere
