#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "morvath/wire/secret.h"

namespace morvath {

// Required: TLS for the whole connection, failing when the server cannot encrypt. On: TLS for
// the whole connection when the server supports it, none otherwise. NotSupported: no TLS at all.
// LoginOnly: TLS around the login alone when the server agrees to that, the rest in clear (the
// server may still ask for TLS throughout).
enum class TdsEncryptionLevel { Required, On, NotSupported, LoginOnly };

// The password is wiped when the login goes away (each copy is its own).
struct TdsSqlLogin {
  ~TdsSqlLogin() { tds_wipe_secret(password); }

  std::string user;
  std::string password;  // a secret: never logged, never part of an error or debug text
};

// The client's configuration. Defaults: encryption required, no host, port, database,
// authentication or trust setting; certificates verified against the system store.
struct TdsClientConfig {
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::optional<std::string> instance_name;
  std::optional<std::string> database;
  std::optional<TdsSqlLogin> authentication;
  TdsEncryptionLevel encryption = TdsEncryptionLevel::Required;
  bool trust_any_certificate = false;
  std::optional<std::string> trust_ca_file;
  std::optional<std::chrono::milliseconds> handshake_timeout;
  // The longest a read waits for the server's next bytes once a response message has begun, and
  // for every answer of the handshake; none waits for ever. The wait for a statement's first byte
  // is not bounded: a statement may run long before it answers, and a cancel reaches it there.
  std::optional<std::chrono::milliseconds> read_timeout;
  std::string application_name = "quillmere";

  // "host:port": a host of "." or none is "localhost"; no port is 1434 with an instance name,
  // else 1433.
  std::string address() const;
  std::string host_or_default() const;
};

// "10s" for whole seconds, else "1500ms": how the client's messages name a time limit.
std::string tds_duration_text(std::chrono::milliseconds d);

}  // namespace morvath
