#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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
  // Whether a delete of the connection is under way (DeletingMarks).
  bool deleting(const std::string& connection_id) const;
  void mark_deleting(const std::string& connection_id, bool deleting);
  // Runs `publish` and answers true when no disconnect or delete came since `seen`; the check and
  // `publish` are one critical section, so none can slip between them.
  bool publish_if_current(const std::string& connection_id, Epoch seen, const std::function<void()>& publish);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Epoch> epochs_;
  // Added to every id's count: advancing it makes every connect in flight lose.
  Epoch all_ = 0;
  std::set<std::string> deleting_;
};

// Marks connections as being deleted for the life of one delete, from before the disconnect that
// ends their connects in flight: a connect lost to the delete answers that its connection is gone
// (RES_001), whether or not the row is deleted yet when it looks.
class DeletingMarks {
 public:
  DeletingMarks(ConnectEpochs& epochs, std::vector<std::string> connection_ids)
      : epochs_(epochs), connection_ids_(std::move(connection_ids)) {
    for (const std::string& id : connection_ids_) epochs_.mark_deleting(id, true);
  }
  ~DeletingMarks() {
    for (const std::string& id : connection_ids_) epochs_.mark_deleting(id, false);
  }
  DeletingMarks(const DeletingMarks&) = delete;
  DeletingMarks& operator=(const DeletingMarks&) = delete;

 private:
  ConnectEpochs& epochs_;
  std::vector<std::string> connection_ids_;
};

}  // namespace quillmere
