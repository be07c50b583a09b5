#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "domain/database/column_info.h"
#include "domain/database/filter_condition.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/connection_db_type_name.h"
#include "services/database/database_service.h"
#include "services/database/sql_literals.h"
#include "services/database/structure/structure_service.h"
#include "services/database/tables/tables_service.h"
#include "services/export/export_path.h"
#include "services/export/export_service.h"
#include "services/export/open_export_writer.h"
#include "support/error/app_error.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

// The SELECT the provider builds for the table, the columns' declared types guiding how the
// filter values are written.
std::string table_select(DatabaseService& database, const TableExportRequest& request,
                         const CancelToken& stopped) {
  ProviderLease provider =
      lease_connection(database.pool(), request.connection_id, LeaseTerms{CallClass::CoreRead, &stopped});
  std::optional<std::map<std::string, std::string>> types;
  try {
    std::map<std::string, std::string> by_name;
    for (const ColumnInfo& column : provider->get_table_columns(request.database_name, request.table)) {
      by_name.emplace(column.name, column.data_type);
    }
    types = std::move(by_name);
  } catch (const AppError&) {
    // Without the types the conditions are still written, as texts.
  }
  return provider->build_table_select(request.database_name, request.table, request.filters,
                                      request.selected_columns, types);
}

}  // namespace

void ExportService::export_table(const TableExportRequest& request, const ExportProgressCallback& progress,
                                 Admission admission) {
  const Admission stop = start(std::move(admission));
  export_table_inner(request, progress, *stop);
}

void ExportService::export_tables(const std::vector<TableExportRequest>& requests,
                                  const ExportProgressCallback& progress, Admission admission) {
  const Admission stop = start(std::move(admission));
  for (const TableExportRequest& request : requests) {
    throw_if_cancelled(*stop, nullptr);
    export_table_inner(request, progress, *stop);
  }
}

void ExportService::export_table_inner(const TableExportRequest& request,
                                       const ExportProgressCallback& progress, const ExportAdmission& stop) {
  std::string engine;
  try {
    engine = connection_db_type_name(database_->pool(), request.connection_id, &stop.stopped);
  } catch (const AppError&) {
    // The generic style.
  }
  throw_if_cancelled(stop, nullptr);
  WriterSetup setup;
  setup.format = request.format;
  setup.csv_options = request.csv_options;
  const SqlStyle style = export_dialect_for_type_name(engine);
  const SqlDialect dialect = export_sql_dialect_for_type_name(engine);
  // ClickHouse's CREATE statement names the table's database; the DROP before it and the INSERTs
  // after it name the same table.
  const std::optional<std::string_view> qualifier =
      dialect == SqlDialect::ClickHouse ? std::optional<std::string_view>(request.database_name)
                                        : std::nullopt;
  setup.sql = SqlTarget{quote_qualified_name(style, qualifier, request.table), style,
                        export_literal_style_for_type_name(engine), dialect};
  // ClickHouse has no transaction to undo the DROP of a replay whose INSERT fails.
  if (dialect == SqlDialect::ClickHouse)
    setup.sql.quoted_load_table = quote_qualified_name(style, qualifier, request.table + "__quillmere_load");
  if (request.include_schema && request.format == ExportFormat::Sql) {
    // A statement that cannot be read fails the export before its file is touched: a file
    // without it would not recreate the table it claims to.
    setup.prologue = get_table_ddl(*database_, request.connection_id, request.database_name, request.table);
  }
  std::uint64_t estimate = 0;
  try {
    const std::optional<std::int64_t> count = db_service_estimated_row_count(
        *database_, request.connection_id, request.table, request.database_name, std::nullopt);
    if (count && *count > 0) estimate = static_cast<std::uint64_t>(*count);
  } catch (const AppError&) {
    // Progress then counts the rows written as the total.
  }

  prepare_export_path(request.file_path);
  if (progress) progress({0, estimate, request.table});
  const std::string sql = table_select(*database_, request, stop.stopped);
  stream_to_file(
      request.connection_id, sql, request.file_path,
      [&](const std::vector<ResultColumn>& columns, const std::filesystem::path& path, bool) {
        return open_export_writer(setup, path, columns);
      },
      [&](std::uint64_t rows_exported) {
        if (progress) progress({rows_exported, estimate != 0 ? estimate : rows_exported, request.table});
      },
      stop);
}

}  // namespace quillmere
