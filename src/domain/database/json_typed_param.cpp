/*
 * Converts one JSON value into a bindable parameter, led by the declared type of its column. The
 * type name is first classified into flags, and the JSON kind then selects a converter that reads
 * those flags in a fixed order. Arrays classify their element type once and send each element back
 * through the same entry point, which is how nested arrays recurse. Values that do not fit end in
 * an error that shows the offending text or names the kind of JSON value. Nothing is kept between
 * calls.
 */
#include "domain/database/json_typed_param.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/sql/sql_type_names.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/decimal_integer.h"

namespace quillmere {

namespace {

// The received text in double quotes with its quotes and backslashes escaped, as the import
// messages show it.
std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

AppError conversion_error(std::string_view text, std::string_view target) {
  return AppError(AppErrorKind::IMPORT_001,
                  "cannot convert " + quoted_for_message(text) + " to " + std::string(target));
}

// Drops one leading "+" (from_chars takes only "-"); false when a second sign follows it.
bool strip_plus(std::string_view& text) {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  // "+5" becomes "5", but "+-5" must be refused here, because from_chars would read the remaining
  // "-5" as valid. A lone "+" passes as an empty text and fails in from_chars.
  return text.empty() || (text.front() != '+' && text.front() != '-');
}

// Decimal or exponent notation with an optional sign; nothing unless finite.
std::optional<double> parse_finite_double(std::string_view text) {
  if (!strip_plus(text)) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters, as in "12abc", and the finite test refuses "inf" and
  // "nan", which from_chars accepts. A number too large for a double, such as "1e999", comes back
  // as a range error.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool unsigned_type_name(std::string_view type_name) {
  const std::string lower = ascii_lower(type_name);
  // The search for "unsigned" covers names like "BIGINT UNSIGNED"; the two prefixes cover "UInt64"
  // and "Nullable(UInt64)" after lowering.
  return lower.find("unsigned") != std::string::npos || lower.starts_with("uint") ||
         lower.starts_with("nullable(uint");
}

TypedParam param(TypedParam::Value value) { return TypedParam{std::move(value)}; }

TypedParam from_bool(bool flag, const ParamColumnType& type) {
  // The boolean flag is tested before the numeric one, so a type with both set receives a real
  // boolean. A column of unknown type has neither and receives the word "true" or "false".
  if (type.boolean) return param(flag);
  if (type.numeric) return param(std::int64_t{flag ? 1 : 0});
  return param(std::string(flag ? "true" : "false"));
}

TypedParam from_number(const Json& value, const ParamColumnType& type) {
  if (type.type_name && type.integer) {
    // is_number_integer also holds for unsigned values, so those are compared with the signed
    // maximum first; without that, 9223372036854775808 would turn negative in the conversion. A
    // value such as 2.0 is a float in JSON and is refused for an integer column.
    if (value.is_number_integer() &&
        (!value.is_number_unsigned() ||
         value.get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      return param(value.get<std::int64_t>());
    }
    // Past the signed range, into an unsigned column (BIGINT UNSIGNED, UInt64): its exact digits.
    if (value.is_number_unsigned() && unsigned_type_name(*type.type_name))
      return param(ParamDecimal{value.dump()});
    throw AppError(AppErrorKind::IMPORT_001, "cannot import " + value.dump() + " into an integer column");
  }
  if (type.type_name && type.floating) return param(value.get<double>());
  // The JSON text of the number is passed on as a decimal, so large integers are not rounded
  // through a double.
  if (type.type_name && type.numeric) return param(ParamDecimal{value.dump()});
  // Text columns and columns of unknown type get the number as its JSON text, so 5 is bound as the
  // string "5".
  return param(value.dump());
}

TypedParam from_string(const std::string& text, const ParamColumnType& type) {
  if (!type.type_name) return param(text);
  // A type with none of these flags takes the string untouched, spaces included. Past this line
  // the text is trimmed, and one of the five flags is known to be set.
  if (!type.boolean && !type.integer && !type.floating && !type.numeric && !type.uuid) return param(text);
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (type.boolean) {
    // These words are matched whole and without regard to case, so " Yes " is true, while "y" or
    // "on" is an error.
    const std::string lower = ascii_lower(trimmed);
    if (lower == "1" || lower == "t" || lower == "true" || lower == "yes") return param(true);
    if (lower == "0" || lower == "f" || lower == "false" || lower == "no") return param(false);
    throw conversion_error(text, "boolean");
  }
  if (type.integer) {
    // The signed parse comes first, so an unsigned column still gets an ordinary 64-bit integer
    // whenever the value fits one. Only what fails here goes on to the unsigned attempt.
    if (auto number = parse_decimal_i64(trimmed)) return param(*number);
    if (unsigned_type_name(*type.type_name)) {
      std::string_view digits = trimmed;
      // One "+" is dropped by hand because from_chars does not accept it; the sign tests below
      // then refuse a second sign.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint64_t number = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (!digits.empty() && digits.front() != '-' && digits.front() != '+' && error == std::errc() &&
          end == digits.data() + digits.size()) {
        // Values up to 18446744073709551615 fit here and are carried as decimal digits, since the
        // signed parameter cannot hold them. Printing the parsed number again also drops leading
        // zeros.
        return param(ParamDecimal{std::to_string(number)});
      }
    }
    throw conversion_error(text, "integer");
  }
  if (type.floating) {
    if (auto number = parse_finite_double(trimmed)) return param(*number);
    throw conversion_error(text, "a finite number");
  }
  if (type.numeric) {
    // The double serves only as a syntax and range check. The trimmed text itself is bound, so
    // "0.12345678901234567890" keeps every digit.
    if (parse_finite_double(trimmed)) return param(ParamDecimal{std::string(trimmed)});
    throw conversion_error(text, "a number");
  }
  // Only a uuid column can get this far, because every other flagged type has returned or thrown
  // above.
  if (auto bytes = parse_uuid(trimmed)) return param(ParamUuid{*bytes});
  throw conversion_error(text, "uuid");
}

std::string_view without_trailing_space(std::string_view text) {
  // The range from tab to carriage return takes in line feed, vertical tab and form feed, so this
  // trims ASCII whitespace only.
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
    text.remove_suffix(1);
  }
  return text;
}

AppError composite_error(std::string_view what) {
  return AppError(AppErrorKind::RES_003,
                  "cannot import a JSON " + std::string(what) +
                      " into a non-JSON column (native array/composite import is not supported "
                      "yet)");
}

// The element type of an array type: PostgreSQL's "T[]", ClickHouse's "Array(T)".
std::optional<std::string_view> array_element_type(std::string_view declared) {
  declared = without_trailing_space(declared);
  // One level is removed per call: "int[][]" gives "int[]", and "integer []" gives "integer"
  // because the space before the brackets is trimmed too.
  if (declared.ends_with("[]")) return without_trailing_space(declared.substr(0, declared.size() - 2));
  constexpr std::string_view kArray = "Array(";
  if (declared.starts_with(kArray) && declared.ends_with(")")) {
    // The extra 1 is the closing parenthesis, so "Array(Nullable(UInt8))" gives "Nullable(UInt8)".
    return declared.substr(kArray.size(), declared.size() - kArray.size() - 1);
  }
  return std::nullopt;
}

TypedParam from_array(const Json& value, const ParamColumnType& type) {
  const std::optional<std::string>& type_name = type.type_name;
  const std::optional<std::string_view> element_name =
      type_name ? array_element_type(*type_name) : std::nullopt;
  // An unknown type and a type that is not an array both end here. JSON columns never do, because
  // they are handled before the switch on the value's kind.
  if (!element_name) throw composite_error("array");
  const ParamColumnType element_type = classify_param_column_type(std::string(*element_name));
  // ClickHouse's arrays of arrays are arrays of their own; PostgreSQL's have dimensions instead.
  const bool nested = element_name->starts_with("Array(");
  ParamArray array;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    // An array inside the array is let through in two cases: a JSON element type stores it as one
    // JSON value, and an element type starting with "Array(" takes it as an array of its own.
    if (element.is_array() && !element_type.json && !nested) {
      throw AppError(AppErrorKind::RES_003,
                     "multidimensional/nested arrays are not supported (element " + std::to_string(i) + ")");
    }
    std::optional<TypedParam> item = json_to_typed_param(element, element_type);
    // A null element yields no parameter, and a default TypedParam takes its place so that later
    // elements keep their positions. Leaving it out would make [1, null, 3] an array of two.
    array.items.push_back(item ? std::move(*item) : TypedParam{});
  }
  return param(std::move(array));
}

}  // namespace

