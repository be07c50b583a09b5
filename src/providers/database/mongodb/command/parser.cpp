/*
 * Turns the text of a shell query into one MongoShellCommand. The text is trimmed and parsed by
 * the grammar, then Walker reads the syntax tree and reduces a db query to an optional collection
 * name and a list of method calls in the order written. build_db_method_command handles the
 * database-level methods itself and passes calls on a collection to
 * build_collection_method_command. Shell values stay unconverted in the call arguments until a
 * command needs them as BSON.
 */
#include "providers/database/mongodb/command/parser.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "providers/database/mongodb/command/collection_methods.h"
#include "providers/database/mongodb/command/literals.h"
#include "providers/database/mongodb/command/shell_grammar.h"
#include "support/json/json_escape.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;

// fmt::runtime is needed because the form arrives as a parameter, not as a constant. Each form has
// a single placeholder, for the rule's name. The error is returned, so the caller writes the
// throw.
AppError rule_error(std::string_view form, ShellRule rule) {
  return shell_parse_error(fmt::format(fmt::runtime(form), shell_rule_name(rule)));
}

// Counts a byte that does not decode as one character. The result is thus at least 1, and loops
// that advance by it always move forward.
std::size_t char_length(std::string_view text, std::size_t i) {
  const std::size_t length = decode_utf8(text, i).length;
  return length == 0 ? 1 : length;
}

