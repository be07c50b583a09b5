#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "providers/database/runtime/ssh/host_key_prompter.h"
#include "providers/database/runtime/ssh/known_hosts.h"

namespace quillmere {

// Why a host key was refused, shared by the check (writer) and the tunnel set-up (reader).
class HostKeyRejection {
 public:
  void record(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

// The host-key decision of one SSH connection attempt.
struct SshClientHandler {
  std::string host;  // the SSH server as configured
  std::uint16_t port = 22;
  std::shared_ptr<HostKeyRejection> rejection = std::make_shared<HostKeyRejection>();
  std::shared_ptr<HostKeyPrompter> prompter;  // null: an unknown key is refused without asking
};

// Trust on first use against the user's known_hosts: a recorded key is accepted; another key of
// the same type is refused without asking; an unknown key is accepted only when the prompter's
// user trusts it, and is then appended (a failed append still accepts). Every refusal records
// its reason in the handler's slot. Blocks while the user is asked.
bool check_server_host_key(const SshClientHandler& handler, const HostPublicKey& key);

}  // namespace quillmere
