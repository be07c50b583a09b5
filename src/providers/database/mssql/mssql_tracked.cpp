/*
 * Runs a statement on a pooled connection, either plainly or so that a cancel can reach it. The
 * tracked path announces the request, asks whether it may send, then races the statement against a
 * wake-up. If the statement ends first, its response is classified and reported; otherwise the
 * connection is handed over and the cancel's result becomes the error. Both paths turn the call's
 * exceptions into values, so that the connection can be judged before anything is thrown. A guard
 * reports the release on every exit.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "morvath/net/token_stream.h"
#include "providers/database/mssql/mssql_request.h"
#include "providers/database/mssql/mssql_tracked_internal.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "support/error/connection_errors.h"
#include "support/error/query_errors.h"

namespace quillmere {

namespace asio = boost::asio;
using asio::awaitable;
using EK = RequestEvent::Kind;

namespace {

// Sends Release on every way out of the statement task; a connection still held afterwards is
// discarded, since nobody knows what it carries.
class RequestRelease {
 public:
  RequestRelease(MssqlRequest& request, MssqlPooledConnection& conn) : request_(request), conn_(conn) {}
  RequestRelease(const RequestRelease&) = delete;
  RequestRelease& operator=(const RequestRelease&) = delete;
  ~RequestRelease() {
    // Applying the event may take the connection out of conn_, which is why it is tested again
    // afterwards.
    request_.apply(RequestEvent{.kind = EK::Release, .holds_connection = static_cast<bool>(conn_)}, &conn_);
    if (conn_) {
      mssql_mark_suspect(*conn_, static_cast<std::uint8_t>(DiscardReason::AfterFailure));
      conn_.release();
    }
  }

 private:
  MssqlRequest& request_;
  MssqlPooledConnection& conn_;
};

// At most one member is set; both empty means success.
struct CallOutcome {
  std::optional<morvath::TdsClientError> failure;
  std::exception_ptr other;
};

// Exceptions must not escape into the race below: the || operator waits for the first operation to
// succeed, so a call that threw would leave it waiting for the wake-up.
awaitable<CallOutcome> guarded_call(const MssqlCall& call, MssqlConnection& conn) {
  CallOutcome outcome;
  try {
    co_await call(conn);
  } catch (const morvath::TdsClientError& e) {
    outcome.failure = e;
  } catch (...) {
    outcome.other = std::current_exception();
  }
  co_return outcome;
}

AppError failure_error(const MssqlFailureText& failure, const MssqlConnection& conn,
                       const morvath::TdsClientError& e, bool lost) {
  // Tested first, so a lost connection is reported as such even when the server's message is
  // missing too.
  if (lost) return mssql_connection_lost_error(conn, e);
  if (e.server_message_missing()) return server_error_without_message_error();
  return AppError(failure.kind, std::string(failure.prefix) + e.what());
}

bool single_autocommit(MssqlTransactionSlot& slot, const MssqlConnection& conn, bool single_statement) {
  // Does not wait for the slot: if another holder has the lock, the answer is simply false.
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  return lock.owns_lock() && !slot.conn && conn.client->transaction_descriptor() == 0 && single_statement;
}

}  // namespace

MssqlCall mssql_execute_call(const std::string& query, std::vector<morvath::TdsValue> params,
                             std::uint64_t& affected) {
  // The query and the affected count are captured by reference, so both must outlive the returned
  // call; the parameters are owned by it. The count is written only on success.
  return [&query, params = std::move(params), &affected](MssqlConnection& conn) -> awaitable<void> {
    mssql_begin_request(conn);
    try {
      auto counts = co_await morvath::tds_client_execute(*conn.client, query, params);
      affected = morvath::tds_execute_result_total(counts);
    } catch (const morvath::TdsClientError& e) {
      mssql_record_outcome(conn, &e);
      throw;
    }
    mssql_record_outcome(conn, nullptr);
  };
}

awaitable<void> mssql_run_untracked(std::shared_ptr<MssqlPool> pool, MssqlPooledConnection* held,
                                    MssqlCall call, MssqlFailureText failure) {
  // Declared outside the if, so that a borrowed connection lives through the call and the judging
  // of its error.
  MssqlPooledConnection pooled;
  if (held == nullptr) {
    try {
      pooled = co_await mssql_pool_get(pool);
    } catch (const std::exception& e) {
      throw connection_acquire_error(e.what());
    }
    held = &pooled;
  }
  CallOutcome outcome = co_await guarded_call(call, **held);
  if (outcome.other) std::rethrow_exception(outcome.other);
  if (outcome.failure)
    throw failure_error(failure, **held, *outcome.failure,
                        mssql_error_breaks_connection(**held, *outcome.failure));
}

awaitable<void> mssql_run_tracked(std::shared_ptr<MssqlPool> pool, std::shared_ptr<MssqlRequest> request,
                                  MssqlTransactionSlot& slot, bool single_statement, MssqlCall call,
                                  MssqlFailureText failure) {
  using namespace asio::experimental::awaitable_operators;
  MssqlPooledConnection conn;
  // Declared after conn, so its destructor runs while conn still exists. It also covers a failed
  // acquisition, when Release goes out without a connection.
  RequestRelease release(*request, conn);
  try {
    conn = co_await mssql_pool_get(pool);
  } catch (const std::exception& e) {
    throw connection_acquire_error(e.what());
  }
  request->set_single_autocommit(single_autocommit(slot, *conn, single_statement));
  request->apply(RequestEvent{.kind = EK::Begin}, &conn);
  // Begin has to come first: from the Created phase this event yields Invalid instead of Send.
  const RequestReply before = request->apply(RequestEvent{.kind = EK::AboutToSend}, &conn);
  if (before.refuse_cancelled) throw cancelled_before_execution_error();
  if (!before.send) {
    throw AppError(AppErrorKind::SYS_009,
                   "MSSQL request lifecycle: the statement was not sent (unexpected state)");
  }

  const auto executor = co_await asio::this_coro::executor;
  std::optional<CallOutcome> ended;
  // Subscribed before signal_pending is read: a cancel that came earlier is seen by the check, and
  // a later one finds the subscription in place. If the signal is already set, the call is never
  // started.
  auto wakeup = request->request_wakeup().subscribe(executor);
  // A wake-up comes only with the cancel signal. The completion is looked at first, so a
  // response that ends together with the wake-up wins.
  if (!request->state().signal_pending) {
    // When the wake-up wins, the operator cancels the call and ended stays empty, which leads to
    // the hand-over below.
    auto raced = co_await (guarded_call(call, *conn) || mssql_wait(wakeup));
    if (raced.index() == 0) ended = std::move(std::get<0>(raced));
  }
  // Anything but the client's error (a chunk callback that threw) with the response still on
  // the wire is a drop: the release below cancels the rest in the background.
  if (ended && ended->other && conn && conn->in_flight) std::rethrow_exception(ended->other);
  if (ended) {
    const morvath::TdsClientError* error = ended->failure ? &*ended->failure : nullptr;
    // An exception from outside the client counts as FailedUnusable, so the connection is
    // discarded even though no response is left on the wire.
    const ResponseOutcome outcome =
        ended->other ? ResponseOutcome::FailedUnusable : mssql_classify_response_outcome(*conn, error);
    request->apply(RequestEvent{.kind = EK::ResponseFinished, .outcome = outcome}, &conn);
    if (ended->other) std::rethrow_exception(ended->other);
    if (error) throw failure_error(failure, *conn, *error, outcome == ResponseOutcome::ConnectionLost);
    co_return;
  }
  // Reached only when the cancel won the race or came before the call started. This path always
  // ends in an exception, so a statement cancelled here never looks like a success.
  const CancelResult result = co_await mssql_hand_over_and_wait(*request, conn);
  throw mssql_cancel_error(result, request->state().single_autocommit);
}

}  // namespace quillmere
