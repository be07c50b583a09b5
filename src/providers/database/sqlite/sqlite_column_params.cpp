/*
 * Turns values coming back from the grid into what SQLite should bind, and table columns into the
 * descriptors that steer this. column_descriptors works out a value kind from each declared type,
 * and params_for_columns rewrites a text only where that kind calls for it.
 */
#include "providers/database/sqlite/sqlite_column_params.h"

#include <limits>
#include <string>

#include "domain/database/column_descriptor.h"
#include "domain/database/column_info.h"
#include "domain/database/param_errors.h"
#include "providers/database/sqlite/sqlite_columns_internal.h"
#include "support/crypto/base64.h"

namespace quillmere::sqlite {

ParamList params_for_columns(ParamList params, const ParamDescriptors& descriptors) {
  // Stops at the shorter list, so parameters past the last descriptor pass through unchanged.
  for (std::size_t i = 0; i < params.size() && i < descriptors.size(); ++i) {
    const auto* text = std::get_if<std::string>(&params[i].value);
    if (!text || !descriptors[i]) continue;
    const ColumnValueKind& kind = descriptors[i]->column.kind;
    if (kind == ParamKind::Bytes) {
      Base64Decoded decoded = base64_decode(*text);
      if (!decoded.error.empty()) {
        throw invalid_param_value_error(
            "blob", text->size(),
            "expected Base64 text (A-Z, a-z, 0-9, \"+\", \"/\", \"=\" padding): " + decoded.error);
      }
      // `text` points into params[i] and dangles once this assignment is done; the decoded bytes
      // no longer depend on it.
      params[i] = TypedParam{ParamBytes{std::move(decoded.bytes)}};
    } else if (kind == ParamKind::Float64 && (*text == "Infinity" || *text == "-Infinity")) {
      const double infinity = std::numeric_limits<double>::infinity();
      params[i] = TypedParam{*text == "Infinity" ? infinity : -infinity};
    }
  }
  return params;
}

std::vector<ColumnDescriptor> column_descriptors(const std::vector<ColumnInfo>& columns) {
  std::vector<ColumnDescriptor> descriptors;
  for (const ColumnInfo& info : columns) {
    ColumnDescriptor descriptor;
    descriptor.column.name = info.name;
    descriptor.column.type = info.data_type;
    // A type such as DECIMAL(10,2) matches no affinity word and gives no kind, so
    // params_for_columns leaves texts for that column alone.
    descriptor.column.kind = declared_affinity_kind(info.data_type);
    descriptor.column.editability = info.is_generated ? Editability::Readonly : Editability::Native;
    descriptor.column.nullable = info.nullable;
    descriptor.column.primary_key = info.is_primary_key;
    descriptor.editability_only = true;
    descriptors.push_back(std::move(descriptor));
  }
  return descriptors;
}

}  // namespace quillmere::sqlite
