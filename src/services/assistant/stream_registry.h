#pragma once

#include <string>

#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/locked_map.h"

namespace quillmere {

// The running chat turns by stream id, each with the token that stops it. Thread-safe; each call
// holds the map's lock only for its own lookup or change.
class StreamRegistry {
 public:
  // Registers the turn's token, replacing one left under the same id.
  void add(const std::string& stream_id, const CancelToken& token) { streams_.put(stream_id, token); }

  // Removes the entry only while it still holds `token`: a later turn that reused the id keeps its
  // own entry and stays cancellable.
  void remove(const std::string& stream_id, const CancelToken& token) {
    streams_.take_if(stream_id, [&](const CancelToken& held) { return held == token; });
  }

  // Fires the token of the stream; false when no turn has that id.
  bool cancel(const std::string& stream_id) {
    return streams_.update(stream_id, [](CancelToken* held) {
      if (held == nullptr) return false;
      held->fire();
      return true;
    });
  }

 private:
  LockedMap<CancelToken> streams_;
};

}  // namespace quillmere
