/*
 * Rejects connection settings that could not work by throwing an AppError at the first broken
 * rule; a normal return is the only sign of success. validate_connection_form chains the name,
 * per-type and tunnel checks, while the connect path calls the tunnel check by itself on the saved
 * record. The input is only read, so nothing is trimmed or corrected for the caller.
 */
#include "services/connections/connection_form_validation.h"

#include <fmt/format.h>

#include "support/error/app_error.h"
#include "support/error/validation_errors.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

// Unset, empty and whitespace-only texts count alike: a host of two spaces trims to nothing and is
// treated as missing.
bool blank(const std::optional<std::string>& text) { return !text || trim_unicode_whitespace(*text).empty(); }

void require_host(const ConnectionConfig& config) {
  if (blank(config.host)) throw AppError(AppErrorKind::VALID_006, kHostRequired);
}

}  // namespace

void validate_connection_settings(DatabaseType type, const ConnectionConfig& config) {
  switch (type) {
    case DatabaseType::Sqlite:
      // Must stay ahead of the NUL check, which dereferences file_path and so needs it to be set.
      if (blank(config.file_path))
        throw AppError(AppErrorKind::VALID_005, "File path is required for SQLite");
      // The system calls end a path at a NUL byte, so the connection would open another file.
      if (config.file_path->find('\0') != std::string::npos) {
        throw AppError(AppErrorKind::VALID_005,
                       "The SQLite file path contains a NUL byte; choose another file");
      }
      return;
    case DatabaseType::Mongodb:
      // Throws only when both are blank: a host with no connection string passes, and so does the
      // reverse.
      if (blank(config.connection_string) && blank(config.host)) {
        throw AppError(AppErrorKind::VALID_007, "MongoDB requires either a connection string or host");
      }
      return;
    default:
      // Every other kind, those without a provider included, needs a host.
      require_host(config);
  }
}

void check_ssl_mode_with_tunnel(const ConnectionConfig& config) {
  // A tunnel block that is present but not enabled lets every SSL mode through.
  if (!config.ssl || !config.ssh_tunnel || !config.ssh_tunnel->enabled) return;
  // The placeholder is for the message alone. A host can be unset here, for example with a MongoDB
  // record that has only a connection string.
  const std::string host = config.host.value_or("<host>");
  if (config.ssl->mode == SslMode::VerifyFull) {
    throw AppError(
        AppErrorKind::VALID_007,
        fmt::format("Can't use SSL mode 'verify-full' with an SSH tunnel. The tunnel forwards the "
                    "connection through 127.0.0.1, so verify-full checks the certificate's hostname "
                    "against 127.0.0.1 instead of the real host '{}' and the handshake fails. Switch to "
                    "SSL mode 'verify-ca' - it still validates the certificate against your CA, and the "
                    "SSH tunnel already secures the network path to the host - or connect without the "
                    "SSH tunnel.",
                    host));
  }
  // Only verify-ca goes on to the engine check; a mode such as require is accepted for every
  // engine.
  if (config.ssl->mode != SslMode::VerifyCa) return;
  switch (config.type) {
    case DatabaseType::Postgresql:
    case DatabaseType::Cockroachdb:
    case DatabaseType::Redshift:
    case DatabaseType::Mysql:
    case DatabaseType::Mariadb:
      return;
    // Engines are refused unless listed above, so a newly added type cannot use verify-ca through
    // a tunnel until it gets a case of its own.
    default:
      throw AppError(
          AppErrorKind::VALID_007,
          fmt::format("Can't use SSL mode 'verify-ca' with an SSH tunnel on this engine. The tunnel "
                      "forwards the connection through 127.0.0.1, and this engine's driver still checks "
                      "the certificate hostname under verify-ca - so it validates against 127.0.0.1 "
                      "instead of the real host '{}' and the handshake fails. Switch to SSL mode "
                      "'require' (still encrypted; the SSH tunnel already secures the network path to "
                      "the host), or connect without the SSH tunnel.",
                      host));
  }
}

void validate_connection_form(const ConnectionFormData& form) {
  if (trim_unicode_whitespace(form.name).empty()) {
    throw AppError(AppErrorKind::VALID_004, "Connection name cannot be empty");
  }
  // The settings check goes by form.type and the tunnel check by form.config.type, so the two
  // verdicts fit together only when both name the same engine.
  validate_connection_settings(form.type, form.config);
  check_ssl_mode_with_tunnel(form.config);
}

}  // namespace quillmere
