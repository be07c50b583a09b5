/*
 * Compares the stored status text exactly, so "Active" or an empty text becomes Inactive instead
 * of failing.
 */
#include "domain/connections/connection_enums.h"

namespace quillmere {

ConnectionStatus connection_status_from_stored(std::string_view text) {
  if (text == "active") return ConnectionStatus::Active;
  if (text == "error") return ConnectionStatus::Error;
  return ConnectionStatus::Inactive;
}

}  // namespace quillmere
