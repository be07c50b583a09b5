/*
 * Runs SQL over one libpq connection and follows a server-side job to its end. Statements go
 * through run_query, which sends them asynchronously so that a wait can be bounded; query_or_throw
 * turns its failures into AppErrors. A caller connects first, starts a job to get its id, then
 * passes the same session to cockroach_wait_for_job, which polls SHOW JOB until a terminal status,
 * a failure or a deadline.
 */
#include "providers/backup_restore/clients/cockroachdb/cockroach_jobs.h"

#include <fmt/format.h>
#include <poll.h>

#include <thread>

#include "providers/backup_restore/utils/progress.h"
#include "providers/database/postgres/pg_handles_internal.h"
#include "support/text/decimal_integer.h"
#include "support/text/trim_space.h"

namespace quillmere {

struct CockroachSession::Impl {
  PgConnPtr conn;
};

CockroachSession::CockroachSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is complete; unique_ptr cannot delete
// a type that is only declared, as it is in the header.
CockroachSession::CockroachSession(CockroachSession&&) noexcept = default;
CockroachSession& CockroachSession::operator=(CockroachSession&&) noexcept = default;
CockroachSession::~CockroachSession() = default;

namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPollInterval{750};
constexpr auto kOperationDeadline = std::chrono::seconds(21600);
constexpr auto kCancelDeadline = std::chrono::seconds(300);
// Empty SHOW JOB replies in a row that are put up with: the 7th still sleeps and retries, the 8th
// throws. A reply with a row starts the count again.
constexpr int kMissingTolerance = 7;
constexpr const char* kConnectTimeoutSeconds = "15";
// Extra wait for the server to answer PQcancel, so a statement that times out can take its limit
// plus 5 s.
constexpr milliseconds kCancelGrace{5000};

std::string trimmed(const char* text) { return std::string(trim_space(text != nullptr ? text : "")); }

struct ConninfoOptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using ConninfoOptionsPtr = std::unique_ptr<PQconninfoOption, ConninfoOptionsDeleter>;

// A query's answer: the result, or its error text, or that the time limit passed first.
struct QueryReply {
  PgResultPtr result;
  std::string error;
  bool timed_out = false;
};

bool result_ok(const PGresult* result) {
  const auto status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Waits for the connection's answer for at most `limit`; past it the statement is cancelled on the
// server and its remains read, so the connection stays usable.
bool await_reply(PGconn* conn, std::optional<milliseconds> limit) {
  // Without a limit this value is not consulted and poll gets -1, which waits without end. The
  // steady clock keeps the wait unaffected by changes to the wall clock.
  const auto until = std::chrono::steady_clock::now() + limit.value_or(milliseconds(0));
  while (PQisBusy(conn) != 0) {
    int timeout = -1;
    if (limit) {
      // Rounded up so that a remainder of 0.3 ms becomes a 1 ms poll; rounding down would give 0
      // and report the timeout early.
      const auto left = std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Long limits are waited in slices of at most 60 s, which also fits poll's int: 6 hours with
      // no answer take 360 slices.
      timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
    }
    pollfd fd{.fd = PQsocket(conn), .events = POLLIN, .revents = 0};
    if (::poll(&fd, 1, timeout) < 0 && errno != EINTR) return true;  // PQconsumeInput reports it
    // True means that the waiting is over, not that the query worked; a broken connection shows
    // when run_query collects the results.
    if (PQconsumeInput(conn) == 0) return true;
  }
  return true;
}

QueryReply run_query(CockroachSession& session, const std::string& sql, std::optional<milliseconds> limit) {
  PGconn* conn = session.impl().conn.get();
  QueryReply reply;
  // The final 0 asks for results as text, which the column readers rely on. This call also takes a
  // single statement per string, even with no parameters.
  if (PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    reply.error = trimmed(PQerrorMessage(conn));
    return reply;
  }
  if (!await_reply(conn, limit)) {
    reply.timed_out = true;
    // PQcancel's result is not checked, as success only means that the request was sent. The
    // second await_reply shows whether the statement really ended.
    PgCancelPtr cancel(PQgetCancel(conn));
    char ignored[256];
    if (cancel) PQcancel(cancel.get(), ignored, sizeof ignored);
    // A server that does not even answer the cancel is given up on; the wait ends either way.
    if (!await_reply(conn, kCancelGrace)) return reply;
  }
  // PQgetResult has to be called until it gives null before the connection takes another query. A
  // held result is replaced only while it is ok, so the first failure is kept and, without one,
  // the last result wins.
  while (PGresult* next = PQgetResult(conn)) {
    PgResultPtr result(next);
    if (!reply.result || result_ok(reply.result.get())) reply.result = std::move(result);
  }
  // The cancelled statement's leftovers are dropped, so a timeout carries neither result nor
  // error; a caller that passes a limit has to test timed_out before using the result.
  if (reply.timed_out) {
    reply.result.reset();
  } else if (!reply.result) {
    reply.error = trimmed(PQerrorMessage(conn));
  } else if (!result_ok(reply.result.get())) {
    // The server's own words, without libpq's "ERROR:" framing.
    const char* primary = PQresultErrorField(reply.result.get(), PG_DIAG_MESSAGE_PRIMARY);
    reply.error = trimmed(primary != nullptr ? primary : PQresultErrorMessage(reply.result.get()));
  }
  return reply;
}

// The statement's result; a failure is mapped and thrown.
PgResultPtr query_or_throw(CockroachSession& session, const std::string& sql, AppErrorKind kind) {
  auto reply = run_query(session, sql, std::nullopt);
  // A missing result is a failure even without error text, so callers can use the returned pointer
  // unchecked.
  if (!reply.error.empty() || !reply.result) throw map_cockroach_error(reply.error, kind);
  return std::move(reply.result);
}

// Row 0's text of the column, none when absent or NULL.
std::optional<std::string> first_row_text(const PGresult* result, const char* column) {
  const int index = PQfnumber(result, column);
  if (index < 0 || PQntuples(result) < 1 || PQgetisnull(result, 0, index) != 0) return std::nullopt;
  return std::string(PQgetvalue(result, 0, index), static_cast<std::size_t>(PQgetlength(result, 0, index)));
}

std::string lower_ascii(std::string text) {
  // ASCII arithmetic instead of tolower, so the locale has no effect and the bytes of multi-byte
  // characters stay as they are.
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string deadline_message(std::int64_t job_id) {
  return fmt::format(
      "CockroachDB job {} did not reach a terminal state within the operation deadline; it may still be "
      "running "
      "on the server - check `SHOW JOB {}`.",
      job_id, job_id);
}

std::string cancel_deadline_message(std::int64_t job_id) {
  return fmt::format(
      "Cancellation of CockroachDB job {} was requested but the server did not confirm it within the cancel "
      "deadline; the job may still be running - check `SHOW JOB {}`.",
      job_id, job_id);
}

ConninfoOptionsPtr parse_conninfo(const std::string& url, std::string& error_text) {
  char* error = nullptr;
  ConninfoOptionsPtr options(PQconninfoParse(url.c_str(), &error));
  // libpq leaves the message null when memory ran out. Otherwise it allocated the text, so
  // PQfreemem below must release it; null is fine there.
  if (!options) error_text = error != nullptr ? trimmed(error) : "out of memory";
  PQfreemem(error);
  return options;
}

}  // namespace

JobTiming JobTiming::system() {
  return JobTiming{.now = utc_now, .sleep = [](milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void cockroach_check_url(const std::string& url, AppErrorKind kind) {
  std::string error;
  if (!parse_conninfo(url, error))
    throw AppError(kind, fmt::format("Invalid CockroachDB connection string: {}", error));
}

CockroachEndpoint cockroach_endpoint(const std::string& url) {
  CockroachEndpoint endpoint;
  std::string error;
  const auto options = parse_conninfo(url, error);
  // The array ends at a null keyword. Options the URL leaves out have a null value and are
  // skipped, so the struct's defaults stand; an unreadable URL skips the whole loop.
  for (auto* option = options.get(); option != nullptr && option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "host") endpoint.host = option->val;
    if (keyword == "port") {
      const auto port = parse_decimal_u64(option->val);
      // The cast would wrap a larger value, 65536 becoming 0, so such a port is ignored.
      if (port && *port <= 65535) endpoint.port = static_cast<std::uint16_t>(*port);
    }
  }
  return endpoint;
}

CockroachSession cockroach_connect(const std::string& url, AppErrorKind kind) {
  cockroach_check_url(url, kind);
  // The URL comes last so that its own connect_timeout, if any, wins.
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {kConnectTimeoutSeconds, url.c_str(), nullptr};
  auto impl = std::make_unique<CockroachSession::Impl>();
  // The final 1 makes libpq expand "dbname" as a connection string; with 0 the whole URL would be
  // taken for a database name.
  impl->conn.reset(PQconnectdbParams(keywords, values, 1));
  if (!impl->conn || PQstatus(impl->conn.get()) != CONNECTION_OK) {
    const std::string text = impl->conn ? trimmed(PQerrorMessage(impl->conn.get())) : "out of memory";
    throw AppError(kind, fmt::format("Failed to connect to CockroachDB: {}", text));
  }
  return CockroachSession(std::move(impl));
}

AppError map_cockroach_error(std::string_view error_text, AppErrorKind kind) {
  const std::string lower = lower_ascii(std::string(error_text));
  // Matches words in the message rather than error codes, ignoring case: "missing BACKUP
  // Privilege" contains "privilege" and gets the advice to grant it.
  for (std::string_view word : {"permission", "privilege", "requires", "not authorized"}) {
    if (lower.find(word) != std::string::npos) {
      return AppError(kind,
                      fmt::format("CockroachDB backup/restore requires the BACKUP/RESTORE privilege (or "
                                  "admin). Grant it to the connecting user and retry. ({})",
                                  error_text));
    }
  }
  return AppError(kind, fmt::format("CockroachDB statement failed: {}", error_text));
}

std::string quote_pg_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    // The name a"b becomes "a""b"; undoubled, the inner quote would end the identifier.
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string pg_string_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    // The caller adds the outer quotes: it's comes back as it''s.
    if (c == '\'') out += '\'';
  }
  return out;
}

void cockroach_execute(CockroachSession& session, const std::string& sql, AppErrorKind kind) {
  query_or_throw(session, sql, kind);
}

std::vector<std::string> cockroach_query_column(CockroachSession& session, const std::string& sql,
                                                const char* column, AppErrorKind kind) {
  const auto result = query_or_throw(session, sql, kind);
  std::vector<std::string> values;
  const int index = PQfnumber(result.get(), column);
  // A column absent from the result gives an empty list, just like a result without rows.
  if (index < 0) return values;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    if (PQgetisnull(result.get(), row, index) != 0) continue;
    values.emplace_back(PQgetvalue(result.get(), row, index),
                        static_cast<std::size_t>(PQgetlength(result.get(), row, index)));
  }
  return values;
}

std::int64_t cockroach_start_detached_job(CockroachSession& session, const std::string& sql,
                                          AppErrorKind kind) {
  const auto result = query_or_throw(session, sql, kind);
  if (PQntuples(result.get()) < 1) throw map_cockroach_error("the statement returned no row", kind);
  const auto text = first_row_text(result.get(), "job_id");
  const auto id = text ? parse_decimal_i64(*text) : std::nullopt;
  if (!id) throw AppError(kind, "CockroachDB DETACHED job did not return a job id");
  return *id;
}

JobOutcome cockroach_wait_for_job(CockroachSession& session, std::int64_t job_id, AppErrorKind kind,
                                  const ProgressCallback& progress, const CancelFlag& cancel,
                                  const JobTiming& timing) {
  const auto& now = timing.now;
  const auto started = now();
  std::optional<UtcDateTime> cancel_requested;
  int missing = 0;
  const std::string show_job = fmt::format("SHOW JOB {}", job_id);
  const auto left_until = [&](UtcDateTime deadline) {
    // Rounded down so that a deadline missed by 0.4 ms gives -1 and trips the checks below;
    // truncation would give 0.
    return std::chrono::floor<milliseconds>(deadline - now());
  };
  for (;;) {
    const auto operation_left = left_until(started + kOperationDeadline);
    if (operation_left.count() < 0) throw AppError(kind, deadline_message(job_id));
    std::optional<milliseconds> limit = operation_left;
    if (cancel_requested) {
      // Counted from the request, not from the start: a cancel after 1 hour is given up at about 1
      // hour 5 minutes. The operation deadline above still applies.
      const auto cancel_left = left_until(*cancel_requested + kCancelDeadline);
      if (cancel_left.count() < 0) throw AppError(kind, cancel_deadline_message(job_id));
      limit = cancel_left;
    }
    auto reply = run_query(session, show_job, limit);
    if (reply.timed_out) {
      throw AppError(kind, cancel_requested ? cancel_deadline_message(job_id) : deadline_message(job_id));
    }
    if (!reply.error.empty()) throw map_cockroach_error(reply.error, kind);

    if (PQntuples(reply.result.get()) < 1) {
      if (++missing > kMissingTolerance) {
        throw AppError(kind,
                       fmt::format("CockroachDB job {} is not reported by `SHOW JOB` after {} polls; its "
                                   "outcome is indeterminate.",
                                   job_id, missing));
      }
      timing.sleep(kPollInterval);
      continue;
    }
    missing = 0;
    // A NULL status becomes empty text. That, like other statuses not named below, counts as still
    // going and is polled again.
    const auto raw_status = first_row_text(reply.result.get(), "status").value_or("");
    const std::string status = lower_ascii(std::string(trim_space(raw_status)));
    if (status == "succeeded") return JobOutcome::Succeeded;
    if (status == "cancelled" || status == "canceled") return JobOutcome::Cancelled;
    if (status == "failed" || status == "revert-failed") {
      // The bare status serves as the reason when the second SHOW JOB fails or carries no error
      // text.
      std::string reason = status;
      auto again = run_query(session, show_job, std::nullopt);
      if (again.error.empty() && again.result) {
        const auto error = first_row_text(again.result.get(), "error");
        if (error && !error->empty()) reason = *error;
      }
      throw AppError(kind, fmt::format("CockroachDB job {} failed: {}", job_id, reason));
    }
    // Looked at only after the terminal states, so a job that has already ended is reported as it
    // ended. A null flag means that no cancel can come.
    if (!cancel_requested && cancel && cancel->load()) {
      // The reply is not looked at; later polls tell what became of the job, which may still
      // succeed. Setting cancel_requested either way keeps the statement from being sent twice and
      // starts the cancel deadline.
      run_query(session, fmt::format("CANCEL JOB {}", job_id), left_until(started + kOperationDeadline));
      cancel_requested = now();
    }
    send_progress(progress, progress_start(cancel_requested ? "Cancelling CockroachDB job..."
                                                            : "CockroachDB job running..."));
    timing.sleep(kPollInterval);
  }
}

}  // namespace quillmere
