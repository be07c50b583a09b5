#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/database/result_rows.h"
#include "domain/database/row_keys.h"
#include "support/json/json.h"

namespace quillmere {

struct ResultColumn;

// A cell as plain text: null is empty, a string is its content without quotes, anything else its
// compact JSON text.
std::string json_value_to_text(const Json& value);

// One key per row: the row's primary-key values as text joined with ":", followed by ":" and the
// row's position (`first_position` plus its index) when one of them is null; the position alone
// when no column is a primary key.
RowKeys compute_row_keys(const ResultRows& rows, std::uint64_t first_position,
                         const std::vector<ResultColumn>& columns);

// The parts of compute_row_keys, for a provider that keys each row as it is read: the indexes of
// the primary-key columns, and appending the key of row `row` at `position` from them.
std::vector<std::size_t> primary_key_columns(const std::vector<ResultColumn>& columns);
void append_row_key(RowKeys& keys, const ResultRows& rows, std::size_t row, std::uint64_t position,
                    const std::vector<std::size_t>& key_columns);

}  // namespace quillmere
