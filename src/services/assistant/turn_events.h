#pragma once

#include <memory>
#include <string>

#include "domain/ai/ai_stream_event.h"

namespace quillmere {

class EventEmitter;

// The event channel of one chat turn: "assistant://stream/" + the stream id, through the pool's
// emitter. Safe from any thread.
class TurnEvents {
 public:
  // No emitter (a core without a front end): events go nowhere.
  TurnEvents(std::shared_ptr<const EventEmitter> emitter, const std::string& stream_id);

  const std::string& name() const { return name_; }
  // Sends the event's JSON; an event that cannot be written is dropped.
  void emit(const AssistantStreamEvent& event) const;

 private:
  std::shared_ptr<const EventEmitter> emitter_;
  std::string name_;
};

}  // namespace quillmere
