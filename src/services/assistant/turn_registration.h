#pragma once

#include <string>
#include <utility>

#include "providers/database/runtime/cancel_token.h"
#include "services/assistant/stream_registry.h"

namespace quillmere {

// A turn's entry in the stream registry, for as long as the turn runs however it ends (also a
// Copilot device-flow poll's, under its device code). It is
// removed only while it still holds this turn's token: a later turn that reused the stream id
// keeps its entry and stays cancellable.
class TurnRegistration {
 public:
  TurnRegistration(StreamRegistry& registry, std::string stream_id)
      : registry_(registry), stream_id_(std::move(stream_id)) {
    registry_.add(stream_id_, token_);
  }
  ~TurnRegistration() { registry_.remove(stream_id_, token_); }
  TurnRegistration(const TurnRegistration&) = delete;
  TurnRegistration& operator=(const TurnRegistration&) = delete;

  const CancelToken& token() const { return token_; }

 private:
  StreamRegistry& registry_;
  std::string stream_id_;
  CancelToken token_;
};

}  // namespace quillmere
