/*
 * Turns an SSH host-key question into a front-end event and a blocking wait for the reply. The
 * asking thread files a promise under a fresh request id in the shared map, sends the event and
 * waits on the future; a reply or a withdrawal takes the entry out and fulfils the promise. Taking
 * the entry is what decides a race, since a promise can be fulfilled only once.
 */
#include "services/connections/host_key_prompts.h"

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "services/connections/connection_service.h"
#include "services/connections/lifecycle_state.h"
#include "support/crypto/uuid.h"

namespace quillmere {

EventHostKeyPrompter::EventHostKeyPrompter(std::shared_ptr<ConnectionPool> pool,
                                           std::shared_ptr<PendingHostKeyPrompts> pending,
                                           std::chrono::milliseconds limit, std::string connection_id)
    : pool_(std::move(pool)),
      pending_(std::move(pending)),
      limit_(limit),
      connection_id_(std::move(connection_id)) {}

bool EventHostKeyPrompter::prompt(const std::string& host, std::uint16_t port,
                                  const std::string& fingerprint) {
  std::string id;
  try {
    id = random_uuid_v4();
  } catch (const std::runtime_error&) {
    return false;
  }
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  // In place before the event goes out, so that an immediate answer finds it.
  pending_->put(id, {answer, connection_id_});
  // Leaves the promise to the map's entry: if that entry is dropped unanswered, the wait ends with
  // a broken promise instead of running to the limit.
  answer.reset();
  const auto emitter = pool_->emitter();
  Json payload;
  payload["requestId"] = id;
  payload["host"] = host;
  payload["port"] = port;
  payload["fingerprint"] = fingerprint;
  if (!emitter || !emitter->emit_json("ssh-host-key-prompt", payload)) {
    pending_->take(id);
    return false;
  }
  const bool ready = answered.wait_for(limit_) == std::future_status::ready;
  // Clears the entry after a timeout; after an answer it is already gone. A reply that slips in
  // between the timeout and this line finds the entry but no longer counts.
  pending_->take(id);
  if (!ready) return false;
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void respond_host_key_prompt(PendingHostKeyPrompts& pending, const std::string& request_id, bool trusted) {
  if (auto entry = pending.take(request_id)) entry->answer->set_value(trusted);
}

void withdraw_host_key_prompts(PendingHostKeyPrompts& pending, ConnectionPool& pool,
                               const std::string& connection_id, bool all) {
  // A connect still reaching its SSH server (a silent one holds it until the connection timeout)
  // ends now too: its socket is shut down.
  abort_ssh_connects(connection_id, all);
  // Works on a snapshot, since entries are taken out of the map during the loop. A question from a
  // test of unsaved settings carries an empty id, so a withdrawal for one saved connection passes
  // it by.
  for (const auto& [request_id, entry] : pending.snapshot()) {
    if (!all && entry.connection_id != connection_id) continue;
    const auto taken = pending.take(request_id);
    if (!taken) continue;  // answered meanwhile
    taken->answer->set_value(false);
    if (const auto emitter = pool.emitter()) {
      Json payload;
      payload["requestId"] = request_id;
      emitter->emit_json("ssh-host-key-prompt-withdrawn", payload);
    }
  }
}

std::shared_ptr<HostKeyPrompter> ConnectionService::host_key_prompter(
    const std::string& connection_id) const {
  // The limit is copied here, so a later change applies only to prompters made after it.
  return std::make_shared<EventHostKeyPrompter>(pool_, lifecycle_->pending_host_key_prompts,
                                                lifecycle_->host_key_prompt_limit, connection_id);
}

void ConnectionService::respond_host_key(const std::string& request_id, bool trusted) {
  respond_host_key_prompt(*lifecycle_->pending_host_key_prompts, request_id, trusted);
}

void ConnectionService::set_host_key_prompt_limit(std::chrono::milliseconds limit) {
  lifecycle_->host_key_prompt_limit = limit;
}

}  // namespace quillmere
