#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "providers/database/runtime/locked_map.h"
#include "providers/database/runtime/ssh/host_key_prompter.h"

namespace quillmere {

class ConnectionPool;

// An open host-key question: the answer goes through the promise.
struct PendingHostKeyPrompt {
  std::shared_ptr<std::promise<bool>> answer;
  std::string connection_id;  // the connection whose connect asked; empty for unsaved settings
};

// Open host-key questions by request id. Whoever takes an entry out (the answer, the waiting prompt
// or a withdrawal) owns it, so an answer is delivered at most once.
using PendingHostKeyPrompts = LockedMap<PendingHostKeyPrompt>;

// Asks the front end through the pool's emitter: event "ssh-host-key-prompt" {requestId, host,
// port, fingerprint}, then waits at most `limit` for ssh_host_key_respond. No emitter yet (setup
// has not set it), an undelivered event, a timeout, a withdrawal: not trusted. No entry outlives
// its prompt.
class EventHostKeyPrompter : public HostKeyPrompter {
 public:
  EventHostKeyPrompter(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<PendingHostKeyPrompts> pending,
                       std::chrono::milliseconds limit, std::string connection_id = {});
  bool prompt(const std::string& host, std::uint16_t port, const std::string& fingerprint) override;

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<PendingHostKeyPrompts> pending_;
  std::chrono::milliseconds limit_;
  std::string connection_id_;
};

// Hands `trusted` to the prompt waiting under `request_id`; an unknown, answered or expired id
// does nothing.
void respond_host_key_prompt(PendingHostKeyPrompts& pending, const std::string& request_id, bool trusted);

// Ends the SSH connects in progress of the connection (of every one with `all`), as a disconnect or
// delete must: the socket of each is shut down (abort_ssh_connects), and each question asked for it
// answers not trusted at once, the front end being told with the event
// "ssh-host-key-prompt-withdrawn" {requestId}, so it can close the question it shows.
void withdraw_host_key_prompts(PendingHostKeyPrompts& pending, ConnectionPool& pool,
                               const std::string& connection_id, bool all = false);

}  // namespace quillmere
