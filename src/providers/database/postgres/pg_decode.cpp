// PostgreSQL's binary results decoded: each cell by its column's type (typed cells, the server's
// text forms, JSON as the server sent it), and the rows of a statement into the common result.
#include <arpa/inet.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "domain/database/result_rows.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_type_catalogue.h"
#include "providers/database/postgres/pg_types.h"
#include "providers/database/runtime/result_text.h"
#include "support/crypto/base64.h"
#include "support/crypto/uuid.h"
#include "support/json/json.h"
#include "support/json/json_numbers_exact.h"
#include "support/json/json_repeated_keys.h"
#include "support/json/json_shown_as_text.h"
#include "support/text/utf8_code_point.h"
#include "support/time/civil_days.h"

namespace quillmere {
namespace {

using namespace std::chrono;

// Reads PostgreSQL's binary send formats: big-endian integers and length-prefixed parts. Every
// read answers none when the bytes run out.
class PgBinaryReader {
 public:
  explicit PgBinaryReader(std::string_view bytes) : bytes_(bytes) {}
  bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
  bool done() const { return at_ == bytes_.size(); }
  template <class Int>
  std::optional<Int> read() {
    if (!has(sizeof(Int))) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    }
    at_ += sizeof(Int);
    return static_cast<Int>(static_cast<std::make_unsigned_t<Int>>(value));
  }
  std::optional<std::string_view> take(std::size_t n) {
    if (!has(n)) return std::nullopt;
    const std::string_view part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Text forms, arrays and records hold cells of their own, decoded as cells are.
Json pg_decode_cell(std::string_view type_name, std::string_view bytes,
                    const PgTypeCatalogue* types = nullptr);
std::optional<std::string_view> pg_server_json_text(std::string_view type_name, std::string_view bytes);
Json pg_decode_numeric(std::string_view bytes);

using Text = std::optional<std::string>;

std::optional<double> read_double(PgBinaryReader& in) {
  const auto bits = in.read<std::uint64_t>();
  if (!bits) return std::nullopt;
  double value;
  std::memcpy(&value, &*bits, sizeof value);
  return value;
}

std::string number_text(double value) {
  if (value != value) return "NaN";
  if (value == std::numeric_limits<double>::infinity()) return "Infinity";
  if (value == -std::numeric_limits<double>::infinity()) return "-Infinity";
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

Text points(PgBinaryReader& in, std::int64_t count) {
  std::string text;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto x = read_double(in);
    const auto y = read_double(in);
    if (!x || !y) return std::nullopt;
    if (i != 0) text += ',';
    text += "(" + number_text(*x) + "," + number_text(*y) + ")";
  }
  return text;
}

Text interval_text(PgBinaryReader& in) {
  const auto micros = in.read<std::int64_t>();
  const auto days = in.read<std::int32_t>();
  const auto months = in.read<std::int32_t>();
  if (!micros || !days || !months) return std::nullopt;
  std::string text;
  const auto part = [&](std::int64_t value, const char* one, const char* many) {
    if (value == 0) return;
    if (!text.empty()) text += ' ';
    text += fmt::format("{} {}", value, value == 1 || value == -1 ? one : many);
  };
  part(*months / 12, "year", "years");
  part(*months % 12, "mon", "mons");
  part(*days, "day", "days");
  if (*micros != 0 || text.empty()) {
    const std::uint64_t magnitude =
        *micros < 0 ? 0 - static_cast<std::uint64_t>(*micros) : static_cast<std::uint64_t>(*micros);
    if (!text.empty()) text += ' ';
    if (*micros < 0) text += '-';
    text += fmt::format("{:02}:{:02}:{:02}", magnitude / 3600000000, magnitude / 60000000 % 60,
                        magnitude / 1000000 % 60);
    if (const auto fraction = magnitude % 1000000; fraction != 0) {
      std::string digits = fmt::format("{:06}", fraction);
      digits.erase(digits.find_last_not_of('0') + 1);
      text += "." + digits;
    }
  }
  return text;
}

Text inet_text(PgBinaryReader& in, bool cidr_type) {
  const auto family = in.read<std::uint8_t>();
  const auto bits = in.read<std::uint8_t>();
  const auto is_cidr = in.read<std::uint8_t>();
  const auto size = in.read<std::uint8_t>();
  if (!family || !bits || !is_cidr || !size) return std::nullopt;
  const bool v6 = *family == 3;
  if (*size != (v6 ? 16 : 4)) return std::nullopt;
  const auto address = in.take(*size);
  if (!address) return std::nullopt;
  unsigned char raw[16] = {};
  std::memcpy(raw, address->data(), address->size());
  char buffer[INET6_ADDRSTRLEN];
  if (inet_ntop(v6 ? AF_INET6 : AF_INET, raw, buffer, sizeof buffer) == nullptr) return std::nullopt;
  std::string text = buffer;
  if (cidr_type || *bits != (v6 ? 128 : 32)) text += "/" + std::to_string(*bits);
  return text;
}

Text hex_pairs(PgBinaryReader& in, std::size_t count) {
  const auto bytes = in.take(count);
  if (!bytes) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ':';
    text += fmt::format("{:02x}", static_cast<unsigned char>((*bytes)[i]));
  }
  return text;
}

Text bits_text(PgBinaryReader& in) {
  const auto length = in.read<std::int32_t>();
  if (!length || *length < 0) return std::nullopt;
  const auto bytes = in.take((static_cast<std::size_t>(*length) + 7) / 8);
  if (!bytes) return std::nullopt;
  std::string text;
  for (std::int32_t i = 0; i < *length; ++i) {
    text += (static_cast<unsigned char>((*bytes)[i / 8]) >> (7 - i % 8)) & 1 ? '1' : '0';
  }
  return text;
}

// The text form of a decoded element inside a range or record, quoted where the server would.
std::string element_text(const Json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_boolean()) {
    text = value.get<bool>() ? "t" : "f";
  } else {
    text = value.dump();
  }
  if (!text.empty() && text.find_first_of(" ,()[]\"\\") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

const std::map<std::string_view, std::string_view>& range_subtypes() {
  static const std::map<std::string_view, std::string_view> subtypes = {
      {"INT4RANGE", "INT4"},    {"INT8RANGE", "INT8"},        {"NUMRANGE", "NUMERIC"},
      {"TSRANGE", "TIMESTAMP"}, {"TSTZRANGE", "TIMESTAMPTZ"}, {"DATERANGE", "DATE"}};
  return subtypes;
}

Text range_text(PgBinaryReader& in, std::string_view subtype) {
  const auto flags = in.read<std::uint8_t>();
  if (!flags) return std::nullopt;
  if (*flags & 0x01) return "empty";
  const auto bound = [&](bool infinite) -> Text {
    if (infinite) return std::string();
    const auto length = in.read<std::int32_t>();
    if (!length || *length < 0) return std::nullopt;
    const auto bytes = in.take(static_cast<std::size_t>(*length));
    if (!bytes) return std::nullopt;
    return element_text(pg_decode_cell(subtype, *bytes));
  };
  const Text lower = bound(*flags & 0x08);
  const Text upper = bound(*flags & 0x10);
  if (!lower || !upper) return std::nullopt;
  return std::string(*flags & 0x02 ? "[" : "(") + *lower + "," + *upper + (*flags & 0x04 ? "]" : ")");
}

Text record_text(PgBinaryReader& in, const PgTypeCatalogue* types) {
  const auto count = in.read<std::int32_t>();
  if (!count || *count < 0) return std::nullopt;
  std::string text = "(";
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto oid = in.read<std::uint32_t>();
    const auto length = in.read<std::int32_t>();
    if (!oid || !length) return std::nullopt;
    if (i != 0) text += ',';
    if (*length < 0) continue;  // NULL fields are left empty
    const auto bytes = in.take(static_cast<std::size_t>(*length));
    if (!bytes) return std::nullopt;
    const std::string name = types ? types->decode_name(*oid) : pg_builtin_type_name(*oid).value_or("");
    // JSON fields as the server wrote them, every digit and duplicate key kept.
    if (const auto json = pg_server_json_text(name, *bytes)) {
      text += element_text(std::string(*json));
      continue;
    }
    text += element_text(pg_decode_cell(name, *bytes, types));
  }
  return text + ")";
}

Text text_form(std::string_view type_name, PgBinaryReader& in, const PgTypeCatalogue* types) {
  if (type_name == "OID") {
    const auto value = in.read<std::uint32_t>();
    return value ? Text(std::to_string(*value)) : std::nullopt;
  }
  if (type_name == "INTERVAL") return interval_text(in);
  if (type_name == "MONEY") {
    // In hundredths, as for a two-digit currency.
    const auto cents = in.read<std::int64_t>();
    if (!cents) return std::nullopt;
    const std::uint64_t magnitude =
        *cents < 0 ? 0 - static_cast<std::uint64_t>(*cents) : static_cast<std::uint64_t>(*cents);
    return fmt::format("{}{}.{:02}", *cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
  }
  if (type_name == "INET" || type_name == "CIDR") return inet_text(in, type_name == "CIDR");
  if (type_name == "MACADDR") return hex_pairs(in, 6);
  if (type_name == "MACADDR8") return hex_pairs(in, 8);
  if (type_name == "BIT" || type_name == "VARBIT") return bits_text(in);
  if (type_name == "POINT") return points(in, 1);
  if (type_name == "LSEG") {
    const Text ends = points(in, 2);
    return ends ? Text("[" + *ends + "]") : std::nullopt;
  }
  if (type_name == "BOX") return points(in, 2);
  if (type_name == "LINE") {
    const auto a = read_double(in), b = read_double(in), c = read_double(in);
    if (!a || !b || !c) return std::nullopt;
    return "{" + number_text(*a) + "," + number_text(*b) + "," + number_text(*c) + "}";
  }
  if (type_name == "CIRCLE") {
    const Text centre = points(in, 1);
    const auto radius = read_double(in);
    if (!centre || !radius) return std::nullopt;
    return "<" + *centre + "," + number_text(*radius) + ">";
  }
  if (type_name == "PATH" || type_name == "POLYGON") {
    bool closed = true;
    if (type_name == "PATH") {
      const auto flag = in.read<std::uint8_t>();
      if (!flag) return std::nullopt;
      closed = *flag != 0;
    }
    const auto count = in.read<std::int32_t>();
    if (!count || *count < 0) return std::nullopt;
    const Text all = points(in, *count);
    if (!all) return std::nullopt;
    return closed ? "(" + *all + ")" : "[" + *all + "]";
  }
  if (type_name == "JSONPATH") {
    const auto version = in.read<std::uint8_t>();
    if (!version || *version != 1) return std::nullopt;
    const auto path = in.take(in.rest().size());
    return path ? Text(std::string(*path)) : std::nullopt;
  }
  if (type_name == "RECORD") return record_text(in, types);
  const auto range = range_subtypes().find(type_name);
  if (range != range_subtypes().end()) return range_text(in, range->second);
  return std::nullopt;
}

bool has_text_form(std::string_view type_name) {
  static constexpr std::string_view kNames[] = {
      "OID",   "INTERVAL", "MONEY", "INET", "CIDR",   "MACADDR", "MACADDR8", "BIT",      "VARBIT",
      "POINT", "LSEG",     "BOX",   "LINE", "CIRCLE", "PATH",    "POLYGON",  "JSONPATH", "RECORD"};
  for (const std::string_view name : kNames) {
    if (name == type_name) return true;
  }
  return range_subtypes().count(type_name) != 0;
}

// Records inside records are followed this deep; deeper ones count as not decoded.
constexpr int kMaxRecordDepth = 8;

bool record_fields_decoded(std::string_view bytes, const PgTypeCatalogue* types, int depth) {
  if (depth > kMaxRecordDepth) return false;
  PgBinaryReader in(bytes);
  const auto count = in.read<std::int32_t>();
  if (!count || *count < 0) return false;
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto oid = in.read<std::uint32_t>();
    const auto length = in.read<std::int32_t>();
    if (!oid || !length) return false;
    if (*length < 0) continue;
    const auto field = in.take(static_cast<std::size_t>(*length));
    if (!field) return false;
    const std::string name = types ? types->decode_name(*oid) : pg_builtin_type_name(*oid).value_or("");
    if (name.empty() || name == "[]") return false;
    if (name == "RECORD" && !record_fields_decoded(*field, types, depth + 1)) return false;
  }
  return true;
}

// Whether every field of a binary record (and of the records inside it) is of a type decoded
// here; a record holding a tsvector, say, can only be shown as the server writes it.
bool pg_record_fields_decoded(std::string_view bytes, const PgTypeCatalogue* types) {
  return record_fields_decoded(bytes, types, 0);
}

// Values of the built-in types that have no JSON form of their own (oid, interval, money,
// network addresses, bit strings, geometry, ranges, jsonpath, records), as the text the server
// itself writes for them, so they show, and read back, as they are. None when `type_name` is not
// one of them; null when the bytes are malformed.
std::optional<Json> pg_decode_text_form(std::string_view type_name, std::string_view bytes,
                                        const PgTypeCatalogue* types) {
  if (!has_text_form(type_name)) return std::nullopt;
  PgBinaryReader in(bytes);
  const Text text = text_form(type_name, in, types);
  if (!text || !in.done()) return Json();
  return Json(*text);
}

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

// The text forms below are written as digits straight into a caller's buffer: a result has a
// value of them per row, and formatting each through temporaries cost most of a row's decoding.
// The longest is a timestamp far from year 1, well under kLongestDigitText characters.
constexpr std::size_t kLongestDigitText = 64;

// "00" to "99", two characters each.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `value` as at least `width` decimal digits at `out`; answers one past the last.
char* put_digits(char* out, std::uint64_t value, int width) {
  if (width == 2 && value < 100) {
    std::memcpy(out, &kDigitPairs[2 * value], 2);
    return out + 2;
  }
  char digits[20];
  char* const end = digits + sizeof digits;
  char* at = end;
  for (; value >= 100; value /= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (value % 100)], 2);
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * value], 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  while (end - at < width && at > digits) *--at = '0';
  std::memcpy(out, at, static_cast<std::size_t>(end - at));
  return out + (end - at);
}

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// As the server writes it with DateStyle ISO: four or more year digits, and years before 1 as
// "0044-03-15 BC" (astronomical year 0 is 1 BC), which the binder reads back. The date and the
// era come apart for timestamps, whose time goes between them.
char* put_date(char* out, const CivilDate& date) {
  const std::int64_t year = date.year < 1 ? 1 - date.year : date.year;
  out = put_digits(out, static_cast<std::uint64_t>(year), 4);
  *out++ = '-';
  out = put_digits(out, date.month, 2);
  *out++ = '-';
  return put_digits(out, date.day, 2);
}

