#pragma once

#include <memory>
#include <string>

#include "support/crypto/secret_text.h"

namespace quillmere {

class HostKeyPrompter;
class SshTunnelHandle;
struct Connection;

// How a stored connection is reached: the driver URL and, for a tunnelled connection, the tunnel
// it goes through (the tunnel lives as long as the handle).
struct PreparedEndpoint {
  std::string url;  // may hold the password
  std::shared_ptr<SshTunnelHandle> tunnel;

  ~PreparedEndpoint() { wipe_text(url); }
};

// With IAM authentication first computes a fresh token as the password (TLS then required); with
// an enabled SSH tunnel opens it to the database host (for MongoDB the first host of its
// mongodb:// string) and answers the URL through the tunnel's local end. `prompter` is asked
// about unknown SSH host keys; without one they are refused. Blocks. Throws AppError IAM_001,
// SSH_001 and the URL builder's errors.
PreparedEndpoint prepare_connection_endpoint(const Connection& connection,
                                             std::shared_ptr<HostKeyPrompter> prompter);

}  // namespace quillmere
