#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/result_column.h"

namespace quillmere {

// What the PostgreSQL binder needs to send a value in its column's server type.
struct PgTypeDetails {
  // pg_type.typtype
  TypeStructure type_class = TypeStructure::Base;
  bool nullable = true;
  std::uint32_t type_oid = 0;
  std::int32_t type_modifier = -1;
  std::optional<std::uint32_t> domain_base_oid;
  // An enum's labels in the server's sort order, when they were read.
  std::optional<std::vector<std::string>> enum_labels;
  // pg_type.typname.
  std::string catalogue_type_name;
  // The element type of an array type (pg_type.typelem of a variable-length type).
  std::optional<std::uint32_t> array_element_oid;

  bool operator==(const PgTypeDetails&) const = default;
};

// A provider's full description of one table column, built by its schema loader, cached by the
// column registry and used to complete result columns and to type bound parameters.
struct ColumnDescriptor {
  // The column as results carry it: name, type, editability, type details and key flags.
  ResultColumn column;
  std::chrono::system_clock::time_point loaded_at{};
  // Only the editability may be taken over into result columns.
  bool editability_only = false;
  std::optional<PgTypeDetails> pg_type;

  bool operator==(const ColumnDescriptor&) const = default;
};

}  // namespace quillmere