char* put_era(char* out, const CivilDate& date) { return date.year < 1 ? put_text(out, " BC") : out; }

// "HH:MM:SS" and the fraction of a second without trailing zeros, so nothing is lost. A negative
// time (malformed bytes) is written by its magnitude.
char* put_time(char* out, std::int64_t since_midnight) {
  const std::uint64_t micros = since_midnight < 0 ? 0 - static_cast<std::uint64_t>(since_midnight)
                                                  : static_cast<std::uint64_t>(since_midnight);
  out = put_digits(out, micros / 3'600'000'000, 2);
  *out++ = ':';
  out = put_digits(out, micros / 60'000'000 % 60, 2);
  *out++ = ':';
  out = put_digits(out, micros / 1'000'000 % 60, 2);
  std::uint64_t fraction = micros % 1'000'000;
  if (fraction == 0) return out;
  int width = 6;
  for (; fraction % 10 == 0; fraction /= 10) --width;
  *out++ = '.';
  return put_digits(out, fraction, width);
}

// "+HH:MM" (with ":SS" when the offset has seconds), east of UTC positive.
char* put_offset(char* out, std::int64_t seconds_east) {
  *out++ = seconds_east < 0 ? '-' : '+';
  const std::uint64_t magnitude = seconds_east < 0 ? 0 - static_cast<std::uint64_t>(seconds_east)
                                                   : static_cast<std::uint64_t>(seconds_east);
  out = put_digits(out, magnitude / 3600, 2);
  *out++ = ':';
  out = put_digits(out, magnitude / 60 % 60, 2);
  if (magnitude % 60 == 0) return out;
  *out++ = ':';
  return put_digits(out, magnitude % 60, 2);
}

// A timestamp's text at `out` (at least kLongestDigitText long); answers one past its end.
char* put_timestamp(char* out, std::int64_t micros, bool with_zone) {
  // PostgreSQL's 'infinity' and '-infinity'.
  if (micros == std::numeric_limits<std::int64_t>::max()) return put_text(out, "infinity");
  if (micros == std::numeric_limits<std::int64_t>::min()) return put_text(out, "-infinity");
  std::int64_t day = micros / kMicrosPerDay;
  std::int64_t time = micros % kMicrosPerDay;
  if (time < 0) {
    --day;
    time += kMicrosPerDay;
  }
  const CivilDate date = civil_from_days(kPgEpochDays + day);
  out = put_date(out, date);
  *out++ = ' ';
  out = put_time(out, time);
  // With zone the value is an instant, shown in UTC.
  if (with_zone) out = put_text(out, "+00:00");
  return put_era(out, date);
}

char* put_day(char* out, std::int32_t days_since) {
  if (days_since == std::numeric_limits<std::int32_t>::max()) return put_text(out, "infinity");
  if (days_since == std::numeric_limits<std::int32_t>::min()) return put_text(out, "-infinity");
  const CivilDate date = civil_from_days(kPgEpochDays + days_since);
  return put_era(put_date(out, date), date);
}

// 36 characters at `out`: the 16 bytes grouped 8-4-4-4-12, lower-case.
char* put_uuid(char* out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    *out++ = kHex[byte >> 4];
    *out++ = kHex[byte & 0x0f];
  }
  return out;
}

