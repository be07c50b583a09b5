#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "morvath/net/connection.h"
#include "morvath/wire/error.h"
#include "support/error/app_error.h"

namespace quillmere {

using MssqlSteadyTime = std::chrono::steady_clock::time_point;
// The monotonic clock of the pool and the request registry; tests move it by hand.
using MssqlNow = std::function<MssqlSteadyTime()>;
MssqlNow mssql_steady_now();

// What the outcomes of a connection's requests have shown. A connection starts Healthy and never
// becomes Healthy again; IoFailed and FatalServerError are dead.
struct ConnectionHealth {
  enum class State : std::uint8_t { Healthy, Suspect, IoFailed, FatalServerError };
  State state = State::Healthy;
  std::uint8_t suspect_reason = 0;
  morvath::TdsIoKind io_kind = morvath::TdsIoKind::Other;
  std::uint8_t severity = 0;
  std::uint32_t number = 0;

  bool healthy() const { return state == State::Healthy; }
  bool dead() const { return state == State::IoFailed || state == State::FatalServerError; }
};

// One pooled connection: owned by the pool while idle, by the one task that checked it out
// while in use (all fields are written by that task only).
struct MssqlConnection {
  std::unique_ptr<morvath::TdsConnection> client;
  MssqlSteadyTime created_at;
  MssqlSteadyTime last_used;
  std::uint64_t created_epoch = 0;
  ConnectionHealth health;
  // A request was started and its outcome was not recorded as complete.
  bool in_flight = false;
  // A session option that must be switched back is on (plan capture).
  bool session_option_pending = false;
  // This connection already advanced the pool's death epoch.
  bool death_reported = false;
};

// While alive, the connection's replies are bounded from their first byte by its read deadline:
// the core's own commands (catalogue reads, liveness probes) answer at once, and a server that
// stays silent is given up instead of waited for. User statements keep the unbounded first wait.
class MssqlBoundedReply {
 public:
  explicit MssqlBoundedReply(MssqlConnection& conn) : client_(*conn.client) {
    client_.set_reply_bounded(true);
  }
  ~MssqlBoundedReply() { client_.set_reply_bounded(false); }
  MssqlBoundedReply(const MssqlBoundedReply&) = delete;
  MssqlBoundedReply& operator=(const MssqlBoundedReply&) = delete;

 private:
  morvath::TdsConnection& client_;
};

// Before a request is sent: an earlier request left in flight makes a Healthy connection Suspect.
// Throws the TDS client's I/O error on a dead connection, without sending anything.
void mssql_begin_request(MssqlConnection& conn);
// After a request ended; `error` is null for success. An I/O or fatal server error becomes the
// health (the first cause of death stays), a client-side error makes it Suspect; those keep
// the request in flight. Success and ordinary server errors clear in_flight.
void mssql_record_outcome(MssqlConnection& conn, const morvath::TdsClientError* error);
// The error shows the connection dead (I/O, severity 20 or more, or a dead health).
bool mssql_error_breaks_connection(MssqlConnection& conn, const morvath::TdsClientError& error);
// CONN_011 for `error`, which broke the connection, with what ended it in the "reason" context:
// the server's message, "no response for {} s" for a stalled reply, else the client's text.
AppError mssql_connection_lost_error(const MssqlConnection& conn, const morvath::TdsClientError& error);
// The error is that CONN_011 for a reply that stalled past the read deadline.
bool mssql_lost_by_stall(const AppError& error);
// Marks a Healthy connection Suspect with `reason`, so the pool discards it at check-in.
void mssql_mark_suspect(MssqlConnection& conn, std::uint8_t reason);
// The recorded fatal server error of the client becomes the health of a live connection.
void mssql_adopt_fatal_error(MssqlConnection& conn);
// Nothing recorded on the connection stops its reuse: Healthy, not in flight, no session option
// pending, no interrupted write, in sync, no unanswered attention, no fatal error, and not
// inside a server transaction (a transaction left open would pass to the next borrower).
bool mssql_connection_reusable(const MssqlConnection& conn);

}  // namespace quillmere
