#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/crypto/secret_text.h"

namespace quillmere {

// An "oracle://" or "oracle+tcps://" connection string, parsed:
// oracle[+tcps]://[user[:password]@]host[:port]/service[?wallet=...&ssl_server_dn_match=...]
// The password is wiped when the parsed string goes away.
struct OracleConnectionString {
  ~OracleConnectionString() { wipe_text(password); }

  std::string host;  // as written, not decoded
  std::uint16_t port = 1521;
  std::string service;   // percent-decoded, never empty
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  std::optional<std::string> wallet;
  bool tcps = false;
  std::optional<bool> ssl_server_dn_match;

  bool operator==(const OracleConnectionString&) const = default;
};

// Throws CONN_001 with one of the four connection-string messages, checked in the order scheme,
// service, port, host. The password never appears in a message.
OracleConnectionString parse_oracle_connection_string(std::string_view text);

// The client's connect string: "//host:port/service", or for tcps
// "tcps://host:port/service[?wallet_location=...&ssl_server_dn_match=true|false]".
std::string build_oracle_connect_string(const OracleConnectionString& parsed);

}  // namespace quillmere
