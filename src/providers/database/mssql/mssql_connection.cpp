/*
 * Keeps the health of a pooled connection in step with its requests. A request is announced before
 * it is sent and its outcome recorded afterwards; one that is never recorded as complete leaves
 * the in-flight flag set, and that alone bars reuse. Health only gets worse, and the first cause
 * of death stays. The remaining functions read this state to decide whether an error ended the
 * connection, what to tell the user and whether the pool may lend it again.
 */
#include <fmt/format.h>

#include "providers/database/mssql/mssql_connection_internal.h"
#include "support/error/connection_errors.h"

namespace quillmere {
namespace {

using State = ConnectionHealth::State;

// Suspect counts as live, so a later fatal error can still replace it, while a dead state is not
// overwritten.
bool live(const ConnectionHealth& h) { return h.state == State::Healthy || h.state == State::Suspect; }

}  // namespace

MssqlNow mssql_steady_now() {
  return [] { return std::chrono::steady_clock::now(); };
}

void mssql_adopt_fatal_error(MssqlConnection& conn) {
  const auto& fatal = conn.client ? conn.client->fatal_server_error() : std::nullopt;
  if (fatal && live(conn.health)) {
    conn.health = ConnectionHealth{
        .state = State::FatalServerError, .severity = fatal->severity, .number = fatal->number};
  }
}

void mssql_begin_request(MssqlConnection& conn) {
  // Nothing is sent on a connection already known dead: its socket may never answer again (a
  // ROLLBACK after the server went away would wait for ever). The server ends the session's
  // transaction when the connection drops. The client's own refusals, which name their cause,
  // come first.
  const morvath::TdsConnection& client = *conn.client;
  // In these states the function goes on even when the health is dead, so that the client can
  // refuse the request itself.
  const bool client_refuses =
      client.write_poisoned() || client.out_of_sync()->load() || client.attention_unacknowledged();
  if (conn.health.dead() && !client_refuses) {
    throw morvath::TdsClientError::io(conn.health.io_kind,
                                      "the connection was lost earlier; the server has ended its session");
  }
  // The flag is still set from an earlier request, so replies of that request may be unread. It is
  // set again before sending, so an exception on the way leaves its trace.
  if (conn.in_flight && conn.health.healthy()) conn.health.state = State::Suspect;
  conn.in_flight = true;
}

void mssql_record_outcome(MssqlConnection& conn, const morvath::TdsClientError* error) {
  using morvath::TdsErrorKind;
  // Below severity 20 the server has answered in full and the session lives on: a severity 16
  // error clears the flag just as success does.
  if (error == nullptr || (error->kind() == TdsErrorKind::Server && error->server_severity() < 20)) {
    conn.in_flight = false;
  } else if (error->kind() == TdsErrorKind::Io) {
    if (live(conn.health))
      conn.health = ConnectionHealth{.state = State::IoFailed, .io_kind = error->io_kind()};
  } else if (error->kind() == TdsErrorKind::Server) {
    if (live(conn.health)) {
      conn.health = ConnectionHealth{.state = State::FatalServerError,
                                     .severity = error->server_severity(),
                                     .number = error->server_number()};
    }
  } else if (conn.health.healthy()) {
    conn.health.state = State::Suspect;
  }
  // Runs after the outcome is stored: a fatal message the client recorded replaces Healthy or
  // Suspect even after a success, but not an I/O failure noted just above.
  mssql_adopt_fatal_error(conn);
}

bool mssql_error_breaks_connection(MssqlConnection& conn, const morvath::TdsClientError& error) {
  // Adopting first lets a client-side error count as breaking when a fatal server message came
  // before it.
  mssql_adopt_fatal_error(conn);
  using morvath::TdsErrorKind;
  return error.kind() == TdsErrorKind::Io ||
         (error.kind() == TdsErrorKind::Server && error.server_severity() >= 20) || conn.health.dead();
}

namespace {
// Written into the reason by mssql_connection_lost_error and matched by mssql_lost_by_stall, so
// both must use this one text.
constexpr std::string_view kNoResponseReason = "no response for ";
}  // namespace

bool mssql_lost_by_stall(const AppError& error) {
  const std::optional<std::string> reason = error.detail("reason");
  return error.is(AppErrorKind::CONN_011) && reason && reason->starts_with(kNoResponseReason);
}

AppError mssql_connection_lost_error(const MssqlConnection& conn, const morvath::TdsClientError& error) {
  using morvath::TdsErrorKind;
  std::string reason = error.text();
  const auto& limit = conn.client ? conn.client->config().read_timeout : std::nullopt;
  if (error.kind() == TdsErrorKind::Io && error.io_kind() == morvath::TdsIoKind::TimedOut && limit) {
    // A limit of 120,000 ms reads "no response for 120 s", and 1,500 ms reads "1.5 s".
    reason = fmt::format("{}{:g} s", kNoResponseReason, static_cast<double>(limit->count()) / 1000.0);
  } else if (error.kind() != TdsErrorKind::Server && conn.client && conn.client->fatal_server_error()) {
    // A fatal server message came before the link went: it says why.
    const auto& fatal = *conn.client->fatal_server_error();
    if (!fatal.message.empty()) reason = fatal.message;
  }
  return connection_lost_error().with_detail("reason", std::move(reason));
}

void mssql_mark_suspect(MssqlConnection& conn, std::uint8_t reason) {
  // A connection already Suspect keeps its first reason, and a dead one keeps its state.
  if (conn.health.healthy()) {
    conn.health.state = State::Suspect;
    conn.health.suspect_reason = reason;
  }
}

bool mssql_connection_reusable(const MssqlConnection& conn) {
  const morvath::TdsConnection* c = conn.client.get();
  // The null test must come first, as the later ones use the client. The client's fatal error is
  // asked for directly because the health may not have adopted it yet.
  return c != nullptr && conn.health.healthy() && !conn.in_flight && !conn.session_option_pending &&
         !c->write_poisoned() && !c->out_of_sync()->load() && !c->attention_unacknowledged() &&
         !c->fatal_server_error() && c->transaction_descriptor() == 0;
}

}  // namespace quillmere
