#pragma once

#include <cstdint>
#include <vector>

namespace quillmere {

// The request lifecycle of a tracked statement as a pure table: an event and the current state
// give the next state and the effects to apply, in order, once the request's lock is released.

enum class RequestPhase : std::uint8_t { Created, Registered, Sent, Finished };
enum class RequestCancel : std::uint8_t { None, BeforeSend, InProgress };
enum class CancelProgress : std::uint8_t { Pending, Cancelled, Unconfirmed, TooLate };
enum class ConnectionPlace : std::uint8_t { WithRequest, WithAttention, Released };
// Why a connection handed back must be discarded; None lets the pool's own checks decide.
enum class DiscardReason : std::uint8_t {
  AfterFailure = 0,
  AfterCancel = 1,
  AfterDrop = 2,
  AfterDrainTimeout = 3,
  None = 255,
};
enum class ResponseOutcome : std::uint8_t { Succeeded, ConnectionLost, FailedUnusable, FailedReusable };
enum class AttentionResult : std::uint8_t { Acknowledged, NotDelivered, Failed, Interrupted };
enum class TicketOutcome : std::uint8_t { Cancelled, Unconfirmed, TooLate };
enum class RetireKind : std::uint8_t { Ended, Unconfirmed, TooLate, PreCancelled };

// The answer given to a cancel without waiting.
enum class ReplyCode : std::uint8_t {
  CancelledBeforeExecution = 0,
  TooLate = 3,
  Unconfirmed = 4,
  NotTracked = 5
};

struct RequestState {
  RequestPhase phase = RequestPhase::Created;
  RequestCancel cancel = RequestCancel::None;
  CancelProgress outcome = CancelProgress::Pending;
  std::uint32_t generation = 0;
  bool signal_pending = false;
  std::uint32_t signal_generation = 0;
  bool attention_sent = false;
  std::uint32_t attention_sent_generation = 0;
  // The generation the running attention task was started for.
  std::uint32_t attention_task_generation = 0;
  ConnectionPlace connection = ConnectionPlace::WithRequest;
  bool drain_armed = false;
  bool drain_expired = false;
  DiscardReason discard = DiscardReason::None;
  bool has_attention_result = false;
  AttentionResult attention_result = AttentionResult::Acknowledged;
  bool attention_detail = false;
  bool single_autocommit = false;
  bool retired = false;

  bool ended() const { return phase == RequestPhase::Finished && connection == ConnectionPlace::Released; }
};

struct RequestEvent {
  enum class Kind : std::uint8_t {
    Begin,
    AboutToSend,
    ResponseFinished,
    CancelRequested,
    Release,
    HandOver,
    AttentionSending,
    AttentionFinished,
    AckDeadlineExpired,
    DrainDeadlineExpired,
  };
  Kind kind;
  ResponseOutcome outcome = ResponseOutcome::Succeeded;    // ResponseFinished
  bool holds_connection = false;                           // Release
  AttentionResult result = AttentionResult::Acknowledged;  // AttentionFinished
  bool detail = false;                                     // AttentionFinished
  std::uint32_t generation = 0;                            // attention and ack-deadline events
};

struct RequestEffect {
  enum class Kind : std::uint8_t {
    Send,
    RefuseCancelled,
    Invalid,
    ReturnConnection,
    MarkConnection,
    ReplyNow,
    ReplyWithTicket,
    WakeRequest,
    ArmAckDeadline,
    StartAttention,
    WakeAttention,
    ArmDrainDeadline,
    PublishTicket,
    Retire,
  };
  Kind kind;
  DiscardReason reason = DiscardReason::None;
  ReplyCode code = ReplyCode::NotTracked;
  std::uint32_t generation = 0;  // ticket number or timer generation
  TicketOutcome ticket = TicketOutcome::Cancelled;
  RetireKind retire = RetireKind::Ended;

  bool operator==(const RequestEffect&) const = default;
};

struct RequestTransition {
  RequestState state;
  std::vector<RequestEffect> effects;
};

// Never fails: an event that does not apply changes nothing and has no effect. The final Retire
// is added on the step that ends the request, unless a cancel's outcome is still pending (the
// ack deadline then retires it).
RequestTransition mssql_request_transition(const RequestState& state, const RequestEvent& event);

}  // namespace quillmere
