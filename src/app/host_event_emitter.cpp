/*
 * Forwards events to the application handle and returns its result, first turning an AppEvent into
 * its name.
 */
#include "app/host_event_emitter.h"

#include <nlohmann/json.hpp>

namespace quillmere::app {

bool HostEventEmitter::emit(AppEvent event, const Json& payload) const {
  return app_.emit(app_event_name(event), payload);
}

bool HostEventEmitter::emit_json(std::string_view name, const Json& payload) const {
  return app_.emit(name, payload);
}

}  // namespace quillmere::app
