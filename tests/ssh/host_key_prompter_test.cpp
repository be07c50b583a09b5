/*
 * Checks how a host key prompt ends: refused at once when it cannot be delivered, or decided by
 * the answer given for its request id. The emitter records each prompt's payload, from which the
 * test takes the id to answer, while the prompter and the answering side meet in one shared
 * PendingHostKeyPrompts. Both tests end by checking that it holds no entry.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "domain/events/event_emitter.h"
#include "providers/database/runtime/connection_pool.h"
#include "services/connections/host_key_prompts.h"
#include "support/manual_clock.h"

namespace quillmere::testing {
namespace {

// Records the prompts and answers whether they were delivered.
class PromptEmitter : public EventEmitter {
 public:
  explicit PromptEmitter(bool delivers) : delivers_(delivers) {}
  bool emit(AppEvent, const Json&) const override { return delivers_; }
  // Prompting threads append here while the test thread polls payloads(), hence the mutex; an
  // undelivered prompt is recorded too.
  bool emit_json(std::string_view name, const Json& payload) const override {
    std::lock_guard lock(mutex_);
    if (name == "ssh-host-key-prompt") payloads_.push_back(payload);
    return delivers_;
  }
  std::vector<Json> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  bool delivers_;
  mutable std::mutex mutex_;
  mutable std::vector<Json> payloads_;
};

std::shared_ptr<ConnectionPool> pool_with(std::shared_ptr<const EventEmitter> emitter) {
  auto pool = std::make_shared<ConnectionPool>(ProviderBuilder{}, std::make_shared<ManualClock>());
  if (emitter) pool->set_emitter(std::move(emitter));
  return pool;
}

TEST(HostKeyPrompter, NoEmitterOrAnUndeliveredEventAnswersFalseAndLeavesNoEntry) {
  auto pending = std::make_shared<PendingHostKeyPrompts>();
  EventHostKeyPrompter closed(pool_with(nullptr), pending, std::chrono::seconds(90));
  EXPECT_FALSE(closed.prompt("h", 22, "SHA256:x"));
  auto emitter = std::make_shared<PromptEmitter>(false);
  EventHostKeyPrompter undelivered(pool_with(emitter), pending, std::chrono::seconds(90));
  EXPECT_FALSE(undelivered.prompt("h", 22, "SHA256:x"));
  EXPECT_EQ(emitter->payloads().size(), 1u);
  EXPECT_TRUE(pending->snapshot().empty());
}

TEST(HostKeyPrompter, TwoPromptsAreAnsweredIndependentlyAndTheFirstAnswerDecides) {
  auto pending = std::make_shared<PendingHostKeyPrompts>();
  auto emitter = std::make_shared<PromptEmitter>(true);
  EventHostKeyPrompter prompter(pool_with(emitter), pending, std::chrono::seconds(30));
  // -1 means no answer yet, apart from 0 (refused) and 1 (trusted).
  std::atomic<int> a{-1}, b{-1};
  std::thread first([&] { a = prompter.prompt("one", 2222, "SHA256:1"); });
  std::thread second([&] { b = prompter.prompt("two", 22, "SHA256:2"); });
  // Waits up to 400 * 5 ms, about 2 seconds, for both threads to have emitted.
  for (int i = 0; i < 400 && emitter->payloads().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto payloads = emitter->payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_NE(payloads[0]["requestId"], payloads[1]["requestId"]);
  // "host" sorts before "requestId", so this holds only if the payload keeps insertion order.
  EXPECT_EQ(payloads[0].begin().key(), "requestId");
  for (const auto& p : payloads) {
    // Either thread may emit first, so the answer is chosen by host, not by position.
    const bool trust = p["host"] == "one";
    respond_host_key_prompt(*pending, p["requestId"], trust);
    respond_host_key_prompt(*pending, p["requestId"], !trust);  // no effect
  }
  first.join();
  second.join();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(pending->snapshot().empty());
}

}  // namespace
}  // namespace quillmere::testing
