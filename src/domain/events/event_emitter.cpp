/*
 * Maps each fixed event to its name on the wire; a value outside the enumeration gives an empty
 * name.
 */
#include "domain/events/event_emitter.h"

namespace quillmere {

std::string_view app_event_name(AppEvent event) {
  switch (event) {
    case AppEvent::StatusChanged:
      return "conn://status";
    case AppEvent::ExecutionLogged:
      return "execution-log";
    case AppEvent::HistoryUpdated:
      return "history-updated";
    case AppEvent::PubSubMessages:
      return "redis://pubsub";
  }
  return "";
}

}  // namespace quillmere
