/*
 * Builds the typed requests for query, table and database exports from the loosely typed options
 * of a command. Small readers fetch one option each and decide what a missing or malformed value
 * means. Options that only shape the output fall back to a default, whereas a table export's
 * filters and column list fail loudly. Each builder moves its arguments into the request first and
 * then reads defaults from the request, so the order of the assignments matters.
 */
#include "services/export/export_requests.h"

#include <nlohmann/json.hpp>

#include "services/database/rows/rows_statements.h"
#include "support/error/app_error.h"
#include "support/json/record_reader.h"
#include "support/text/truncate_marked.h"

namespace quillmere {
namespace {

// Folds three cases into nullptr: no options at all, a missing key and a JSON null. The pointer
// refers into `options` and is valid only as long as that map is.
const Json* option(const ExportOptions& options, const std::string& key) {
  if (!options) return nullptr;
  auto it = options->find(key);
  return it == options->end() || it->second.is_null() ? nullptr : &it->second;
}

std::optional<std::string> text_option(const ExportOptions& options, const std::string& key) {
  const Json* value = option(options, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// All or nothing: one field that cannot be read discards the whole object, so the writer never
// gets a half-filled set of CSV options.
std::optional<CsvExportOptions> csv_option(const ExportOptions& options) {
  const Json* value = option(options, "csvOptions");
  if (!value) return std::nullopt;
  try {
    return read_json<CsvExportOptions>(*value);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// A list that narrows what is exported: one that cannot be read must not widen the export to
// everything.
template <typename T>
std::optional<std::vector<T>> strict_list_option(const ExportOptions& options, const std::string& key) {
  const Json* value = option(options, key);
  if (!value) return std::nullopt;
  try {
    return read_json<std::vector<T>>(*value);
  } catch (const std::runtime_error& failure) {
    throw AppError(AppErrorKind::VALID_001, "The export option " + key + " cannot be read (" +
                                                failure.what() + "); correct or remove it");
  }
}

// An export condition given as an array names its column, operator and value (null for none):
// a shorter array is refused, never read as a condition without its operand, which the statement
// builder would drop and so widen the export.
std::optional<std::vector<FilterCondition>> filters_option(const ExportOptions& options) {
  // The value is the optional field, for operators that need no operand; column and operator must
  // be present.
  static constexpr auto reader = record_reader<FilterCondition>(
      "FilterCondition", required_field<&FilterCondition::column>("column"),
      required_field<&FilterCondition::op>("operator"), optional_field<&FilterCondition::value>("value"));
  const Json* value = option(options, "filters");
  if (!value) return std::nullopt;
  // Anything but an array goes to the strict list reader, whose failure names the option, rather
  // than being taken as no filter.
  if (!value->is_array()) return strict_list_option<FilterCondition>(options, "filters");
  std::vector<FilterCondition> conditions;
  for (const Json& condition : *value) {
    try {
      conditions.push_back(reader.read(condition));
    } catch (const std::runtime_error& failure) {
      // The message quotes the condition that failed, so that it can be found among several; the
      // limit keeps a huge value from filling the message.
      throw AppError(AppErrorKind::VALID_001,
                     "The export filter condition " + truncate_marked(condition.dump(), 200) +
                         " cannot be read (" + failure.what() + "); correct or remove it");
    }
  }
  return conditions;
}

// Items that are not strings are skipped: ["a", 5, "b"] gives "a" and "b". An array without
// strings gives an empty list, which for includeTables is still present and so differs from an
// absent option.
std::vector<std::string> strings_of(const Json& array) {
  std::vector<std::string> out;
  for (const Json& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// True for a missing key, null, 0 or the text "false"; only the JSON boolean false turns the
// option off.
bool unless_false(const ExportOptions& options, const std::string& key) {
  if (!options) return true;
  auto it = options->find(key);
  return it == options->end() || !(it->second.is_boolean() && !it->second.get<bool>());
}

std::string default_file_name(std::string_view stem, ExportFormat format) {
  return std::string(stem) + "." + std::string(export_format_extension(format));
}

// The system calls end a path at a NUL byte, so such a path would name another file.
std::string file_path_option(const ExportOptions& options, std::string fallback) {
  // The fallback serves when the option is absent or not a string. An empty string is a string and
  // is kept as given.
  std::string path = text_option(options, "filePath").value_or(std::move(fallback));
  // The fallback is checked too, since it can be built from a table or database name.
  if (path.find('\0') != std::string::npos) {
    throw AppError(AppErrorKind::EXPORT_001, "The export file path contains a NUL byte; choose another path");
  }
  return path;
}

}  // namespace

QueryExportRequest build_query_export_request(std::string connection_id, std::string query,
                                              std::string database_name, const std::string& format,
                                              const ExportOptions& options) {
  QueryExportRequest request;
  // The format comes first: an unknown name fails before any option is read, and the default file
  // name below needs its extension.
  request.format = require_export_format(format);
  request.connection_id = std::move(connection_id);
  request.query = std::move(query);
  request.database_name = std::move(database_name);
  request.file_path = file_path_option(options, default_file_name("query_export", request.format));
  request.csv_options = csv_option(options);
  request.sql_table_name = text_option(options, "sqlTableName");
  return request;
}

TableExportRequest build_table_export_request(std::string connection_id, std::string database_name,
                                              std::string table, const std::string& format,
                                              const ExportOptions& options) {
  TableExportRequest request;
  request.format = require_export_format(format);
  request.connection_id = std::move(connection_id);
  request.database_name = std::move(database_name);
  request.table = std::move(table);
  request.filters = filters_option(options);
  // Reads request.table because `table` has been moved from by now. For the table "users" and the
  // Excel format the default is "users.xlsx".
  request.file_path = file_path_option(options, default_file_name(request.table, request.format));
  request.csv_options = csv_option(options);
  const Json* schema = option(options, "includeSchema");
  // Off unless the value is the boolean true, the reverse of the database export, where the schema
  // is included unless refused.
  request.include_schema = schema && schema->is_boolean() && schema->get<bool>();
  request.selected_columns = strict_list_option<std::string>(options, "selectedColumns");
  // An empty list becomes absent here, so later code has just one form of "all columns" to handle.
  if (request.selected_columns && request.selected_columns->empty()) request.selected_columns.reset();
  return request;
}

DatabaseExportRequest build_database_export_request(std::string connection_id, std::string database_name,
                                                    const ExportOptions& options) {
  DatabaseExportRequest request;
  request.connection_id = std::move(connection_id);
  request.database_name = std::move(database_name);
  // A value that is not an array leaves include_tables absent instead of setting an empty list.
  if (const Json* include = option(options, "includeTables"); include && include->is_array()) {
    request.include_tables = strings_of(*include);
  }
  if (const Json* exclude = option(options, "excludeTables"); exclude && exclude->is_array()) {
    request.exclude_tables = strings_of(*exclude);
  }
  request.include_data = unless_false(options, "includeData");
  request.include_schema = unless_false(options, "includeSchema");
  // Must follow the move into request.database_name, which it reads: "shop" gives "shop_dump.sql".
  request.file_path = file_path_option(options, request.database_name + "_dump.sql");
  return request;
}

}  // namespace quillmere
