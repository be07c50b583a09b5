#pragma once

#include "domain/events/event_emitter.h"
#include "host/app.h"

namespace quillmere::app {

// The one EventEmitter: events go to every window of the application.
class HostEventEmitter : public EventEmitter {
 public:
  explicit HostEventEmitter(host::AppHandle app) : app_(std::move(app)) {}
  bool emit(AppEvent event, const Json& payload) const override;
  bool emit_json(std::string_view name, const Json& payload) const override;

 private:
  host::AppHandle app_;
};

}  // namespace quillmere::app
