// Publishing on the shared connection, and subscriptions on connections of their own: a
// subscribed connection can do nothing but receive.

#include <chrono>
#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "providers/database/redis/redis_console.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_client.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/text/utf8_code_point.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A batch goes out as soon as it holds this many messages, however young it is, which bounds the
// size of one emitted event.
constexpr std::size_t kBatchSize = 500;
// A quiet channel delivers within this; so does a busy one whose batch is not yet full.
constexpr milliseconds kBatchAge{250};
// Granted afresh to each name, not to the whole list: three channels that each answer slowly may
// together take up to 30 seconds.
constexpr std::chrono::seconds kSubscribeTimeout{10};

// A published message in either protocol: [message, channel, payload] or
// [pmessage, pattern, channel, payload], as an array (RESP2) or a push (RESP3).
struct Published {
  // The three pointers refer into the elements of the reply that was parsed, so they are usable
  // only while that reply lives unmoved. A null pattern marks a message from a plain channel
  // subscription.
  const RespValue* pattern = nullptr;
  const RespValue* channel = nullptr;
  const RespValue* payload = nullptr;
};

// Tells messages from everything else a subscribed connection receives, judging by the first
// element, in any letter case, together with the exact element count. An acknowledgement such as
// [subscribe, news, 1] has three elements but another kind, so it yields none.
std::optional<Published> as_published(const RespValue& reply) {
  if ((reply.type != RespType::Array && reply.type != RespType::Push) || reply.elements.empty() ||
      !reply.elements[0].is_text()) {
    return std::nullopt;
  }
  const std::string kind = upper_word(reply.elements[0].text);
  if (kind == "MESSAGE" && reply.elements.size() == 3) {
    return Published{nullptr, &reply.elements[1], &reply.elements[2]};
  }
  if (kind == "PMESSAGE" && reply.elements.size() == 4) {
    return Published{&reply.elements[1], &reply.elements[2], &reply.elements[3]};
  }
  return std::nullopt;
}

// One subscription's whole life on its own connection. It shares ownership of the client, so the
// provider dropping its own pointer on disconnect does not pull the client from under a running
// job.
class RedisPubSubJob final : public PubSubJob {
 public:
  RedisPubSubJob(std::shared_ptr<const RedisClient> client, std::chrono::seconds connect_timeout,
                 std::string connection_id, std::vector<std::string> channels,
                 std::vector<std::string> patterns)
      : client_(std::move(client)),
        connect_timeout_(connect_timeout),
        connection_id_(std::move(connection_id)),
        channels_(std::move(channels)),
        patterns_(std::move(patterns)) {}

  // Blocks until `stop` is set or the connection fails. Each way out has called `confirm` exactly
  // once: with a failure text if connecting or any subscription failed, with none once all names
  // are acknowledged. Only after that success are messages emitted.
  void run(const std::string& subscription_id, const std::atomic<bool>& stop, const EventEmitter& emitter,
           const PubSubConfirm& confirm) override {
    std::unique_ptr<RedisConnection> connection;
    try {
      connection = client_->connect(Clock::now() + connect_timeout_);
    } catch (const RedisClientError& error) {
      confirm(std::string("Failed to open pub/sub connection: ") + error.what());
      return;
    }
    std::vector<RespValue> early;  // messages that arrived while later subscriptions were made
    if (auto failure = subscribe_all(*connection, "SUBSCRIBE", channels_, early)) {
      confirm(*failure);
      return;
    }
    if (auto failure = subscribe_all(*connection, "PSUBSCRIBE", patterns_, early)) {
      confirm(*failure);
      return;
    }
    confirm(std::nullopt);
    receive(*connection, early, subscription_id, stop, emitter);
    // After a stop this takes leave of the server, both sends sharing one 500 ms limit. When the
    // stream ended because the connection broke, the sends may fail too, and that must not escape
    // the job.
    try {
      const auto until = Clock::now() + milliseconds(500);
      connection->send({"UNSUBSCRIBE"}, until);
      connection->send({"PUNSUBSCRIBE"}, until);
    } catch (const RedisClientError&) {
      // The connection is closed below either way.
    }
  }

 private:
  // One command per name, each waiting for its acknowledgement; the failure text, or none.
  std::optional<std::string> subscribe_all(RedisConnection& connection, const char* command,
                                           const std::vector<std::string>& names,
                                           std::vector<RespValue>& early) {
    for (const std::string& name : names) {
      try {
        // Fixed before the loop, so messages arriving ahead of the acknowledgement do not extend
        // the wait.
        const auto deadline = Clock::now() + kSubscribeTimeout;
        connection.send({command, name}, deadline);
        for (;;) {
          RespValue reply = connection.read_until(deadline);
          // Thrown so that a refusal by the server leaves through the same catch as a lost
          // connection and gets the same "SUBSCRIBE name failed" text.
          if (reply.is_error()) throw RedisClientError(RedisFailure::Server, reply.text);
          // Names subscribed earlier may already deliver here. Taking such a message for the
          // acknowledgement would put the replies one out of step, so it is kept for `receive`
          // instead.
          if (as_published(reply)) {
            early.push_back(std::move(reply));
            continue;
          }
          break;  // the acknowledgement
        }
      } catch (const RedisClientError& error) {
        return std::string(command) + " " + name + " failed: " + error.what();
      }
    }
    return std::nullopt;
  }