// The text `put` writes, as a string, for the values decoded into documents (arrays, records).
template <class Put>
std::string digit_text(Put put) {
  char buffer[kLongestDigitText];
  return std::string(buffer, put(buffer));
}

std::string time_text(std::int64_t since_midnight) {
  return digit_text([&](char* out) { return put_time(out, since_midnight); });
}

std::string timestamp_text(std::int64_t micros, bool with_zone) {
  return digit_text([&](char* out) { return put_timestamp(out, micros, with_zone); });
}

std::string day_text(std::int32_t days_since) {
  return digit_text([&](char* out) { return put_day(out, days_since); });
}

std::optional<std::string> server_uuid_text(std::string_view bytes) {
  if (bytes.size() != 16) return std::nullopt;
  return digit_text([&](char* out) { return put_uuid(out, bytes); });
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
    return value && in.done() ? Json(time_text(*value)) : Json();
  }
  if (type_name == "TIMETZ") {
    // The time of day, then the zone as seconds west of UTC.
    PgBinaryReader in(bytes);
    const auto value = in.read<std::int64_t>();
    const auto zone_west = in.read<std::int32_t>();
    if (!value || !zone_west || !in.done()) return nullptr;
    return digit_text(
        [&](char* out) { return put_offset(put_time(out, *value), -std::int64_t{*zone_west}); });
  }
  if (type_name == "TIMESTAMP" || type_name == "TIMESTAMPTZ") {
    PgBinaryReader in(bytes);
    const auto value = in.read<std::int64_t>();
    return value && in.done() ? Json(timestamp_text(*value, type_name == "TIMESTAMPTZ")) : Json();
  }
  if (type_name == "UUID") return optional_json(server_uuid_text(bytes));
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

