#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "domain/database/cancel_report.h"
#include "domain/database/query_id.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_request_transition.h"
#include "support/error/app_error.h"

namespace quillmere {

class MssqlRequestRegistry;

// Wakes every task waiting on it. Used on the pool's thread only.
class MssqlWakeSignal {
 public:
  // Register before looking at the state; then await the returned timer's wait.
  std::shared_ptr<boost::asio::steady_timer> subscribe(const boost::asio::any_io_executor& executor);
  void notify_all();

 private:
  std::vector<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

boost::asio::awaitable<void> mssql_wait(std::shared_ptr<boost::asio::steady_timer> timer);

// What applying an event reported back to its sender.
struct RequestReply {
  bool send = false;
  bool refuse_cancelled = false;
  bool invalid = false;
  std::optional<ReplyCode> reply_now;
  std::optional<std::uint32_t> ticket;
  std::optional<std::uint32_t> attention_started;
};

// One tracked statement's lifecycle, shared by its statement task, its attention task, its
// deadline timers and any cancel. Events are applied on the pool's thread (the executor): the
// transition runs under the lock, its effects after it, in order.
class MssqlRequest : public std::enable_shared_from_this<MssqlRequest> {
 public:
  MssqlRequest(QueryId id, std::weak_ptr<MssqlRequestRegistry> registry,
               boost::asio::any_io_executor executor, bool pre_cancelled);

  const QueryId& id() const { return id_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  MssqlWakeSignal& request_wakeup() { return request_wakeup_; }

  // `holder` is the sender's connection slot: ReturnConnection and StartAttention take the
  // connection out of it.
  RequestReply apply(const RequestEvent& event, MssqlPooledConnection* holder = nullptr);
  RequestState state() const;
  void set_single_autocommit(bool single);

  // The ticket's outcome, once published.
  boost::asio::awaitable<TicketOutcome> wait_for_ticket(std::uint32_t ticket);

 private:
  void arm_timer(std::chrono::milliseconds delay, RequestEvent event);
  void start_attention(std::uint32_t generation, MssqlPooledConnection conn);

  QueryId id_;
  std::weak_ptr<MssqlRequestRegistry> registry_;
  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  RequestState state_;                              // guarded by mutex_
  std::map<std::uint32_t, TicketOutcome> tickets_;  // guarded by mutex_
  MssqlWakeSignal request_wakeup_;
  MssqlWakeSignal attention_wakeup_;
  MssqlWakeSignal ticket_published_;
};

// The request-side outcome of a cancel, as the statement task reports it.
enum class CancelResult : std::uint8_t { CancelledBeforeExecution, Cancelled, TooLate, Unconfirmed };

// The statement task hands its connection over after seeing the cancel signal and waits for the
// attention's ticket.
boost::asio::awaitable<CancelResult> mssql_hand_over_and_wait(MssqlRequest& request,
                                                              MssqlPooledConnection& conn);

// The QUERY_002 error of a cancel result; `single` is the single autocommit statement flag.
AppError mssql_cancel_error(CancelResult result, bool single);

// Classifies an ended execution from the connection's state.
ResponseOutcome mssql_classify_response_outcome(MssqlConnection& conn, const morvath::TdsClientError* error);

// The canceller's side: CancelRequested, then the immediate answer or the ticket's outcome.
boost::asio::awaitable<CancelReport> mssql_request_cancel(std::shared_ptr<MssqlRequest> request);

}  // namespace quillmere
