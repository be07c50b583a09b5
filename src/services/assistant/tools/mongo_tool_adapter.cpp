/*
 * Carries out the Mongo tools by writing shell-style commands as text and running them through the
 * shared statement runner. The methods build a command, run it in the requested database under the
 * adapter's run control, and turn the result table into names or JSON documents. Collection names
 * and JSON arguments pass through the helpers at the top, so that their text is quoted where the
 * command needs it. The two document queries also put the time limit into the command itself.
 */
#include "services/assistant/tools/mongo_tool_adapter.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "services/assistant/tools/tool_statement_run.h"

namespace quillmere {
namespace {

// ASCII letters, digits and underscore, not starting with a digit. The ranges are spelled out so
// that the result does not depend on the locale.
bool is_plain_identifier(const std::string& text) {
  const auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  return !text.empty() && !(text[0] >= '0' && text[0] <= '9') && std::all_of(text.begin(), text.end(), word);
}

// Compact JSON text; a value that cannot be written (invalid UTF-8) matches everything instead.
std::string json_text_or_empty_object(const Json& value) {
  // Called without arguments, dump() writes no line breaks and throws on invalid UTF-8.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

// One document per row: the cells by column name in column order. The provider answers with one
// column per field, so a one-field projection is still an object holding that field.
std::vector<Json> rows_as_documents(const QueryResult& result) {
  std::vector<Json> documents;
  documents.reserve(result.rows.size());
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::size_t cells = result.rows.cell_count(row);
    Json document = Json::object();
    // Bounded by both counts, so a row with 2 cells under 3 columns gives an object with 2 fields.
    // If two columns share a name, the later cell replaces the earlier one.
    for (std::size_t column = 0; column < result.columns.size() && column < cells; ++column) {
      document[tool_text(result.columns[column].name)] = tool_cell_json(result.rows, row, column);
    }
    documents.push_back(std::move(document));
  }
  return documents;
}

// The server keeps the tool's time limit too, as on the other engines.
std::string time_limit_ms(const ToolRunControl& control) {
  // Only the bare number is written, so time_limit has to be counted in milliseconds to fit
  // maxTimeMS.
  return std::to_string(control.scope.time_limit.count());
}

}  // namespace

// Picks the short form only for names that can follow a dot: users gives db.users, while
// order-items gives db.getCollection("order-items"), with quotes and escapes supplied by the JSON
// writer.
std::string mongo_collection_accessor(const std::string& collection) {
  if (is_plain_identifier(collection)) return "db." + collection;
  return "db.getCollection(" + json_text_or_empty_object(Json(collection)) + ")";
}

std::vector<std::string> MongoToolAdapter::list_collections(
    const std::string& conn, const std::optional<std::string>& database) const {
  const QueryResult result =
      run_tool_statement(*database_, conn, "show collections", std::nullopt, tool_run_in(control_, database));
  // Looks the column up by its header once, before the rows are read; it stays empty if no header
  // matches.
  std::optional<std::size_t> name_column;
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    if (result.columns[i].name == "name") {
      name_column = i;
      break;
    }
  }
  std::vector<std::string> names;
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::size_t cells = result.rows.cell_count(row);
    if (cells == 0) continue;
    // Falls back to the first cell if there is no such column or the row is too short for it: with
    // the column at index 1 and a row of one cell, index 0 is read.
    const std::size_t column = name_column && *name_column < cells ? *name_column : 0;
    const Json cell = tool_cell_json(result.rows, row, column);
    if (cell.is_null()) continue;
    std::string name = cell.is_string() ? cell.get<std::string>() : json_text_or_empty_object(cell);
    // Searching backwards from position 0 tests the prefix only: system.views is dropped,
    // ecosystem.logs is kept.
    if (name.rfind("system.", 0) == 0) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<Json> MongoToolAdapter::sample_documents(const std::string& conn,
                                                     const std::optional<std::string>& database,
                                                     const std::string& collection,
                                                     std::uint32_t size) const {
  // For users, size 5 and a limit of 30000 ms this gives db.users.aggregate([{$sample: {size:
  // 5}}], {maxTimeMS: 30000}).
  const std::string command = mongo_collection_accessor(collection) +
                              ".aggregate([{$sample: {size: " + std::to_string(size) +
                              "}}], {maxTimeMS: " + time_limit_ms(control_) + "})";
  return rows_as_documents(
      run_tool_statement(*database_, conn, command, std::nullopt, tool_run_in(control_, database)));
}

std::vector<Json> MongoToolAdapter::find_documents(const std::string& conn,
                                                   const std::optional<std::string>& database,
                                                   const std::string& collection, const Json& filter,
                                                   const std::optional<Json>& projection,
                                                   std::uint32_t limit) const {
  std::string command = mongo_collection_accessor(collection) + ".find(" + json_text_or_empty_object(filter);
  // Left out entirely when absent, so find() then gets the filter alone. With filter {"age":30},
  // projection {"name":1} and limit 1 the text starts as db.users.find({"age":30},
  // {"name":1}).limit(1).
  if (projection) command += ", " + json_text_or_empty_object(*projection);
  command += ").limit(" + std::to_string(limit) + ").maxTimeMS(" + time_limit_ms(control_) + ")";
  return rows_as_documents(
      run_tool_statement(*database_, conn, command, std::nullopt, tool_run_in(control_, database)));
}

}  // namespace quillmere
