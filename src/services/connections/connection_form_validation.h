#pragma once

#include "domain/connections/connection_forms.h"

namespace quillmere {

// The checks every stored form passes, in order: a name that is not blank (VALID_004), the
// type's required settings (VALID_006 host, VALID_005 SQLite file path, VALID_007 MongoDB
// connection string or host), then check_ssl_mode_with_tunnel. Throws the first failure.
void validate_connection_form(const ConnectionFormData& form);

// The type's required settings: VALID_005 "File path is required for SQLite", VALID_007 "MongoDB
// requires either a connection string or host", and for every other kind (those without a provider
// included) VALID_006 "Host is required".
void validate_connection_settings(DatabaseType type, const ConnectionConfig& config);

// Refuses the SSL modes that check the certificate's host name through an enabled SSH tunnel,
// which forwards through 127.0.0.1: verify-full always, verify-ca on the engines whose drivers
// check the host name under it (all but PostgreSQL, CockroachDB, Redshift, MySQL and MariaDB).
// Throws AppError VALID_007.
void check_ssl_mode_with_tunnel(const ConnectionConfig& config);

}  // namespace quillmere