ParamColumnType classify_param_column_type(const std::optional<std::string>& type_name) {
  ParamColumnType type;
  type.type_name = type_name;
  // Without a name all flags stay false, which the converters treat as a column of unknown type.
  if (!type_name) return type;
  type.json = is_json_type_name(*type_name);
  type.boolean = is_bool_type_name(*type_name);
  type.integer = is_integer_type_name(*type_name);
  type.floating = is_float_type_name(*type_name);
  type.numeric = is_numeric_type_name(*type_name);
  type.uuid = is_uuid_type_name(*type_name);
  return type;
}

std::optional<TypedParam> json_to_typed_param(const Json& value,
                                              const std::optional<std::string>& type_name) {
  return json_to_typed_param(value, classify_param_column_type(type_name));
}

std::optional<TypedParam> json_to_typed_param(const Json& value, const ParamColumnType& type) {
  // This must come before the switch: a JSON column takes any value whole, including objects and
  // arrays, and a JSON null is bound as JSON where other columns get the literal NULL.
  if (type.json) return param(ParamJson{value});
  switch (value.type()) {
    case Json::value_t::null:
      return std::nullopt;
    case Json::value_t::boolean:
      return from_bool(value.get<bool>(), type);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return from_number(value, type);
    case Json::value_t::string:
      return from_string(value.get_ref<const std::string&>(), type);
    case Json::value_t::array:
      return from_array(value, type);
    default:
      throw composite_error("object");
  }
}

}  // namespace quillmere
