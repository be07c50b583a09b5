#include "providers/database/clickhouse/provider/byte_exact_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "providers/database/clickhouse/provider/json_cells.h"
#include "providers/database/clickhouse/provider/quoting.h"
#include "providers/database/clickhouse/provider/stream_rules.h"
#include "providers/database/clickhouse/provider/type_registry.h"
#include "providers/database/runtime/paged_query.h"
#include "support/crypto/base64.h"
#include "support/error/app_error.h"
#include "support/sql/sql_classifier.h"
#include "support/text/hex_digit.h"

namespace quillmere {
bool clickhouse_string_type(std::string_view type) {
  for (;;) {
    if (const auto inner = strip_type_wrapper(type, "Nullable")) {
      type = *inner;
    } else if (const auto dictionary = strip_type_wrapper(type, "LowCardinality")) {
      type = *dictionary;
    } else {
      break;
    }
  }
  const std::string_view base = clickhouse_base_type_name(type);
  return base == "String" || base == "FixedString";
}

std::optional<ClickHouseByteRead> plan_byte_read(const ClickHouseTransport& transport, std::string_view bound,
                                                 const ClickHouseSettings& settings) {
  // Only a query is ever run again or run wrapped: a statement known to have effects is never
  // described, and one the classifier cannot read (such as WITH <expression> AS <name> SELECT)
  // is left to the server, whose DESCRIBE TABLE (...) and FROM (...) take nothing but a query.
  const StatementClassification kind = classify_sql_statement(bound, SqlDialect::ClickHouse);
  if (stream_fallback_wanted(bound) || (kind.kind != StatementKind::Unknown && !kind.is_read_only))
    return std::nullopt;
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

namespace {

bool same_cell(const ResultRows::CellView& a, const ResultRows::CellView& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case CellType::Null:
      return true;
    case CellType::Bool:
      return a.boolean == b.boolean;
    case CellType::Int:
      return a.int_value == b.int_value;
    case CellType::UInt:
      return a.uint_value == b.uint_value;
    case CellType::Double:
      return a.double_value == b.double_value || (std::isnan(a.double_value) && std::isnan(b.double_value));
    case CellType::Text:
    case CellType::Json:
      return a.text == b.text;
  }
  return false;
}

// Whether `bytes` can be what the server wrote as `shown`, each run of bytes it could not carry
// replaced by U+FFFD: the text between the replacements appears in `bytes` in order, the first
// piece at the start and the last at the end.
bool could_be_shown_as(std::string_view bytes, std::string_view shown) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t at = 0;
  bool first = true;
  for (;;) {
    const std::size_t mark = shown.find(kReplacement);
    const std::string_view piece = shown.substr(0, mark);
    if (mark == std::string_view::npos) {
      return bytes.size() >= at + piece.size() && bytes.substr(bytes.size() - piece.size()) == piece;
    }
    const std::size_t found =
        first ? (bytes.substr(0, piece.size()) == piece ? 0 : std::string_view::npos) : bytes.find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
    shown.remove_prefix(mark + kReplacement.size());
    first = false;
  }
}

}  // namespace

bool agrees_with_first_read(const QueryResult& first, const QueryResult& exact,
                            const std::vector<bool>& hex) {
  if (first.rows.size() != exact.rows.size() || exact.columns.size() != hex.size()) return false;
  for (std::size_t row = 0; row < first.rows.size(); ++row) {
    if (first.rows.cell_count(row) != hex.size() || exact.rows.cell_count(row) != hex.size()) return false;
    for (std::size_t column = 0; column < hex.size(); ++column) {
      const ResultRows::CellView a = first.rows.cell(row, column);
      const ResultRows::CellView b = exact.rows.cell(row, column);
      if (!hex[column] || a.type != CellType::Text || b.type != CellType::Text) {
        if (!same_cell(a, b)) return false;
        continue;
      }
      // A cell with U+FFFD must be what the server's text made of the bytes; any other, the bytes.
      std::string_view bytes = b.text;
      Base64Decoded decoded;
      if (exact.columns[column].kind == ParamKind::Bytes) {
        decoded = base64_decode(b.text);
        if (!decoded.error.empty()) return false;
        bytes = std::string_view(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
      }
      if (a.text.find("\xEF\xBF\xBD") == std::string_view::npos ? bytes != a.text
                                                                : !could_be_shown_as(bytes, a.text))
        return false;
    }
  }
  return true;
}

bool unhex_cell(std::string_view digits, std::string& out) {
  // Every String cell of a wrapped read comes through here: one table look-up a digit.
  static constexpr auto kValues = [] {
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) values[c] = static_cast<std::int8_t>(hex_value(static_cast<char>(c)));
    return values;
  }();
  if (digits.size() % 2 != 0) return false;
  out.resize(digits.size() / 2);
  int bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = kValues[static_cast<unsigned char>(digits[2 * i])];
    const int low = kValues[static_cast<unsigned char>(digits[2 * i + 1])];
    bad |= high | low;
    out[i] = static_cast<char>(high * 16 + low);
  }
  return bad >= 0;
}

}  // namespace quillmere
