#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

struct ProviderConnectionConfig;

// How the client sets up TLS, from the URL's ssl-mode.
enum class MyTlsMode : std::uint8_t {
  Disabled,
  Preferred,  // TLS when the server offers it, no certificate check
  Required,   // TLS or fail, no certificate check
  VerifyCa,   // the chain is checked, the host name is not (tunnels reach the server by another name)
  VerifyIdentity,
};

// What Connector/C is given to open one connection. Holds the password and the client key's
// passphrase, which are wiped when the options go away.
struct MyConnectOptions {
  MyConnectOptions() = default;
  MyConnectOptions(const MyConnectOptions&) = default;
  MyConnectOptions& operator=(const MyConnectOptions&) = default;
  MyConnectOptions(MyConnectOptions&&) = default;
  MyConnectOptions& operator=(MyConnectOptions&&) = default;
  ~MyConnectOptions();

  std::string host = "127.0.0.1";
  std::uint16_t port = 3306;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> database;
  MyTlsMode tls_mode = MyTlsMode::Preferred;
  std::optional<std::string> ssl_ca;
  std::optional<std::string> ssl_cert;
  std::optional<std::string> ssl_key;
  std::optional<std::string> ssl_key_passphrase;
  // Every session is made read-only on the server (a read-only connection).
  bool read_only = false;
  // How long the core waits on a server that sends nothing (the connection's server reply
  // deadline); the stall watchdog cuts the wait then.
  std::chrono::milliseconds reply_deadline{30000};
  // The most one value of a reply, and one result held in memory, may take (the connection's
  // caps); a reply past either is refused naming the cap.
  std::uint64_t max_value_bytes = 256ull << 20;
  std::uint64_t max_result_bytes = 2ull << 30;
  // Set only for a side connection that sends one short command (KILL QUERY): each of its reads
  // and writes gives up after this, and so does its connect.
  std::optional<std::chrono::seconds> io_timeout;
};

// Parses "mysql://[user[:password]@]host[:port][/database][?ssl-mode=..&ssl-ca=..&ssl-cert=..
// &ssl-key=..]" as the URL builder writes it (components percent-decoded), then applies the stored
// TLS settings the URL does not name (the CA and client identity, a protected key's passphrase)
// and the read-only flag.
// Touches nothing. Throws CONN_001 "Invalid connection string: {}" naming the fault, never the
// password.
MyConnectOptions build_my_connect_options(std::string_view connection_string,
                                          const ProviderConnectionConfig& config);

}  // namespace quillmere
