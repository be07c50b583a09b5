#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere {

// The backup and restore requests from their arrival to their return, each with the cancel flag
// its engine will watch. A cancel reaches every request admitted before it, also one that has not
// reached its engine yet, so a cancel sent right after a start is not lost; a connection's delete
// reaches the requests of that connection and waits for them to end.
class JobTickets {
 public:
  struct Ticket {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    std::string connection_id;  // empty until the request is read; guarded by the registry
    bool ended = false;         // guarded by the registry
  };
  using Admission = std::shared_ptr<Ticket>;

  // A new ticket, reached by every later cancel until it ends.
  Admission admit();
  // The request names its connection, for cancel_connection.
  void bind(const Admission& ticket, const std::string& connection_id);
  // The request has returned: no cancel reaches it any more.
  void end(const Admission& ticket);
  // Raises the flag of every ticket that has not ended.
  void cancel_all();
  // Raises the flags of the connection's tickets and waits until `deadline` for them to end.
  // Answers whether none is left.
  bool cancel_connection(const std::string& connection_id, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::weak_ptr<Ticket>> tickets_;  // guarded by mutex_
};

}  // namespace quillmere
