/*
 * Reads and checks the arguments a model sends to the tools, and turns errors of port calls into
 * outcomes. The readers build on tool_member and answer a missing or wrongly typed member with
 * none or a fallback instead of throwing. The refusal functions return the message to show, or
 * none when the value may be used.
 */
#include "services/assistant/tools/tool_arguments.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "services/assistant/tools/tool_context.h"
#include "support/error/app_error.h"
#include "support/sql/redact_secrets.h"
#include "support/text/debug_quoted.h"
#include "support/text/unicode_trim.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {

// The pointer refers into `input`, so it is valid only while that value lives and is not changed.
const Json* tool_member(const Json& input, std::string_view name) {
  if (!input.is_object()) return nullptr;
  const auto it = input.find(name);
  return it == input.end() ? nullptr : &*it;
}

std::optional<std::string> tool_string(const Json& input, std::string_view name) {
  const Json* value = tool_member(input, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> tool_database(const Json& input, const ToolContext& context) {
  if (std::optional<std::string> given = tool_string(input, "database")) return given;
  return context.database;
}

// Fractions, negative numbers and numbers sent as strings take the fallback: 5.0, -3 and "7" all
// do.
std::uint32_t tool_limit(const Json& input, std::string_view name, LimitRule rule) {
  const Json* value = tool_member(input, name);
  std::uint64_t given = 0;
  // The JSON library keeps unsigned and signed integers apart. Parsed non-negative numbers are
  // unsigned, but a value built in code from an int is signed, hence the second branch.
  if (value && value->is_number_unsigned()) {
    given = value->get<std::uint64_t>();
  } else if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    given = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    return rule.fallback;
  }
  if (given == 0) return rule.minimum;
  // The maximum is applied in 64 bits before narrowing; otherwise 4294967297 would wrap to 1
  // instead of being lowered to the maximum.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(given, rule.maximum));
}

std::optional<std::string> identifier_refusal(std::string_view name, std::string_view value) {
  if (value.empty()) return std::string(name) + " must not be empty";
  const auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  if (std::all_of(value.begin(), value.end(), plain)) return std::nullopt;
  return std::string(name) + " must match ^[A-Za-z0-9_.]+$ (got " + debug_quoted(value) + ")";
}

std::optional<std::string> plain_text_refusal(std::string_view name, std::string_view value) {
  if (value.empty()) return std::string(name) + " must not be empty";
  for (std::size_t pos = 0; pos < value.size();) {
    const Utf8CodePoint decoded = decode_utf8(value, pos);
    // Bytes that are no UTF-8 are not white space; the service sees them as they are.
    const char32_t cp = decoded.length == 0 ? char32_t{0xFFFD} : decoded.code_point;
    // A failed decode has length 0, so one byte is skipped to keep the loop moving.
    pos += decoded.length == 0 ? 1 : decoded.length;
    if (is_unicode_white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      return std::string(name) + " must not contain whitespace or control characters (got " +
             debug_quoted(value) + ")";
    }
  }
  return std::nullopt;
}

std::optional<std::string> collection_refusal(std::string_view value) {
  if (value.empty()) return "collection must not be empty";
  // Tested before the characters, so "system.$x" is refused for its namespace. The dot is part of
  // the prefix: "systems" passes.
  if (value.substr(0, 7) == "system.") return "collection must not target a system.* namespace";
  const auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  };
  if (std::all_of(value.begin(), value.end(), plain)) return std::nullopt;
  return "collection must match ^[A-Za-z0-9_.\\-]+$ (got " + debug_quoted(value) + ")";
}

// An outcome that `call` returns, failed or not, passes through unchanged. Only the exception's
// message is masked; prefix and code are added as they are. An exception that carries no code of
// its own is reported under that of SYS_010.
ToolOutcome call_port(std::string_view prefix, const std::function<ToolOutcome()>& call) {
  const auto failed = [&](const std::string& code, const std::string& message) {
    return tool_failure(std::string(prefix) + " [" + code + "]: " + redact_secrets(message));
  };
  try {
    return call();
  } catch (const AppError& error) {
    return failed(error.code(), error.message());
  } catch (const std::exception& error) {
    const AppError internal = AppError::from_kind(AppErrorKind::SYS_010);
    return failed(internal.code(), error.what());
  }
}

}  // namespace quillmere
