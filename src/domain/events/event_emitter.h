#pragma once

#include <cstdint>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

// The events whose names are fixed, in the order of their name table.
enum class AppEvent : std::uint8_t {
  StatusChanged,    // "conn://status": a connection's runtime state record
  ExecutionLogged,  // "execution-log": one executed statement
  HistoryUpdated,   // "history-updated": no payload
  PubSubMessages,   // "redis://pubsub": a batch of pub/sub messages
};

std::string_view app_event_name(AppEvent event);

// The one path by which the core sends events to the front end. Immutable and thread-safe; shared by
// every holder. Both operations answer whether the front end accepted the event, nothing more.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual bool emit(AppEvent event, const Json& payload) const = 0;
  virtual bool emit_json(std::string_view name, const Json& payload) const = 0;
};

}  // namespace quillmere
