#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/filter_condition.h"
#include "services/export/csv_options.h"
#include "services/export/export_format.h"
#include "support/json/json.h"

namespace quillmere {

// The "options" object of an export command; absent when the command had none.
using ExportOptions = std::optional<std::map<std::string, Json>>;

// One statement's result to a file.
struct QueryExportRequest {
  std::string connection_id;
  std::string query;
  std::string database_name;  // carried, unused: the statement runs on the connection's database
  ExportFormat format = ExportFormat::Csv;
  std::string file_path;
  std::optional<CsvExportOptions> csv_options;
  std::optional<std::string> sql_table_name;
};

// One table to a file.
struct TableExportRequest {
  std::string connection_id;
  std::string database_name;
  std::string table;
  ExportFormat format = ExportFormat::Csv;
  std::string file_path;
  std::optional<std::vector<FilterCondition>> filters;
  std::optional<CsvExportOptions> csv_options;
  bool include_schema = false;
  std::optional<std::vector<std::string>> selected_columns;
};

// A database's tables and views to one SQL file.
struct DatabaseExportRequest {
  std::string connection_id;
  std::string database_name;
  std::string file_path;
  std::optional<std::vector<std::string>> include_tables;
  std::vector<std::string> exclude_tables;
  bool include_data = true;
  bool include_schema = true;
};

// The options are read leniently: a value of the wrong kind counts as absent. "filePath" (default
// "query_export.{ext}"), "csvOptions" (taken only when it reads whole), "sqlTableName". The format
// name fails with VALID_008 "Unsupported export format".
QueryExportRequest build_query_export_request(std::string connection_id, std::string query,
                                              std::string database_name, const std::string& format,
                                              const ExportOptions& options);

// "filePath" (default "{table}.{ext}"), "csvOptions", "includeSchema" (a boolean), and
// "selectedColumns" (an empty list is all columns) and "filters". A filter list or column list
// that is present but does not read fails with VALID_001 rather than exporting every row or
// column. VALID_008 for the format name, before anything else.
TableExportRequest build_table_export_request(std::string connection_id, std::string database_name,
                                              std::string table, const std::string& format,
                                              const ExportOptions& options);

// "includeTables" (its strings; absent unless an array), "excludeTables" (its strings),
// "includeData" and "includeSchema" (false only for the value false), "filePath" (default
// "{database}_dump.sql").
DatabaseExportRequest build_database_export_request(std::string connection_id, std::string database_name,
                                                    const ExportOptions& options);

}  // namespace quillmere
