#pragma once

#include <string>
#include <string_view>

#include "support/error/app_error.h"

namespace quillmere {

struct ConnectionConfig;
struct SslConfig;

// The one connection URL of a configuration's database kind, as drivers, command-line tools and
// the user see it. Pure. The URL carries the password: redact it before logging.
//
// No field can add URL parameters or move the target: user names, passwords and database names
// are percent-encoded for every kind (each consumer decodes them), IPv6 literal hosts are
// bracketed, and a host holding "/", "?", "#" or "@" is refused with VALID_006. A connection
// string typed by the user is returned as given.
//
// Throws VALID_007 ("Host is required", "Database is required", "SQLite file path is required"),
// INVALID_CONFIG for the SQL Server, Oracle, Redis and ClickHouse checks, VALID_006 for a host
// that is not a host, and RES_003 "Connection string not implemented for {}" for kinds without
// a URL form.
std::string build_connection_url(const ConnectionConfig& config);

// Writes space ! # $ % & ' ( ) * + , / : ; = ? @ [ ] as %XX (upper-case hex); every other byte
// is copied.
std::string percent_encode_component(std::string_view text);

// The MongoDB TLS parameters of both MongoDB forms, in order.
std::string mongodb_tls_params(const SslConfig& ssl);

// An AppError with the code "INVALID_CONFIG", the message, and no category.
AppError invalid_config_error(std::string message);

}  // namespace quillmere
