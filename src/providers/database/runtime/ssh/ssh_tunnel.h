#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "providers/database/runtime/tunnel_guard.h"

namespace quillmere {

class HostKeyPrompter;
class SshConnectAbort;
struct SSHTunnelConfig;
struct TunnelState;

// How long the SSH connect of a tunnel may take, and how another thread ends it.
struct SshConnectLimits {
  // The TCP connect and the SSH handshake, then the authentication, within this time together;
  // the wait for the user's answer about an unknown host key is not counted.
  std::chrono::milliseconds timeout{10000};
  // Aborting it ends the connect at once (its socket is shut down); may be null.
  std::shared_ptr<SshConnectAbort> abort;
};

// A running tunnel: a listener on 127.0.0.1 whose every accepted connection is forwarded through
// its own "direct-tcpip" channel of one authenticated SSH session. One thread serves the listener,
// the session and all its channels. Destroying the handle closes the listener at once (the port
// is free when the destructor returns); forwarded connections already open run on until they end,
// and the session ends with the last of them.
class SshTunnelHandle : public TunnelGuard {
 public:
  explicit SshTunnelHandle(std::shared_ptr<TunnelState> state, std::uint16_t local_port);
  ~SshTunnelHandle() override;
  SshTunnelHandle(const SshTunnelHandle&) = delete;
  SshTunnelHandle& operator=(const SshTunnelHandle&) = delete;

  std::string local_host() const { return "127.0.0.1"; }
  std::uint16_t local_port() const { return local_port_; }
  // The listener was closed on its own: an accept failed or the SSH session ended.
  bool finished() const override;

 private:
  std::shared_ptr<TunnelState> state_;
  std::uint16_t local_port_;
};

// The SSH server's host as the tunnel may use it: no white space, control characters or any of
// ",*?![]|#" (which would add host patterns or markers to known_hosts, or be read as OpenSSH
// patterns). Throws AppError SSH_001 otherwise.
void check_ssh_host_text(const std::string& host);

// Connects to the tunnel's SSH server (every address of its host in turn), checks the host key
// against known_hosts (asking `prompter`, when given, about an unknown key), authenticates, and
// starts forwarding to target_host:target_port as seen from the SSH server. Blocks until the
// tunnel is up, the connect and authentication within `limits.timeout` (a server that accepts the
// TCP connection and says nothing fails then), or until `limits.abort` fires. Throws AppError
// SSH_001: the recorded host-key reason when the key was refused, the timeout or the abort when
// one ended it, else what failed.
std::shared_ptr<SshTunnelHandle> open_ssh_tunnel(const SSHTunnelConfig& tunnel,
                                                 const std::string& target_host, std::uint16_t target_port,
                                                 std::shared_ptr<HostKeyPrompter> prompter,
                                                 const SshConnectLimits& limits = {});

// Ends every tunnel of the process: each thread closes its forwards and its session and is
// joined, all within `bound`. For the end of the process, before the SSH and TLS libraries clean
// up (the tunnel threads use them until they end); it also runs on its own at normal exit.
void stop_ssh_tunnels(std::chrono::milliseconds bound);

}  // namespace quillmere
