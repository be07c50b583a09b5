#include "providers/database/oracle/oracle_worker.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>

#include "providers/database/oracle/oracle_error_mapping.h"
#include "providers/database/oracle/oracle_session_texts.h"
#include "providers/database/oracle/oracle_statement_kinds.h"
#include "providers/database/oracle/oracle_worker_internal.h"
#include "providers/database/runtime/abandonable_connect.h"
#include "support/error/connection_errors.h"
#include "support/error/oracle_errors.h"
#include "support/error/os_error_text.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {
namespace {

constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;
constexpr char kThreadName[] = "oracle-conn";

// The one-shot readiness answer between the spawner and the thread. The spawner may abandon it,
// after which the thread's answer is refused.
struct Readiness {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  std::optional<AppError> error;
  bool abandoned = false;
  bool ended = false;  // the thread ended without answering

  bool answer(std::optional<AppError> failure) {
    std::lock_guard lock(mutex);
    if (abandoned) return false;
    answered = true;
    error = std::move(failure);
    changed.notify_all();
    return true;
  }
};

struct WorkerStart {
  OracleConnectParams params;
  std::shared_ptr<OracleStatementRegistry> registry;
  std::shared_ptr<std::atomic<bool>> unknown_state;
  std::shared_ptr<OracleWorkerControl> control;
  std::shared_ptr<Readiness> readiness;
  std::shared_ptr<OracleChannel<OracleWorkerRequest>> requests;
};

std::shared_ptr<OracleSession> open_session(WorkerStart& start) {
  prepare_oracle_client(*start.params.runtime, start.params.client);
  try {
    return start.params.runtime->driver->connect(
        {start.params.user, start.params.password, start.params.connect_string});
  } catch (const OracleDriverError& error) {
    throw map_oracle_error(error.what(), AppErrorKind::CONN_001, "Failed to connect to Oracle");
  }
}

void serve_end_transaction(OracleWorkerState& state, std::promise<void>& reply, bool commit) {
  state.in_transaction = false;
  state.read_only_transaction = false;
  bound_oracle_calls(state, false);
  try {
    if (commit) {
      state.session->commit();
    } else {
      state.session->rollback();
    }
    reply.set_value();
  } catch (const OracleDriverError& error) {
    state.unknown_state.store(true);
    reply.set_exception(std::make_exception_ptr(
        commit ? map_oracle_error(error.what(), AppErrorKind::TX_003, "Commit failed")
               : map_oracle_error(error.what(), AppErrorKind::TX_004, "Rollback failed")));
  }
}

// A request that cannot be served (the connection is closing or its state is unknown, or a
// read-only transaction could not be started) is answered with `error` without running anything.
void refuse(OracleWorkerRequest& request, const AppError& error) {
  const auto fail = [&](auto& reply) { reply.set_exception(std::make_exception_ptr(error)); };
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, OraclePingRequest>) {
          r.reply.set_value(false);
        } else if constexpr (std::is_same_v<R, OracleBackupReadRequest>) {
          r.refuse(error);
        } else {
          fail(r.reply);
        }
      },
      request);
}

// The requests that run statements on the session.
bool runs_statements(const OracleWorkerRequest& request) {
  return std::holds_alternative<OracleQueryRequest>(request) ||
         std::holds_alternative<OracleTextQueryRequest>(request) ||
         std::holds_alternative<OracleExecuteRequest>(request) ||
         std::holds_alternative<OracleBackupReadRequest>(request) ||
         std::holds_alternative<OracleStreamQueryRequest>(request);
}

// The text of a statement the session is reset after, or none for the core's own reads.
const std::string* resetting_statement(const OracleWorkerRequest& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, OracleQueryRequest> || std::is_same_v<R, OracleExecuteRequest> ||
                      std::is_same_v<R, OracleStreamQueryRequest>) {
          return r.origin != OracleStatementOrigin::CoreRead ? &r.sql : nullptr;
        } else {
          return nullptr;
        }
      },
      request);
}