// "+41" or "00e9": hexadecimal digits with one optional leading plus.
std::optional<char32_t> read_hex(std::string_view digits) {
  // std::from_chars takes no leading plus, so it is removed first. A second plus then fails the
  // parse.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // All digits must be used: "00g1" stops at the g and gives nothing, not 0.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The magnitude side of a number that std::from_chars reports out of range: true for an overflow
// (an infinite value), false for an underflow, which reads as zero.
bool overflows(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  const std::size_t mantissa_end = std::min(text.find_first_of("eE"), text.size());
  const std::string_view mantissa = text.substr(0, mantissa_end);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first_digit = mantissa.find_first_not_of("0.");
  // A mantissa made only of zeros is zero whatever its exponent, so it cannot overflow.
  if (first_digit == std::string_view::npos) return false;
  // The decimal exponent of the leading digit, saturated: texts are far shorter than these bounds.
  long long magnitude = first_digit < point ? static_cast<long long>(point - first_digit) - 1
                                            : -static_cast<long long>(first_digit - point);
  long long exponent = 0;
  if (mantissa_end < text.size()) {
    std::string_view digits = text.substr(mantissa_end + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing the long long. Plain digit arithmetic is
    // enough because from_chars has already accepted the syntax.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  // Numbers near 1 are never out of range, so the sign alone decides. "1e400" has magnitude 0 and
  // exponent 400, giving true; "0.001e-400" has magnitude -3 and exponent -400, giving false.
  return magnitude + exponent > 0;
}

// Keeps no state: each method takes a node and reads its children by position. Child lists are
// checked before they are indexed, so a tree of unexpected shape ends in a parse error.
class Walker {
 public:
  MongoShellCommand command(const ShellNode& query) const {
    const auto children = query.children();
    if (children.empty()) throw shell_parse_error("Empty query");
    // Refers into the local children list, which therefore has to stay in scope while top is used.
    const ShellNode& top = children[0];
    if (top.rule() == ShellRule::show_cmd) return show_command(top);
    if (top.rule() == ShellRule::db_cmd) return db_command(top);
    throw rule_error("Unexpected rule: {}", top.rule());
  }

 private:
  MongoShellCommand show_command(const ShellNode& show) const {
    const auto children = show.children();
    if (children.empty()) throw shell_parse_error("Malformed show command");
    const std::string_view target = children[0].text();
    if (target == "collections") return mc::ListCollections{};
    if (target == "databases" || target == "dbs") return mc::ListDatabases{};
    throw shell_parse_error(fmt::format("Unknown show target: {}", target));
  }

  MongoShellCommand db_command(const ShellNode& db) const {
    const auto children = db.children();
    if (children.empty()) throw shell_parse_error("Malformed db command");
    const ShellNode& access = children[0];
    // Stays empty for calls made directly on db, such as db.dropDatabase().
    // build_db_method_command uses that to tell database methods from collection methods.
    std::optional<std::string> collection;
    std::vector<MethodCall> calls;
    if (access.rule() == ShellRule::dotted) {
      for (const auto& child : access.children()) {
        if (child.rule() == ShellRule::collection) {
          collection = std::string(child.text());
        } else if (child.rule() == ShellRule::method_call) {
          calls.push_back(method_call(child));
        }
      }
    } else if (access.rule() == ShellRule::bracket_coll) {
      const auto parts = access.children();
      if (parts.empty()) throw shell_parse_error("Malformed bracket access");
      // In db["my coll"].find() the name is a string literal, so its escapes are resolved; a name
      // in the dotted form is taken as written.
      collection = string_literal(parts[0]);
      for (std::size_t i = 1; i < parts.size(); ++i) calls.push_back(method_call(parts[i]));
    } else {
      throw rule_error("Unexpected access rule: {}", access.rule());
    }
    return build_db_method_command(collection, calls);
  }

  MethodCall method_call(const ShellNode& node) const {
    const auto children = node.children();
    if (children.empty()) throw shell_parse_error("Malformed method call");
    MethodCall call{std::string(children[0].text()), {}};
    // A call without an argument list keeps empty args, so later code sees no difference between a
    // missing list and an empty one.
    if (children.size() > 1) call.args = values(children[1]);
    return call;
  }

  // Serves argument lists and array literals alike, since both nodes have value nodes as children.
  std::vector<ShellValue> values(const ShellNode& list) const {
    std::vector<ShellValue> out;
    for (const auto& child : list.children()) out.push_back(value(child));
    return out;
  }

  std::string string_literal(const ShellNode& node) const {
    const auto children = node.children();
    if (children.empty()) throw shell_parse_error("Malformed string");
    return resolve_string_escapes(children[0].text());
  }

  ShellValue value(const ShellNode& node) const {
    const auto children = node.children();
    if (children.empty()) throw shell_parse_error("Empty value");
    const ShellNode& inner = children[0];
    // A value node wraps a single inner node, and the rule of that node selects the ShellValue
    // alternative.
    switch (inner.rule()) {
      case ShellRule::call:
        return {call(inner)};
      case ShellRule::object:
        return {object(inner)};
      case ShellRule::array:
        return {values(inner)};
      case ShellRule::string:
        return {string_literal(inner)};
      case ShellRule::regex: {
        const auto parts = inner.children();
        if (parts.empty()) throw shell_parse_error("Malformed regex");
        // The pattern is copied as written, without resolving escapes, because its backslashes
        // belong to the regular expression. Missing flags become an empty text.
        return {
            ShellRegex{std::string(parts[0].text()), parts.size() > 1 ? std::string(parts[1].text()) : ""}};
      }
      case ShellRule::number:
        return {read_shell_number(inner.text())};
      case ShellRule::boolean:
        return {inner.text() == "true"};
      case ShellRule::null:
        return {ShellNull{}};
      case ShellRule::bare_ident:
        // Any bare name is accepted at this point; identifier_to_extended_json later refuses the
        // ones it does not know.
        return {ShellIdentifier{std::string(inner.text())}};
      default:
        throw rule_error("Unexpected value rule: {}", inner.rule());
    }
  }

  ShellCall call(const ShellNode& node) const {
    const auto children = node.children();
    std::size_t i = 0;
    // Skips an optional new, so new Date("...") and Date("...") give the same ShellCall. Whether
    // the name is a known constructor is decided only at conversion.
    if (i < children.size() && children[i].rule() == ShellRule::new_kw) ++i;
    if (i >= children.size()) throw shell_parse_error("Malformed constructor");
    ShellCall out{std::string(children[i].text()), {}};
    if (i + 1 < children.size()) out.args = values(children[i + 1]);
    return out;
  }

  ShellObject object(const ShellNode& node) const {
    ShellObject out;
    for (const auto& pair : node.children()) {
      const auto parts = pair.children();
      if (parts.empty()) throw shell_parse_error("Malformed object key");
      const auto key_parts = parts[0].children();
      if (key_parts.empty()) throw shell_parse_error("Malformed key");
      std::string key;
      if (key_parts[0].rule() == ShellRule::ident) {
        key = std::string(key_parts[0].text());
      } else if (key_parts[0].rule() == ShellRule::string) {
        key = string_literal(key_parts[0]);
      } else {
        throw rule_error("Unexpected key rule: {}", key_parts[0].rule());
      }
      if (parts.size() < 2) throw shell_parse_error("Malformed object value");
      // Repeated keys are all kept here, in order; shell_value_to_extended_json merges them.
      out.push_back({std::move(key), value(parts[1])});
    }
    return out;
  }
};

}  // namespace

std::string resolve_string_escapes(std::string_view inner) {
  std::string out;
  // No escape grows when resolved, so the input's size is enough for the result.
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size();) {
    // A backslash that is the last byte has nothing to escape and is copied as itself.
    if (inner[i] != '\\' || i + 1 == inner.size()) {
      const std::size_t length = char_length(inner, i);
      out.append(inner.substr(i, length));
      i += length;
      continue;
    }
    const char escaped = inner[i + 1];
    i += 2;
    // The shell reads \u more loosely than JSON (above), so only the one-character escapes are JSON's.
    if (escaped == 'u') {
      // Up to four characters, fewer at the end of the text.
      std::size_t end = i;
      // Steps by characters, not bytes, so a failed escape that took in a multi-byte character is
      // written back whole.
      for (int taken = 0; taken < 4 && end < inner.size(); ++taken) end += char_length(inner, end);
      const std::string_view digits = inner.substr(i, end - i);
      const auto code_point = read_hex(digits);
      if (code_point && !(*code_point >= 0xD800 && *code_point <= 0xDFFF)) {
        append_utf8(out, *code_point);
      } else {
        out += "\\u";
        out += digits;
      }
      i = end;
    } else if (const std::optional<char> byte = json_single_escape(escaped)) {
      out += *byte;
    } else {
      // Any other character stands for itself, a multi-byte one whole.
      const std::size_t length = char_length(inner, i - 1);
      // i is already past the backslash and the first byte of the character, hence i - 1 here and
      // length - 1 below. For a two-byte character both bytes are appended and i moves on by one
      // more.
      out.append(inner.substr(i - 1, length));
      i += length - 1;
    }
  }
  return out;
}

ShellNumber read_shell_number(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  std::int64_t integer = 0;
  // Integers are tried first so that they keep full precision. "1.5" stops at the point and goes
  // on to the double; so does 9223372036854775808, one above the int64 maximum.
  if (const auto [end, ec] = std::from_chars(first, last, integer); ec == std::errc{} && end == last) {
    // Non-negative integers are stored as unsigned, and timestamp_part and the BinData subtype
    // accept only that alternative.
    if (integer >= 0) return {static_cast<std::uint64_t>(integer)};
    return {integer};
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  // On an out-of-range result from_chars still reports where the number ended, so end != last
  // checks the syntax in that case too. isinf refuses the word forms of infinity, which from_chars
  // would accept.
  if (end != last || (ec != std::errc{} && ec != std::errc::result_out_of_range) ||
      (ec == std::errc::result_out_of_range && overflows(text)) || std::isinf(value)) {
    throw shell_parse_error(fmt::format("Invalid number: {}", text));
  }
  // from_chars leaves value untouched when out of range, so an underflow is set to zero by hand
  // with its sign kept: -1e-400 gives -0.0.
  if (ec == std::errc::result_out_of_range) value = text[0] == '-' ? -0.0 : 0.0;
  return {value};
}

MongoShellCommand build_db_method_command(const std::optional<std::string>& collection,
                                          const std::vector<MethodCall>& calls) {
  if (calls.empty()) throw shell_parse_error("Missing operation");
  // Taking subspan(1) needs at least one call, which the check above ensures. The span only views
  // calls and is used within this function's run.
  const std::span<const MethodCall> rest = std::span(calls).subspan(1);
  if (collection) return build_collection_method_command(*collection, calls[0], rest);
  const MethodCall& first = calls[0];
  const auto& args = first.args;
  // Non-null only for exactly one argument that is a string, so the checks below cover both the
  // count and the type.
  const auto* string_arg = args.size() == 1 ? std::get_if<std::string>(&args[0].value) : nullptr;
  if (first.name == "getCollection") {
    if (!string_arg) throw shell_parse_error("getCollection() expects a collection name string");
    if (rest.empty()) throw shell_parse_error("getCollection() needs a following operation");
    // Shifts the chain by one: in db.getCollection("a").find().limit(5), find becomes the first
    // call and limit the rest, just as for db.a.find().limit(5).
    return build_collection_method_command(*string_arg, rest[0], rest.subspan(1));
  }
  if (first.name == "runCommand") {
    if (args.size() != 1) throw shell_parse_error("runCommand() expects a single command document");
    return mc::RunCommand{shell_value_to_document(args[0])};
  }
  if (first.name == "dropDatabase") return mc::DropDatabase{};
  if (first.name == "createCollection") {
    if (!string_arg) throw shell_parse_error("createCollection() expects a collection name string");
    return mc::CreateCollection{*string_arg};
  }
  // Gives the same record as show collections.
  if (first.name == "getCollectionNames") return mc::ListCollections{};
  throw shell_parse_error(fmt::format("unsupported method: db.{}()", first.name));
}

MongoShellCommand parse_mongo_shell_command(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  const ShellGrammarResult parsed = MongoShellGrammar::parse(trimmed);
  // A missing tree means that the grammar refused the text; its diagnostic says why and goes into
  // the message.
  if (!parsed.tree) throw shell_parse_error("Invalid MongoDB query: " + parsed.diagnostic.display);
  const auto top = parsed.tree->top_level();
  if (top.empty()) throw shell_parse_error("Empty query");
  return Walker().command(top[0]);
}

}  // namespace quillmere
