#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "providers/database/runtime/locked_map.h"
#include "providers/database/runtime/ssh/host_key_prompter.h"

namespace quillmere {

class ConnectionPool;

// Open host-key questions by request id; the answer goes through the promise. Whoever takes an
// entry out (the answer or the waiting prompt) owns it, so an answer is delivered at most once.
using PendingHostKeyPrompts = LockedMap<std::shared_ptr<std::promise<bool>>>;

// Asks the front end through the pool's emitter: event "ssh-host-key-prompt" {requestId, host,
// port, fingerprint}, then waits at most `limit` for ssh_host_key_respond. No emitter yet (setup
// has not set it), an undelivered event, a timeout: not trusted. No entry outlives its prompt.
class EventHostKeyPrompter : public HostKeyPrompter {
 public:
  EventHostKeyPrompter(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<PendingHostKeyPrompts> pending,
                       std::chrono::milliseconds limit);
  bool prompt(const std::string& host, std::uint16_t port, const std::string& fingerprint) override;

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<PendingHostKeyPrompts> pending_;
  std::chrono::milliseconds limit_;
};

// Hands `trusted` to the prompt waiting under `request_id`; an unknown, answered or expired id
// does nothing.
void respond_host_key_prompt(PendingHostKeyPrompts& pending, const std::string& request_id, bool trusted);

}  // namespace quillmere
