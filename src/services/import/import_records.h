#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

enum class ImportFormat : std::uint8_t { Csv, Json, Sql, Excel };
enum class OnConflict : std::uint8_t { Ignore, Replace, Update, Error };

template <>
struct JsonEnumNames<ImportFormat> {
  static constexpr std::string_view names[] = {"csv", "json", "sql", "excel"};
};
template <>
struct JsonEnumNames<OnConflict> {
  static constexpr std::string_view names[] = {"ignore", "replace", "update", "error"};
};

// How a file is read and its rows written. `escapeChar` and `onConflict` are carried, not read:
// no reader setting or statement depends on them.
struct ImportOptions {
  bool has_header = true;
  std::optional<std::string> delimiter;
  std::optional<std::string> quote_char;
  std::optional<std::string> escape_char;
  std::optional<std::string> null_string;
  std::optional<std::string> encoding;
  std::optional<std::uint64_t> batch_size;
  std::optional<OnConflict> on_conflict;
  bool skip_errors = false;
};

struct ImportConfig {
  std::string connection_id;
  std::string table_name;
  std::string file_path;
  ImportFormat format = ImportFormat::Csv;
  ImportOptions options;
  std::optional<std::string> database;
  std::optional<std::map<std::string, std::string>> column_mapping;
};

template <>
struct JsonReader<ImportOptions> {
  static ImportOptions read(const Json& node);
};
template <>
struct JsonReader<ImportConfig> {
  static ImportConfig read(const Json& node);
};

struct FileImportError {
  std::int64_t row = 0;
  std::optional<std::string> column;
  std::string error;
};

struct FileImportResult {
  bool success = false;
  std::int64_t rows_imported = 0;
  std::int64_t rows_skipped = 0;
  std::vector<FileImportError> errors;
  std::int64_t duration = 0;  // milliseconds
  bool was_cancelled = false;
};

// {"success", "rowsImported", "rowsSkipped", "errors", "duration", "wasCancelled"}.
Json file_import_result_to_json(const FileImportResult& result);

struct ImportProgress {
  std::int64_t rows_imported = 0;
  std::int64_t rows_failed = 0;
  std::optional<std::uint64_t> total_rows;           // null when unknown
  std::optional<std::uint64_t> statements_executed;  // left out when none
};

// {"rowsImported", "rowsFailed", "totalRows", "statementsExecuted" when given}.
Json import_progress_to_json(const ImportProgress& progress);

// Called by an importer as it goes; the command emits each record as "import://progress".
using ImportProgressCallback = std::function<void(const ImportProgress&)>;

// The reading settings of a preview; only `encoding` reaches read_import_text.
struct CsvPreviewOptions {
  std::optional<std::string> delimiter;
  std::optional<std::string> quote_char;
  std::optional<std::string> encoding;
};

}  // namespace quillmere