// The text of a statement the server commits around, which a read-only connection never sends:
// the commit would end its read-only transaction and the statement would change the server.
const std::string* schema_change(const OracleWorkerRequest& request) {
  return std::visit(
      [](const auto& r) -> const std::string* {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, OracleQueryRequest> || std::is_same_v<R, OracleExecuteRequest> ||
                      std::is_same_v<R, OracleStreamQueryRequest> ||
                      std::is_same_v<R, OracleTextQueryRequest>) {
          return oracle_commits_implicitly(r.sql) ? &r.sql : nullptr;
        } else {
          return nullptr;
        }
      },
      request);
}

// A read-only connection runs every statement inside a transaction begun with SET TRANSACTION
// READ ONLY, so that the server refuses writes. Outside an explicit transaction that transaction
// ends right after the statement (so the next one reads current data); inside one it lasts until
// the commit or rollback.
std::optional<AppError> begin_read_only_transaction(OracleWorkerState& state) {
  bound_oracle_calls(state, true);
  try {
    state.session->prepare(kOracleReadOnlyTransactionSql)->execute();
    state.read_only_transaction = true;
    return std::nullopt;
  } catch (const OracleDriverError& error) {
    return oracle_call_error(state, error.what(), "Failed to start a read-only transaction");
  }
}

// Runs one of the worker's own calls that puts the session back; a failure leaves the session in
// a state nobody can prove (locks or a setting may remain), so it is not used again.
template <typename Call>
void reset_call(OracleWorkerState& state, const char* what, Call call) {
  if (state.control.closing()) return;
  bound_oracle_calls(state, true);
  try {
    call();
  } catch (const OracleDriverError& error) {
    state.unknown_state.store(true);
    spdlog::error("oracle: {} failed: {}", what, error.what());
  }
}

// After each command outside a user's transaction (but the core's own reads), the session goes
// back as the next command expects it: what the command opened (a read-only transaction, the row locks of a
// SELECT ... FOR UPDATE) is rolled back, and the settings the core relies on are restored when the statement
// may have changed them.
void reset_session(OracleWorkerState& state, const OracleWorkerRequest& request, bool read_only_statement) {
  if (state.in_transaction) return;
  const std::string* user = resetting_statement(request);
  const bool ended = std::holds_alternative<OracleExecuteRequest>(request);  // committed or rolled back
  if ((read_only_statement && state.read_only_transaction) || (user && !ended)) {
    state.read_only_transaction = false;
    reset_call(state, "ending the command's transaction", [&] { state.session->rollback(); });
  }
  if (user && oracle_may_change_session(*user)) {
    reset_call(state, "restoring the session's settings",
               [&] { state.session->prepare(kOracleRestoreSessionSql)->execute(); });
  }
}

// After a call that outlived the reply deadline: the session is probed (within the deadline)
// before it serves again; answers whether it answered.
bool recover_from_timeout(OracleWorkerState& state) {
  bound_oracle_calls(state, true);
  if (!drain_pending_break(*state.session, true, OracleCancelOutcomeCode::Completed)) return false;
  state.timed_out = false;
  return true;
}

void serve(OracleWorkerState& state, OracleWorkerRequest& request) {
  if (state.unknown_state.load()) return refuse(request, oracle_unknown_state_error());
  if (state.timed_out && !recover_from_timeout(state))
    return refuse(request, server_reply_deadline_error(state.reply_deadline.count()));
  if (state.read_only && schema_change(request))
    return refuse(request, oracle_read_only_schema_change_error());
  const bool read_only_statement = state.read_only && runs_statements(request);
  if (read_only_statement && !state.read_only_transaction) {
    if (std::optional<AppError> failure = begin_read_only_transaction(state))
      return refuse(request, *failure);
  }
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, OracleQueryRequest>) {
          serve_oracle_query(state, r);
        } else if constexpr (std::is_same_v<R, OracleTextQueryRequest>) {
          serve_oracle_text_query(state, r);
        } else if constexpr (std::is_same_v<R, OracleExecuteRequest>) {
          serve_oracle_execute(state, r);
        } else if constexpr (std::is_same_v<R, OraclePingRequest>) {
          bound_oracle_calls(state, true);
          r.reply.set_value(!probe_oracle_session(*state.session).has_value());
        } else if constexpr (std::is_same_v<R, OracleBeginRequest>) {
          state.in_transaction = true;
          r.reply.set_value();
        } else if constexpr (std::is_same_v<R, OracleCommitRequest>) {
          serve_end_transaction(state, r.reply, true);
        } else if constexpr (std::is_same_v<R, OracleRollbackRequest>) {
          serve_end_transaction(state, r.reply, false);
        } else if constexpr (std::is_same_v<R, OracleBackupReadRequest>) {
          bound_oracle_calls(state, false);
          OracleWorkerSession session{state.session, state.registry, state.unknown_state};
          r.serve(session);
        } else {
          serve_oracle_stream(state, r);
        }
      },
      request);
  reset_session(state, request, read_only_statement);
}

