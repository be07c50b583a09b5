/*
 * Pairs the header of a writer with the columns of a chunk, by position or by name, and lists
 * column names.
 */
#include "services/export/column_mapping.h"

namespace quillmere {

std::vector<std::optional<std::size_t>> map_columns_by_name(const std::vector<std::string>& header,
                                                            const std::vector<ResultColumn>& columns) {
  std::vector<std::optional<std::size_t>> mapping(header.size());
  bool same = header.size() == columns.size();
  for (std::size_t i = 0; same && i < header.size(); ++i) same = header[i] == columns[i].name;
  for (std::size_t i = 0; i < header.size(); ++i) {
    // For the header {id, id} and a chunk {id, id} the positions give 0 and 1; the search below
    // stops at its first match and would give 0 twice.
    if (same) {
      mapping[i] = i;
      continue;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].name == header[i]) {
        mapping[i] = c;
        break;
      }
    }
  }
  return mapping;
}

std::vector<std::string> column_names(const std::vector<ResultColumn>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const ResultColumn& column : columns) names.push_back(column.name);
  return names;
}

}  // namespace quillmere
