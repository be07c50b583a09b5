#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quillmere {

// The connections the user made active in this run, in the order they were first added, without
// duplicates. Thread-safe: the check for an equal id and the append are one critical section.
class ActiveConnections {
 public:
  void add(const std::string& connection_id);
  // Removes every equal id, keeping the order of the rest.
  void remove(const std::string& connection_id);
  std::vector<std::string> list() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
};

}  // namespace quillmere
