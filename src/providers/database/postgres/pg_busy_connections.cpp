/*
 * Keeps a mutex-guarded map from connection to cancel handle: the guard's constructor adds an
 * entry, its destructor removes it, and stop_all marks those present in between. The `stopped`
 * mark is how stop_all tells the guard, usually on another thread, to have the connection closed.
 */
#include <exception>
#include <vector>

#include "providers/database/postgres/pg_busy_connections_internal.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {

void PgBusyConnections::stop_all() {
  std::vector<std::shared_ptr<PGcancel>> requests;
  {
    std::lock_guard lock(mutex_);
    for (auto& [conn, busy] : busy_) {
      busy.stopped = true;
      busy.cancel_asked->store(true);
      if (busy.cancel) requests.push_back(busy.cancel);
    }
  }
  // Runs outside the lock; the copied shared pointers keep each PGcancel alive when a guard erases
  // its entry first.
  for (std::shared_ptr<PGcancel>& cancel : requests) {
    try {
      start_detached_thread([cancel = std::move(cancel)] {
        char error[256];
        PQcancel(cancel.get(), error, sizeof error);
      });
    } catch (const std::exception&) {
      // No thread for it: the connection's own wait sends the request, its flag being set.
    }
  }
}

PgBusyGuard::PgBusyGuard(std::shared_ptr<PgBusyConnections> busy, PgConnection& conn)
    : busy_(std::move(busy)), conn_(conn) {
  PgBusyConnections::Busy entry;
  entry.cancel = std::shared_ptr<PGcancel>(PQgetCancel(conn.raw()), PgCancelDeleter());
  entry.cancel_asked = conn.cancel_flag();
  std::lock_guard lock(busy_->mutex_);
  registered_ = busy_->busy_.emplace(&conn, std::move(entry)).second;
}

PgBusyGuard::~PgBusyGuard() {
  if (!registered_) return;
  bool stopped = false;
  {
    // Reading the mark and erasing share one lock, so stop_all either marked this entry before or
    // no longer finds it.
    std::lock_guard lock(busy_->mutex_);
    if (auto found = busy_->busy_.find(&conn_); found != busy_->busy_.end()) {
      stopped = found->second.stopped;
      busy_->busy_.erase(found);
    }
  }
  if (!stopped) return;
  conn_.cancel_flag()->store(false);
  conn_.close_on_return();
}

}  // namespace quillmere
