// Parameter binding: each value in the text or binary form the server reads for its declared type,
// and, guided by descriptors, in the type of the column it feeds.
#include "providers/database/postgres/pg_bind.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "domain/database/column_descriptor.h"
#include "domain/database/param_errors.h"
#include "domain/database/param_kind.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/pg_copy_text.h"
#include "providers/database/postgres/pg_param_text.h"
#include "support/crypto/base64.h"
#include "support/crypto/uuid.h"
#include "support/text/decimal_text.h"

namespace quillmere {
namespace {

using namespace std::chrono;

// The provider's name in parameter messages, for all three flavours.
constexpr std::string_view kPgLabel = "Postgres";

// Built-in type OIDs (pg_type.dat).
constexpr std::uint32_t kPgBool = 16, kPgBytea = 17, kPgInt8 = 20, kPgInt2 = 21, kPgInt4 = 23, kPgText = 25,
                        kPgJson = 114, kPgFloat4 = 700, kPgFloat8 = 701, kPgVarchar = 1043, kPgDate = 1082,
                        kPgTime = 1083, kPgTimestamp = 1114, kPgTimestamptz = 1184, kPgNumeric = 1700,
                        kPgUuid = 2950, kPgJsonb = 3802;

// Text forms the server reads for each declared type. A text parameter goes out as a C string, so
// a NUL inside it would silently cut the value there: it is refused instead.
PgParam pg_text_param(std::uint32_t oid, std::string value) {
  if (value.find('\0') != std::string::npos) {
    throw invalid_param_value_error("text", value.size(),
                                    "contains a NUL byte, which the server does not store in text; "
                                    "remove it, or keep such data in a bytea column");
  }
  return PgParam{oid, std::move(value), false};
}

template <class Float>
std::string shortest_text(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string pg_float_text(double value) { return shortest_text(value); }
std::string pg_float_text(float value) { return shortest_text(value); }

// The shortest digits that read back as `value`, in plain notation (no exponent).
std::string pg_plain_decimal_text(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  // The shortest digits d.ddd times 10^exponent, written out without an exponent.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  const int point = exponent + 1;
  std::string plain;
  if (point <= 0) {
    plain = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    plain = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    plain = digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + plain : plain;
}

std::string pg_date_text(const year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string pg_time_text(microseconds since_midnight) {
  const hh_mm_ss<microseconds> time(since_midnight);
  return fmt::format("{:02}:{:02}:{:02}.{:06}", time.hours().count(), time.minutes().count(),
                     time.seconds().count(), time.subseconds().count());
}

std::string pg_timestamp_text(local_time<microseconds> value) {
  const auto day = floor<days>(value);
  return pg_date_text(year_month_day(sys_days(day.time_since_epoch()))) + " " + pg_time_text(value - day);
}

// The instant in UTC with the "+00" zone.
std::string pg_timestamptz_text(sys_time<microseconds> value) {
  return pg_timestamp_text(local_time<microseconds>(value.time_since_epoch())) + "+00";
}

// The decimal text, or the VALID_001 decimal error.
const std::string& pg_checked_decimal(const std::string& text) {
  if (const auto reason = parse_big_decimal(text)) throw invalid_decimal_error(text.size(), *reason);
  return text;
}

enum class ArrayElement { Bool, Int2, Int4, Int8, Float4, Float8, Numeric, Uuid, Text, Jsonb };

struct ArrayRule {
  std::uint32_t column_oid;
  ArrayElement element;
  std::uint32_t declared_oid;
};

constexpr ArrayRule kArrayRules[] = {
    {1000, ArrayElement::Bool, 1000},    {1005, ArrayElement::Int2, 1005},
    {1007, ArrayElement::Int4, 1007},    {1016, ArrayElement::Int8, 1016},
    {1021, ArrayElement::Float4, 1021},  {1022, ArrayElement::Float8, 1022},
    {1231, ArrayElement::Numeric, 1231}, {2951, ArrayElement::Uuid, 2951},
    {1009, ArrayElement::Text, 1009},    {1014, ArrayElement::Text, 1009},
    {1015, ArrayElement::Text, 1009},    {199, ArrayElement::Jsonb, 199},
    {3807, ArrayElement::Jsonb, 3807},
};

AppError pg_int_range_error(std::string_view type_word, bool too_large) {
  return invalid_param_value_error(
      type_word, 0,
      too_large ? "number too large to fit in target type" : "number too small to fit in target type");
}

// Element errors are RES_002 (a kind the column does not take) or VALID_001; the kind stays.
AppError wrap_array_element_error(const AppError& error, std::size_t index) {
  const AppErrorKind kind = error.is(AppErrorKind::RES_002) ? AppErrorKind::RES_002 : AppErrorKind::VALID_001;
  return AppError(kind, fmt::format("array element [{}]: {}", index, error.message()));
}

std::string ranged_int(std::int64_t value, std::int64_t low, std::int64_t high, std::string_view word) {
  if (value > high) throw pg_int_range_error(word, true);
  if (value < low) throw pg_int_range_error(word, false);
  return std::to_string(value);
}

// The element's text, or none for NULL; throws the element's own error.
std::optional<std::string> element_text(const TypedParam& item, ArrayElement element) {
  const auto& v = item.value;
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  const auto integer = [&]() -> std::optional<std::int64_t> {
    if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    return std::nullopt;
  };
  const auto number = [&]() -> std::optional<double> {
    if (const auto i = integer()) return static_cast<double>(*i);
    if (const auto* f = std::get_if<float>(&v)) return *f;
    if (const auto* f = std::get_if<double>(&v)) return *f;
    return std::nullopt;
  };
  switch (element) {
    case ArrayElement::Bool:
      if (const auto* b = std::get_if<bool>(&v)) return *b ? "t" : "f";
      break;
    case ArrayElement::Int2:
      if (const auto i = integer()) return ranged_int(*i, -32768, 32767, "int2");
      break;
    case ArrayElement::Int4:
      if (const auto i = integer()) return ranged_int(*i, -2147483648LL, 2147483647LL, "int4");
      break;
    case ArrayElement::Int8:
      if (const auto i = integer()) return std::to_string(*i);
      break;
    case ArrayElement::Float4:
      if (const auto d = number()) {
        if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max()) {
          throw invalid_param_value_error(
              "real", 0, fmt::format("{} is out of range for real (f32)", pg_plain_decimal_text(*d)));
        }
        return pg_float_text(static_cast<float>(*d));
      }
      break;
    case ArrayElement::Float8:
      if (const auto d = number()) return pg_float_text(*d);
      break;
    case ArrayElement::Numeric:
      if (const auto* d = std::get_if<ParamDecimal>(&v)) {
        // The special values numeric has besides decimals, as the grid shows them.
        if (d->text == "NaN" || d->text == "Infinity" || d->text == "-Infinity") return d->text;
        return pg_checked_decimal(d->text);
      }
      break;
    case ArrayElement::Uuid:
      if (const auto* u = std::get_if<ParamUuid>(&v)) return uuid_text(u->bytes);
      break;
    case ArrayElement::Text:
      if (const auto* s = std::get_if<std::string>(&v)) return *s;
      break;
    case ArrayElement::Jsonb:
      if (const auto* j = std::get_if<ParamJson>(&v)) return j->value.dump();
      break;
  }
  throw make_unsupported_param_kind_error(kPgLabel, item.kind());
}

// The quoted element of an array literal, so that no element text can change the array's shape.
void append_quoted_element(std::string& literal, const std::string& text) {
  literal += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  literal += '"';
}

// An array literal with every element quoted, so no element text can change its shape.
std::string array_literal(const ParamArray& array, ArrayElement element) {
  std::string literal = "{";
  for (std::size_t i = 0; i < array.items.size(); ++i) {
    std::optional<std::string> text;
    try {
      text = element_text(array.items[i], element);
    } catch (const AppError& error) {
      throw wrap_array_element_error(error, i);
    }
    if (i != 0) literal += ',';
    if (text) {
      append_quoted_element(literal, *text);
    } else {
      literal += "NULL";
    }
  }
  return literal + "}";
}

// The grid shows a bytea cell as Base64, so that is the text a bytea column takes back; any
// other text is refused rather than stored as its own characters.
PgParam bytea_from_shown_text(const std::string& text) {
  Base64Decoded decoded = base64_decode(text);
  if (!decoded.error.empty()) {
    throw invalid_param_value_error(
        "bytea", text.size(),
        "expected Base64 text (A-Z, a-z, 0-9, \"+\", \"/\", \"=\" padding): " + decoded.error);
  }
  return PgParam{kPgBytea, std::string(decoded.bytes.begin(), decoded.bytes.end()), true};
}

// A JSON number for a numeric column is sent as decimal text declared numeric: sent as float8
// the server would keep only 15 significant digits of it. The shortest text that reads back as
// the same double carries every digit the number had.
// Numeric cells are shown in the wire form's groups of four fraction digits, not at the column's
// scale (1.50 in a numeric(12, 2) column shows as 1.5000). That is kept: the shown text binds as
// it is and the column's own scale brings the saved value back to 1.50.
PgParam numeric_from_number(const TypedParam::Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return pg_text_param(kPgNumeric, pg_float_text(*d));
  if (const auto* f = std::get_if<float>(&v)) return pg_text_param(kPgNumeric, pg_float_text(*f));
  if (const auto* i = std::get_if<std::int32_t>(&v)) return pg_text_param(kPgNumeric, std::to_string(*i));
  return pg_text_param(kPgNumeric, std::to_string(std::get<std::int64_t>(v)));
}

// One element of a shown array (a JSON value) as the value its column's element type takes.
TypedParam shown_element(const Json& element, ArrayElement type) {
  if (element.is_null()) return TypedParam{};
  switch (type) {
    case ArrayElement::Jsonb:
      return TypedParam{ParamJson{element}};
    case ArrayElement::Numeric:
      // Shown as decimal text; a number typed into the cell is taken as its digits.
      if (element.is_string()) return TypedParam{ParamDecimal{element.get<std::string>()}};
      if (element.is_number()) return TypedParam{ParamDecimal{element.dump()}};
      break;
    case ArrayElement::Int2:
    case ArrayElement::Int4:
    case ArrayElement::Int8:
      // Shown as its digits past 2^53, where a JSON number would change it.
      if (element.is_string()) {
        const std::string& digits = element.get_ref<const std::string&>();
        std::int64_t value = 0;
        const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (read.ec != std::errc() || read.ptr != digits.data() + digits.size()) {
          throw invalid_param_value_error("integer", digits.size(), "expected the digits of an integer");
        }
        return TypedParam{value};
      }
      break;
    case ArrayElement::Float4:
    case ArrayElement::Float8:
      // Shown as text: the values a JSON number cannot hold.
      if (element == "NaN") return TypedParam{std::numeric_limits<double>::quiet_NaN()};
      if (element == "Infinity") return TypedParam{std::numeric_limits<double>::infinity()};
      if (element == "-Infinity") return TypedParam{-std::numeric_limits<double>::infinity()};
      break;
    case ArrayElement::Uuid:
      if (element.is_string()) {
        if (const auto bytes = parse_uuid(element.get<std::string>())) return TypedParam{ParamUuid{*bytes}};
        throw invalid_param_value_error("uuid", element.get<std::string>().size(), "expected a UUID");
      }
      break;
    default:
      break;
  }
  if (element.is_boolean()) return TypedParam{element.get<bool>()};
  if (element.is_number_unsigned()) {
    if (element.get<std::uint64_t>() <=
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return TypedParam{element.get<std::int64_t>()};
    }
  } else if (element.is_number_integer()) {
    return TypedParam{element.get<std::int64_t>()};
  }
  if (element.is_number()) return TypedParam{element.get<double>()};
  if (element.is_string()) return TypedParam{element.get<std::string>()};
  // Nested arrays and objects: no element of these types; the element's kind error follows.
  return TypedParam{ParamEjson{}};
}

// The literal of one level of a shown array: nested JSON arrays are the inner dimensions (unless
// the elements are documents, which may be arrays themselves), every other element goes through
// `element` (none for NULL), which throws the element's own error.
template <typename Element>
std::string shown_array_literal(const Json& shown, Element&& element, bool documents = false,
                                std::size_t depth = 0) {
  // The server takes at most six dimensions.
  if (depth >= 6) throw invalid_param_value_error("array", 0, "more than 6 dimensions");
  std::string literal = "{";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i != 0) literal += ',';
    if (shown[i].is_array() && !documents) {
      literal += shown_array_literal(shown[i], element, documents, depth + 1);
      continue;
    }
    std::optional<std::string> text;
    try {
      text = element(shown[i]);
    } catch (const AppError& error) {
      throw wrap_array_element_error(error, i);
    }
    if (text) {
      append_quoted_element(literal, *text);
    } else {
      literal += "NULL";
    }
  }
  return literal + "}";
}

// The grid shows an array cell as (nested) JSON arrays, which reach the binder as their JSON text;
// for an array column that text is bound as the array it shows. Any other text (the server's own
// '{...}' or '[0:1]={...}' forms) is left to the server. A shown array carries no lower bounds
// other than 1 ('[0:1]={1,2}' shows as [1,2]), so such a cell is not one to save back.
std::optional<std::string> array_from_shown_text(const std::string& text, ArrayElement type) {
  if (text.empty() || text.front() != '[') return std::nullopt;
  const Json shown = Json::parse(text, nullptr, false);
  if (!shown.is_array()) return std::nullopt;
  return shown_array_literal(
      shown, [&](const Json& element) { return element_text(shown_element(element, type), type); },
      type == ArrayElement::Jsonb);
}

// The text the server reads for one shown element of an array whose elements have no rule of
// their own: a string is the element's text form as shown (a date, an enum label, an interval,
// a range, a record), a bytea element its Base64 made the server's hex form; numbers, booleans
// and documents go as their JSON text.
std::optional<std::string> generic_element_text(const Json& element, std::uint32_t element_oid) {
  if (element.is_null()) return std::nullopt;
  if (!element.is_string()) return element.dump();
  const std::string& text = element.get_ref<const std::string&>();
  if (element_oid != kPgBytea) return text;
  return pg_bytea_hex_text(*bytea_from_shown_text(text).value);
}

// A value other than a string given for a json or jsonb column is the document itself (a string
// is the document's text and binds as it is): its compact text, or none for kinds no JSON value
// arrives as. Declared as a number or a boolean it would reach the column as bigint or boolean,
// which the server does not cast to json.
std::optional<std::string> json_document_text(const TypedParam::Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return Json(*d).dump();
  if (const auto* f = std::get_if<float>(&v)) return Json(static_cast<double>(*f)).dump();
  // An integer past the signed 64-bit range, kept as its digits.
  if (const auto* d = std::get_if<ParamDecimal>(&v)) return d->text;
  if (const auto* j = std::get_if<ParamJson>(&v)) return j->value.dump();
  return std::nullopt;
}

// The type a NULL for this column is declared with.
std::uint32_t null_type(const PgTypeDetails& type) {
  if (type.type_class == TypeStructure::Domain && type.domain_base_oid) return *type.domain_base_oid;
  return type.type_oid;
}

PgParam bind_enum(const TypedParam& param, const PgTypeDetails& type) {
  if (std::holds_alternative<std::monostate>(param.value)) return PgParam{type.type_oid, {}, false};
  const auto* text = std::get_if<std::string>(&param.value);
  if (!text) {
    throw AppError(AppErrorKind::VALID_001,
                   fmt::format("Enum column '{}' expects a string value; got kind {}",
                               type.catalogue_type_name, param_kind_display_name(param.kind())));
  }
  if (type.enum_labels) {
    const auto& labels = *type.enum_labels;
    if (std::find(labels.begin(), labels.end(), *text) == labels.end()) {
      std::string listed;
      for (std::size_t i = 0; i < labels.size() && i < 10; ++i) {
        if (i != 0) listed += ", ";
        listed += labels[i];
      }
      const std::string more = labels.size() > 10 ? fmt::format(", … ({} more)", labels.size() - 10) : "";
      throw AppError(AppErrorKind::VALID_001, fmt::format("Invalid value '{}' for enum '{}'. Valid: [{}{}]",
                                                          *text, type.catalogue_type_name, listed, more));
    }
  }
  // Declared by the enum's own OID: the server converts and checks the label.
  return pg_text_param(type.type_oid, *text);
}

// A shown array (JSON text) for an array column without a rule of its own, bound as the array
// literal of what it shows and declared as the column's type; none for any other value.
std::optional<PgParam> bind_shown_array(const TypedParam& param, const PgTypeDetails& type) {
  const auto* text = std::get_if<std::string>(&param.value);
  if (!text || !type.array_element_oid || text->empty() || text->front() != '[') return std::nullopt;
  if (std::any_of(std::begin(kArrayRules), std::end(kArrayRules),
                  [&](const ArrayRule& rule) { return rule.column_oid == type.type_oid; })) {
    return std::nullopt;
  }
  const Json shown = Json::parse(*text, nullptr, false);
  if (!shown.is_array()) return std::nullopt;
  const std::uint32_t element_oid = *type.array_element_oid;
  return pg_text_param(type.type_oid, shown_array_literal(shown, [&](const Json& element) {
                         return generic_element_text(element, element_oid);
                       }));
}

PgParam bind_described(const TypedParam& param, const PgTypeDetails& type) {
  if (type.type_class == TypeStructure::Pseudo) {
    throw AppError(AppErrorKind::VALID_001,
                   fmt::format("Postgres does not accept bind for pseudo type '{}' (structure: "
                               "Pseudo)",
                               type.catalogue_type_name));
  }
  if (type.type_class == TypeStructure::Enum) return bind_enum(param, type);
  // A NULL declared by the column's type: unknown or int4 would fail for date, uuid and the like.
  if (std::holds_alternative<std::monostate>(param.value)) return PgParam{null_type(type), {}, false};
  if (auto array = bind_shown_array(param, type)) return *std::move(array);
  switch (type.type_class) {
    case TypeStructure::Base:
      return pg_bind_param_for_oid(param, type.type_oid);
    case TypeStructure::Domain:
      return pg_bind_param_for_oid(param, type.domain_base_oid.value_or(type.type_oid));
    default:
      return pg_bind_typed_param(param);
  }
}

}  // namespace

PgParam pg_bind_typed_param(const TypedParam& param) {
  return std::visit(
      [&](const auto& value) -> PgParam {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // Unknown: the server takes the type the statement gives the parameter.
          return PgParam{};
        } else if constexpr (std::is_same_v<T, bool>) {
          return pg_text_param(kPgBool, value ? "t" : "f");
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return pg_text_param(kPgInt4, std::to_string(value));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return pg_text_param(kPgInt8, std::to_string(value));
        } else if constexpr (std::is_same_v<T, float>) {
          return pg_text_param(kPgFloat4, pg_float_text(value));
        } else if constexpr (std::is_same_v<T, double>) {
          return pg_text_param(kPgFloat8, pg_float_text(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Declared unknown rather than text, so that text reaches columns of every type
          // (timetz, interval, inet, enums...) the way the server reads literals.
          return pg_text_param(0, value);
        } else if constexpr (std::is_same_v<T, ParamBytes>) {
          return PgParam{kPgBytea, std::string(value.bytes.begin(), value.bytes.end()), true};
        } else if constexpr (std::is_same_v<T, ParamDecimal>) {
          return pg_text_param(kPgNumeric, pg_checked_decimal(value.text));
        } else if constexpr (std::is_same_v<T, ParamUuid>) {
          return pg_text_param(kPgUuid, uuid_text(value.bytes));
        } else if constexpr (std::is_same_v<T, ParamJson>) {
          return pg_text_param(kPgJsonb, value.value.dump());
        } else {
          throw make_unsupported_param_kind_error(kPgLabel, param.kind());
        }
      },
      param.value);
}

PgBoundParams pg_bind_params(const ParamList& params) {
  PgBoundParams bound;
  bound.reserve(params.size());
  for (const TypedParam& param : params) bound.push_back(pg_bind_typed_param(param));
  return bound;
}

PgBoundParams pg_bind(const ParamList& params, const ParamDescriptors* descriptors) {
  return descriptors ? bind_all(params, *descriptors) : pg_bind_params(params);
}

PgParam pg_bind_param_for_oid(const TypedParam& param, std::uint32_t column_oid) {
  const auto& v = param.value;
  if (const auto* text = std::get_if<std::string>(&v)) {
    switch (column_oid) {
      case kPgDate:
        return pg_text_param(kPgDate, pg_date_param_text(*text));
      case kPgTime:
        return pg_text_param(kPgTime, pg_time_param_text(*text));
      case kPgTimestamp:
        return pg_text_param(kPgTimestamp, parse_pg_timestamp_text(*text));
      case kPgTimestamptz:
        return pg_text_param(kPgTimestamptz, pg_timestamptz_param_text(*text));
      case kPgBytea:
        return bytea_from_shown_text(*text);
      default:
        for (const ArrayRule& rule : kArrayRules) {
          if (rule.column_oid != column_oid) continue;
          if (auto literal = array_from_shown_text(*text, rule.element)) {
            return pg_text_param(rule.declared_oid, std::move(*literal));
          }
        }
        break;
    }
  } else if (column_oid == kPgJson || column_oid == kPgJsonb) {
    if (auto document = json_document_text(v)) return pg_text_param(column_oid, std::move(*document));
  } else if (column_oid == kPgNumeric &&
             (std::holds_alternative<double>(v) || std::holds_alternative<float>(v) ||
              std::holds_alternative<std::int32_t>(v) || std::holds_alternative<std::int64_t>(v))) {
    return numeric_from_number(v);
  } else if (const auto* datetime = std::get_if<ParamDatetime>(&v)) {
    const auto instant = sys_time<microseconds>(datetime->local.time_since_epoch()) -
                         datetime->utc_offset.value_or(minutes(0));
    switch (column_oid) {
      case kPgDate:
        return pg_text_param(
            kPgDate, pg_date_text(year_month_day(sys_days(floor<days>(datetime->local).time_since_epoch()))));
      case kPgTimestamp:
        return pg_text_param(kPgTimestamp, pg_timestamp_text(datetime->local));
      case kPgTimestamptz:
        return pg_text_param(kPgTimestamptz, pg_timestamptz_text(instant));
      default:
        break;
    }
  } else if (const auto* uuid = std::get_if<ParamUuid>(&v)) {
    if (column_oid == kPgText || column_oid == kPgVarchar) {
      return pg_text_param(kPgText, uuid_text(uuid->bytes));
    }
  } else if (const auto* array = std::get_if<ParamArray>(&v)) {
    for (const ArrayRule& rule : kArrayRules) {
      if (rule.column_oid == column_oid) {
        return pg_text_param(rule.declared_oid, array_literal(*array, rule.element));
      }
    }
  }
  return pg_bind_typed_param(param);
}

PgBoundParams bind_all(const ParamList& params, const ParamDescriptors& descriptors) {
  if (params.size() != descriptors.size()) {
    throw AppError(AppErrorKind::SYS_009, fmt::format("pg bind_all: {} params vs {} descriptors",
                                                      params.size(), descriptors.size()));
  }
  PgBoundParams bound;
  bound.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i)
    bound.push_back(pg_bind_for_column(params[i], descriptors[i]));
  return bound;
}

PgParam pg_bind_for_column(const TypedParam& param,
                           const std::shared_ptr<const ColumnDescriptor>& descriptor) {
  if (!descriptor || !descriptor->pg_type) return pg_bind_typed_param(param);
  return bind_described(param, *descriptor->pg_type);
}

}  // namespace quillmere
