#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/query_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

std::string qualified(const std::string& schema, const std::string& name) {
  return quote_identifier(SqlStyle::Postgres, schema) + "." + quote_identifier(SqlStyle::Postgres, name);
}

std::string overload_list(const std::string& name, const std::vector<std::string>& signatures) {
  std::string list;
  for (const std::string& signature : signatures) {
    if (!list.empty()) list += ", ";
    list += name + "(" + signature + ")";
  }
  return list;
}

}  // namespace

std::vector<std::string> PostgresProvider::drop_object(const std::string&, const std::string& name,
                                                       DropObjectType type,
                                                       const std::optional<std::string>& signature) {
  switch (type) {
    case DropObjectType::Collection:
      throw AppError(AppErrorKind::VALID_001, "PostgreSQL cannot drop object of type 'collection'");
    case DropObjectType::Table:
    case DropObjectType::View:
    case DropObjectType::MaterializedView: {
      const char* keyword = type == DropObjectType::Table  ? "TABLE"
                            : type == DropObjectType::View ? "VIEW"
                                                           : "MATERIALIZED VIEW";
      const auto [schema, object] = split_schema_and_name(name);
      return {fmt::format("DROP {} IF EXISTS {}", keyword, qualified(schema, object))};
    }
    case DropObjectType::Function:
    case DropObjectType::Procedure:
      break;
  }
  const bool function = type == DropObjectType::Function;
  // The argument list in the name is dropped; the overload is chosen by signature.
  const auto [schema, routine] = split_schema_and_name(name.substr(0, name.find('(')));
  // Names are bound, never spliced into the catalogue statement.
  const QueryResult rows = execute_read(
      "SELECT pg_get_function_identity_arguments(p.oid) as args FROM pg_proc p JOIN pg_namespace "
      "n ON n.oid = p.pronamespace WHERE p.proname = $1 AND n.nspname = $2 AND p.prokind = $3",
      {TypedParam{routine}, TypedParam{schema}, TypedParam{std::string(function ? "f" : "p")}});
  if (rows.rows.empty()) {
    throw routine_not_in_schema_error(routine, schema);
  }
  std::vector<std::string> signatures;
  for (std::size_t row = 0; row < rows.rows.size(); ++row) {
    if (rows.rows.cell_count(row) == 0 || rows.rows.cell(row, 0).type != CellType::Text) {
      throw AppError(
          AppErrorKind::QUERY_001,
          fmt::format("Malformed catalog signature for routine '{}' in schema '{}'", routine, schema));
    }
    signatures.push_back(std::string(rows.rows.cell(row, 0).text));
  }
  std::string chosen;
  if (signature) {
    if (std::find(signatures.begin(), signatures.end(), *signature) == signatures.end()) {
      throw AppError(
          AppErrorKind::QUERY_001,
          fmt::format("Routine overload '{}({})' not found in schema '{}'", routine, *signature, schema));
    }
    chosen = *signature;
  } else if (signatures.size() > 1) {
    throw AppError(AppErrorKind::QUERY_001,
                   fmt::format("Routine '{}' has {} overloads: {}. Drop the specific overload "
                               "using the query editor.",
                               routine, signatures.size(), overload_list(routine, signatures)));
  } else {
    chosen = signatures.front();
  }
  return {fmt::format("DROP {} IF EXISTS {}({})", function ? "FUNCTION" : "PROCEDURE",
                      qualified(schema, routine), chosen)};
}

}  // namespace quillmere