// Appends the text of a binary NUMERIC to `out` as the server writes it, with as many fraction
// digits as the value's display scale (not whole digit groups), so that 0.10 stays "0.10" and
// shows, saves back and exports with the scale it has; false (`out` as it was) when the bytes
// are malformed.
bool append_numeric(std::string& out, std::string_view bytes) {
  PgBinaryReader in(bytes);
  const auto groups = in.read<std::int16_t>();
  const auto weight = in.read<std::int16_t>();
  const auto sign = in.read<std::uint16_t>();
  const auto display_scale = in.read<std::uint16_t>();
  if (!groups || !weight || !sign || !display_scale || *groups < 0) return false;
  // Like the floats, the special values are texts, never null.
  if (*sign == 0xC000) return out += "NaN", true;
  if (*sign == 0xD000) return out += "Infinity", true;
  if (*sign == 0xF000) return out += "-Infinity", true;
  if (*sign != 0 && *sign != 0x4000) return false;
  if (*display_scale > 0x3FFF) return false;
  const std::string_view rest = in.rest();
  if (rest.size() != std::size_t{2} * static_cast<std::size_t>(*groups)) return false;
  std::vector<std::uint16_t> digit_groups(static_cast<std::size_t>(*groups));
  for (std::size_t i = 0; i < digit_groups.size(); ++i) {
    const auto group = static_cast<std::uint16_t>(static_cast<unsigned char>(rest[2 * i]) << 8 |
                                                  static_cast<unsigned char>(rest[2 * i + 1]));
    if (group > 9999) return false;
    digit_groups[i] = group;
  }
  // Group i stands for 10^(4 * (weight - i)); groups outside those sent are zero.
  const auto group_at = [&](std::int64_t i) -> std::uint64_t {
    return i >= 0 && i < static_cast<std::int64_t>(digit_groups.size())
               ? digit_groups[static_cast<std::size_t>(i)]
               : 0;
  };
  if (*sign == 0x4000) out += '-';
  char four[4];
  if (*weight < 0) {
    out += '0';
  } else {
    // The first group without its leading zeros, the others with all four digits.
    const std::uint64_t lead = group_at(0);
    out.append(four, put_digits(four, lead, lead >= 1000 ? 4 : lead >= 100 ? 3 : lead >= 10 ? 2 : 1));
    for (std::int64_t i = 1; i <= *weight; ++i) out.append(four, put_digits(four, group_at(i), 4));
  }
  if (*display_scale == 0) return true;
  out += '.';
  std::size_t left = *display_scale;
  for (std::int64_t i = std::int64_t{*weight} + 1; left > 0; ++i) {
    put_digits(four, group_at(i), 4);
    const std::size_t take = std::min<std::size_t>(left, 4);
    out.append(four, take);
    left -= take;
  }
  return true;
}

