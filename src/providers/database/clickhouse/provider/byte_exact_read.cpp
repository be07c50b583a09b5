#include "providers/database/clickhouse/provider/byte_exact_read.h"

#include <fmt/format.h>

#include <algorithm>

#include "providers/database/clickhouse/provider/json_cells.h"
#include "providers/database/clickhouse/provider/quoting.h"
#include "providers/database/clickhouse/provider/stream_rules.h"
#include "providers/database/clickhouse/provider/type_registry.h"
#include "providers/database/runtime/paged_query.h"
#include "support/error/app_error.h"
#include "support/text/hex_digit.h"

namespace quillmere {
bool clickhouse_string_type(std::string_view type) {
  while (const auto inner = strip_type_wrapper(type, "Nullable")) type = *inner;
  const std::string_view base = clickhouse_base_type_name(type);
  return base == "String" || base == "FixedString";
}

std::optional<ClickHouseByteRead> plan_byte_read(const ClickHouseTransport& transport, std::string_view bound,
                                                 const ClickHouseSettings& settings) {
  if (stream_fallback_wanted(bound)) return std::nullopt;
  const std::string body = strip_trailing_semicolon(bound, SqlDialect::ClickHouse);
  JsonCompactResult described;
  try {
    std::string reply;
    clickhouse_exchange(transport,
                        ClickHouseRequest{fmt::format("DESCRIBE TABLE (\n{}\n)", body), "JSONCompact",
                                          std::nullopt, settings},
                        ClickHouseReadOptions{{}, true, false},
                        [&](std::string_view chunk) { reply.append(chunk); });
    described = decode_json_compact(reply, transport.max_value_bytes);
  } catch (const AppError&) {
    return std::nullopt;
  }
  ClickHouseByteRead plan;
  std::string select;
  for (const JsonCellRow& row : described.rows) {
    if (row.size() < 2 || row[0].type != JsonCell::Type::String || row[1].type != JsonCell::Type::String)
      return std::nullopt;
    const std::string name = quote_clickhouse_identifier(row[0].text);
    const bool hex = clickhouse_string_type(row[1].text);
    select += select.empty() ? "SELECT " : ", ";
    select += hex ? fmt::format("hex({0}) AS {0}", name) : name;
    plan.meta.emplace_back(row[0].text, row[1].text);
    plan.hex.push_back(hex);
  }
  if (std::find(plan.hex.begin(), plan.hex.end(), true) == plan.hex.end()) return std::nullopt;
  plan.sql = fmt::format("{} FROM (\n{}\n)", select, body);
  return plan;
}

bool unhex_cell(std::string_view digits, std::string& out) {
  if (digits.size() % 2 != 0) return false;
  out.resize(digits.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace quillmere
