/*
 * Serves the assistant's Redis port by turning each call into one call of the Redis service and
 * reshaping the answer into the port's own records. An absent database becomes db0 in both reads.
 * Scan cursors travel as decimal text: list_keys writes the next one out and parse_scan_cursor
 * reads it back on a later call.
 */
#include "services/assistant/tools/redis_tool_adapter.h"

#include <charconv>

#include "services/assistant/validators/output.h"
#include "services/database/redis/redis_service.h"

namespace quillmere {
namespace {

constexpr const char* kDefaultDatabase = "db0";

}  // namespace

// The whole text must be one number that fits 64 bits: "+42" gives 42, while "12x" stops before
// the end, "-1" has no leading digit and "18446744073709551616" overflows, so those three give
// none.
std::optional<std::uint64_t> parse_scan_cursor(const std::optional<std::string>& cursor) {
  if (!cursor) return std::nullopt;
  std::string_view digits = *cursor;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

KeyScanPage RedisToolAdapter::list_keys(const std::string& conn, const std::optional<std::string>& database,
                                        const std::string& pattern, const std::optional<std::string>& cursor,
                                        std::uint32_t count) const {
  RedisKeyPage page = db_service_scan_keys_paged(*database_, conn, database.value_or(kDefaultDatabase),
                                                 pattern, parse_scan_cursor(cursor), count);
  KeyScanPage out;
  out.entries.reserve(page.items.size());
  for (RedisKeyItem& item : page.items) {
    out.entries.push_back({std::move(item.name), std::move(item.key_type), item.ttl_seconds});
  }
  // An absent next_cursor stays absent, so the caller can tell that the service offered no further
  // page.
  if (page.next_cursor) out.next_cursor = std::to_string(*page.next_cursor);
  return out;
}

KeyValue RedisToolAdapter::read_key(const std::string& conn, const std::optional<std::string>& database,
                                    const std::string& key) const {
  // The model is shown at most the byte cap of the result: more of the value is never read.
  RedisKeyValue value =
      redis_read_key(*database_, conn, database.value_or(kDefaultDatabase), key, kToolOutputByteCap);
  return {key, std::move(value.type), std::move(value.value), value.total};
}

}  // namespace quillmere
