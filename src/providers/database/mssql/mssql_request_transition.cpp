/*
 * Decides how a tracked statement moves on: one event and the current state give a new state and
 * an ordered list of effects. It touches no lock, timer or connection itself; the caller applies
 * the effects, so the order in which they are added is part of the behaviour. Larger events go to
 * handlers that edit a working copy of the state, and every event leaves through one closing step
 * that may add the retirement. A generation number, raised for each new round of cancelling, keeps
 * late deadlines from settling a newer round.
 */
#include "providers/database/mssql/mssql_request_transition.h"

namespace quillmere {
namespace {

using EK = RequestEvent::Kind;
using FK = RequestEffect::Kind;

RequestEffect effect(FK kind) { return RequestEffect{.kind = kind}; }
RequestEffect give_back(DiscardReason reason) {
  return RequestEffect{.kind = FK::ReturnConnection, .reason = reason};
}
RequestEffect reply_now(ReplyCode code) { return RequestEffect{.kind = FK::ReplyNow, .code = code}; }
RequestEffect with_gen(FK kind, std::uint32_t g) { return RequestEffect{.kind = kind, .generation = g}; }

class Step {
 public:
  explicit Step(const RequestState& s) : s_(s) {}

  RequestState& s() { return s_; }
  void add(RequestEffect e) { effects_.push_back(e); }
  // Sets the phase and the connection place together, because ended() needs both before done() may
  // retire the request.
  void finish_with(DiscardReason reason) {
    add(give_back(reason));
    s_.phase = RequestPhase::Finished;
    s_.connection = ConnectionPlace::Released;
  }
  void next_generation() { ++s_.generation; }
  // Publishes only while the outcome is pending; a later settling changes it silently.
  void settle(TicketOutcome outcome) {
    if (s_.outcome == CancelProgress::Pending) {
      add(RequestEffect{.kind = FK::PublishTicket, .generation = s_.generation, .ticket = outcome});
    }
    s_.outcome = outcome == TicketOutcome::Cancelled ? CancelProgress::Cancelled
                 : outcome == TicketOutcome::TooLate ? CancelProgress::TooLate
                                                     : CancelProgress::Unconfirmed;
  }
  // The task's generation is kept apart because a later cancel may raise the request's own while
  // the task runs. Clearing signal_pending keeps a following Release from starting a second
  // attention.
  void start_attention() {
    add(with_gen(FK::StartAttention, s_.generation));
    s_.attention_task_generation = s_.generation;
    s_.connection = ConnectionPlace::WithAttention;
    s_.signal_pending = false;
  }
  // Raises the generation first, so that the tickets, deadlines and attention queued afterwards
  // carry the new number: 1 for the first cancel.
  void start_cancel(DiscardReason reason) {
    next_generation();
    s_.cancel = RequestCancel::InProgress;
    s_.outcome = CancelProgress::Pending;
    s_.discard = reason;
  }

  // An outcome is Pending by default even when nobody cancelled, so it counts as pending only with
  // a cancel in progress. Such a request stays unretired until a later event settles it; the
  // retired flag then keeps Retire from being added twice.
  RequestTransition done() {
    const bool pending = s_.cancel == RequestCancel::InProgress && s_.outcome == CancelProgress::Pending;
    if (s_.ended() && !s_.retired && !pending) {
      // A confirmed cancel also retires as Ended; only Unconfirmed and TooLate are told apart.
      RetireKind kind = RetireKind::Ended;
      if (s_.cancel == RequestCancel::InProgress && s_.outcome == CancelProgress::Unconfirmed) {
        kind = RetireKind::Unconfirmed;
      } else if (s_.cancel == RequestCancel::InProgress && s_.outcome == CancelProgress::TooLate) {
        kind = RetireKind::TooLate;
      }
      s_.retired = true;
      add(RequestEffect{.kind = FK::Retire, .retire = kind});
    }
    return RequestTransition{s_, std::move(effects_)};
  }