std::optional<std::string> numeric_string(std::string_view bytes) {
  std::string text;
  if (!append_numeric(text, bytes)) return std::nullopt;
  return text;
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
// double changes (more digits than it keeps, an integer past 2^53, -0), or a string, would be
// shown as a value that saves back changed or not at all, so it is shown as the server's text,
// byte for byte, which binds back as it is. Text that is not UTF-8 (a database in SQL_ASCII) is
// not JSON, and reads as null like any malformed cell. The server keeps one member per key in a
// jsonb value (`jsonb`), so only json text is read for repeated keys.
void add_server_json(ResultRows& rows, std::string_view text, bool jsonb) {
  if (!is_valid_utf8(text)) return rows.add_null();
  if (json_shown_as_text(text, jsonb)) return rows.add_text(text);
  rows.add_compacted_json_text(text);
}

// The decimal text of a binary NUMERIC, as the server writes it; "NaN", "Infinity" or
// "-Infinity" for the special values.
Json pg_decode_numeric(std::string_view bytes) { return optional_json(numeric_string(bytes)); }

// The server's text of a JSON or JSONB value, for a text form that holds one (a record's field);
// none for other types and malformed bytes.
std::optional<std::string_view> pg_server_json_text(std::string_view type_name, std::string_view bytes) {
  if (type_name != "JSON" && type_name != "JSONB") return std::nullopt;
  return server_json_text(type_name == "JSONB", bytes);
}

// Whether a binary array starts every dimension at 1, the only bounds its shown form (nested
// JSON arrays) can carry.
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

}  // namespace

