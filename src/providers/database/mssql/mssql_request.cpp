/*
 * Drives one statement's cancellation by feeding events to mssql_request_transition and carrying
 * out the effects it returns. The statement task, the attention task, the deadline timers and the
 * canceller all report through apply(). A cancel is answered either at once by a reply code or
 * later through a ticket, keyed by the attention's generation, whose outcome wait_for_ticket
 * delivers. The connection moves with the work: StartAttention empties the statement task's slot
 * into the attention task, which gives it back to the pool.
 */
#include "providers/database/mssql/mssql_request.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "providers/database/mssql/mssql_request_registry.h"
#include "support/error/query_errors.h"

namespace quillmere {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using FK = RequestEffect::Kind;
using EK = RequestEvent::Kind;

// The timer never expires by itself (time_point::max), so only the cancel() in notify_all ends a
// wait on it. A subscription serves one wake-up, since notify_all drops it from the list.
std::shared_ptr<asio::steady_timer> MssqlWakeSignal::subscribe(const asio::any_io_executor& executor) {
  auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  waiters_.push_back(timer);
  return timer;
}

void MssqlWakeSignal::notify_all() {
  for (auto& t : waiters_) t->cancel();
  waiters_.clear();
}

// as_tuple turns the timer's cancellation into a returned error code; with plain use_awaitable
// every wake-up would be thrown as an exception.
awaitable<void> mssql_wait(std::shared_ptr<asio::steady_timer> timer) {
  co_await timer->async_wait(asio::as_tuple(use_awaitable));
}

MssqlRequest::MssqlRequest(QueryId id, std::weak_ptr<MssqlRequestRegistry> registry,
                           asio::any_io_executor executor, bool pre_cancelled)
    : id_(std::move(id)), registry_(std::move(registry)), executor_(std::move(executor)) {
  // Written without the lock: nothing else can reach the object during construction.
  if (pre_cancelled) state_.cancel = RequestCancel::BeforeSend;
}

RequestState MssqlRequest::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void MssqlRequest::set_single_autocommit(bool single) {
  std::lock_guard lock(mutex_);
  state_.single_autocommit = single;
}

// The caller needs a shared reference of its own: a Retire effect drops the one the registry holds
// while this method is still running.
RequestReply MssqlRequest::apply(const RequestEvent& event, MssqlPooledConnection* holder) {
  std::vector<RequestEffect> effects;
  bool published = false;
  {
    std::lock_guard lock(mutex_);
    RequestTransition t = mssql_request_transition(state_, event);
    state_ = t.state;
    effects = std::move(t.effects);
    // Tickets are stored under the same lock as the new state, so a waiter that finds its ticket
    // also reads a state at least that recent.
    for (const RequestEffect& e : effects) {
      if (e.kind == FK::PublishTicket) {
        tickets_[e.generation] = e.ticket;
        published = true;
      }
    }
  }
  // Cancelling a timer only queues its waiters. Being on the pool's thread, they resume after the
  // effects below have run.
  if (published) ticket_published_.notify_all();
  // Retirement goes ahead of the other effects, so the registry has stopped handing out this
  // request as running before its connection is returned or the sender gets a reply. It also runs
  // outside mutex_, as the registry takes locks of its own.
  for (const RequestEffect& e : effects) {
    if (e.kind != FK::Retire) continue;
    if (auto registry = registry_.lock()) registry->retire_request(*this, e.retire);
  }

  RequestReply reply;
  // Deadlines come from the registry while it lives; the fixed values apply once the provider's
  // registry is gone.
  const auto defaults = [](std::chrono::milliseconds MssqlRequestRegistry::*member,
                           std::chrono::milliseconds d, const std::weak_ptr<MssqlRequestRegistry>& weak) {
    auto registry = weak.lock();
    return registry ? (*registry).*member : d;
  };
  for (const RequestEffect& e : effects) {
    switch (e.kind) {
      case FK::Send:
        reply.send = true;
        break;
      case FK::RefuseCancelled:
        reply.refuse_cancelled = true;
        break;
      case FK::Invalid:
        reply.invalid = true;
        break;
      case FK::ReplyNow:
        reply.reply_now = e.code;
        break;
      case FK::ReplyWithTicket:
        reply.ticket = e.generation;
        break;
      case FK::WakeRequest:
        request_wakeup_.notify_all();
        break;
      case FK::WakeAttention:
        attention_wakeup_.notify_all();
        break;
      case FK::MarkConnection:
        if (holder && *holder && e.reason != DiscardReason::None) {
          mssql_mark_suspect(**holder, static_cast<std::uint8_t>(e.reason));
        }
        break;
      case FK::ReturnConnection:
        if (holder && *holder) {
          // The mark has to go on first, because release() gives the connection up to the pool's
          // check-in test.
          if (e.reason != DiscardReason::None)
            mssql_mark_suspect(**holder, static_cast<std::uint8_t>(e.reason));
          holder->release();
        }
        break;
      case FK::StartAttention:
        if (holder && *holder) {
          // The move leaves the sender's slot empty, so a later MarkConnection or ReturnConnection
          // through that slot does nothing.
          start_attention(e.generation, std::move(*holder));
        } else {
          // Without a connection the task still runs and reports Failed, so the transition hears
          // the end of this generation too.
          start_attention(e.generation, MssqlPooledConnection());
        }
        reply.attention_started = e.generation;
        break;
      case FK::ArmAckDeadline:
        arm_timer(defaults(&MssqlRequestRegistry::ack_deadline, std::chrono::milliseconds(5000), registry_),
                  RequestEvent{.kind = EK::AckDeadlineExpired, .generation = e.generation});
        break;
      case FK::ArmDrainDeadline:
        arm_timer(
            defaults(&MssqlRequestRegistry::drain_deadline, std::chrono::milliseconds(30000), registry_),
            RequestEvent{.kind = EK::DrainDeadlineExpired});
        break;
      case FK::PublishTicket:
      case FK::Retire:
        break;
    }
  }
  return reply;
}

// An armed timer is not called off when the request ends: it keeps the request alive until it
// expires and then applies its event regardless, so the transition must accept late deadlines. No
// holder is passed, so such an event cannot touch a connection.
void MssqlRequest::arm_timer(std::chrono::milliseconds delay, RequestEvent event) {
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), delay, event]() -> awaitable<void> {
        asio::steady_timer timer(self->executor_, delay);
        co_await timer.async_wait(asio::as_tuple(use_awaitable));
        self->apply(event);
      },
      asio::detached);
}

