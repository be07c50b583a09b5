#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

// How far a cancellation got.
enum class CancelOutcome : std::uint8_t {
  Confirmed = 0,    // the server confirmed the statement stopped
  Requested = 1,    // a stop was asked for; whether it took is not known
  TooLate = 2,      // the statement had already finished
  Unconfirmed = 3,  // the stop could not be confirmed (the attempt failed)
  NotTracked = 4,   // no running statement has that query id
};

// The outcome of one cancellation; a value, not an error.
struct CancelReport {
  CancelOutcome outcome = CancelOutcome::Requested;
  bool partial_execution_possible = true;
  bool transaction_rolled_back = false;
  bool operator==(const CancelReport&) const = default;
};

// "confirmed", "requested", "too_late", "unconfirmed", "not_tracked".
std::string_view cancel_outcome_name(CancelOutcome outcome);

}  // namespace quillmere
