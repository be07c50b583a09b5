/*
 * Writes optional assistant diagnostics to the log, switched by an environment variable and with
 * secrets masked first.
 */
#include "services/assistant/assistant_debug.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

#include "support/sql/redact_secrets.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {

bool assistant_debug_enabled() {
  const char* value = std::getenv("QUILLMERE_ASSISTANT_DEBUG");
  if (value == nullptr) return false;
  const std::string lowered = ascii_lower(value);
  // Other words, such as "off" or "no", count as on.
  return !lowered.empty() && lowered != "0" && lowered != "false";
}

void assistant_debug(std::string_view what, std::string_view detail) {
  // Tested first, so masking costs nothing while the switch is off.
  if (!assistant_debug_enabled()) return;
  try {
    spdlog::debug("assistant: {}: {}", what, redact_secrets(detail));
  } catch (...) {
    // Diagnostics never end a turn.
  }
}

}  // namespace quillmere
