/*
 * Turns a table filter's conditions into one MongoDB query document. mongo_filter_document walks
 * the list once, has condition_entry translate the operator and operand, and gathers the results
 * with their columns before it picks the document's shape, since it must first know whether a
 * column repeats. LIKE operands pass through like_to_regex on the way. Nothing is kept between
 * calls.
 */
#include "providers/database/mongodb/provider/mongo_filter.h"

#include <nlohmann/json.hpp>
#include <set>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

Json operator_object(const std::string& name, Json operand) {
  Json object = Json::object();
  object[name] = std::move(operand);
  return object;
}

Json as_array(const Json& operand) { return operand.is_array() ? operand : Json::array({operand}); }

// A non-string operand is matched by its JSON text, so 42 becomes the pattern "^42$".
Json like_entry(const Json& operand) {
  Json entry = Json::object();
  entry["$regex"] = like_to_regex(operand.is_string() ? operand.get<std::string>() : operand.dump());
  entry["$options"] = "i";
  return entry;
}

// The entry of one condition under its column, or none when the condition is left out.
std::optional<Json> condition_entry(const FilterCondition& condition) {
  const std::string& op = condition.op;
  if (op == "IS NULL") return operator_object("$eq", nullptr);
  if (op == "IS NOT NULL") return operator_object("$ne", nullptr);
  if (op == "exists") return operator_object("$exists", true);
  if (op == "not exists") return operator_object("$exists", false);
  // The four operators above take no operand and so are tested first; those below are left out
  // when the value is absent.
  if (!condition.value) return std::nullopt;
  const Json& operand = *condition.value;
  if (op == "=") return operand.is_object() ? operator_object("$eq", operand) : operand;
  if (op == "!=") return operator_object("$ne", operand);
  if (op == "<") return operator_object("$lt", operand);
  if (op == "<=") return operator_object("$lte", operand);
  if (op == ">") return operator_object("$gt", operand);
  if (op == ">=") return operator_object("$gte", operand);
  if (op == "IN") return operator_object("$in", as_array(operand));
  if (op == "NOT IN") return operator_object("$nin", as_array(operand));
  if (op == "LIKE") return like_entry(operand);
  if (op == "NOT LIKE") return operator_object("$not", like_entry(operand));
  return std::nullopt;
}

}  // namespace

// Works byte by byte between the two anchors: "a.b%" becomes "^a\.b.*$". A backslash is escaped
// like the other special characters, so it does not make a following % or _ literal.
std::string like_to_regex(std::string_view pattern) {
  std::string regex = "^";
  for (const char c : pattern) {
    switch (c) {
      case '%':
        regex += ".*";
        break;
      case '_':
        regex += '.';
        break;
      case '$':
      case '(':
      case ')':
      case '*':
      case '+':
      case '.':
      case '?':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '{':
      case '|':
      case '}':
        regex += '\\';
        regex += c;
        break;
      default:
        regex += c;  // UTF-8 bytes copied as they are
    }
  }
  regex += '$';
  return regex;
}

Json mongo_filter_document(const std::vector<FilterCondition>& conditions) {
  std::vector<std::pair<std::string, Json>> entries;
  std::set<std::string> columns;
  bool repeated = false;
  for (const FilterCondition& condition : conditions) {
    // Checked before the operator is looked at, so such a column throws even when its condition
    // would have been left out.
    if (condition.column.starts_with('$')) {
      throw AppError(AppErrorKind::VALID_001, "The filter column '" + condition.column +
                                                  "' starts with '$', which MongoDB reads as an operator; "
                                                  "filter on a field name instead");
    }
    auto entry = condition_entry(condition);
    // A condition left out here never reaches `columns`, so it cannot bring about the $and form.
    if (!entry) continue;
    repeated = !columns.insert(condition.column).second || repeated;
    entries.emplace_back(condition.column, std::move(*entry));
  }
  Json filter = Json::object();
  // Distinct columns share one flat object: age >= 18 and name = "Al" give {"age": {"$gte": 18},
  // "name": "Al"}. No entries give {}, which matches all documents.
  if (!repeated) {
    for (auto& [column, entry] : entries) filter[column] = std::move(entry);
    return filter;
  }
  // A second entry under one key would replace the first: each condition gets its own clause.
  Json clauses = Json::array();
  for (auto& [column, entry] : entries) clauses.push_back(operator_object(column, std::move(entry)));
  filter["$and"] = std::move(clauses);
  return filter;
}

}  // namespace quillmere
