#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvath/net/config.h"

namespace quillmere {

// The encryption a connection string asks for. `Off` still protects the login where the server
// can encrypt; see mssql_build_tds_config.
enum class MssqlEncryptMode : std::uint8_t { Off, On, Required };

// A parsed "sqlserver://" connection string; shared by the provider and the backup engine. The
// password is wiped when the settings go away.
struct MssqlConnectionSettings {
  ~MssqlConnectionSettings();

  std::string host;  // literal: an IPv6 address keeps its brackets
  std::uint16_t port = 1433;
  std::optional<std::string> database;
  std::optional<std::string> user;
  std::optional<std::string> password;  // a secret: never logged, never in a message
  std::optional<std::string> trust_cert_ca;
  bool trust_server_certificate = false;
  MssqlEncryptMode encrypt = MssqlEncryptMode::Required;
};

// sqlserver://[user[:password]@]host[:port][;database=name][;...][?encrypt=..&trustServerCertificate=..&trustCertCA=..]
// Throws CONN_001 with "MSSQL connection string must start with sqlserver://", "MSSQL
// connection string has an invalid port" or "MSSQL connection string is missing a host"; the
// message never carries any part of the text.
MssqlConnectionSettings parse_mssql_connection_string(std::string_view text);

// One URL component: "%hh" becomes its byte, everything else ("+" too) stays; the result is
// read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_text(std::string_view text);

// How long a response that has begun may go without a byte before its connection is given up: a
// server sends a response's packets as it fills them, so two minutes of silence in the middle is a
// stalled peer or a half-open link (a slow statement waits before its first packet, which is not
// bounded, and is cancelled there).
inline constexpr std::chrono::milliseconds kMssqlResponseStallLimit{std::chrono::minutes(2)};

// The TDS client's configuration for the settings: SQL login, the port always set, the CA file
// winning over the trust flag, `handshake_timeout` for the whole handshake, `response_stall_limit`
// as the read deadline inside a response and for each answer of the handshake. A bracketed IPv6 host is given
// to the client without its brackets, so that it resolves and verifies.
morvath::TdsClientConfig mssql_build_tds_config(
    const MssqlConnectionSettings& settings, std::chrono::milliseconds handshake_timeout,
    std::chrono::milliseconds response_stall_limit = kMssqlResponseStallLimit);

}  // namespace quillmere
