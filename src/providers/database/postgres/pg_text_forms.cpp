/*
 * Turns the binary form of a value into the server's text for it. A value enters through
 * pg_decode_text_form, which checks the type name and hands a PgBinaryReader over the bytes to
 * text_form, and that picks the reader for the type. The readers share this one cursor, so the
 * order of their reads is the wire layout and must not change. Missing or invalid bytes give
 * nullopt inside, which the entry point turns into JSON null. Ranges and records send their inner
 * values through pg_decode_cell, while pg_record_fields_decoded walks the record layout without
 * building text.
 */
#include "providers/database/postgres/pg_text_forms.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "providers/database/postgres/pg_binary_reader_internal.h"
#include "providers/database/postgres/pg_cell_decode.h"
#include "providers/database/postgres/pg_type_catalogue.h"
#include "providers/database/postgres/pg_types.h"

namespace quillmere {
namespace {

using Text = std::optional<std::string>;

// The eight bytes are read as an integer and their bit pattern copied, since a cast would convert
// the number instead: 0x3FF0000000000000 has to become 1.0.
std::optional<double> read_double(PgBinaryReader& in) {
  const auto bits = in.read<std::uint64_t>();
  if (!bits) return std::nullopt;
  double value;
  std::memcpy(&value, &*bits, sizeof value);
  return value;
}

// NaN is the one value unequal to itself. It and the infinities are handled first because to_chars
// would spell them "nan" and "inf". The rest get the shortest digits that read back as the same
// double, so 0.1 gives "0.1" and 1.0 gives "1", well within the buffer.
std::string number_text(double value) {
  if (value != value) return "NaN";
  if (value == std::numeric_limits<double>::infinity()) return "Infinity";
  if (value == -std::numeric_limits<double>::infinity()) return "-Infinity";
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Two points give "(1,2),(3,4)"; outer brackets are the caller's to add. A count larger than the
// data ends at the first missing coordinate, and a count of 0 gives an empty text, not a failure.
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

// The wire order is microseconds, days, months. For example 14 months, 3 days and 3723500000
// microseconds give "1 year 2 mons 3 days 01:02:03.5".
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
  // An interval of nothing but zeros still needs a text, so the time is written as "00:00:00" when
  // no other part was.
  if (*micros != 0 || text.empty()) {
    // Negated as unsigned, because the smallest int64 has no positive counterpart and negating it
    // as signed would overflow.
    const std::uint64_t magnitude =
        *micros < 0 ? 0 - static_cast<std::uint64_t>(*micros) : static_cast<std::uint64_t>(*micros);
    if (!text.empty()) text += ' ';
    if (*micros < 0) text += '-';
    text += fmt::format("{:02}:{:02}:{:02}", magnitude / 3600000000, magnitude / 60000000 % 60,
                        magnitude / 1000000 % 60);
    if (const auto fraction = magnitude % 1000000; fraction != 0) {
      // Padded to six digits before the trailing zeros go: 50000 microseconds become "050000" and
      // then ".05", where unpadded digits would read ".5". The fraction is not 0 here, so a digit
      // is always left.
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
  // Ties the length to the family, which also keeps the copy below within the 16 bytes of `raw`.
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
    // The cast keeps bytes above 0x7f from being formatted as negative numbers.
    text += fmt::format("{:02x}", static_cast<unsigned char>((*bytes)[i]));
  }
  return text;
}

Text bits_text(PgBinaryReader& in) {
  const auto length = in.read<std::int32_t>();
  if (!length || *length < 0) return std::nullopt;
  // The length counts bits, so it is rounded up to whole bytes: 10 bits take 2. Widening before
  // the addition keeps the sum from overflowing.
  const auto bytes = in.take((static_cast<std::size_t>(*length) + 7) / 8);
  if (!bytes) return std::nullopt;
  std::string text;
  for (std::int32_t i = 0; i < *length; ++i) {
    // Bits run from the most significant down: bit 0 is byte 0 shifted by 7, bit 9 is byte 1
    // shifted by 6.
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
  // An empty string is quoted too, which tells it apart from a NULL field or an infinite bound,
  // both written as nothing.
  if (!text.empty() && text.find_first_of(" ,()[]\"\\") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // Quotes and backslashes are escaped by doubling, so a"b becomes "a""b".
    if (c == '"' || c == '\\') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

// Maps each range type to the type name its bounds are decoded by. has_text_form consults it as
// well, so a new row is enough to have another range type accepted and read.
const std::map<std::string_view, std::string_view>& range_subtypes() {
  static const std::map<std::string_view, std::string_view> subtypes = {
      {"INT4RANGE", "INT4"},    {"INT8RANGE", "INT8"},        {"NUMRANGE", "NUMERIC"},
      {"TSRANGE", "TIMESTAMP"}, {"TSTZRANGE", "TIMESTAMPTZ"}, {"DATERANGE", "DATE"}};
  return subtypes;
}

// The flag bits are 0x01 empty, 0x02 and 0x04 lower and upper bound inclusive, 0x08 and 0x10 lower
// and upper bound infinite. Flags 0x02 with the bounds 1 and 5 give "[1,5)".
Text range_text(PgBinaryReader& in, std::string_view subtype) {
  const auto flags = in.read<std::uint8_t>();
  if (!flags) return std::nullopt;
  if (*flags & 0x01) return "empty";
  const auto bound = [&](bool infinite) -> Text {
    // An infinite bound has neither length nor bytes on the wire; reading a length for it would
    // consume the other bound's.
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

// Each field is a type OID, a length and that many bytes, a negative length meaning NULL with no
// bytes. The fields 1, NULL and an empty string give (1,,""). Without a catalogue only built-in
// OIDs get a name.
Text record_text(PgBinaryReader& in, const PgTypeCatalogue* types) {
  const auto count = in.read<std::int32_t>();
  if (!count || *count < 0) return std::nullopt;
  std::string text = "(";
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto oid = in.read<std::uint32_t>();
    const auto length = in.read<std::int32_t>();
    if (!oid || !length) return std::nullopt;
    // Written before the NULL check, so that a NULL field still keeps its place.
    if (i != 0) text += ',';
    if (*length < 0) continue;  // NULL fields are left empty
    const auto bytes = in.take(static_cast<std::size_t>(*length));
    if (!bytes) return std::nullopt;
    const std::string name = types ? types->decode_name(*oid) : pg_builtin_type_name(*oid).value_or("");
    // JSON fields as the server wrote them, every digit and duplicate key kept.
    if (const auto json = pg_server_json_text(name, *bytes)) {
      // Wrapped as a string value so that element_text quotes the JSON text as it is instead of
      // dumping it anew.
      text += element_text(std::string(*json));
      continue;
    }
    text += element_text(pg_decode_cell(name, *bytes, types));
  }
  return text + ")";
}

// Expects a name that has_text_form accepts. The branches do not look for leftover bytes;
// pg_decode_text_form does that for all of them.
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
    // The sign is written apart because the whole part can be 0: -5 gives "-0.05".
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
    // Only a path starts with a flag byte telling closed from open; a polygon has none and counts
    // as closed. Open paths get square brackets.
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

// Kept apart from text_form so that a type not handled here (nullopt) differs from malformed bytes
// (JSON null). A type added to text_form must be named here too, or its branch is not reached.
bool has_text_form(std::string_view type_name) {
  static constexpr std::string_view kNames[] = {
      "OID",   "INTERVAL", "MONEY", "INET", "CIDR",   "MACADDR", "MACADDR8", "BIT",      "VARBIT",
      "POINT", "LSEG",     "BOX",   "LINE", "CIRCLE", "PATH",    "POLYGON",  "JSONPATH", "RECORD"};
  for (const std::string_view name : kNames) {
    if (name == type_name) return true;
  }
  return range_subtypes().count(type_name) != 0;
}

}  // namespace

namespace {

// Records inside records are followed this deep; deeper ones count as not decoded.
constexpr int kMaxRecordDepth = 8;

// The outermost record is depth 0, so eight levels inside it are followed and a ninth answers
// false. The layout is the one record_text reads.
bool record_fields_decoded(std::string_view bytes, const PgTypeCatalogue* types, int depth) {
  if (depth > kMaxRecordDepth) return false;
  PgBinaryReader in(bytes);
  const auto count = in.read<std::int32_t>();
  if (!count || *count < 0) return false;
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto oid = in.read<std::uint32_t>();
    const auto length = in.read<std::int32_t>();
    if (!oid || !length) return false;
    // A NULL field has nothing to decode, so its type does not matter.
    if (*length < 0) continue;
    const auto field = in.take(static_cast<std::size_t>(*length));
    if (!field) return false;
    const std::string name = types ? types->decode_name(*oid) : pg_builtin_type_name(*oid).value_or("");
    // "[]" is what decode_name answers for an array whose element type has no decoder.
    if (name.empty() || name == "[]") return false;
    if (name == "RECORD" && !record_fields_decoded(*field, types, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool pg_record_fields_decoded(std::string_view bytes, const PgTypeCatalogue* types) {
  return record_fields_decoded(bytes, types, 0);
}

std::optional<Json> pg_decode_text_form(std::string_view type_name, std::string_view bytes,
                                        const PgTypeCatalogue* types) {
  if (!has_text_form(type_name)) return std::nullopt;
  PgBinaryReader in(bytes);
  const Text text = text_form(type_name, in, types);
  // Leftover bytes mean the value was not laid out as expected, so the text is dropped even though
  // it was built.
  if (!text || !in.done()) return Json();
  return Json(*text);
}

}  // namespace quillmere
