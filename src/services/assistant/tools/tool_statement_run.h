#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/query_result.h"

namespace quillmere {

class DatabaseService;

// Runs one statement for a tool through the execute path, history off, with the row limit when
// one is given. Refused with TX_001 while an editor session holds the connection with an open
// transaction: a tool's statement must neither see nor (failing) abort that transaction.
QueryResult run_tool_statement(DatabaseService& database, const std::string& conn,
                               const std::string& statement, std::optional<std::uint32_t> limit);

// A cell as its JSON value, texts as UTF-8 (other bytes replaced); null when it cannot be converted.
Json tool_cell_json(const ResultRows& rows, std::size_t row, std::size_t column);
// The bytes as UTF-8, other bytes replaced: names the model receives.
std::string tool_text(std::string_view bytes);

}  // namespace quillmere
