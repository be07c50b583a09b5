/*
 * Builds the errors for an Oracle connection's whole life: reading the connection string, loading
 * the client library, starting the connection thread, running statements and losing the session.
 * Each function returns an AppError by value and keeps no state. The client-mismatch errors also
 * attach named details, so code can read the directories and versions without parsing the message.
 */
#include "support/error/oracle_errors.h"

#include <fmt/format.h>

namespace quillmere {

AppError oracle_scheme_error() {
  return AppError(AppErrorKind::CONN_001, "Oracle connection string must start with oracle://");
}

AppError oracle_missing_service_error() {
  return AppError(AppErrorKind::CONN_001, "Oracle connection string is missing a service name");
}

AppError oracle_invalid_port_error() {
  return AppError(AppErrorKind::CONN_001, "Oracle connection string has an invalid port");
}

AppError oracle_missing_host_error() {
  return AppError(AppErrorKind::CONN_001, "Oracle connection string is missing a host");
}

// One text covers both causes, a failed commit or rollback and an uncleared break, because the way
// out is the same: reconnect.
AppError oracle_unknown_state_error() {
  return AppError(AppErrorKind::CONN_006,
                  "Oracle connection is in an unknown state after a failed commit/rollback or an uncleared "
                  "break; reconnect to continue");
}

// A thread that is gone, or that drops a reply, is reported as CONN_008, while one that fails to
// start or exits before it is ready gets CONN_001 like the other connect failures.
AppError oracle_thread_gone_error() {
  return AppError(AppErrorKind::CONN_008, "Oracle connection thread is gone");
}

AppError oracle_reply_dropped_error() {
  return AppError(AppErrorKind::CONN_008, "Oracle connection thread dropped the reply");
}

AppError oracle_thread_exited_error() {
  return AppError(AppErrorKind::CONN_001, "Oracle connection thread exited before signalling readiness");
}

AppError oracle_spawn_error(std::string_view detail) {
  return AppError(AppErrorKind::CONN_001,
                  fmt::format("Failed to spawn Oracle connection thread: {}", detail));
}

AppError oracle_connect_timeout_error(double seconds) {
  // The {:g} format drops trailing zeros, so 30.0 reads "30 s" and 2.5 reads "2.5 s".
  return AppError(
      AppErrorKind::CONN_001,
      fmt::format("Failed to connect to Oracle: no session within {:g} s; check the host and port, or "
                  "raise the connection's timeout",
                  seconds));
}

// Carries the kind of a failed query, not the QUERY_002 of a cancelled one, since the break was
// not aimed at this statement.
AppError oracle_leftover_break_error() {
  return AppError(
      AppErrorKind::QUERY_001,
      "Statement interrupted by a break left over from an earlier statement on this connection; it "
      "did not complete");
}

AppError oracle_row_fetch_error(std::string_view detail) {
  return AppError(AppErrorKind::QUERY_001, fmt::format("Row fetch failed: {}", detail));
}

AppError oracle_client_not_installed_error() {
  return AppError(
      AppErrorKind::CONN_001,
      "Oracle Instant Client is not installed - download the driver on the connection form before "
      "connecting");
}

AppError oracle_client_dir_unreadable_error(std::string_view dir, std::string_view detail) {
  return AppError(AppErrorKind::CONN_001,
                  fmt::format("Oracle Instant Client directory {} is unreadable: {}", dir, detail));
}

AppError oracle_tns_admin_dir_error(std::string_view dir, std::string_view detail) {
  return AppError(AppErrorKind::CONN_001,
                  fmt::format("Failed to create Oracle TNS admin directory {}: {}", dir, detail));
}

AppError oracle_sqlnet_write_error(std::string_view path, std::string_view detail) {
  return AppError(AppErrorKind::CONN_001,
                  fmt::format("Failed to write Oracle sqlnet.ora at {}: {}", path, detail));
}

AppError oracle_client_init_error(std::string_view dir, std::string_view detail) {
  return AppError(AppErrorKind::CONN_001,
                  fmt::format("Failed to initialize the Oracle client library at {}: {}", dir, detail));
}

AppError oracle_client_loaded_elsewhere_error(std::string_view requested_dir) {
  // The directory is in the message for the user and again as a detail for code; the detail takes
  // its own std::string, so it does not depend on the caller's view.
  return AppError(AppErrorKind::CONN_014,
                  fmt::format("Oracle Instant Client was already loaded elsewhere in this process. Restart "
                              "Quillmere to connect with the client at {}.",
                              requested_dir))
      .with_detail("requested_client_dir", std::string(requested_dir));
}

AppError oracle_other_client_loaded_error(std::string_view loaded_dir, std::string_view requested_dir,
                                          std::optional<std::uint32_t> loaded_major,
                                          std::optional<std::uint32_t> requested_major) {
  // The short text needs both majors; if either is missing, both directories are named instead, so
  // a number is never set against a path. The test is for presence, not value, so a major of 0
  // would still count as known. With 19 loaded and 21 requested it reads "already loaded Oracle
  // Instant Client 19. Restart Quillmere to connect with 21."
  std::string message =
      loaded_major && requested_major
          ? fmt::format(
                "This session already loaded Oracle Instant Client {}. Restart Quillmere to connect with {}.",
                *loaded_major, *requested_major)
          : fmt::format(
                "This session already loaded the Oracle Instant Client at {}. Restart Quillmere to connect "
                "with the client at {}.",
                loaded_dir, requested_dir);
  // Both directories are attached whichever text was chosen, so the message that names only majors
  // still carries the paths.
  return AppError(AppErrorKind::CONN_014, std::move(message))
      .with_detail("loaded_client_dir", std::string(loaded_dir))
      .with_detail("requested_client_dir", std::string(requested_dir));
}

AppError oracle_client_major_mismatch_error(std::uint32_t requested_major, std::string_view dir,
                                            int loaded_major, std::string_view loaded_version) {
  // The placeholders are numbered because {0}, the requested major, and {2}, the loaded one, each
  // appear twice; a new argument placed before them would shift the numbers. The full loaded
  // version is left out of the text and kept only as a detail, and the majors are turned into
  // strings for theirs.
  return AppError(
             AppErrorKind::CONN_001,
             fmt::format(
                 "This connection selected Oracle Instant Client {0}, but the client loaded from {1} is "
                 "version {2}. Install or select the {0} client for this connection, or set the "
                 "connection to use {2}. The Instant Client loads once per process, so Quillmere must be "
                 "restarted before a different client directory can be loaded.",
                 requested_major, dir, loaded_major))
      .with_detail("requested_client_major", std::to_string(requested_major))
      .with_detail("loaded_client_major", std::to_string(loaded_major))
      .with_detail("client_dir", std::string(dir))
      .with_detail("loaded_client_version", std::string(loaded_version));
}

}  // namespace quillmere
