/*
 * Keeps a weak list of the requests' tickets and raises their cancel flags under one mutex, while
 * the callers own the tickets and report their end.
 */
#include "services/backup_restore/job_tickets.h"

#include <algorithm>

namespace quillmere {

JobTickets::Admission JobTickets::admit() {
  auto ticket = std::make_shared<Ticket>();
  std::lock_guard lock(mutex_);
  // The list doesn't keep a ticket alive, so entries whose owners have gone are swept here before
  // it grows.
  std::erase_if(tickets_, [](const std::weak_ptr<Ticket>& entry) { return entry.expired(); });
  tickets_.push_back(ticket);
  return ticket;
}

void JobTickets::bind(const Admission& ticket, const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  ticket->connection_id = connection_id;
}

void JobTickets::end(const Admission& ticket) {
  {
    std::lock_guard lock(mutex_);
    ticket->ended = true;
  }
  // Notified once the mutex is free, so a woken cancel_connection can take it at once.
  ended_.notify_all();
}

void JobTickets::cancel_all() {
  std::lock_guard lock(mutex_);
  for (const auto& entry : tickets_) {
    if (const Admission ticket = entry.lock(); ticket && !ticket->ended) ticket->flag->store(true);
  }
}

bool JobTickets::cancel_connection(const std::string& connection_id,
                                   std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto running = [&](bool raise) {
    bool any = false;
    for (const auto& entry : tickets_) {
      const Admission ticket = entry.lock();
      if (!ticket || ticket->ended || ticket->connection_id != connection_id) continue;
      if (raise) ticket->flag->store(true);
      any = true;
    }
    return any;
  };
  running(true);
  // The wait gives up the mutex while it sleeps, which lets end mark tickets; past the deadline
  // the last count decides.
  return ended_.wait_until(lock, deadline, [&] { return !running(false); });
}

}  // namespace quillmere
