#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/sql/statement_tree.h"

namespace quillmere {

// What a check answers for one node: the name to refuse, or nothing to go on.
using CallCheck = std::function<std::optional<std::string>(const std::vector<std::string>& name)>;
using TableCheck = std::function<std::optional<std::string>(const SqlTableFactor& table)>;

// Walks every node of the statement's queries and expressions (WITH items, set operations,
// select lists, FROM items with derived tables, join conditions, WHERE, GROUP BY, HAVING,
// windows, ORDER BY, LIMIT, CASE, subqueries, call arguments) and the WHERE of a SHOW; every
// function call goes to on_call (table-valued functions in FROM included) and every FROM item
// to on_table. The first name a check answers ends the walk and is returned.
std::optional<std::string> find_in_statement(const SqlStatement& statement, const CallCheck& on_call,
                                             const TableCheck& on_table);

}  // namespace quillmere
