#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

// The Oracle provider's fixed messages; each text is written here once.

// CONN_001 connection-string faults.
AppError oracle_scheme_error();           // "Oracle connection string must start with oracle://"
AppError oracle_missing_service_error();  // "Oracle connection string is missing a service name"
AppError oracle_invalid_port_error();     // "Oracle connection string has an invalid port"
AppError oracle_missing_host_error();     // "Oracle connection string is missing a host"

// The worker thread and its request channel.
// CONN_006: the connection's state is unknown until it is reconnected.
AppError oracle_unknown_state_error();
// CONN_008 "Oracle connection thread is gone".
AppError oracle_thread_gone_error();
// CONN_008 "Oracle connection thread dropped the reply".
AppError oracle_reply_dropped_error();
// CONN_001 "Oracle connection thread exited before signalling readiness".
AppError oracle_thread_exited_error();
// CONN_001 "Failed to spawn Oracle connection thread: {detail}".
AppError oracle_spawn_error(std::string_view detail);
// CONN_001: the session did not open within the connection's wait.
AppError oracle_connect_timeout_error(double seconds);

// Statements.
// QUERY_001: the statement was interrupted by a break meant for an earlier one.
AppError oracle_leftover_break_error();
// QUERY_001 "Row fetch failed: {detail}".
AppError oracle_row_fetch_error(std::string_view detail);

// Loading the client library.
// CONN_001: no client directory was found for the connection.
AppError oracle_client_not_installed_error();
// CONN_001 "Oracle Instant Client directory {dir} is unreadable: {detail}".
AppError oracle_client_dir_unreadable_error(std::string_view dir, std::string_view detail);
// CONN_001 "Failed to create Oracle TNS admin directory {dir}: {detail}".
AppError oracle_tns_admin_dir_error(std::string_view dir, std::string_view detail);
// CONN_001 "Failed to write Oracle sqlnet.ora at {path}: {detail}".
AppError oracle_sqlnet_write_error(std::string_view path, std::string_view detail);
// CONN_001 "Failed to initialize the Oracle client library at {dir}: {detail}".
AppError oracle_client_init_error(std::string_view dir, std::string_view detail);
// CONN_014: a context was created in this process outside the loaded-client record; context
// "requested_client_dir".
AppError oracle_client_loaded_elsewhere_error(std::string_view requested_dir);
// CONN_014: another client directory is loaded; the two majors are named when both are known,
// else the two directories. Context "loaded_client_dir", "requested_client_dir".
AppError oracle_other_client_loaded_error(std::string_view loaded_dir, std::string_view requested_dir,
                                          std::optional<std::uint32_t> loaded_major,
                                          std::optional<std::uint32_t> requested_major);
// CONN_001: the loaded client is of another major than the connection selected. Context
// "requested_client_major", "loaded_client_major", "client_dir", "loaded_client_version".
AppError oracle_client_major_mismatch_error(std::uint32_t requested_major, std::string_view dir,
                                            int loaded_major, std::string_view loaded_version);

}  // namespace quillmere
