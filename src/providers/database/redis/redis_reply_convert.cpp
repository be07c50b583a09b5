/*
 * Turns a parsed server reply into a result table or a JSON value. redis_reply_to_query_result
 * picks the columns and a row builder from the command word; the element and pair builders fill
 * cells through add_reply_cell, which hands whatever has no plain cell form to
 * redis_reply_to_json. redis_result then adds row keys and page figures. The functions share no
 * state, and attributes are stripped on entry so that the type checks see the real reply.
 */
#include "providers/database/redis/redis_reply_convert.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "providers/database/redis/redis_console.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/runtime/result_text.h"
#include "support/crypto/base64.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

// The prefix marks text that is an encoding and not the value itself: the bytes 80 80 80 (hex)
// become "binary:gICA".
std::string bytes_text(const std::string& bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return "binary:" + base64_encode(as_bytes(bytes));
}

// An attribute carries the real reply as its last element, and the loop follows attributes nested
// in one another. An attribute without elements is returned as it is. The result refers into the
// argument, which must outlive it.
const RespValue& unwrap(const RespValue& value) {
  const RespValue* current = &value;
  while (current->type == RespType::Attribute && !current->elements.empty())
    current = &current->elements.back();
  return *current;
}

// The first word of the upper-cased command, after leading white space.
std::string command_word(std::string_view command) {
  const auto words = split_at_whitespace(command);
  return words.empty() ? std::string() : upper_word(words.front());
}

// One row per array element. A reply that is not an array still gives one row, so a single value
// or nil stays visible.
void add_element_rows(ResultRows& rows, const RespValue& reply) {
  if (reply.type != RespType::Array) {
    add_reply_cell(rows, reply);
    rows.end_row();
    return;
  }
  for (const RespValue& element : reply.elements) {
    add_reply_cell(rows, element);
    rows.end_row();
  }
}

// Arrays and maps both hold their pairs flat, so [f1, v1, f2, v2] gives two rows. The bound i + 1
// leaves out a last element without a partner, and a reply of another type gives no rows.
void add_pair_rows(ResultRows& rows, const RespValue& reply) {
  if (reply.type != RespType::Array && reply.type != RespType::Map) return;
  for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
    add_reply_cell(rows, reply.elements[i]);
    add_reply_cell(rows, reply.elements[i + 1]);
    rows.end_row();
  }
}

// Splits the INFO text into property and value rows, passing over blank lines, section headings
// that start with "#" and lines without a colon. A reply that is not text is read as empty and
// gives no rows.
void add_info_rows(ResultRows& rows, const RespValue& reply) {
  const std::string text = reply.type == RespType::Bulk || reply.type == RespType::Verbatim
                               ? lossy_utf8(reply.text)
                           : reply.type == RespType::Simple ? reply.text
                                                            : std::string();
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the first colon separates, so a value may contain more of them: "a:b:c" becomes
    // property a with value "b:c".
    const std::size_t colon = line.find(':');
    if (line.empty() || line.front() == '#' || colon == std::string_view::npos) continue;
    rows.add_text(line.substr(0, colon));
    rows.add_text(line.substr(colon + 1));
    rows.end_row();
  }
}

}  // namespace

// Recurses through nested replies and unwraps attributes at each level, so an attribute deep
// inside an array does not show up in the JSON.
Json redis_reply_to_json(const RespValue& input) {
  const RespValue& value = unwrap(input);
  switch (value.type) {
    case RespType::Nil:
      return nullptr;
    case RespType::Integer:
      return value.integer;
    case RespType::Bulk:
      return bytes_text(value.text);
    case RespType::Simple:
    case RespType::Verbatim:
      return value.text;
    case RespType::Double:
      // JSON has no infinities: they stay as the text the server sent.
      return std::isfinite(value.number) ? Json(value.number) : Json(plain_double_text(value.number));
    case RespType::Boolean:
      return value.boolean;
    case RespType::BigNumber:
      // Stays text because the number may be larger than a JSON number can hold exactly; only a
      // leading plus sign is dropped.
      return value.text.starts_with('+') ? value.text.substr(1) : value.text;
    case RespType::Error:
      return "Error: " + lossy_utf8(value.text);
    case RespType::Map: {
      Json object = Json::object();
      for (std::size_t i = 0; i + 1 < value.elements.size(); i += 2) {
        // A key of another kind (an integer, say) is keyed by its text, so no entry is lost.
        Json key = redis_reply_to_json(value.elements[i]);
        // Two keys that end up with the same text share one entry, and the later value wins.
        object[key.is_string() ? key.get<std::string>() : redis_value_to_text(value.elements[i])] =
            redis_reply_to_json(value.elements[i + 1]);
      }
      return object;
    }
    case RespType::Push: {
      Json data = Json::array();
      // Starts at 1 because the first element is the kind: [message, news, hi] gives push_kind
      // "message" and data ["news", "hi"].
      for (std::size_t i = 1; i < value.elements.size(); ++i)
        data.push_back(redis_reply_to_json(value.elements[i]));
      Json object = Json::object();
      object["push_kind"] =
          value.elements.empty() ? std::string() : redis_value_to_text(value.elements.front());
      object["data"] = std::move(data);
      return object;
    }
    // Takes the remaining list-like types, and also an attribute without elements, which becomes
    // an empty array.
    default: {
      Json array = Json::array();
      for (const RespValue& element : value.elements) array.push_back(redis_reply_to_json(element));
      return array;
    }
  }
}

