/*
 * Runs file imports and previews for the front end. A path is checked for NUL bytes before the
 * import service or a preview function sees it, and the result goes back as JSON. The CSV, JSON
 * and SQL imports get a callback that emits progress events, while the Excel command calls the
 * general import without one. Previews leave the services object alone and work from the path and
 * options.
 */
#include "api/import.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "api/path_args.h"
#include "domain/database/cancel_report_json.h"
#include "domain/events/event_emitter.h"
#include "services/database/database_service.h"
#include "services/import/import_preview.h"
#include "services/import/import_service.h"
#include "services/services.h"

namespace quillmere::api {
namespace {

constexpr char kReadFileFailed[] = "Failed to read file";
constexpr char kReadSqlFileFailed[] = "Failed to read SQL file";

using services::Services;

// 64 KiB (64 * 1024), used when "maxBytes" has no value.
constexpr std::uint64_t kDefaultSqlPreviewBytes = 65536;

// Emits each progress record as "import://progress" through the program's event emitter.
ImportProgressCallback progress_events(Services& services) {
  // The emitter is captured by value, so the callback does not depend on a local of this function.
  // Without an emitter the import still runs, and its progress reports are dropped.
  return [emitter = services.database->emitter()](const ImportProgress& progress) {
    if (emitter) emitter->emit_json("import://progress", import_progress_to_json(progress));
  };
}

// The command picks the importer; the config's format is read but not consulted.
template <FileImportResult (ImportService::*Importer)(const ImportProgressCallback*, const ImportConfig&)>
Json import_with_progress(const CommandArgs& args, Services& services) {
  const auto config = args.required<ImportConfig>("config");
  // The path sits inside the config, where required_path cannot read it, so the field is checked
  // on its own before the importer runs.
  check_path(config.file_path, kReadFileFailed);
  // The importer receives a pointer to this local, which is valid only until the import returns.
  const ImportProgressCallback progress = progress_events(services);
  // Importer is a member pointer fixed at compile time. The parentheses around the .* expression
  // are required, because a call binds tighter than .* does.
  return file_import_result_to_json(((*services.imports).*Importer)(&progress, config));
}

// This command takes loose arguments, so the config the service expects is put together here.
Json import_sql(const CommandArgs& args, Services& services) {
  ImportConfig config;
  config.connection_id = args.required<std::string>("connectionId");
  config.file_path = required_path(args, "filePath", kReadSqlFileFailed);
  config.database = args.optional<std::string>("database");
  const std::optional<Json> options = args.optional<Json>("options");
  config.format = ImportFormat::Sql;
  // The caller cannot change these values: only "skipErrors" is read from the options, and a batch
  // size sent there has no effect.
  config.options.delimiter = ",";
  config.options.quote_char = "\"";
  config.options.encoding = "utf-8";
  config.options.batch_size = 1000;
  config.options.on_conflict = OnConflict::Error;
  // Only a JSON true turns this on; a missing key, the text "true" or the number 1 all give false.
  // The is_object test must come first, because value() throws on other kinds of JSON.
  config.options.skip_errors =
      options && options->is_object() && options->value("skipErrors", Json()) == true;
  const ImportProgressCallback progress = progress_events(services);
  return file_import_result_to_json(services.imports->import_sql(&progress, config));
}

Json preview(const CommandArgs& args, Services&) {
  const auto file_path = required_path(args, "filePath", kReadFileFailed);
  const auto format = args.required<ImportFormat>("format");
  // Unlike "maxBytes" of the SQL preview, the limit has no fallback and must be sent.
  const auto limit = args.required<std::uint64_t>("limit");
  CsvPreviewOptions options;
  // Unset choices stay empty here, so no default is mixed up with a value the user picked.
  options.delimiter = args.optional<std::string>("delimiter");
  options.quote_char = args.optional<std::string>("quoteChar");
  options.encoding = args.optional<std::string>("encoding");
  return preview_import_file(file_path, options, format, limit);
}

Json preview_sql(const CommandArgs& args, Services&) {
  const auto file_path = required_path(args, "filePath", kReadSqlFileFailed);
  return preview_sql_file(file_path,
                          args.optional<std::uint64_t>("maxBytes").value_or(kDefaultSqlPreviewBytes));
}

}  // namespace

void register_import_commands(CommandTable& table) {
  add_async(table, "imports_preview", preview);
  add_async(table, "imports_preview_sql", preview_sql);
  add_async(table, "imports_from_csv", import_with_progress<&ImportService::import_csv>);
  add_async(table, "imports_from_json", import_with_progress<&ImportService::import_json>);
  add_async(table, "imports_from_sql", import_sql);
  add_async(table, "imports_from_excel", [](const CommandArgs& args, Services& services) {
    const auto config = args.required<ImportConfig>("config");
    check_path(config.file_path, kReadFileFailed);
    return file_import_result_to_json(services.imports->import(config));
  });
  add_async(table, "imports_cancel", [](const CommandArgs&, Services& services) {
    return cancel_report_to_json(services.imports->cancel());
  });
}

}  // namespace quillmere::api