// How a column's cells are decoded, chosen once per result from the column's type name.
enum class PgCellDecoder : std::uint8_t {
  Int2,
  Int4,
  Int8,
  Text,
  Bool,
  Float4,
  Float8,
  Numeric,
  Timestamp,
  TimestampTz,
  Date,
  Uuid,
  Json,
  Jsonb,
  JsonArray,
  JsonbArray,
  Array,   // other arrays: nested JSON arrays, whose bounds are checked per cell
  Record,  // fields checked per cell
  Other,   // the rest, by type name
  Undecoded,
};

namespace {

PgCellDecoder cell_decoder_for(std::string_view type_name) {
  static const std::map<std::string_view, PgCellDecoder> decoders = {
      {"INT2", PgCellDecoder::Int2},           {"INT4", PgCellDecoder::Int4},
      {"INT8", PgCellDecoder::Int8},           {"TEXT", PgCellDecoder::Text},
      {"VARCHAR", PgCellDecoder::Text},        {"BOOL", PgCellDecoder::Bool},
      {"FLOAT4", PgCellDecoder::Float4},       {"FLOAT8", PgCellDecoder::Float8},
      {"NUMERIC", PgCellDecoder::Numeric},     {"DECIMAL", PgCellDecoder::Numeric},
      {"TIMESTAMP", PgCellDecoder::Timestamp}, {"TIMESTAMPTZ", PgCellDecoder::TimestampTz},
      {"DATE", PgCellDecoder::Date},           {"UUID", PgCellDecoder::Uuid},
      {"JSON", PgCellDecoder::Json},           {"JSONB", PgCellDecoder::Jsonb},
      {"JSON[]", PgCellDecoder::JsonArray},    {"JSONB[]", PgCellDecoder::JsonbArray},
      {"RECORD", PgCellDecoder::Record}};
  if (const auto found = decoders.find(type_name); found != decoders.end()) return found->second;
  return type_name.ends_with("[]") ? PgCellDecoder::Array : PgCellDecoder::Other;
}

// Appends the text `put` writes (at most kLongestDigitText characters) as a text cell.
template <class Put>
void add_digit_text(ResultRows& rows, Put put) {
  char buffer[kLongestDigitText];
  rows.add_text(std::string_view(buffer, static_cast<std::size_t>(put(buffer) - buffer)));
}

// Appends one non-NULL cell to `rows` by its column's decoder, typed where the type allows, with
// JSON and JSONB kept as the server's text (blanks between tokens dropped): key order, duplicate
// keys and every digit of a number as the server sent them. A JSON cell holding a string or a
// number that a double does not give back (json_shown_as_text), or a JSON-array cell holding such
// a number or a repeated key, is a text cell of the server's text instead. `scratch` is room the
// caller keeps between cells. Never throws but for memory.
void pg_add_cell(ResultRows& rows, PgCellDecoder decoder, std::string_view type_name, std::string_view bytes,
                 const PgTypeCatalogue* types, std::string& scratch) {
  switch (decoder) {
    case PgCellDecoder::Int2:
      return add_int(rows, read_int<std::int16_t>(bytes));
    case PgCellDecoder::Int4:
      return add_int(rows, read_int<std::int32_t>(bytes));
    case PgCellDecoder::Int8:
      return add_int(rows, read_int<std::int64_t>(bytes));
    case PgCellDecoder::Text:
      if (!is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos) return rows.add_null();
      return rows.add_text(bytes);
    case PgCellDecoder::Bool:
      return bytes.size() == 1 ? rows.add_bool(bytes[0] != 0) : rows.add_null();
    case PgCellDecoder::Float4:
      return add_float(rows, read_float<std::uint32_t, float>(bytes));
    case PgCellDecoder::Float8:
      return add_float(rows, read_float<std::uint64_t, double>(bytes));
    case PgCellDecoder::Numeric:
      scratch.clear();
      return append_numeric(scratch, bytes) ? rows.add_text(scratch) : rows.add_null();
    case PgCellDecoder::Timestamp:
    case PgCellDecoder::TimestampTz: {
      const auto value = read_int<std::int64_t>(bytes);
      if (!value) return rows.add_null();
      const bool with_zone = decoder == PgCellDecoder::TimestampTz;
      return add_digit_text(rows, [&](char* out) { return put_timestamp(out, *value, with_zone); });
    }
    case PgCellDecoder::Date: {
      const auto value = read_int<std::int32_t>(bytes);
      if (!value) return rows.add_null();
      return add_digit_text(rows, [&](char* out) { return put_day(out, static_cast<std::int32_t>(*value)); });
    }
    case PgCellDecoder::Uuid:
      if (bytes.size() != 16) return rows.add_null();
      return add_digit_text(rows, [&](char* out) { return put_uuid(out, bytes); });
    case PgCellDecoder::Jsonb:
      if (bytes.empty() || bytes[0] != 1) return rows.add_null();
      return add_server_json(rows, bytes.substr(1), true);
    case PgCellDecoder::Json:
      return add_server_json(rows, bytes, false);
    case PgCellDecoder::JsonArray:
    case PgCellDecoder::JsonbArray: {
      const bool jsonb = decoder == PgCellDecoder::JsonbArray;
      const auto text = json_array_text(bytes, jsonb, JsonArrayForm::Json);
      if (!text) return rows.add_null();
      if (json_numbers_exact(*text) && (jsonb || !json_has_repeated_keys(*text)))
        return rows.add_compacted_json_text(*text);
      // As for a JSON cell: the server's array text, which the binder leaves to the server.
      return add_text(rows, json_array_text(bytes, jsonb, JsonArrayForm::Literal));
    }
    case PgCellDecoder::Array:
    case PgCellDecoder::Record:
    case PgCellDecoder::Other:
    case PgCellDecoder::Undecoded:
      break;
  }
  rows.add_json(pg_decode_cell(type_name, bytes, types));
}

// One non-NULL cell in PostgreSQL's binary format as a JSON value, chosen by the column's type
// name as the decoder resolves it ("INT4", "TIMESTAMPTZ", "TEXT[]"; a domain by its base type; ""
// reads the bytes as text). Array elements are resolved by their OID through `types` when given,
// else among the built-ins. Malformed bytes give null; never throws.
Json pg_decode_cell(std::string_view type_name, std::string_view bytes, const PgTypeCatalogue* types) {
  if (type_name.ends_with("[]")) return array_json(bytes, types);
  return scalar_json(type_name, bytes, types);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

ResultColumn describe_column(const std::string& name, std::uint32_t oid, const std::string& type_name) {
  ResultColumn column;
  column.name = name;
  column.type = upper(type_name);
  column.nullable = true;
  // Never guessed from the name: the execute path's enrichment sets the table's real keys.
  column.primary_key = false;
  if (const auto kind = pg_builtin_type_kind(oid)) {
    column.kind = *kind;
    column.editability = Editability::Native;
  } else {
    column.kind = ParamKind::String;
    column.editability = pg_is_known_type_name(column.type) ? Editability::Native : Editability::Readonly;
  }
  return column;
}

// Room for the text of every cell read as text: its bytes, or the text form of a binary value
// (a timestamp's 8 bytes are 32 characters). Generous, since room never written costs no memory.
std::size_t text_bytes_hint(const PGresult* result) {
  constexpr std::size_t kLongestBinaryForm = 40;
  std::size_t bytes = 0;
  const int rows = PQntuples(result);
  const int columns = PQnfields(result);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      bytes += static_cast<std::size_t>(PQgetlength(result, row, column)) + kLongestBinaryForm;
    }
  }
  return bytes;
}