void MssqlRequest::start_attention(std::uint32_t generation, MssqlPooledConnection conn) {
  auto wakeup = attention_wakeup_.subscribe(executor_);
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), generation, conn = std::move(conn), wakeup]() mutable -> awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // The generation ties the result to this attention.
        RequestEvent finished{.kind = EK::AttentionFinished, .generation = generation};
        if (!conn) {
          finished.result = AttentionResult::Failed;
        } else if (conn->client->write_poisoned() && !conn->client->write_fully_queued()) {
          // The request never fully reached the server: nothing to stop.
          finished.result = AttentionResult::NotDelivered;
        } else {
          self->apply(RequestEvent{.kind = EK::AttentionSending, .generation = generation}, &conn);
          struct Exchange {
            bool completed = false;
            std::optional<morvath::TdsClientError> failure;
          };
          // The failure is returned as a value because operator|| waits for one side to succeed: a
          // thrown error would leave the race waiting for the wake-up instead of ending it.
          auto exchange = [&conn]() -> awaitable<Exchange> {
            Exchange x;
            try {
              x.completed = co_await morvath::tds_send_attention_and_drain(*conn->client);
            } catch (const morvath::TdsClientError& e) {
              x.failure = e;
            }
            co_return x;
          };
          // Index 0 is the exchange and index 1 the wake-up from a WakeAttention effect; whichever
          // finishes first cancels the other.
          auto raced = co_await (exchange() || mssql_wait(wakeup));
          if (raced.index() == 1) {
            finished.result = AttentionResult::Interrupted;
          } else if (auto& x = std::get<0>(raced); x.failure) {
            mssql_record_outcome(*conn, &*x.failure);
            finished.result = AttentionResult::Failed;
            // The meaning of detail depends on the result: here, whether the error broke the
            // connection; for Acknowledged, what the drain returned.
            finished.detail = mssql_error_breaks_connection(*conn, *x.failure);
          } else {
            finished.result = AttentionResult::Acknowledged;
            finished.detail = x.completed;
          }
        }
        self->apply(finished, &conn);
        // Whatever is still held goes back to the pool, which decides by its state.
      },
      asio::detached);
}

awaitable<TicketOutcome> MssqlRequest::wait_for_ticket(std::uint32_t ticket) {
  for (;;) {
    // Subscribing comes before the look-up, and nothing suspends between the two and the wait, so
    // a publish on the pool's thread cannot slip in unnoticed. Each publish wakes every waiter:
    // one waiting for ticket 2 that is woken by ticket 1 finds nothing, goes round and subscribes
    // again. Tickets stay in the map, so a late caller gets its answer without waiting.
    auto timer = ticket_published_.subscribe(executor_);
    {
      std::lock_guard lock(mutex_);
      if (auto it = tickets_.find(ticket); it != tickets_.end()) co_return it->second;
    }
    co_await mssql_wait(timer);
  }
}

