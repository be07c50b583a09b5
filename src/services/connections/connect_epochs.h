#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quillmere {

// Counts, by connection id, the disconnects and deletes of this run, so that a connect that began
// before one of them (it saw an older count) knows it lost: it closes what it built instead of
// making it live. Disconnects and deletes never wait for a connect in flight, which may hang on a
// silent server. Thread-safe.
class ConnectEpochs {
 public:
  using Epoch = std::uint64_t;

  Epoch current(const std::string& connection_id) const;
  // Called first by every disconnect and delete.
  void advance(const std::string& connection_id);
  // Called first by the disconnect of every connection at exit.
  void advance_all();
  // Runs `publish` and answers true when no disconnect or delete came since `seen`; the check and
  // `publish` are one critical section, so none can slip between them.
  bool publish_if_current(const std::string& connection_id, Epoch seen, const std::function<void()>& publish);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Epoch> epochs_;
  // Added to every id's count: advancing it makes every connect in flight lose.
  Epoch all_ = 0;
};

}  // namespace quillmere
