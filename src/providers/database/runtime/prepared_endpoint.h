#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/crypto/secret_text.h"

namespace quillmere {

class HostKeyPrompter;
class SshConnectAbort;
class SshTunnelHandle;
struct Connection;

// How a stored connection is reached: the driver URL and, for a tunnelled connection, the tunnel
// it goes through (the tunnel lives as long as the handle).
struct PreparedEndpoint {
  std::string url;  // may hold the password
  std::shared_ptr<SshTunnelHandle> tunnel;

  ~PreparedEndpoint() { wipe_text(url); }
};

// The connection's connectionTimeout, in seconds, as the bound of its SSH connect and
// authentication; absent or 0: 10 seconds, as a direct connect waits.
std::chrono::milliseconds ssh_connect_timeout(const std::optional<std::uint32_t>& connection_timeout);

// With IAM authentication first computes a fresh token as the password (TLS then required); with
// an enabled SSH tunnel opens it to the database host (for MongoDB the first host of its
// mongodb:// string) and answers the URL through the tunnel's local end. `prompter` is asked
// about unknown SSH host keys; without one they are refused. The SSH connect and authentication
// end at the connection timeout (ssh_connect_timeout), or at once when `abort` fires. Blocks.
// Throws AppError IAM_001, SSH_001 and the URL builder's errors.
PreparedEndpoint prepare_connection_endpoint(const Connection& connection,
                                             std::shared_ptr<HostKeyPrompter> prompter,
                                             std::shared_ptr<SshConnectAbort> abort = nullptr);

}  // namespace quillmere