  Json message_item(const std::string& subscription_id, const Published& published) const {
    Json item = Json::object();
    item["subscriptionId"] = subscription_id;
    item["connectionId"] = connection_id_;
    const std::string& channel = published.channel->text;
    // A channel that is not valid UTF-8 is replaced whole by "?", while pattern and payload keep
    // whatever survives the lossy conversion.
    item["channel"] = published.channel->is_text() && is_valid_utf8(channel) ? channel : std::string("?");
    item["pattern"] = published.pattern ? Json(lossy_utf8(published.pattern->text)) : Json(nullptr);
    item["payload"] = published.payload->is_text() ? lossy_utf8(published.payload->text) : std::string();
    item["closed"] = false;
    item["error"] = nullptr;
    item["timestamp"] = utc_datetime_to_rfc3339_z(utc_now());
    return item;
  }

  // Has the same keys as a message item, with `closed` true. A null `error` means the subscription
  // was stopped; a text means the stream broke.
  Json closing_item(const std::string& subscription_id, const std::optional<std::string>& error) const {
    Json item = Json::object();
    item["subscriptionId"] = subscription_id;
    item["connectionId"] = connection_id_;
    item["channel"] = nullptr;
    item["pattern"] = nullptr;
    item["payload"] = nullptr;
    item["closed"] = true;
    item["error"] = error ? Json(*error) : Json(nullptr);
    item["timestamp"] = utc_datetime_to_rfc3339_z(utc_now());
    return item;
  }

  void receive(RedisConnection& connection, std::vector<RespValue>& early, const std::string& subscription_id,
               const std::atomic<bool>& stop, const EventEmitter& emitter) const {
    Json batch = Json::array();
    // Meaningful only while the batch is not empty; `add` sets it on the first message of each
    // batch.
    Clock::time_point oldest{};
    const auto flush = [&] {
      if (batch.empty()) return;
      emitter.emit(AppEvent::PubSubMessages, batch);
      batch = Json::array();
    };
    const auto add = [&](const RespValue& reply) {
      const auto published = as_published(reply);
      if (!published) return;
      if (batch.empty()) oldest = Clock::now();
      batch.push_back(message_item(subscription_id, *published));
      // The age is tested here as well because a busy channel may never let a read time out. With
      // a message every 10 ms, the batch goes out at the first one 250 ms or more after its
      // oldest, far short of 500 entries.
      if (batch.size() >= kBatchSize || Clock::now() - oldest >= kBatchAge) flush();
    };
    for (const RespValue& reply : early) add(reply);
    early.clear();
    while (!stop.load()) {
      // With nothing pending the read still ends after this time, so `stop` is looked at again
      // even on a silent channel.
      milliseconds wait = kBatchAge;
      if (!batch.empty()) {
        const auto age = std::chrono::duration_cast<milliseconds>(Clock::now() - oldest);
        // Waits only for what is left of the batch's age: if the oldest message came 180 ms ago,
        // the read gets 70 ms.
        wait = age >= kBatchAge ? milliseconds(0) : kBatchAge - age;
      }
      std::optional<RespValue> reply;
      try {
        reply = connection.read(wait);
      } catch (const RedisClientError& error) {
        // Pending messages go out first, so the closing item is the last thing the subscriber
        // sees.
        flush();
        Json closing = Json::array();
        closing.push_back(closing_item(subscription_id, std::string("Stream ended: ") + error.what()));
        emitter.emit(AppEvent::PubSubMessages, closing);
        return;
      }
      if (!reply) {
        if (!batch.empty() && Clock::now() - oldest >= kBatchAge) flush();
        continue;
      }
      add(*reply);
    }
    flush();
    Json closing = Json::array();
    closing.push_back(closing_item(subscription_id, std::nullopt));
    emitter.emit(AppEvent::PubSubMessages, closing);
  }

  std::shared_ptr<const RedisClient> client_;
  std::chrono::seconds connect_timeout_;
  std::string connection_id_;
  std::vector<std::string> channels_;
  std::vector<std::string> patterns_;
};

}  // namespace

std::int64_t RedisProvider::publish(const std::string& channel, const std::string& message) {
  // Comes before the lease, so a read-only connection is refused without waiting for the shared
  // connection.
  refuse_on_read_only({"PUBLISH"});
  // Takes the connection as an ordinary operation, hence refused while the console has a MULTI
  // open. No database is selected, since Redis channels are not tied to one.
  Lease held = lease();
  try {
    return reply_integer(held.connection().command({"PUBLISH", channel, message}));
  } catch (const RedisClientError& error) {
    throw redis_error(AppErrorKind::QUERY_001, "PUBLISH failed: ", error);
  }
}

// Only builds the job; no connection is opened until its `run`. Answers null when the provider is
// not connected.
std::unique_ptr<PubSubJob> RedisProvider::subscribe(const std::string& connection_id,
                                                    const std::vector<std::string>& channels,
                                                    const std::vector<std::string>& patterns) {
  std::shared_ptr<const RedisClient> client;
  {
    std::lock_guard lock(state_mutex_);
    client = client_;
  }
  if (!client) return nullptr;
  return std::make_unique<RedisPubSubJob>(std::move(client), config_.acquire_timeout, connection_id, channels,
                                          patterns);
}

}  // namespace quillmere
