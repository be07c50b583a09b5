#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/result_column.h"

namespace quillmere {

// For each header column of a writer, the chunk column that fills it: by position when the
// chunk's names are the header's (so two columns of one name each keep their own values),
// otherwise the first chunk column of that exact name, or none.
std::vector<std::optional<std::size_t>> map_columns_by_name(const std::vector<std::string>& header,
                                                            const std::vector<ResultColumn>& columns);

// The names of the columns, in order.
std::vector<std::string> column_names(const std::vector<ResultColumn>& columns);

}  // namespace quillmere