void add_reply_cell(ResultRows& rows, const RespValue& input) {
  const RespValue& value = unwrap(input);
  switch (value.type) {
    case RespType::Nil:
      rows.add_null();
      return;
    case RespType::Integer:
      rows.add_int(value.integer);
      return;
    case RespType::Bulk:
      // Valid text is added straight from the reply, without the copy bytes_text would make.
      if (is_valid_utf8(value.text)) {
        rows.add_text(value.text);
      } else {
        rows.add_text(bytes_text(value.text));
      }
      return;
    case RespType::Simple:
    case RespType::Verbatim:
      rows.add_text(value.text);
      return;
    // Doubles, booleans, big numbers, errors and all nested replies become JSON cells.
    default:
      rows.add_json(redis_reply_to_json(value));
  }
}

ResultColumn redis_column(std::string name, bool nullable, bool primary_key, bool unique,
                          Editability editability) {
  ResultColumn column;
  column.name = std::move(name);
  column.type = "STRING";
  column.kind = ParamKind::String;
  column.nullable = nullable;
  column.primary_key = primary_key;
  column.unique = unique;
  column.editability = editability;
  return column;
}

QueryResult redis_result(std::vector<ResultColumn> columns, ResultRows rows) {
  QueryResult result;
  // Row keys and sizes are taken while rows and columns are still whole; after the moves below
  // they would be read from emptied objects.
  result.row_keys = compute_row_keys(rows, 0, columns);
  result.columns = std::move(columns);
  result.total_rows = rows.size();
  result.rows_in_page = 0;
  result.page = 1;
  result.page_size = rows.size();
  result.rows = std::move(rows);
  result.kind = StatementKind::Unknown;
  result.is_read_only = false;
  return result;
}

// The typed word decides the columns even when the reply has an unexpected type; the row builders
// cope with that by giving one row or none.
QueryResult redis_reply_to_query_result(std::string_view command, const RespValue& input) {
  const RespValue& reply = unwrap(input);
  const std::string word = command_word(command);
  std::vector<ResultColumn> columns;
  ResultRows rows;
  if (word == "GET") {
    columns.push_back(redis_column("value", true, false, false, Editability::Native));
    add_reply_cell(rows, reply);
    rows.end_row();
  } else if (word == "HGETALL") {
    // A hash cannot hold a field twice, so the field is unique. It is the only primary key column
    // among these shapes.
    columns.push_back(redis_column("field", false, true, true, Editability::Readonly));
    columns.push_back(redis_column("value", true, false, false, Editability::Native));
    add_pair_rows(rows, reply);
  } else if (word == "KEYS" || word == "SCAN") {
    columns.push_back(redis_column("key", false, false, true, Editability::Readonly));
    add_element_rows(rows, reply);
  } else if (word == "INFO") {
    columns.push_back(redis_column("property", false, false, true, Editability::Readonly));
    columns.push_back(redis_column("value", false, false, false, Editability::Readonly));
    add_info_rows(rows, reply);
  } else if (word == "LRANGE") {
    // Not unique, as a list may hold the same value several times.
    columns.push_back(redis_column("value", false, false, false, Editability::Native));
    add_element_rows(rows, reply);
  } else if (word == "ZRANGE") {
    columns.push_back(redis_column("member", false, false, false, Editability::Readonly));
    add_element_rows(rows, reply);
  } else if (word == "SMEMBERS") {
    columns.push_back(redis_column("member", false, false, true, Editability::Readonly));
    add_element_rows(rows, reply);
  } else {
    columns.push_back(redis_column("result", true, false, false, Editability::Readonly));
    add_reply_cell(rows, reply);
    rows.end_row();
  }
  return redis_result(std::move(columns), std::move(rows));
}

}  // namespace quillmere
