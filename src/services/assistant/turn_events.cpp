#include "services/assistant/turn_events.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "services/assistant/chat_records.h"

namespace quillmere {

TurnEvents::TurnEvents(std::shared_ptr<const EventEmitter> emitter, const std::string& stream_id)
    : emitter_(std::move(emitter)), name_(fmt::format("assistant://stream/{}", stream_id)) {}

void TurnEvents::emit(const AssistantStreamEvent& event) const {
  if (!emitter_) return;
  try {
    emitter_->emit_json(name_, stream_event_value(event));
  } catch (const std::exception& e) {
    // A payload the transport cannot write (text that is not UTF-8) is left out, not the turn.
    spdlog::warn("assistant stream event dropped: {}", e.what());
  }
}

}  // namespace quillmere
