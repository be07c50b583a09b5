// Full column descriptors and the primary key of a table for the column registry, read on the
// open transaction's connection when there is one (so uncommitted tables are found).
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "domain/database/column_descriptor.h"
#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_transaction_slot_internal.h"
#include "providers/database/postgres/pg_types.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {
namespace {

constexpr const char* kRelation = R"sql(WITH rel AS (
SELECT c.oid AS class_oid
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE current_database() = $1
AND c.relname = $2
AND n.nspname = $3
)
)sql";

constexpr const char* kDescriptorSelect = R"sql(SELECT
a.attname        AS name,
rel.class_oid    AS class_oid,
a.attnum         AS attnum,
a.atttypid       AS oid,
a.atttypmod      AS type_mod,
NOT a.attnotnull AS nullable,
t.typname        AS type_name,
t.typtype        AS type_type,
t.typbasetype    AS base_oid,
CASE WHEN t.typlen = -1 AND t.typelem <> 0 THEN t.typelem END AS element_oid
FROM pg_attribute a
JOIN rel          ON a.attrelid = rel.class_oid
JOIN pg_type t    ON a.atttypid = t.oid
WHERE a.attnum > 0
AND NOT a.attisdropped
ORDER BY a.attnum)sql";

constexpr const char* kEnumSql = R"sql(SELECT enumtypid, enumlabel
FROM pg_enum
WHERE enumtypid = ANY($1)
ORDER BY enumtypid, enumsortorder)sql";

std::string primary_key_select(PostgresFlavor flavor) {
  return std::string("SELECT a.attname AS name, ") +
         (flavor == PostgresFlavor::CockroachDB ? "a.attishidden AS hidden" : "false AS hidden") +
         R"sql(
FROM rel
LEFT JOIN pg_constraint con
ON con.conrelid = rel.class_oid AND con.contype = 'p'
LEFT JOIN pg_attribute a
ON a.attrelid = rel.class_oid AND a.attnum = ANY(con.conkey) AND NOT a.attisdropped
ORDER BY a.attnum)sql";
}

constexpr const char* kPermissionDenied = "42501";

TypeStructure type_class(const std::string& letter) {
  if (letter == "c") return TypeStructure::Composite;
  if (letter == "d") return TypeStructure::Domain;
  if (letter == "e") return TypeStructure::Enum;
  if (letter == "p") return TypeStructure::Pseudo;
  if (letter == "r") return TypeStructure::Range;
  return TypeStructure::Base;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The rows, none for a refusal for lack of privilege; RES_001 for a relation that is not there.
std::optional<PgCatalogRows> run_labelled(PgTransactionSlot& slot, const std::shared_ptr<PgPool>& pool,
                                          const std::string& sql, const char* label,
                                          const std::string& database, const std::string& table) {
  const auto [schema, name] = pg_split_table_name(table);
  try {
    PgCatalogRows rows = pg_metadata_fetch_all(slot, pool, sql, pg_text_params({database, name, schema}));
    if (rows.empty()) {
      throw AppError(AppErrorKind::RES_001,
                     fmt::format("{}: no relation {} in database {}", label, table, database));
    }
    return rows;
  } catch (const PgClientFailure& failure) {
    if (failure.client().sqlstate == kPermissionDenied) return std::nullopt;
    throw sql_client_error_to_app_error(
        AppError(AppErrorKind::QUERY_001,
                 fmt::format("{} failed for table {}: {}", label, table, failure.text())),
        failure.client());
  }
}

}  // namespace