// Whether the first non-NULL record of `column` among the rows at hand has only fields decoded
// here: the rows of one statement hold records of the same fields. A stream sees its first row.
bool first_record_decoded(const PGresult* result, int column, const PgTypeCatalogue* types) {
  for (int row = 0; row < PQntuples(result); ++row) {
    if (PQgetisnull(result, row, column)) continue;
    return pg_record_fields_decoded(
        std::string_view(PQgetvalue(result, row, column),
                         static_cast<std::size_t>(PQgetlength(result, row, column))),
        types);
  }
  return true;
}

// Types whose text depends on the session (IntervalStyle, lc_monetary, TimeZone): the server
// writes them, so that a cell shows what psql shows and saves back as the same value.
bool shown_in_session_form(std::string_view type_name) {
  return type_name == "INTERVAL" || type_name == "MONEY" || type_name == "TSTZRANGE";
}

}  // namespace

PgRowDecoder::PgRowDecoder(const PGresult* description, const PgTypeCatalogue* types, PgColumnOrigins origins)
    : types_(types) {
  const int count = PQnfields(description);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t oid = PQftype(description, i);
    const std::string shown = types ? types->result_column_type_name(description, i)
                                    : pg_builtin_type_name(oid).value_or("oid_" + std::to_string(oid));
    columns_.push_back(describe_column(PQfname(description, i), oid, shown));
    // No table OID: a computed value, or a value of a set operation, whose rows come from more
    // than one table (also through a derived table, a CTE or a view over one). It has no column
    // of its own to be saved into, nor a row of the table the grid shows.
    if (origins == PgColumnOrigins::Ambiguous ||
        (origins == PgColumnOrigins::Named && PQftable(description, i) == InvalidOid)) {
      columns_.back().detached = true;
      columns_.back().editability = Editability::Readonly;
    } else if (origins == PgColumnOrigins::Named) {
      columns_.back().origin = ColumnOrigin{PQftable(description, i), PQftablecol(description, i)};
    }
    oids_.push_back(oid);
    type_names_.push_back(types ? types->decode_name(oid) : pg_builtin_type_name(oid).value_or(""));
    // An empty name is a type the catalogue cannot lead to a decoder (tsvector, pg_lsn, regclass,
    // multiranges, user ranges, types of extensions), or an array of one.
    const bool undecoded = type_names_.back().empty() || type_names_.back() == "[]" ||
                           shown_in_session_form(type_names_.back()) ||
                           (type_names_.back() == "RECORD" && !first_record_decoded(description, i, types));
    decoders_.push_back(undecoded ? PgCellDecoder::Undecoded : cell_decoder_for(type_names_.back()));
  }
  server_texts_.resize(columns_.size());
}