// Once an attention has started, conn is empty and the caller must not use it.
awaitable<CancelResult> mssql_hand_over_and_wait(MssqlRequest& request, MssqlPooledConnection& conn) {
  RequestReply reply = request.apply(RequestEvent{.kind = EK::HandOver}, &conn);
  // With no attention there is no ticket to wait for, and waiting would never end.
  if (!reply.attention_started) co_return CancelResult::Unconfirmed;
  switch (co_await request.wait_for_ticket(*reply.attention_started)) {
    case TicketOutcome::Cancelled: {
      const RequestState s = request.state();
      const bool not_delivered =
          s.has_attention_result && s.attention_result == AttentionResult::NotDelivered;
      co_return not_delivered ? CancelResult::CancelledBeforeExecution : CancelResult::Cancelled;
    }
    case TicketOutcome::TooLate:
      co_return CancelResult::TooLate;
    case TicketOutcome::Unconfirmed:
      break;
  }
  co_return CancelResult::Unconfirmed;
}

// Only two results come without the partial_execution_possible detail added here: a cancel before
// execution, and a confirmed cancel of a single autocommit statement. With single false, Cancelled
// and TooLate share one text, since earlier work in the batch may stand in both cases.
AppError mssql_cancel_error(CancelResult result, bool single) {
  static constexpr const char* kEarlierWork =
      "Query cancelled; work that completed before the cancel (an earlier statement in this batch, or a "
      "procedure it called) may already be committed";
  switch (result) {
    case CancelResult::CancelledBeforeExecution:
      return cancelled_before_execution_error();
    case CancelResult::Cancelled:
      if (single) return query_cancelled_error();
      return AppError(AppErrorKind::QUERY_002, kEarlierWork).with_detail("partial_execution_possible", "1");
    case CancelResult::TooLate:
      return AppError(
                 AppErrorKind::QUERY_002,
                 single ? "The statement completed before the cancel reached the server; its effects may be "
                          "committed"
                        : kEarlierWork)
          .with_detail("partial_execution_possible", "1");
    case CancelResult::Unconfirmed:
      break;
  }
  return AppError(AppErrorKind::QUERY_002, "Query cancelled; the cancel was not confirmed")
      .with_detail("partial_execution_possible", "1");
}

ResponseOutcome mssql_classify_response_outcome(MssqlConnection& conn, const morvath::TdsClientError* error) {
  if (error == nullptr) return ResponseOutcome::Succeeded;
  // A broken connection is tested for first, so it is reported as lost whatever
  // mssql_connection_reusable would say.
  if (mssql_error_breaks_connection(conn, *error)) return ResponseOutcome::ConnectionLost;
  return mssql_connection_reusable(conn) ? ResponseOutcome::FailedReusable : ResponseOutcome::FailedUnusable;
}

awaitable<CancelReport> mssql_request_cancel(std::shared_ptr<MssqlRequest> request) {
  RequestReply reply = request->apply(RequestEvent{.kind = EK::CancelRequested});
  const auto unconfirmed = CancelReport{CancelOutcome::Unconfirmed, true, false};
  if (reply.reply_now) {
    switch (*reply.reply_now) {
      case ReplyCode::CancelledBeforeExecution:
        co_return CancelReport{CancelOutcome::Confirmed, false, false};
      case ReplyCode::TooLate:
        co_return CancelReport{CancelOutcome::TooLate, true, false};
      case ReplyCode::Unconfirmed:
        co_return unconfirmed;
      case ReplyCode::NotTracked:
        co_return CancelReport{CancelOutcome::NotTracked, false, false};
    }
  }
  // Neither an immediate answer nor a ticket means there is nothing to wait for.
  if (!reply.ticket) co_return unconfirmed;
  switch (co_await request->wait_for_ticket(*reply.ticket)) {
    case TicketOutcome::Cancelled: {
      const RequestState s = request->state();
      if (s.has_attention_result && s.attention_result == AttentionResult::NotDelivered) {
        co_return CancelReport{CancelOutcome::Confirmed, false, false};
      }
      // A statement flagged single_autocommit gives {Confirmed, false, false}, any other
      // {Confirmed, true, false}: the same split mssql_cancel_error makes with its detail.
      co_return CancelReport{CancelOutcome::Confirmed, !s.single_autocommit, false};
    }
    case TicketOutcome::TooLate:
      co_return CancelReport{CancelOutcome::TooLate, true, false};
    case TicketOutcome::Unconfirmed:
      break;
  }
  co_return unconfirmed;
}

}  // namespace quillmere
