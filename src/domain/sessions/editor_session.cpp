/*
 * Maps each transaction state to its fixed lower-case name.
 */
#include "domain/sessions/editor_session.h"

namespace quillmere {

std::string_view transaction_state_name(TransactionState state) {
  switch (state) {
    case TransactionState::Idle:
      return "idle";
    case TransactionState::Active:
      return "active";
    case TransactionState::Committed:
      return "committed";
    case TransactionState::RolledBack:
      // Leaves the switch for the final return, which also answers any value outside the enum.
      break;
  }
  return "rolledback";
}

}  // namespace quillmere
