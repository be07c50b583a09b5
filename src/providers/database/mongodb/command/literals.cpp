/*
 * Turns parsed shell values into BSON in two steps: a recursive visitor builds an Extended JSON
 * tree, and libbson then reads the dumped text of that tree. Between the two steps the tree is
 * walked once to refuse values that libbson would accept but change, so this walk has to come
 * before the read. A value travels under the key "v" of a wrapper object, because libbson reads
 * whole documents and the value may be a bare number or string. shell_value_to_document goes
 * through the same path and then takes "v" out again, insisting that it is a document.
 */
#include "providers/database/mongodb/command/literals.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "providers/database/mongodb/command/bson_document_internal.h"

namespace quillmere {
namespace {

// Gives a pointer into the variant, or null when the value holds another alternative, so callers
// test and read in one step.
template <typename T>
const T* as(const ShellValue& value) {
  return std::get_if<T>(&value.value);
}

const std::string* as_string(const ShellValue& value) { return as<std::string>(value); }

// The JSON number keeps the alternative's own type. An unsigned integer stays unsigned, which the
// $timestamp check below depends on when it asks is_number_unsigned().
Json number_to_json(const ShellNumber& number) {
  return std::visit([](auto n) { return Json(n); }, number.value);
}

std::string double_text(double value) {
  char buffer[64];
  // With no precision given, to_chars writes the shortest text that reads back as the same double,
  // which fits well within 64 bytes.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc{} ? end : buffer);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) {
    // 5.0 comes out of to_chars as "5"; the added ".0" keeps it recognisable as a double.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // 1e+21 is written 1e21, 1e-07 as 1e-7.
  std::string exponent = text.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
  // Drops leading zeros but leaves at least one digit: "07" becomes "7", and "00" would become "0"
  // because the count is capped at size - 1.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

// The literal as an error names it: cut after a few dozen bytes (on a UTF-8 boundary).
std::string quoted_literal(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return "'" + std::string(text) + "'";
  // text[end] is the first byte left out. If it is a UTF-8 continuation byte, the cut falls inside
  // a character, so it moves back to that character's lead byte. With a three-byte character at 38
  // to 40, end goes from 40 to 38 and the whole character is dropped.
  std::size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("'{}...' ({} characters)", text.substr(0, end), text.size());
}

// libbson reads a Decimal128 text it cannot represent exactly (no number, an exponent out of
// range, more digits than fit) as NaN without complaint.
void refuse_invalid_decimal(const std::string& text) {
  bson_decimal128_t parsed;
  // The length is bounded before the cast because libbson takes it as an int. Only the success
  // flag matters here; the parsed value is discarded and libbson reads the text again later.
  if (text.size() > std::numeric_limits<int>::max() / 2 ||
      !bson_decimal128_from_string_w_len(text.data(), static_cast<int>(text.size()), &parsed)) {
    throw app_error_with_message(
        AppErrorKind::QUERY_001,
        fmt::format("Invalid BSON/EJSON document: {} is not a Decimal128 number", quoted_literal(text)));
  }
}

[[noreturn]] void refuse_document(const std::string& what) {
  throw app_error_with_message(AppErrorKind::QUERY_001, "Invalid BSON/EJSON document: " + what);
}

// libbson keeps only the flags it knows of a regular expression, dropping the rest without a word;
// the server knows these.
void refuse_unknown_regex_flags(const std::string& flags) {
  constexpr std::string_view kKnown = "imsux";
  // Checks one byte at a time, so an empty flag text passes and a repeated flag is accepted. "gi"
  // is refused at its first letter.
  for (const char flag : flags) {
    if (kKnown.find(flag) == std::string_view::npos) {
      refuse_document(fmt::format("the regular expression flag {} is not one of i, m, s, u and x",
                                  quoted_literal(std::string_view(&flag, 1))));
    }
  }
}

// libbson reads a day past its month's end as a day of the next month (2024-02-30 as
// 2024-03-01); a date text is refused unless its day exists.
void refuse_nonexistent_date(const std::string& text) {
  // Reads a fixed-width run of digits and gives -1 when the text ends early or holds anything but
  // a digit, so short texts need no length check of their own.
  const auto digits = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int year = digits(0, 4);
  const int month = digits(5, 2);
  const int day = digits(8, 2);
  // The order of the tests matters: day >= 0 means that positions 8 and 9 exist, so indexing 4 and
  // 7 afterwards stays within the text.
  if (year < 0 || month < 0 || day < 0 || text[4] != '-' || text[7] != '-') return;  // libbson judges it
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // A month outside 1 to 12 gets a last day of 0, so every day in it is refused. For 2024-02-30
  // the year is a leap year, last is 28 + 1 = 29, and 30 is refused; 1900 is divisible by 100 but
  // not by 400, so its February ends at 28.
  const int last = month >= 1 && month <= 12 ? kDays[month - 1] + (month == 2 && leap ? 1 : 0) : 0;
  if (day < 1 || day > last) refuse_document(fmt::format("the date {} does not exist", quoted_literal(text)));
}

// libbson 1.23 reads a $timestamp part above 32 bits and a binary subtype of more than two hex
// digits without complaint, cutting them down to a different value; refuse them before it reads.
// So too the regular expression flags and dates it would change.
void refuse_silently_cut_values(const Json& value) {
  // Walks the whole tree, so the checks cover both values built by constructors and $-keys that
  // the user typed inside plain objects.
  if (value.is_array()) {
    for (const auto& element : value) refuse_silently_cut_values(element);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    if (key == "$timestamp" && member.is_object()) {
      for (const char* part : {"t", "i"}) {
        const auto it = member.find(part);
        // 4294967295 passes and 4294967296 is refused. A negative or fractional part does not
        // count as unsigned here and is left to libbson.
        if (it != member.end() && it->is_number_unsigned() && it->get<std::uint64_t>() > 0xFFFFFFFFu) {
          throw app_error_with_message(
              AppErrorKind::QUERY_001,
              fmt::format("Invalid BSON/EJSON document: Timestamp part {} does not fit in 32 bits",
                          it->dump()));
        }
      }
    }
    // Only the text form is checked; a $date holding an object is just walked further like any
    // other member.
    if (key == "$date" && member.is_string()) refuse_nonexistent_date(member.get_ref<const std::string&>());
    if (key == "$regularExpression" && member.is_object()) {
      const auto it = member.find("options");
      if (it != member.end() && it->is_string())
        refuse_unknown_regex_flags(it->get_ref<const std::string&>());
    }
    // $options counts as regular expression flags only beside a $regex in the same object;
    // elsewhere it is an ordinary key.
    if (key == "$options" && member.is_string() && value.contains("$regex"))
      refuse_unknown_regex_flags(member.get_ref<const std::string&>());
    if (key == "$numberDecimal" && member.is_string())
      refuse_invalid_decimal(member.get_ref<const std::string&>());
    if (key == "$binary" && member.is_object()) {
      const auto it = member.find("subType");
      // Two hex digits reach up to ff. BinData(256, ...) arrives here as "100", three digits, and
      // is refused.
      if (it != member.end() && it->is_string() && it->get_ref<const std::string&>().size() > 2) {
        throw app_error_with_message(AppErrorKind::QUERY_001,
                                     fmt::format("Invalid BSON/EJSON document: binary subtype {} is above ff",
                                                 it->get_ref<const std::string&>()));
      }
    }
    // The descent also enters members that were just checked, so a special key nested inside
    // another one is examined too.
    refuse_silently_cut_values(member);
  }
}

}  // namespace

// The returned views point at string literals and stay valid for the whole run. Type codes without
// a case of their own give "Unknown" instead of failing.
std::string_view bson_type_display_name(int bson_type) {
  switch (static_cast<bson_type_t>(bson_type)) {
    case BSON_TYPE_DOUBLE:
      return "Double";
    case BSON_TYPE_UTF8:
      return "String";
    case BSON_TYPE_DOCUMENT:
      return "EmbeddedDocument";
    case BSON_TYPE_ARRAY:
      return "Array";
    case BSON_TYPE_BINARY:
      return "Binary";
    case BSON_TYPE_UNDEFINED:
      return "Undefined";
    case BSON_TYPE_OID:
      return "ObjectId";
    case BSON_TYPE_BOOL:
      return "Boolean";
    case BSON_TYPE_DATE_TIME:
      return "DateTime";
    case BSON_TYPE_NULL:
      return "Null";
    case BSON_TYPE_REGEX:
      return "RegularExpression";
    case BSON_TYPE_DBPOINTER:
      return "DbPointer";
    case BSON_TYPE_CODE:
      return "JavaScriptCode";
    case BSON_TYPE_SYMBOL:
      return "Symbol";
    case BSON_TYPE_CODEWSCOPE:
      return "JavaScriptCodeWithScope";
    case BSON_TYPE_INT32:
      return "Int32";
    case BSON_TYPE_TIMESTAMP:
      return "Timestamp";
    case BSON_TYPE_INT64:
      return "Int64";
    case BSON_TYPE_DECIMAL128:
      return "Decimal128";
    case BSON_TYPE_MAXKEY:
      return "MaxKey";
    case BSON_TYPE_MINKEY:
      return "MinKey";
    default:
      return "Unknown";
  }
}

std::string numeric_argument_text(const ShellValue& argument, std::string_view constructor) {
  // A string passes through without being checked as a number. For $numberDecimal the later walk
  // checks it; for the integer forms libbson judges it.
  if (const auto* text = as_string(argument)) return *text;
  if (const auto* number = as<ShellNumber>(argument)) {
    // Doubles take their own route to get the ".0" and the short exponent; by the time the visit
    // below runs, only the integer alternatives remain.
    if (const auto* d = std::get_if<double>(&number->value)) return double_text(*d);
    return std::visit([](auto n) { return fmt::format("{}", n); }, number->value);
  }
  throw app_error_with_message(AppErrorKind::QUERY_001,
                               fmt::format("{}() expects a numeric argument", constructor));
}

// Accepts only the unsigned alternative, where read_shell_number puts every integer from 0 up to
// the int64 maximum. So 5 passes, while -1, 5.0 and "5" are refused. The 32-bit limit is not
// tested here but in refuse_silently_cut_values.
std::uint64_t timestamp_part(const ShellValue& argument) {
  const auto* number = as<ShellNumber>(argument);
  if (!number) throw app_error_with_message(AppErrorKind::QUERY_001, "Timestamp() expects numeric parts");
  if (const auto* n = std::get_if<std::uint64_t>(&number->value)) return *n;
  throw app_error_with_message(AppErrorKind::QUERY_001, "Timestamp() expects unsigned integer parts");
}

// Picks a form by name together with the number and type of the arguments. A known name with
// arguments that match no form falls through to the last throw, just as an unknown name does.
Json constructor_to_extended_json(std::string_view name, const std::vector<ShellValue>& args) {
  const std::size_t n = args.size();
  const std::string* first = n >= 1 ? as_string(args[0]) : nullptr;
  if (n == 1 && first) {
    // nlohmann reads a braced list as an object when each element is a pair starting with a
    // string. The doubled braces here and below rely on that; with single braces the result would
    // be an array.
    if (name == "ObjectId") return Json{{"$oid", *first}};
    if (name == "Date" || name == "ISODate") return Json{{"$date", *first}};
    if (name == "UUID") return Json{{"$uuid", *first}};
    if (name == "RegExp") return Json{{"$regularExpression", {{"pattern", *first}, {"options", ""}}}};
  }
  if (name == "RegExp" && n == 2 && first && as_string(args[1])) {
    return Json{{"$regularExpression", {{"pattern", *first}, {"options", *as_string(args[1])}}}};
  }
  if (n == 1) {
    if (name == "NumberInt") return Json{{"$numberInt", numeric_argument_text(args[0], name)}};
    if (name == "NumberLong") return Json{{"$numberLong", numeric_argument_text(args[0], name)}};
    if (name == "NumberDecimal" || name == "Decimal128") {
      return Json{{"$numberDecimal", numeric_argument_text(args[0], name)}};
    }
  }
  if (name == "Timestamp" && n == 2) {
    const std::uint64_t t = timestamp_part(args[0]);
    const std::uint64_t i = timestamp_part(args[1]);
    return Json{{"$timestamp", {{"t", t}, {"i", i}}}};
  }
  // The subtype comes first and the base64 text second. The text is passed on as written.
  if (name == "BinData" && n == 2 && as_string(args[1])) {
    const auto* number = as<ShellNumber>(args[0]);
    if (!number) throw shell_parse_error("BinData() subtype must be a number");
    const auto* subtype = std::get_if<std::uint64_t>(&number->value);
    if (!subtype) throw shell_parse_error("BinData() subtype must be an unsigned integer");
    // Pads to two hex digits, so 0 becomes "00" and 4 becomes "04". A larger subtype gives more
    // digits, which the later walk detects by length.
    return Json{{"$binary", {{"base64", *as_string(args[1])}, {"subType", fmt::format("{:02x}", *subtype)}}}};
  }
  throw app_error_with_message(AppErrorKind::QUERY_001, fmt::format("unknown constructor: {}()", name));
}

Json identifier_to_extended_json(std::string_view name) {
  // JSON numbers cannot express NaN or infinity, so both travel as $numberDouble texts.
  if (name == "NaN") return Json{{"$numberDouble", "NaN"}};
  if (name == "Infinity") return Json{{"$numberDouble", "Infinity"}};
  if (name == "MinKey") return Json{{"$minKey", 1}};
  if (name == "MaxKey") return Json{{"$maxKey", 1}};
  throw app_error_with_message(AppErrorKind::QUERY_001, fmt::format("unsupported identifier: {}", name));
}

Json shell_value_to_extended_json(const ShellValue& value) {
  // Has one overload for each alternative of ShellValue, and std::visit needs them all: an
  // alternative added to the variant needs its conversion here. Objects and arrays recurse through
  // the outer function.
  struct Visitor {
    Json operator()(const ShellObject& object) const {
      // A repeated key keeps its first place and takes the later value. The index keeps large
      // objects linear (the ordered map itself looks keys up one by one).
      Json out = Json::object();
      // Reaches the vector beneath the ordered map so that members can be appended without the
      // map's own key search. Uniqueness of keys is then upheld by the index alone.
      auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      members.reserve(object.size());
      // The index keys are views of the entries' own strings, which outlive it because the object
      // is not changed during the loop.
      std::unordered_map<std::string_view, std::size_t> index;
      for (const auto& entry : object) {
        Json converted = shell_value_to_extended_json(entry.value);
        // members.size() is the slot the new member is about to take, so it must be read before
        // the append. For {a: 1, b: 2, a: 3}, a gets slot 0 and b slot 1; the second a finds slot
        // 0 and overwrites it, giving {a: 3, b: 2}.
        const auto [it, inserted] = index.try_emplace(entry.key, members.size());
        if (inserted) {
          members.emplace_back(entry.key, std::move(converted));
        } else {
          members[it->second].second = std::move(converted);
        }
      }
      return out;
    }
    Json operator()(const ShellArray& array) const {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(array.size());
      for (const auto& element : array) out.push_back(shell_value_to_extended_json(element));
      return out;
    }
    Json operator()(const std::string& text) const { return text; }
    Json operator()(const ShellNumber& number) const { return number_to_json(number); }
    Json operator()(bool flag) const { return flag; }
    Json operator()(const ShellNull&) const { return nullptr; }
    Json operator()(const ShellCall& call) const {
      return constructor_to_extended_json(call.name, call.args);
    }
    Json operator()(const ShellRegex& regex) const {
      return Json{{"$regularExpression", {{"pattern", regex.pattern}, {"options", regex.flags}}}};
    }
    Json operator()(const ShellIdentifier& identifier) const {
      return identifier_to_extended_json(identifier.name);
    }
  };
  return std::visit(Visitor{}, value.value);
}

BsonValue shell_value_to_bson(const ShellValue& value) {
  const Json wrapper{{"v", shell_value_to_extended_json(value)}};
  // Must run before the text is handed to libbson: once the BSON exists, a cut value looks like
  // any other.
  refuse_silently_cut_values(wrapper);
  std::string text;
  try {
    // dump() in its default mode throws a type_error on bytes that are not UTF-8, which makes it
    // the encoding check as well.
    text = wrapper.dump();
  } catch (const Json::type_error&) {
    // Strings come from the text as written and may hold any bytes; BSON strings are UTF-8.
    throw app_error_with_message(AppErrorKind::QUERY_001,
                                 "Invalid BSON/EJSON document: a string or key is not valid UTF-8");
  }
  bson_error_t error;
  BsonPtr document(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      static_cast<ssize_t>(text.size()), &error));
  // The error struct has a message to read only when libbson returned null.
  if (!document) {
    throw app_error_with_message(AppErrorKind::QUERY_001,
                                 fmt::format("Invalid BSON/EJSON document: {}", error.message));
  }
  return BsonValue(BsonDocument(std::move(document)));
}

BsonDocument shell_value_to_document(const ShellValue& value) {
  // This local owns the bytes that the iterator and the data pointer below refer to, so it has to
  // live until the copy is made.
  const BsonValue bson = shell_value_to_bson(value);
  bson_iter_t iter;
  // The wrapper is always built with "v", so a miss here is an internal failure and gets a system
  // error kind, not a query one.
  if (!bson_iter_init_find(&iter, bson_of(bson.holder()), "v")) {
    throw app_error_with_message(AppErrorKind::SYS_009, "Extended JSON wrapper lost its value");
  }
  // An array does not count as a document: [1, 2] is refused with "Expected a document, got
  // Array".
  if (!BSON_ITER_HOLDS_DOCUMENT(&iter)) {
    throw app_error_with_message(
        AppErrorKind::QUERY_001,
        fmt::format("Expected a document, got {}", bson_type_display_name(bson_iter_type(&iter))));
  }
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(&iter, &length, &data);
  // bson_new_from_data copies the bytes, so the result does not depend on the wrapper that is
  // released on return.
  return BsonDocument(BsonPtr(bson_new_from_data(data, length)));
}

}  // namespace quillmere
