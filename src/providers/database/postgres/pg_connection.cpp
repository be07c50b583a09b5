#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/pg_session_reset.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/runtime/detached_threads.h"
#include "support/sql/sql_classifier.h"
#include "support/sql/sql_lexer.h"

namespace quillmere {
namespace {

// libpq's argument arrays for one bound parameter list; they point into `params`.
struct ParamArrays {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;

  explicit ParamArrays(const PgBoundParams& params) {
    for (const PgParam& param : params) {
      types.push_back(param.type_oid);
      values.push_back(param.value ? param.value->data() : nullptr);
      lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
      formats.push_back(param.binary ? 1 : 0);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
};

constexpr int kBinaryResults = 1;

// A wait polls in slices of this length, so that a cancel asked meanwhile is seen.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Sends libpq's cancel request for `cancel`; a detached thread, so that a stalled link holds
// nobody. `busy` is cleared when it is done.
void send_cancel_detached(std::shared_ptr<PGcancel> cancel, std::shared_ptr<std::atomic<bool>> busy) {
  start_detached_thread([cancel = std::move(cancel), busy = std::move(busy)] {
    char error[256];
    PQcancel(cancel.get(), error, sizeof error);
    busy->store(false);
  });
}

// The protocol counts a statement's parameters in 16 bits.
constexpr std::size_t kMaxBoundParams = 65535;
// libpq 15 takes a ParameterDescription (4 bytes a parameter) of at most 30,000 bytes and drops
// the connection on a longer one, so statements with more parameters are not described.
constexpr std::size_t kMaxDescribedParams = 7000;

// Pipeline mode ends whatever happens; a connection that cannot leave it is not lent again.
struct PipelineExit {
  PgConnection& conn;
  ~PipelineExit() {
    if (PQexitPipelineMode(conn.raw()) != 1) conn.close_on_return();
  }
};

AppError too_many_params_error(std::size_t count) {
  return AppError(AppErrorKind::VALID_001,
                  fmt::format("A statement takes at most {} bound values; this one has {}. Use fewer "
                              "values, for example a shorter IN list or several smaller statements.",
                              kMaxBoundParams, count));
}

// Whether running the text can drop statements the connection prepared: its first word is
// DEALLOCATE or DISCARD (DISCARD ALL). A DO block or a function can too, unseen here; a pooled
// session's reset finds those (settle_prepared).
bool may_drop_prepared(const std::string& sql) {
  static const ScriptLexOptions options = sql_lex_options(SqlDialect::Postgres);
  SqlLexer lexer(sql, options);
  while (!lexer.at_end()) {
    const std::size_t begin = lexer.position();
    const RawSqlToken token = lexer.next();
    if (token.kind == SqlTokenKind::Space || token.kind == SqlTokenKind::OtherSpace ||
        token.kind == SqlTokenKind::Comment)
      continue;
    const SqlToken word{token.kind, begin, token.end};
    return token_is_keyword(sql, word, "DEALLOCATE") || token_is_keyword(sql, word, "DISCARD");
  }
  return false;
}

}  // namespace

PgConnection::PgConnection(PgConnPtr conn, std::chrono::milliseconds reply_deadline, PostgresFlavor flavor)
    : conn_(std::move(conn)),
      created_at_(Clock::now()),
      last_used_(created_at_),
      reply_deadline_(reply_deadline),
      flavor_(flavor) {}

void PgConnection::check_sent(int sent) const {
  if (sent != 1) throw PgClientFailure(pg_error_from_connection(conn_.get()));
}

void PgConnection::resend_cancel() {
  if (!cancel_asked_->load()) {
    last_cancel_ = Clock::time_point{};
    return;
  }
  const Clock::time_point now = Clock::now();
  // The first request went out with the cancel itself.
  if (last_cancel_ == Clock::time_point{}) last_cancel_ = now;
  if (now - last_cancel_ < kCancelResend) return;
  send_asked_cancel();
}

void PgConnection::send_asked_cancel() {
  if (!cancel_asked_->load() || resending_->exchange(true)) return;
  last_cancel_ = Clock::now();
  std::shared_ptr<PGcancel> cancel(PQgetCancel(conn_.get()), PgCancelDeleter());
  if (!cancel) {
    resending_->store(false);
    return;
  }
  send_cancel_detached(std::move(cancel), resending_);
}

void PgConnection::expire() {
  if (std::shared_ptr<PGcancel> cancel(PQgetCancel(conn_.get()), PgCancelDeleter()); cancel) {
    send_cancel_detached(std::move(cancel), std::make_shared<std::atomic<bool>>(true));
  }
  // Later calls on the connection fail at once instead of waiting on the link again.
  ::shutdown(PQsocket(conn_.get()), SHUT_RDWR);
  dropped_ = true;
  close_on_return_ = true;
  throw_pg_failure(SqlClientErrorKind::ReplyDeadline,
                   server_reply_deadline_error(reply_deadline_.count()).message());
}

void PgConnection::await_result() {
  PGconn* conn = conn_.get();
  // A plan or a schema read made under a query id: the wait is where its cancel reaches it.
  // A result already in hand (most rows of a read) costs no clock reading.
  if (PQisBusy(conn) != 1) return;
  std::optional<PgRunningQueryGuard> tracked;
  PgTrackedCall::track_wait(*this, tracked);
  Clock::time_point last_progress = Clock::now();
  while (PQisBusy(conn) == 1) {
    resend_cancel();
    std::chrono::milliseconds slice = kWaitSlice;
    if (!unbounded_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last_progress +
                                                                              reply_deadline_ - Clock::now());
      if (left.count() <= 0) expire();
      slice = std::min(slice, left);
    }
    pollfd fd{PQsocket(conn), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(slice.count()));
    if (ready < 0 && errno != EINTR) return;  // PQgetResult reports the broken connection
    if (ready > 0) last_progress = Clock::now();
    // Also after a quiet slice: TLS may hold bytes already read from the socket.
    if (PQconsumeInput(conn) == 0) return;
  }
}

PgResultPtr PgConnection::collect() {
  PgResultPtr kept;
  for (;;) {
    await_result();
    PgResultPtr next(PQgetResult(conn_.get()));
    if (!next) break;
    const ExecStatusType status = PQresultStatus(next.get());
    const bool failed = status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
    const bool kept_failed = kept && (PQresultStatus(kept.get()) == PGRES_FATAL_ERROR ||
                                      PQresultStatus(kept.get()) == PGRES_BAD_RESPONSE);
    // A COPY waits for data that is never given: its result is the answer, as PQexec's.
    const bool copying = status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
    if (!kept_failed || failed || copying) kept = std::move(next);
    if (copying || PQstatus(conn_.get()) == CONNECTION_BAD) break;
  }
  return kept;
}

const PgConnection::Statement& PgConnection::prepared(const std::string& sql, const PgBoundParams& params) {
  std::string key = statement_key(sql, params);
  if (auto found = statements_.find(key); found != statements_.end()) {
    recency_.splice(recency_.begin(), recency_, found->second);
    return *found->second;
  }

  std::string name = "qm_s" + std::to_string(++next_statement_);
  const ParamArrays arrays(params);
  // Result types outside the built-ins are looked up once described, while the connection is
  // idle (streams read their rows with the connection busy).
  const bool describe = params.size() <= kMaxDescribedParams;
  PgResultPtr description;
  if (describe && PQenterPipelineMode(conn_.get()) == 1) {
    // The prepare and its description in one round trip.
    description = prepare_and_describe(name, sql, arrays.count(), arrays.types.data());
  } else {
    check_sent(PQsendPrepare(conn_.get(), name.c_str(), sql.c_str(), arrays.count(), arrays.types.data()));
    pg_check_result(collect(), conn_.get(), PGRES_COMMAND_OK);
    if (describe) {
      check_sent(PQsendDescribePrepared(conn_.get(), name.c_str()));
      description = collect();
    }
  }
  bool described = false;
  if (description && PQresultStatus(description.get()) == PGRES_COMMAND_OK) {
    types_.learn(*this, description.get());
    described = true;
  }
  // Only a read-only text may stay for the next borrower: a stale plan (a table changed since) is
  // run again only for such a text, the others would fail the user's statement.
  const bool read_only = classify_sql_statement(sql, SqlDialect::Postgres).is_read_only;
  if (!read_only) session_prepared_write_ = true;
  recency_.push_front(Statement{std::move(key), std::move(name), described});
  statements_.emplace(recency_.front().key, recency_.begin());
  if (statements_.size() > kStatementCacheSize) evict_least_recent();
  return recency_.front();
}

PgResultPtr PgConnection::prepare_and_describe(const std::string& name, const std::string& sql, int count,
                                               const Oid* types) {
  const PipelineExit pipeline{*this};
  check_sent(PQsendPrepare(conn_.get(), name.c_str(), sql.c_str(), count, types));
  check_sent(PQsendDescribePrepared(conn_.get(), name.c_str()));
  check_sent(PQpipelineSync(conn_.get()));
  // Each step's result comes with a null one after it; then the sync's result.
  PgResultPtr prepared = next_result();
  if (prepared) next_result();
  PgResultPtr description = prepared ? next_result() : nullptr;
  if (description) next_result();
  if (description) next_result();
  pg_check_result(std::move(prepared), conn_.get(), PGRES_COMMAND_OK);
  return description;
}

void PgConnection::evict_least_recent() {
  // Forgotten before it is closed: a failure leaves no entry naming a closed statement.
  const std::string name = std::move(recency_.back().name);
  statements_.erase(recency_.back().key);
  recency_.pop_back();
  check_sent(PQsendQuery(conn_.get(), ("DEALLOCATE " + name).c_str()));
  pg_check_result(collect(), conn_.get(), PGRES_COMMAND_OK);
}

std::string PgConnection::statement_key(const std::string& sql, const PgBoundParams& params) const {
  if (params.size() > kMaxBoundParams) throw too_many_params_error(params.size());
  std::string key = sql;
  for (const PgParam& param : params) key += '\0' + std::to_string(param.type_oid);
  return key;
}

bool PgConnection::first_sight(const std::string& sql, const PgBoundParams& params) {
  std::string key = statement_key(sql, params);
  if (statements_.count(key) != 0) return false;
  if (seen_.size() >= kStatementCacheSize) seen_.clear();
  return seen_.insert(std::move(key)).second;
}

void PgConnection::before_statement(const std::string& sql) {
  touch();
  // The statement before may have dropped cached ones; forgotten, they prepare again under new
  // names (left behind on the server, they go at the next reset or with the connection).
  if (std::exchange(forget_before_next_, false)) forget_statements();
  forget_before_next_ = may_drop_prepared(sql);
}

PgResultPtr PgConnection::execute(const std::string& sql, const PgBoundParams& params) {
  before_statement(sql);
  if (first_sight(sql, params)) {
    // Parse, bind and execute in one round trip; its types are learnt from the result.
    const ParamArrays arrays(params);
    check_sent(PQsendQueryParams(conn_.get(), sql.c_str(), arrays.count(), arrays.types.data(),
                                 arrays.values.data(), arrays.lengths.data(), arrays.formats.data(),
                                 kBinaryResults));
    PgResultPtr result = pg_check_result(collect(), conn_.get(), PGRES_TUPLES_OK, PGRES_COMMAND_OK);
    types_.learn(*this, result.get());
    return result;
  }
  return run_prepared(sql, params);
}

PgResultPtr PgConnection::execute_prepared(const std::string& sql, const PgBoundParams& params) {
  before_statement(sql);
  return run_prepared(sql, params);
}

PgResultPtr PgConnection::run_prepared(const std::string& sql, const PgBoundParams& params) {
  const Statement& statement = prepared(sql, params);
  const ParamArrays arrays(params);
  check_sent(PQsendQueryPrepared(conn_.get(), statement.name.c_str(), arrays.count(), arrays.values.data(),
                                 arrays.lengths.data(), arrays.formats.data(), kBinaryResults));
  PgResultPtr result = pg_check_result(collect(), conn_.get(), PGRES_TUPLES_OK, PGRES_COMMAND_OK);
  if (!statement.described) types_.learn(*this, result.get());
  return result;
}

std::string PgConnection::execute_simple(const std::string& sql) {
  touch();
  check_sent(PQsendQuery(conn_.get(), sql.c_str()));
  PgResultPtr result = pg_check_result(collect(), conn_.get(), PGRES_COMMAND_OK);
  return PQcmdStatus(result.get());
}

PgResultPtr PgConnection::copy_in(const std::string& sql, const std::function<bool(std::string&)>& fill) {
  touch();
  check_sent(PQsendQuery(conn_.get(), sql.c_str()));
  // The statement's own failure throws here (a missing table, a column it does not have).
  pg_check_result(collect(), conn_.get(), PGRES_COPY_IN, PGRES_COPY_IN);
  std::string piece;
  try {
    for (bool more = true; more;) {
      piece.clear();
      more = fill(piece);
      // A refusal here is the connection's; the end reports it.
      if (!piece.empty() && PQputCopyData(conn_.get(), piece.data(), static_cast<int>(piece.size())) != 1)
        break;
    }
  } catch (...) {
    // The server drops what it was given; its failure is read away so the connection is idle.
    try {
      if (PQputCopyEnd(conn_.get(), "the client stopped the copy") == 1) collect();
    } catch (const PgClientFailure&) {
      // The connection is then not reusable; the pool sees it.
    }
    throw;
  }
  check_sent(PQputCopyEnd(conn_.get(), nullptr));
  return pg_check_result(collect(), conn_.get(), PGRES_COMMAND_OK);
}

bool PgConnection::send_single_row(const std::string& sql, const PgBoundParams& params) {
  before_statement(sql);
  const Statement& statement = prepared(sql, params);
  const std::string& name = statement.name;
  const ParamArrays arrays(params);
  check_sent(PQsendQueryPrepared(conn_.get(), name.c_str(), arrays.count(), arrays.values.data(),
                                 arrays.lengths.data(), arrays.formats.data(), kBinaryResults));
  PQsetSingleRowMode(conn_.get());
  return statement.described;
}

std::vector<PgResultPtr> PgConnection::run_pipeline(const std::vector<UnnamedStep>& steps) {
  touch();
  for (const UnnamedStep& step : steps) {
    if (step.params.size() > kMaxBoundParams) throw too_many_params_error(step.params.size());
  }
  if (PQenterPipelineMode(conn_.get()) != 1) throw PgClientFailure(pg_error_from_connection(conn_.get()));
  const PipelineExit pipeline{*this};
  for (const UnnamedStep& step : steps) send_unnamed(step);
  check_sent(PQpipelineSync(conn_.get()));
  std::vector<PgResultPtr> results;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    PgResultPtr result = next_result();
    if (!result) throw PgClientFailure(pg_error_from_connection(conn_.get()));
    // Each step's results end with a null one.
    while (PgResultPtr more = next_result()) result = std::move(more);
    results.push_back(std::move(result));
  }
  const PgResultPtr sync = next_result();
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
    throw PgClientFailure(pg_error_from_result(sync.get(), conn_.get()));
  return results;
}

void PgConnection::send_unnamed(const UnnamedStep& step) {
  touch();
  const ParamArrays arrays(step.params);
  check_sent(PQsendQueryParams(conn_.get(), step.sql.c_str(), arrays.count(), arrays.types.data(),
                               arrays.values.data(), arrays.lengths.data(), arrays.formats.data(),
                               kBinaryResults));
}

PgResultPtr PgConnection::next_result() {
  await_result();
  return PgResultPtr(PQgetResult(conn_.get()));
}

PgResultPtr PgConnection::lookup(const char* sql, int count, const Oid* types, const char* const* values,
                                 const int* lengths, const int* formats) {
  if (PQsendQueryParams(conn_.get(), sql, count, types, values, lengths, formats, 0) != 1) return nullptr;
  const bool outer = std::exchange(unbounded_, false);
  try {
    PgResultPtr result = collect();
    unbounded_ = outer;
    return result;
  } catch (...) {
    unbounded_ = outer;
    throw;
  }
}

void PgConnection::forget_statements() {
  statements_.clear();
  recency_.clear();
  seen_.clear();
}

void PgConnection::clear_statement_cache() {
  forget_statements();
  types_.clear();
  check_sent(PQsendQuery(conn_.get(), "DEALLOCATE ALL"));
  pg_check_result(collect(), conn_.get(), PGRES_COMMAND_OK);
}

bool PgConnection::ping() {
  try {
    check_sent(PQsendQuery(conn_.get(), ""));
    PgResultPtr result = collect();
    return result && PQresultStatus(result.get()) == PGRES_EMPTY_QUERY &&
           PQstatus(conn_.get()) == CONNECTION_OK;
  } catch (const PgClientFailure&) {
    return false;
  }
}

bool PgConnection::cancel_and_drain() {
  if (dropped_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
  if (PQisBusy(conn_.get()) == 1 || PQtransactionStatus(conn_.get()) == PQTRANS_ACTIVE) {
    PgCancelPtr cancel(PQgetCancel(conn_.get()));
    char error[256];
    if (!cancel || PQcancel(cancel.get(), error, sizeof error) != 1) return false;
  }
  return drain();
}

bool PgConnection::drain() {
  if (dropped_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
  try {
    while (PgResultPtr result = next_result()) {
      if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
    }
  } catch (const PgClientFailure&) {
    return false;
  }
  return PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) != PQTRANS_ACTIVE;
}

bool PgConnection::is_open() const { return !dropped_ && PQstatus(conn_.get()) == CONNECTION_OK; }

bool PgConnection::is_idle() const {
  return !close_on_return_ && !dropped_ && PQstatus(conn_.get()) == CONNECTION_OK &&
         PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
}

bool PgConnection::start_reset() {
  if (!session_used_) return true;
  // One round trip. The user's text may have prepared statements of its own (PREPARE) or
  // dropped cached ones (DEALLOCATE, DISCARD ALL): where the server lists them apart, the reset
  // answers what finish_reset needs to settle both; elsewhere the cache goes with the server's
  // statements.
  session_used_ = false;
  keeping_prepared_ = pg_reset_can_keep_prepared(flavor_) && !session_prepared_write_;
  session_prepared_write_ = false;
  // Each command's first run of a text goes unnamed again: most run once between two resets, and
  // a write prepared here would end the next reset's keeping.
  seen_.clear();
  if (!keeping_prepared_) forget_statements();
  reset_sent_ = PQsendQuery(conn_.get(), pg_session_reset_sql(flavor_, keeping_prepared_)) == 1;
  return reset_sent_;
}

bool PgConnection::finish_reset() {
  if (!reset_sent_) return true;
  reset_sent_ = false;
  bool reset = true;
  PgResultPtr last;
  try {
    while (PgResultPtr result = next_result()) {
      const ExecStatusType status = PQresultStatus(result.get());
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) reset = false;
      last = std::move(result);
    }
    if (!reset || !is_idle()) return false;
    if (keeping_prepared_) settle_prepared(last.get());
  } catch (const PgClientFailure&) {
    return false;
  }
  return is_idle();
}

void PgConnection::settle_prepared(const PGresult* listed) {
  const bool readable = listed != nullptr && PQresultStatus(listed) == PGRES_TUPLES_OK &&
                        PQntuples(listed) == 1 && PQnfields(listed) == 3 && PQgetisnull(listed, 0, 1) == 0;
  // Only the provider prepares through the protocol, so the same count means the same statements;
  // a lower one means the user's text dropped some, and which is not known.
  if (!readable || std::strtoull(PQgetvalue(listed, 0, 1), nullptr, 10) != statements_.size()) {
    clear_statement_cache();
    return;
  }
  if (PQgetisnull(listed, 0, 2) == 0) execute_simple(PQgetvalue(listed, 0, 2));
}

}  // namespace quillmere
