#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace quillmere {

class EventEmitter;

// Receives the one outcome of a subscription's start: none for success, else the failure text.
using PubSubConfirm = std::function<void(const std::optional<std::string>& failure)>;

// A subscription's blocking work: opens a connection of its own, subscribes, confirms, and sends
// the messages as "redis://pubsub" batches until `stop` is set or the connection ends. Run once,
// on a thread that may block for the subscription's whole life; it takes no provider lock.
// `confirm` is called exactly once, before any event. Nothing is thrown.
class PubSubJob {
 public:
  virtual ~PubSubJob() = default;
  virtual void run(const std::string& subscription_id, const std::atomic<bool>& stop,
                   const EventEmitter& emitter, const PubSubConfirm& confirm) = 0;
};

}  // namespace quillmere
