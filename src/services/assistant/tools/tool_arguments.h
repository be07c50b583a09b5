#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/assistant/tools/assistant_tool.h"
#include "support/json/json.h"

namespace quillmere {

// The reading rules shared by the tools: the input is an object (anything else reads as an
// object without members), members are looked up by name and others ignored, and a member counts
// only when it has the expected JSON type.

// The member when the input is an object that has it, else null.
const Json* tool_member(const Json& input, std::string_view name);
// The member's text when it is a JSON string.
std::optional<std::string> tool_string(const Json& input, std::string_view name);

// The `database` member when it is a string (used exactly as given, empty included), else the
// context's database.
std::optional<std::string> tool_database(const Json& input, const ToolContext& context);

// The bounds of an integer argument: `fallback` unless the member is a JSON number holding a
// non-negative integer, then 0 raised to `minimum` and anything above `maximum` lowered to it.
struct LimitRule {
  std::uint32_t fallback;
  std::uint32_t minimum;
  std::uint32_t maximum;
};
std::uint32_t tool_limit(const Json& input, std::string_view name, LimitRule rule);

// "{name} must not be empty", or "{name} must match ^[A-Za-z0-9_.]+$ (got "…")" for any other
// character than ASCII letters, digits, "_" and "."; none for a plain (dotted) identifier.
std::optional<std::string> identifier_refusal(std::string_view name, std::string_view value);
// For a key or a pattern: empty, or holding white space or a control character.
std::optional<std::string> plain_text_refusal(std::string_view name, std::string_view value);
// For a collection name: empty, a system.* namespace, or a character outside [A-Za-z0-9_.-].
std::optional<std::string> collection_refusal(std::string_view value);

// Runs one port call; an AppError (or any other failure) becomes the failed outcome
// "{prefix} [{code}]: {message}". The message goes to an outside AI service, so the connection
// secrets it may quote are masked first.
ToolOutcome call_port(std::string_view prefix, const std::function<ToolOutcome()>& call);

}  // namespace quillmere