void run_worker(WorkerStart& start) {
  std::shared_ptr<OracleSession> session;
  try {
    session = open_session(start);
  } catch (const AppError& error) {
    start.readiness->answer(error);
    return;
  }
  start.control->attach(session);
  session->set_value_cap(start.params.max_value_bytes);
  // The spawner gave up waiting: release the session and end.
  if (!start.readiness->answer(std::nullopt)) return;

  OracleWorkerState state{std::move(session), *start.registry, *start.unknown_state, *start.control};
  state.read_only = start.params.read_only;
  state.reply_deadline = start.params.reply_deadline;
  state.max_value_bytes = start.params.max_value_bytes;
  state.max_result_bytes = start.params.max_result_bytes;
  while (auto request = start.requests->receive()) {
    if (!state.control.begin_call()) {
      refuse(*request, oracle_thread_gone_error());
      continue;
    }
    try {
      serve(state, *request);
      state.control.end_call();
    } catch (const std::exception& error) {
      state.control.end_call();
      // The request is dropped unanswered, which its requester sees; the thread goes on.
      state.registry.end_statement();
      spdlog::error("oracle: a request failed on the connection thread: {}", error.what());
    }
  }
  // Requests sent from now on fail at once; the session is released with the state.
}

// Joins the thread, waiting at most `bound`; false when it is still running then.
bool join_within(pthread_t thread, std::chrono::milliseconds bound) {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  const auto total = std::chrono::nanoseconds(until.tv_nsec) + bound;
  until.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
  until.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
  return pthread_timedjoin_np(thread, nullptr, &until) == 0;
}

void* worker_main(void* argument) {
  pthread_setname_np(pthread_self(), kThreadName);
  // A worker may be left to end on its own (a login given up, a call no break reaches): the
  // process's end waits for it as for every thread it does not join.
  count_current_thread_as_detached();
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
  try {
    run_worker(*start);
  } catch (const std::exception& error) {
    spdlog::error("oracle: the connection thread ended: {}", error.what());
  }
  start->requests->close();
  std::lock_guard lock(start->readiness->mutex);
  start->readiness->ended = true;
  start->readiness->changed.notify_all();
  return nullptr;
}

}  // namespace

OracleWorkerHandle spawn_oracle_worker(OracleConnectParams params,
                                       std::shared_ptr<OracleStatementRegistry> registry,
                                       std::optional<std::chrono::milliseconds> wait) {
  auto unknown_state = std::make_shared<std::atomic<bool>>(false);
  auto control = std::make_shared<OracleWorkerControl>();
  control->close_bound.store(params.close_bound);
  auto readiness = std::make_shared<Readiness>();
  auto requests = std::make_shared<OracleChannel<OracleWorkerRequest>>();
  auto start = std::make_unique<WorkerStart>(
      WorkerStart{std::move(params), registry, unknown_state, control, readiness, requests});

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, worker_main, start.get());
  pthread_attr_destroy(&attributes);
  if (started != 0) throw oracle_spawn_error(os_error_text(started));
  start.release();  // the thread owns it now

  std::unique_lock lock(readiness->mutex);
  const auto ready = [&] { return readiness->answered || readiness->ended; };
  // The thread is left to end on its own: a session it opens late is released at once.
  const auto abandon = [&] {
    readiness->abandoned = true;
    lock.unlock();
    pthread_detach(thread);
  };
  std::optional<std::chrono::steady_clock::time_point> until;
  if (wait) until = std::chrono::steady_clock::now() + *wait;
  bool in_time = false;
  try {
    // A disconnect or delete of the connection ends this wait at once.
    in_time = wait_for_connect_step(readiness->changed, lock, until, ready);
  } catch (const AppError&) {
    abandon();
    throw;
  }
  if (!in_time) {
    abandon();
    throw oracle_connect_timeout_error(std::chrono::duration<double>(*wait).count());
  }
  if (readiness->answered && !readiness->error) {
    {
      std::lock_guard registry_lock(registry->statement_mutex);
      registry->worker = control;
    }
    return {std::make_shared<OracleRequestSender>(requests), std::move(registry), std::move(unknown_state),
            thread, std::move(control)};
  }
  std::optional<AppError> failure = readiness->error;
  lock.unlock();
  pthread_join(thread, nullptr);
  if (failure) throw *failure;
  throw oracle_thread_exited_error();
}

