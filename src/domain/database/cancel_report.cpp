/*
 * Maps a cancellation outcome to its fixed text name.
 */
#include "domain/database/cancel_report.h"

namespace quillmere {

std::string_view cancel_outcome_name(CancelOutcome outcome) {
  switch (outcome) {
    case CancelOutcome::Confirmed:
      return "confirmed";
    case CancelOutcome::Requested:
      return "requested";
    case CancelOutcome::TooLate:
      return "too_late";
    case CancelOutcome::Unconfirmed:
      return "unconfirmed";
    // Shares the final return with values outside the enumeration, so the function always returns
    // a name.
    case CancelOutcome::NotTracked:
      break;
  }
  return "not_tracked";
}

}  // namespace quillmere