 private:
  RequestState s_;
  std::vector<RequestEffect> effects_;
};

void on_cancel_requested(Step& t) {
  RequestState& s = t.s();
  if (s.phase == RequestPhase::Finished && s.outcome != CancelProgress::Pending) {
    t.add(reply_now(s.outcome == CancelProgress::TooLate       ? ReplyCode::TooLate
                    : s.outcome == CancelProgress::Unconfirmed ? ReplyCode::Unconfirmed
                                                               : ReplyCode::NotTracked));
  } else if (s.phase == RequestPhase::Finished && s.cancel != RequestCancel::InProgress) {
    t.add(reply_now(ReplyCode::NotTracked));
  } else if (s.phase == RequestPhase::Created || s.phase == RequestPhase::Registered) {
    // Nothing has been sent, so the answer needs no waiting. AboutToSend later sees BeforeSend and
    // refuses the statement.
    t.add(reply_now(ReplyCode::CancelledBeforeExecution));
    s.cancel = RequestCancel::BeforeSend;
  } else if (s.phase == RequestPhase::Sent && s.cancel == RequestCancel::None) {
    // The connection is still with the running statement, so the request is woken to give it up
    // instead of an attention being started here. The deadline runs from now and so includes the
    // time until the hand-over.
    t.start_cancel(DiscardReason::AfterCancel);
    s.signal_pending = true;
    s.signal_generation = s.generation;
    t.add(effect(FK::WakeRequest));
    t.add(with_gen(FK::ReplyWithTicket, s.generation));
    t.add(with_gen(FK::ArmAckDeadline, s.generation));
  } else if (s.cancel == RequestCancel::InProgress && s.outcome == CancelProgress::Pending) {
    // A further cancel joins the current round: same ticket number, no second deadline.
    t.add(with_gen(FK::ReplyWithTicket, s.generation));
  } else if (s.cancel == RequestCancel::InProgress && s.outcome == CancelProgress::Unconfirmed) {
    if (s.drain_expired) {
      t.add(reply_now(ReplyCode::Unconfirmed));
    } else if (s.connection == ConnectionPlace::WithRequest) {
      // The earlier round ran out before the request gave up its connection, so a new one starts
      // and the request is woken again.
      t.next_generation();
      s.outcome = CancelProgress::Pending;
      s.signal_pending = true;
      s.signal_generation = s.generation;
      t.add(effect(FK::WakeRequest));
      t.add(with_gen(FK::ReplyWithTicket, s.generation));
      t.add(with_gen(FK::ArmAckDeadline, s.generation));
    } else if (s.connection == ConnectionPlace::WithAttention) {
      // The attention is already running and is not started again; only the ticket and the
      // deadline are new.
      t.next_generation();
      s.outcome = CancelProgress::Pending;
      t.add(with_gen(FK::ReplyWithTicket, s.generation));
      t.add(with_gen(FK::ArmAckDeadline, s.generation));
    }
  }
}

void on_release(Step& t, bool holds) {
  RequestState& s = t.s();
  if (!holds) {
    // Without a connection there is nothing to return. A cancel in progress is left alone, since
    // its own events still have to settle it.
    if (s.phase == RequestPhase::Created || s.phase == RequestPhase::Registered ||
        (s.phase == RequestPhase::Sent && s.cancel == RequestCancel::None)) {
      s.phase = RequestPhase::Finished;
      s.connection = ConnectionPlace::Released;
    }
    return;
  }
  // The statement was never sent, so the connection goes back without a reason to discard it.
  if (s.phase == RequestPhase::Registered) {
    t.finish_with(DiscardReason::None);
  } else if (s.phase == RequestPhase::Sent && s.cancel == RequestCancel::None) {
    // Abandoned while running: cancelled in the background, the connection never reused.
    t.start_cancel(DiscardReason::AfterDrop);
    // The releasing statement is gone and cannot be woken, so the attention starts at once.
    t.start_attention();
    t.add(with_gen(FK::ArmAckDeadline, s.generation));
  } else if (s.signal_pending && s.drain_expired) {
    t.finish_with(DiscardReason::AfterCancel);
  } else if (s.signal_pending && s.outcome == CancelProgress::Pending) {
    // No deadline is armed here because the cancel that set the signal armed one. In the next
    // branch that deadline has already passed, so a new round needs its own.
    t.start_attention();
  } else if (s.signal_pending && s.outcome == CancelProgress::Unconfirmed) {
    t.next_generation();
    s.outcome = CancelProgress::Pending;
    t.start_attention();
    t.add(with_gen(FK::ArmAckDeadline, s.generation));
  }
}

void on_hand_over(Step& t) {
  RequestState& s = t.s();
  // Unlike Release, this opens no new round when the outcome is already Unconfirmed: the attention
  // runs under the current generation.
  if (s.signal_pending && !s.drain_expired) {
    t.start_attention();
  } else if (s.signal_pending) {
    t.finish_with(DiscardReason::AfterCancel);
  } else if (s.cancel != RequestCancel::InProgress && s.phase != RequestPhase::Finished) {
    t.finish_with(DiscardReason::AfterFailure);
  } else if (s.connection == ConnectionPlace::WithAttention || s.phase == RequestPhase::Finished) {
    // Only the return is queued; the phase and the connection place stay as they are.
    t.add(give_back(s.discard));
  }
}

void on_response_finished(Step& t, ResponseOutcome outcome) {
  RequestState& s = t.s();
  if (s.signal_pending) {
    // The response ended before an attention was started, so the cancel came too late. The
    // connection is still discarded, and its return is queued ahead of the ticket.
    t.finish_with(DiscardReason::AfterCancel);
    t.settle(TicketOutcome::TooLate);
    // If this stayed set, a later HandOver could start an attention on a finished request.
    s.signal_pending = false;
  } else if (s.phase == RequestPhase::Created || s.phase == RequestPhase::Registered) {
    t.finish_with(DiscardReason::AfterFailure);
  } else if (s.phase == RequestPhase::Sent && s.cancel == RequestCancel::None) {
    const bool reusable = outcome == ResponseOutcome::Succeeded || outcome == ResponseOutcome::FailedReusable;
    t.finish_with(reusable ? DiscardReason::None : DiscardReason::AfterFailure);
  }
}

void on_attention_finished(Step& t, const RequestEvent& e) {
  RequestState& s = t.s();
  // Compared with the task's generation, not the request's. If round 1 started the attention and a
  // second cancel raised the generation to 2, the result for 1 is still accepted and settles
  // ticket 2.
  if (s.connection != ConnectionPlace::WithAttention || e.generation != s.attention_task_generation) return;
  switch (e.result) {
    case AttentionResult::Acknowledged:
      t.settle(e.detail ? TicketOutcome::TooLate : TicketOutcome::Cancelled);
      t.finish_with(s.discard);
      break;
    case AttentionResult::NotDelivered:
      t.settle(TicketOutcome::Cancelled);
      t.finish_with(s.discard);
      break;
    case AttentionResult::Failed:
      t.settle(TicketOutcome::Unconfirmed);
      // Queued before finish_with, so the mark is applied before the connection is returned.
      if (!e.detail) t.add(RequestEffect{.kind = FK::MarkConnection, .reason = DiscardReason::AfterFailure});
      t.finish_with(s.discard);
      break;
    case AttentionResult::Interrupted:
      t.settle(TicketOutcome::Unconfirmed);
      t.add(RequestEffect{.kind = FK::MarkConnection, .reason = DiscardReason::AfterDrainTimeout});
      // The timeout replaces the reason stored when the cancel began.
      t.finish_with(DiscardReason::AfterDrainTimeout);
      break;
  }
}

}  // namespace

RequestTransition mssql_request_transition(const RequestState& state, const RequestEvent& event) {
  Step t(state);
  RequestState& s = t.s();
  switch (event.kind) {
    case EK::Begin:
      if (s.phase == RequestPhase::Created) s.phase = RequestPhase::Registered;
      break;
    case EK::CancelRequested:
      on_cancel_requested(t);
      break;
    case EK::AboutToSend:
      // This step divides early cancels from late ones: before it a cancel stops the statement
      // from being sent, after it the cancel has to interrupt a running one.
      if (s.phase == RequestPhase::Registered && s.cancel == RequestCancel::None) {
        t.add(effect(FK::Send));
        s.phase = RequestPhase::Sent;
      } else if (s.phase == RequestPhase::Registered && s.cancel == RequestCancel::BeforeSend) {
        t.finish_with(DiscardReason::None);
        t.add(effect(FK::RefuseCancelled));
      } else {
        t.finish_with(DiscardReason::AfterFailure);
        t.add(effect(FK::Invalid));
      }
      break;
    case EK::Release:
      on_release(t, event.holds_connection);
      break;
    case EK::HandOver:
      on_hand_over(t);
      break;
    case EK::ResponseFinished:
      on_response_finished(t, event.outcome);
      break;
    case EK::AttentionSending:
      if (s.connection == ConnectionPlace::WithAttention && event.generation == s.attention_task_generation) {
        s.attention_sent = true;
        s.attention_sent_generation = event.generation;
      }
      break;
    case EK::AttentionFinished:
      on_attention_finished(t, event);
      // Recorded even when the handler dropped the result as stale, so these fields alone do not
      // show that the request was settled.
      s.has_attention_result = true;
      s.attention_result = event.result;
      s.attention_detail = event.detail;
      break;
    case EK::AckDeadlineExpired:
      // A deadline from an older round does nothing: the timer for generation 1 is ignored once a
      // second cancel has made it 2.
      if (s.cancel == RequestCancel::InProgress && s.outcome == CancelProgress::Pending &&
          event.generation == s.generation) {
        t.settle(TicketOutcome::Unconfirmed);
        // Armed once per request, at the first missed acknowledgement; later rounds do not extend
        // it.
        if (!s.drain_armed) {
          s.drain_armed = true;
          t.add(effect(FK::ArmDrainDeadline));
        }
      }
      break;
    case EK::DrainDeadlineExpired:
      // Waking the attention does not end the request; the connection comes back with
      // AttentionFinished.
      if (s.drain_armed && s.connection == ConnectionPlace::WithAttention) {
        t.add(effect(FK::WakeAttention));
        s.drain_expired = true;
      } else if (s.drain_armed && s.connection == ConnectionPlace::WithRequest) {
        // There is no attention to wake. The flag makes a later Release or HandOver discard the
        // connection instead of starting one.
        s.drain_expired = true;
      }
      break;
  }
  return t.done();
}

}  // namespace quillmere