MetadataAnswer<ColumnDescriptor> PostgresProvider::load_column_descriptors(const std::string& database,
                                                                           const std::string& table) {
  const std::shared_ptr<PgPool> pool = current_pool();
  const auto rows = run_labelled(*transaction_, pool, std::string(kRelation) + kDescriptorSelect,
                                 "column descriptor load", database, table);
  if (!rows) return MetadataAnswer<ColumnDescriptor>::permission_denied();

  std::string enum_oids;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if ((*rows)[i].text("type_type") == "e") {
      enum_oids += (enum_oids.empty() ? "" : ",") + std::to_string((*rows)[i].int64("oid").value_or(0));
    }
  }
  std::map<std::int64_t, std::vector<std::string>> labels;
  if (!enum_oids.empty()) {
    try {
      const PgCatalogRows enums =
          pg_metadata_fetch_all(*transaction_, pool, kEnumSql, {PgParam{1028, "{" + enum_oids + "}", false}});
      for (std::size_t i = 0; i < enums.size(); ++i) {
        labels[enums[i].int64("enumtypid").value_or(0)].push_back(enums[i].text("enumlabel").value_or(""));
      }
    } catch (const PgClientFailure& failure) {
      if (failure.client().sqlstate != kPermissionDenied && failure.client().sqlstate != "42P01") {
        throw AppError(AppErrorKind::QUERY_001, "pg_enum lookup failed: " + failure.text());
      }
    }
  }

  const auto loaded_at = std::chrono::system_clock::now();
  std::vector<ColumnDescriptor> descriptors;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const PgCatalogRow row = (*rows)[i];
    PgTypeDetails type;
    type.type_class = type_class(row.text("type_type").value_or("b"));
    type.nullable = row.boolean("nullable").value_or(true);
    type.type_oid = static_cast<std::uint32_t>(row.int64("oid").value_or(0));
    type.type_modifier = static_cast<std::int32_t>(row.int64("type_mod").value_or(-1));
    type.catalogue_type_name = row.text("type_name").value_or("");
    if (type.type_class == TypeStructure::Domain) {
      if (const auto base = row.int64("base_oid"); base && *base != 0) {
        type.domain_base_oid = static_cast<std::uint32_t>(*base);
      }
    }
    if (const auto element = row.int64("element_oid"); element && *element != 0) {
      type.array_element_oid = static_cast<std::uint32_t>(*element);
    }
    if (type.type_class == TypeStructure::Enum) {
      if (const auto found = labels.find(type.type_oid); found != labels.end())
        type.enum_labels = found->second;
    }
    const std::uint32_t lookup = type.domain_base_oid.value_or(type.type_oid);
    const auto builtin = pg_builtin_type_kind(lookup);
    ColumnDescriptor descriptor;
    ResultColumn& column = descriptor.column;
    column.name = row.text("name").value_or("");
    column.type = type.catalogue_type_name;
    if (column.type.empty()) {
      const auto name = pg_builtin_type_name(type.type_oid);
      column.type = name ? lower_ascii(*name) : fmt::format("oid_{}", type.type_oid);
    }
    column.nullable = type.nullable;
    column.kind = builtin.value_or(ParamKind::String);
    switch (type.type_class) {
      case TypeStructure::Base:
        column.editability = builtin ? Editability::Native : Editability::Readonly;
        break;
      case TypeStructure::Enum:
        column.editability = Editability::Native;
        break;
      case TypeStructure::Domain:
        column.editability = builtin ? Editability::Native : Editability::Degraded;
        break;
      case TypeStructure::Composite:
      case TypeStructure::Range:
        column.editability = Editability::Degraded;
        break;
      case TypeStructure::Pseudo:
        column.editability = Editability::Readonly;
        break;
    }
    // Where the server says a result's value comes from is matched against this (the OIDs of
    // the other flavors are not the ones their results carry).
    if (flavor_ == PostgresFlavor::PostgreSQL) {
      column.origin = ColumnOrigin{static_cast<std::uint32_t>(row.int64("class_oid").value_or(0)),
                                   static_cast<std::int32_t>(row.int64("attnum").value_or(0))};
    }
    descriptor.loaded_at = loaded_at;
    descriptor.pg_type = std::move(type);
    descriptors.push_back(std::move(descriptor));
  }
  return MetadataAnswer<ColumnDescriptor>::found(std::move(descriptors));
}

MetadataAnswer<std::string> PostgresProvider::get_primary_key_columns(const std::string& database,
                                                                      const std::string& table) {
  const auto rows = run_labelled(*transaction_, current_pool(), kRelation + primary_key_select(flavor_),
                                 "primary-key lookup", database, table);
  if (!rows) return MetadataAnswer<std::string>::permission_denied();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto name = (*rows)[i].text("name");
    if (!name) continue;  // a table without a primary key gives one row of NULLs
    // A key over a hidden row identifier is no key the user can address rows by.
    if ((*rows)[i].boolean("hidden").value_or(false)) return MetadataAnswer<std::string>::found({});
    names.push_back(std::move(*name));
  }
  return MetadataAnswer<std::string>::found(std::move(names));
}

}  // namespace quillmere
