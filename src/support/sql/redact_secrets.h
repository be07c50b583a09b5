#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// A copy of free text with the passwords of database connection strings replaced by "***":
// the password of the user information of URLs (postgres, postgresql, mysql, mariadb, mongodb,
// mongodb+srv, redis, rediss, sqlserver, oracle, oracle+tcps, clickhouse, http, https), up to
// the last "@" of the authority (a password may hold "/", "@" and spaces), the values of
// password=, pgpassword=, pwd= and tlsCertificateKeyFilePassword= pairs (a quoted value up to
// its closing quote). Statement texts with account passwords go through
// redact_statement_secrets instead. Text outside the matches is unchanged. Thread-safe; linear in the text
// whatever it holds.
std::string redact_secrets(std::string_view text);

}  // namespace quillmere
