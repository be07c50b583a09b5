/*
 * Gives each stop reason its fixed text.
 */
#include "domain/ai/ai_stream_event.h"

namespace quillmere {

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::EndTurn:
      return "end_turn";
    case StopReason::MaxTokens:
      return "max_tokens";
    case StopReason::ToolUse:
      return "tool_use";
    case StopReason::StopSequence:
      return "stop_sequence";
    case StopReason::Cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators, which then reads as a normal end.
  return "end_turn";
}

}  // namespace quillmere
