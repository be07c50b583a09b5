#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/database/postgres/pg_flavor.h"

namespace quillmere {

struct ProviderConnectionConfig;

// libpq keyword/value connect options. They may hold the password and the client key's
// passphrase, so every value is wiped when the options go away.
class PgConnectOptions {
 public:
  PgConnectOptions() = default;
  PgConnectOptions(const PgConnectOptions&) = default;
  PgConnectOptions& operator=(const PgConnectOptions&) = default;
  PgConnectOptions(PgConnectOptions&&) = default;
  PgConnectOptions& operator=(PgConnectOptions&&) = default;
  ~PgConnectOptions();

  // Replaces the keyword's value or adds it.
  void set(const std::string& keyword, std::string value);
  const std::string* find(const std::string& keyword) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  // How long a connection made with these options waits for the server on the core's own
  // commands (PgConnection); not a libpq option.
  std::chrono::milliseconds reply_deadline{30000};
  // The server family, for what a connection sends on its own (the session reset); not a libpq
  // option.
  PostgresFlavor flavor = PostgresFlavor::PostgreSQL;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Parses the connection string (URI or keyword form) without touching the network or the
// environment and applies the stored client TLS identity. An encrypted client key is checked
// with its passphrase here, so a wrong passphrase fails with its own message before any
// connection attempt; libpq is then given the original file and the passphrase (it reads keys
// only from files, and no decrypted key is written anywhere). A read-only config makes the
// sessions read-only on the server (default_transaction_read_only).
// Throws CONN_001 "Invalid connection string: {}", SYS_001 for an unreadable key file, or the
// key check's VALID_007. The password of a URI or of the keyword form never reaches libpq's parser,
// which keeps copies of the text that it frees without wiping: it is taken out and given as the
// password option (a keyword form libpq could not read either is handed over whole, for libpq to
// name its fault).
PgConnectOptions build_pg_connect_options(std::string_view connection_string,
                                          const ProviderConnectionConfig& config);

}  // namespace quillmere
