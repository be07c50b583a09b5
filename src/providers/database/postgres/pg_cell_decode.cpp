#include "providers/database/postgres/pg_cell_decode.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "providers/database/postgres/pg_binary_reader_internal.h"
#include "providers/database/postgres/pg_text_forms.h"
#include "providers/database/postgres/pg_type_catalogue.h"
#include "providers/database/postgres/pg_types.h"
#include "providers/database/utils/json_numbers_exact.h"
#include "support/crypto/base64.h"
#include "support/text/utf8_code_point.h"
#include "support/time/civil_days.h"

namespace quillmere {
namespace {

using namespace std::chrono;

// The binary formats count from 2000-01-01, 10957 days after 1970-01-01.
constexpr std::int64_t kPgEpochDays = 10957;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

// Text never holds a NUL, so a NUL means binary bytes of a type without a decoder.
Json text_or_null(std::string_view bytes) {
  if (!is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos) return nullptr;
  return std::string(bytes);
}

Json int64_json(std::int64_t value) {
  if (value >= -kMaxSafeInteger && value <= kMaxSafeInteger) return value;
  return std::to_string(value);
}

// Not null: null would claim the cell is NULL. The texts are the ones the server reads back.
Json float_json(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

// As the server writes it with DateStyle ISO: four or more year digits, and years before 1 as
// "0044-03-15 BC" (astronomical year 0 is 1 BC), which the binder reads back. `date_text` and the
// era come apart for timestamps, whose time goes between them.
std::string date_text(const CivilDate& date) {
  const std::int64_t year = date.year < 1 ? 1 - date.year : date.year;
  return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}"), year, date.month, date.day);
}

std::string_view era_text(const CivilDate& date) { return date.year < 1 ? " BC" : ""; }

// "HH:MM:SS" and the fraction of a second without trailing zeros, so nothing is lost.
std::string time_text(microseconds since_midnight) {
  const hh_mm_ss<microseconds> time(since_midnight);
  std::string text = fmt::format(FMT_COMPILE("{:02}:{:02}:{:02}"), time.hours().count(),
                                 time.minutes().count(), time.seconds().count());
  if (const auto fraction = time.subseconds().count(); fraction != 0) {
    std::string digits = fmt::format(FMT_COMPILE("{:06}"), fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

// "+HH:MM" (with ":SS" when the offset has seconds), east of UTC positive.
std::string offset_text(std::int64_t seconds_east) {
  const char sign = seconds_east < 0 ? '-' : '+';
  const std::int64_t magnitude = seconds_east < 0 ? -seconds_east : seconds_east;
  std::string text = fmt::format(FMT_COMPILE("{}{:02}:{:02}"), sign, magnitude / 3600, magnitude / 60 % 60);
  if (magnitude % 60 != 0) text += fmt::format(FMT_COMPILE(":{:02}"), magnitude % 60);
  return text;
}

std::string timestamp_text(std::int64_t micros, bool with_zone) {
  // PostgreSQL's 'infinity' and '-infinity'.
  if (micros == std::numeric_limits<std::int64_t>::max()) return "infinity";
  if (micros == std::numeric_limits<std::int64_t>::min()) return "-infinity";
  std::int64_t day = micros / kMicrosPerDay;
  std::int64_t time = micros % kMicrosPerDay;
  if (time < 0) {
    --day;
    time += kMicrosPerDay;
  }
  const CivilDate date = civil_from_days(kPgEpochDays + day);
  // With zone the value is an instant, shown in UTC.
  return date_text(date) + " " + time_text(microseconds(time)) + (with_zone ? "+00:00" : "") +
         std::string(era_text(date));
}

std::string day_text(std::int32_t days_since) {
  if (days_since == std::numeric_limits<std::int32_t>::max()) return "infinity";
  if (days_since == std::numeric_limits<std::int32_t>::min()) return "-infinity";
  const CivilDate date = civil_from_days(kPgEpochDays + days_since);
  return date_text(date) + std::string(era_text(date));
}

std::optional<std::string> uuid_text(std::string_view bytes) {
  if (bytes.size() != 16) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

Json optional_json(std::optional<std::string> text) { return text ? Json(*std::move(text)) : Json(); }

Json json_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

Json array_json(std::string_view bytes, const PgTypeCatalogue* types);

// The server's text of a binary JSON or JSONB value (JSONB after its version byte); none when
// the bytes are not that.
std::optional<std::string_view> server_json_text(bool jsonb, std::string_view bytes) {
  if (jsonb) {
    if (bytes.empty() || bytes[0] != 1) return std::nullopt;
    bytes.remove_prefix(1);
  }
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

template <class Int>
Json fixed_int(std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto value = in.read<Int>();
  if (!value || !in.done()) return nullptr;
  if constexpr (sizeof(Int) == 8) {
    return int64_json(*value);
  } else {
    return static_cast<std::int64_t>(*value);
  }
}

Json float4_json(std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto bits = in.read<std::uint32_t>();
  if (!bits || !in.done()) return nullptr;
  float value;
  std::memcpy(&value, &*bits, sizeof value);
  return float_json(static_cast<double>(value));
}

Json float8_json(std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto bits = in.read<std::uint64_t>();
  if (!bits || !in.done()) return nullptr;
  double value;
  std::memcpy(&value, &*bits, sizeof value);
  return float_json(value);
}

Json scalar_json(std::string_view type_name, std::string_view bytes, const PgTypeCatalogue* types) {
  if (type_name == "BOOL") return bytes.size() == 1 ? Json(bytes[0] != 0) : Json();
  if (type_name == "INT2") return fixed_int<std::int16_t>(bytes);
  if (type_name == "INT4") return fixed_int<std::int32_t>(bytes);
  if (type_name == "INT8") return fixed_int<std::int64_t>(bytes);
  if (type_name == "FLOAT4") return float4_json(bytes);
  if (type_name == "FLOAT8") return float8_json(bytes);
  if (type_name == "NUMERIC" || type_name == "DECIMAL") return pg_decode_numeric(bytes);
  if (type_name == "JSON") return json_json(bytes);
  if (type_name == "JSONB") {
    if (bytes.empty() || bytes[0] != 1) return nullptr;
    return json_json(bytes.substr(1));
  }
  if (type_name == "DATE") {
    PgBinaryReader in(bytes);
    const auto value = in.read<std::int32_t>();
    return value && in.done() ? Json(day_text(*value)) : Json();
  }
  if (type_name == "TIME") {
    PgBinaryReader in(bytes);
    const auto value = in.read<std::int64_t>();
    return value && in.done() ? Json(time_text(microseconds(*value))) : Json();
  }
  if (type_name == "TIMETZ") {
    // The time of day, then the zone as seconds west of UTC.
    PgBinaryReader in(bytes);
    const auto value = in.read<std::int64_t>();
    const auto zone_west = in.read<std::int32_t>();
    if (!value || !zone_west || !in.done()) return nullptr;
    return time_text(microseconds(*value)) + offset_text(-std::int64_t{*zone_west});
  }
  if (type_name == "TIMESTAMP" || type_name == "TIMESTAMPTZ") {
    PgBinaryReader in(bytes);
    const auto value = in.read<std::int64_t>();
    return value && in.done() ? Json(timestamp_text(*value, type_name == "TIMESTAMPTZ")) : Json();
  }
  if (type_name == "UUID") return optional_json(uuid_text(bytes));
  if (type_name == "BYTEA") {
    return base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  if (auto text_form = pg_decode_text_form(type_name, bytes, types)) return *std::move(text_form);
  return text_or_null(bytes);
}

// Builds the nested arrays of dimensions [dim, dims.size()) from the element stream.
Json array_level(PgBinaryReader& in, const std::vector<std::int32_t>& dims, std::size_t dim,
                 const std::string& element_type, const PgTypeCatalogue* types, bool& ok) {
  Json level = Json::array();
  for (std::int32_t i = 0; i < dims[dim] && ok; ++i) {
    if (dim + 1 < dims.size()) {
      level.push_back(array_level(in, dims, dim + 1, element_type, types, ok));
      continue;
    }
    const auto length = in.read<std::int32_t>();
    if (!length) {
      ok = false;
      break;
    }
    if (*length < 0) {
      level.push_back(nullptr);
      continue;
    }
    const auto element = in.take(static_cast<std::size_t>(*length));
    if (!element) {
      ok = false;
      break;
    }
    level.push_back(pg_decode_cell(element_type, *element, types));
  }
  return level;
}

// Every dimension becomes a level of nesting; the lower bounds are not shown, so the row decoder
// makes a column read-only once one of its arrays starts elsewhere than at 1.
Json array_json(std::string_view bytes, const PgTypeCatalogue* types) {
  PgBinaryReader in(bytes);
  const auto ndim = in.read<std::int32_t>();
  const auto flags = in.read<std::int32_t>();
  const auto element_oid = in.read<std::uint32_t>();
  if (!ndim || !flags || !element_oid || *ndim < 0 || *ndim > 6) return nullptr;
  if (*ndim == 0) return Json::array();
  std::vector<std::int32_t> dims;
  for (std::int32_t i = 0; i < *ndim; ++i) {
    const auto size = in.read<std::int32_t>();
    const auto lower_bound = in.read<std::int32_t>();
    if (!size || !lower_bound || *size < 0) return nullptr;
    dims.push_back(*size);
  }
  const std::string element_type =
      types ? types->decode_name(*element_oid) : pg_builtin_type_name(*element_oid).value_or("");
  bool ok = true;
  Json value = array_level(in, dims, 0, element_type, types, ok);
  if (!ok || !in.done()) return nullptr;
  return value;
}

// How a JSON[] or JSONB[] cell is written: as nested JSON arrays, or as the server's own array
// text (braces, every element quoted, NULL unquoted).
enum class JsonArrayForm { Json, Literal };

// Nested arrays from the element stream, each JSON element as the server's text.
bool json_array_level(PgBinaryReader& in, const std::vector<std::int32_t>& dims, std::size_t dim, bool jsonb,
                      JsonArrayForm form, std::string& out) {
  const bool literal = form == JsonArrayForm::Literal;
  out += literal ? '{' : '[';
  for (std::int32_t i = 0; i < dims[dim]; ++i) {
    if (i != 0) out += ',';
    if (dim + 1 < dims.size()) {
      if (!json_array_level(in, dims, dim + 1, jsonb, form, out)) return false;
      continue;
    }
    const auto length = in.read<std::int32_t>();
    if (!length) return false;
    if (*length < 0) {
      out += literal ? "NULL" : "null";
      continue;
    }
    const auto element = in.take(static_cast<std::size_t>(*length));
    const auto text = element ? server_json_text(jsonb, *element) : std::nullopt;
    if (!text) return false;
    if (!literal) {
      out += *text;
      continue;
    }
    out += '"';
    for (const char c : *text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += literal ? '}' : ']';
  return true;
}

// A JSON[] or JSONB[] cell in `form`, holding the server's text of every element, so its numbers
// keep their digits and json keeps its duplicate keys, as a JSON cell does.
std::optional<std::string> json_array_text(std::string_view bytes, bool jsonb, JsonArrayForm form) {
  PgBinaryReader in(bytes);
  const auto ndim = in.read<std::int32_t>();
  if (!ndim || !in.read<std::int32_t>() || !in.read<std::uint32_t>() || *ndim < 0 || *ndim > 6) {
    return std::nullopt;
  }
  if (*ndim == 0) return form == JsonArrayForm::Json ? "[]" : "{}";
  std::vector<std::int32_t> dims;
  for (std::int32_t i = 0; i < *ndim; ++i) {
    const auto size = in.read<std::int32_t>();
    if (!size || !in.read<std::int32_t>() || *size < 0) return std::nullopt;
    dims.push_back(*size);
  }
  std::string text;
  if (!json_array_level(in, dims, 0, jsonb, form, text) || !in.done()) return std::nullopt;
  return text;
}

std::string numeric_text(const std::string& digits, std::int64_t scale, bool negative) {
  const auto length = static_cast<std::int64_t>(digits.size());
  std::string text;
  if (scale > 0 && scale - length > 5) {
    text = digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    const std::int64_t exponent = length - scale - 1;
    text += fmt::format("E{}{}", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  } else if (scale < 0 && -scale > 15) {
    text = digits + fmt::format("e+{}", -scale);
  } else if (scale <= 0) {
    text = digits + std::string(static_cast<std::size_t>(-scale), '0');
  } else {
    std::string padded = digits;
    if (length < scale) padded.insert(0, static_cast<std::size_t>(scale - length), '0');
    const std::size_t point = padded.size() - static_cast<std::size_t>(scale);
    text = (point == 0 ? std::string("0") : padded.substr(0, point)) + "." + padded.substr(point);
  }
  return negative ? "-" + text : text;
}

std::optional<std::string> numeric_string(std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto groups = in.read<std::int16_t>();
  const auto weight = in.read<std::int16_t>();
  const auto sign = in.read<std::uint16_t>();
  const auto display_scale = in.read<std::uint16_t>();
  if (!groups || !weight || !sign || !display_scale || *groups < 0) return std::nullopt;
  // Like the floats, the special values are texts, never null.
  if (*sign == 0xC000) return "NaN";
  if (*sign == 0xD000) return "Infinity";
  if (*sign == 0xF000) return "-Infinity";
  if (*sign != 0 && *sign != 0x4000) return std::nullopt;
  std::string digits;
  for (std::int16_t i = 0; i < *groups; ++i) {
    const auto group = in.read<std::int16_t>();
    if (!group || *group < 0 || *group > 9999) return std::nullopt;
    digits += fmt::format(FMT_COMPILE("{:04}"), *group);
  }
  if (!in.done()) return std::nullopt;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  const std::int64_t scale = 4 * (std::int64_t{*groups} - *weight - 1);
  return numeric_text(digits, scale, *sign == 0x4000);
}

template <class Int>
std::optional<std::int64_t> read_int(std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto value = in.read<Int>();
  if (!value || !in.done()) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

template <class Bits, class Float>
std::optional<double> read_float(std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto bits = in.read<Bits>();
  if (!bits || !in.done()) return std::nullopt;
  Float value;
  std::memcpy(&value, &*bits, sizeof value);
  return static_cast<double>(value);
}

void add_int(ResultRows& rows, std::optional<std::int64_t> value) {
  if (!value) return rows.add_null();
  if (*value >= -kMaxSafeInteger && *value <= kMaxSafeInteger) return rows.add_int(*value);
  rows.add_text(std::to_string(*value));
}

void add_float(ResultRows& rows, std::optional<double> value) {
  if (!value) return rows.add_null();
  if (std::isnan(*value)) return rows.add_text("NaN");
  if (std::isinf(*value)) return rows.add_text(*value > 0 ? "Infinity" : "-Infinity");
  rows.add_double(*value);
}

void add_text(ResultRows& rows, const std::optional<std::string>& text) {
  if (!text) return rows.add_null();
  rows.add_text(*text);
}

// The server's JSON text goes in as it is, without its blanks. A document holding a number that a
// double changes (more digits than it keeps, an integer past 2^53, -0) would be shown and saved
// back changed, so it is shown as the server's text, byte for byte, which binds back as it is.
// Text that is not UTF-8 (a database in SQL_ASCII) is not JSON, and reads as null like any
// malformed cell.
void add_server_json(ResultRows& rows, std::string_view text) {
  if (!is_valid_utf8(text)) return rows.add_null();
  if (!json_numbers_exact(text)) return rows.add_text(text);
  rows.add_compacted_json_text(text);
}

}  // namespace

Json pg_decode_numeric(std::string_view bytes) { return optional_json(numeric_string(bytes)); }

std::optional<std::string_view> pg_server_json_text(std::string_view type_name, std::string_view bytes) {
  if (type_name != "JSON" && type_name != "JSONB") return std::nullopt;
  return server_json_text(type_name == "JSONB", bytes);
}

bool pg_array_has_default_bounds(std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto ndim = in.read<std::int32_t>();
  if (!ndim || !in.read<std::int32_t>() || !in.read<std::uint32_t>()) return false;
  for (std::int32_t i = 0; i < *ndim; ++i) {
    const auto size = in.read<std::int32_t>();
    const auto lower_bound = in.read<std::int32_t>();
    if (!size || !lower_bound || *lower_bound != 1) return false;
  }
  return true;
}

void pg_add_cell(ResultRows& rows, std::string_view type_name, std::string_view bytes,
                 const PgTypeCatalogue* types) {
  if (type_name == "INT4") return add_int(rows, read_int<std::int32_t>(bytes));
  if (type_name == "INT8") return add_int(rows, read_int<std::int64_t>(bytes));
  if (type_name == "INT2") return add_int(rows, read_int<std::int16_t>(bytes));
  if (type_name == "TEXT" || type_name == "VARCHAR") {
    if (!is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos) return rows.add_null();
    return rows.add_text(bytes);
  }
  if (type_name == "BOOL") return bytes.size() == 1 ? rows.add_bool(bytes[0] != 0) : rows.add_null();
  if (type_name == "FLOAT8") return add_float(rows, read_float<std::uint64_t, double>(bytes));
  if (type_name == "FLOAT4") return add_float(rows, read_float<std::uint32_t, float>(bytes));
  if (type_name == "NUMERIC" || type_name == "DECIMAL") return add_text(rows, numeric_string(bytes));
  if (type_name == "TIMESTAMP" || type_name == "TIMESTAMPTZ") {
    const auto value = read_int<std::int64_t>(bytes);
    if (!value) return rows.add_null();
    return rows.add_text(timestamp_text(*value, type_name == "TIMESTAMPTZ"));
  }
  if (type_name == "DATE") {
    const auto value = read_int<std::int32_t>(bytes);
    if (!value) return rows.add_null();
    return rows.add_text(day_text(static_cast<std::int32_t>(*value)));
  }
  if (type_name == "UUID") return add_text(rows, uuid_text(bytes));
  if (type_name == "JSONB") {
    if (bytes.empty() || bytes[0] != 1) return rows.add_null();
    return add_server_json(rows, bytes.substr(1));
  }
  if (type_name == "JSON") return add_server_json(rows, bytes);
  if (type_name == "JSON[]" || type_name == "JSONB[]") {
    const bool jsonb = type_name == "JSONB[]";
    const auto text = json_array_text(bytes, jsonb, JsonArrayForm::Json);
    if (!text) return rows.add_null();
    if (json_numbers_exact(*text)) return rows.add_compacted_json_text(*text);
    // As for a JSON cell: the server's array text, which the binder leaves to the server.
    return add_text(rows, json_array_text(bytes, jsonb, JsonArrayForm::Literal));
  }
  rows.add_json(pg_decode_cell(type_name, bytes, types));
}

Json pg_decode_cell(std::string_view type_name, std::string_view bytes, const PgTypeCatalogue* types) {
  if (type_name.ends_with("[]")) return array_json(bytes, types);
  return scalar_json(type_name, bytes, types);
}

}  // namespace quillmere