bool PgRowDecoder::needs_server_texts() const {
  return std::find(decoders_.begin(), decoders_.end(), PgCellDecoder::Undecoded) != decoders_.end();
}

void PgRowDecoder::ask_server_texts(PgConnection& conn, const PGresult* result) {
  for (std::size_t column = 0; column < columns_.size(); ++column) {
    if (decoders_[column] == PgCellDecoder::Undecoded)
      server_texts_[column] = pg_server_texts(conn, result, static_cast<int>(column));
  }
}

void PgRowDecoder::add_undecoded(std::size_t column, int row, std::string_view bytes, ResultRows& rows) {
  if (const auto& texts = server_texts_[column]) return rows.add_text(texts->at(row));
  // Never null, which would claim the cell is NULL, and never saved back: the bytes are not a
  // text the server reads for this type.
  columns_[column].editability = Editability::Readonly;
  if (is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) return rows.add_text(bytes);
  rows.add_text(base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

void PgRowDecoder::decode_row(const PGresult* result, int row, ResultRows& rows) {
  for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
    if (PQgetisnull(result, row, column)) {
      rows.add_null();
      continue;
    }
    const auto at = static_cast<std::size_t>(column);
    const std::string_view bytes(PQgetvalue(result, row, column),
                                 static_cast<std::size_t>(PQgetlength(result, row, column)));
    const PgCellDecoder decoder = decoders_[at];
    if (decoder == PgCellDecoder::Undecoded) {
      add_undecoded(at, row, bytes, rows);
      continue;
    }
    // Nested JSON arrays cannot carry lower bounds ('[0:1]={1,2}' shows as [1, 2]), so saving such
    // a cell back would move its elements: the column is read-only from the first one.
    if ((decoder == PgCellDecoder::Array || decoder == PgCellDecoder::JsonArray ||
         decoder == PgCellDecoder::JsonbArray) &&
        !pg_array_has_default_bounds(bytes)) {
      columns_[at].editability = Editability::Readonly;
    }
    // A later record with a field this decoder cannot show (the first ones had none).
    if (decoder == PgCellDecoder::Record && !pg_record_fields_decoded(bytes, types_)) {
      columns_[at].editability = Editability::Readonly;
    }
    pg_add_cell(rows, decoder, type_names_[at], bytes, types_, scratch_);
  }
  rows.end_row();
}

QueryResult pg_result_from_rows(std::vector<ResultColumn> columns, ResultRows rows) {
  QueryResult result;
  if (!rows.empty()) result.columns = std::move(columns);
  result.row_keys = compute_row_keys(rows, 0, result.columns);
  result.total_rows = rows.size();
  result.page_size = rows.size();
  result.rows = std::move(rows);
  result.kind = StatementKind::Unknown;
  result.is_read_only = false;
  return result;
}

QueryResult pg_decode_result(const PGresult* result, const PgTypeCatalogue* types) {
  PgRowDecoder decoder(result, types);
  ResultRows rows;
  const int count = PQntuples(result);
  rows.reserve(static_cast<std::size_t>(count), decoder.columns().size(), text_bytes_hint(result));
  for (int row = 0; row < count; ++row) decoder.decode_row(result, row, rows);
  return pg_result_from_rows(decoder.columns(), std::move(rows));
}

}  // namespace quillmere