void close_oracle_worker(OracleWorkerHandle& handle) {
  // The running statement's requester is told it was broken (QUERY_002), not that a stray break
  // interrupted it.
  if (handle.registry) handle.registry->mark_running_broken();
  if (handle.control) handle.control->close();
  handle.requests.reset();
  if (handle.thread) {
    const auto bound = handle.control ? handle.control->close_bound.load() : std::chrono::milliseconds(5000);
    if (!join_within(*handle.thread, bound)) {
      // Its call is stuck where no break reaches (a stalled link): the thread ends on its own
      // once the call returns, and releases its session then.
      spdlog::warn("oracle: the connection thread did not end within {} ms; it is left to end on its own",
                   bound.count());
      pthread_detach(*handle.thread);
    }
    handle.thread.reset();
  }
  handle.registry.reset();
  handle.unknown_state.reset();
  handle.control.reset();
}

void check_oracle_worker(const OracleWorkerHandle& handle) {
  if (handle.unknown_state && handle.unknown_state->load()) throw oracle_unknown_state_error();
  if (!handle.requests) throw oracle_thread_gone_error();
}

void send_oracle_request(const OracleWorkerHandle& handle, OracleWorkerRequest request) {
  const std::shared_ptr<OracleRequestSender> sender = handle.requests;
  if (!sender || !sender->send(std::move(request))) throw oracle_thread_gone_error();
}

void throw_oracle_reply_dropped() { throw oracle_reply_dropped_error(); }

namespace {

template <typename Request, typename T = decltype(std::declval<Request>().reply.get_future().get())>
T exchange(const OracleWorkerHandle& handle, Request request) {
  check_oracle_worker(handle);
  auto reply = request.reply.get_future();
  send_oracle_request(handle, std::move(request));
  return await_oracle_reply(reply, handle.control.get());
}

}  // namespace

QueryResult oracle_worker_query(const OracleWorkerHandle& handle, std::string sql, OracleBindList binds,
                                std::optional<OracleQueryRegistration> registration,
                                OracleStatementOrigin origin) {
  return exchange(handle,
                  OracleQueryRequest{std::move(sql), std::move(binds), std::move(registration), origin, {}});
}

std::vector<OracleTextRow> oracle_worker_text_query(const OracleWorkerHandle& handle, std::string sql,
                                                    OracleBindList binds) {
  return exchange(handle, OracleTextQueryRequest{std::move(sql), std::move(binds), {}});
}

std::uint64_t oracle_worker_execute(const OracleWorkerHandle& handle, std::string sql, OracleBindList binds,
                                    std::optional<OracleQueryRegistration> registration,
                                    OracleStatementOrigin origin) {
  return exchange(
      handle, OracleExecuteRequest{std::move(sql), std::move(binds), std::move(registration), origin, {}});
}

bool oracle_worker_ping(const OracleWorkerHandle& handle) {
  try {
    return exchange(handle, OraclePingRequest{});
  } catch (const AppError&) {
    return false;
  }
}

void oracle_worker_begin(const OracleWorkerHandle& handle) { exchange(handle, OracleBeginRequest{}); }
void oracle_worker_commit(const OracleWorkerHandle& handle) { exchange(handle, OracleCommitRequest{}); }
void oracle_worker_rollback(const OracleWorkerHandle& handle) { exchange(handle, OracleRollbackRequest{}); }

}  // namespace quillmere
