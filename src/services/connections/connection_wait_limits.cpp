/*
 * Copies the wait limits and size caps a connection sets in its options over the provider's
 * defaults, one by one, so an unusable value costs only its own setting.
 */
#include "services/connections/connection_wait_limits.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace quillmere {
namespace {

// Takes JSON integers above zero: 5000 passes, while 0, -5, 5000.0 and the text "5000" give none,
// as does an options value that is not an object.
std::optional<std::uint64_t> positive_option(const ConnectionConfig& config, const char* key) {
  if (!config.options || !config.options->is_object()) return std::nullopt;
  auto it = config.options->find(key);
  if (it == config.options->end() || !it->is_number_integer()) return std::nullopt;
  // is_number_integer holds for signed and unsigned numbers alike; reading the unsigned ones as
  // such keeps values above the int64 range intact.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > 0 ? std::optional(value) : std::nullopt;
  }
  const auto value = it->get<std::int64_t>();
  return value > 0 ? std::optional(static_cast<std::uint64_t>(value)) : std::nullopt;
}

std::optional<std::chrono::milliseconds> milliseconds_option(const ConnectionConfig& config,
                                                             const char* key) {
  const auto value = positive_option(config, key);
  if (!value) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*value));
}

}  // namespace

void apply_connection_wait_limits(const ConnectionConfig& config, ProviderConnectionConfig& out) {
  if (auto value = milliseconds_option(config, "serverReplyDeadlineMs")) out.server_reply_deadline = *value;
  if (auto value = milliseconds_option(config, "cancelAnswerBoundMs")) out.cancel_answer_bound = *value;
  if (auto value = milliseconds_option(config, "statementTimeoutMs")) out.statement_timeout = *value;
  if (auto value = positive_option(config, "maxValueBytes")) out.max_value_bytes = *value;
  if (auto value = positive_option(config, "maxResultBytes")) out.max_result_bytes = *value;
}

}  // namespace quillmere
