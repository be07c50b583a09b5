#pragma once

#include <string_view>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/redis/resp/resp_value.h"
#include "support/json/json.h"

namespace quillmere {

// One reply with everything nested in it as one JSON value: bytes that are not UTF-8 as
// "binary:" and their Base64, maps as objects (a non-text key by its text), attributes
// unwrapped, non-finite doubles as the texts "inf", "-inf" and "NaN", pushes as {"push_kind", "data"}, errors
// as "Error: ...".
Json redis_reply_to_json(const RespValue& value);

// Appends the reply's conversion as one cell; scalars go straight to their typed cell.
void add_reply_cell(ResultRows& rows, const RespValue& value);

// A Redis result column: type "STRING", kind string.
ResultColumn redis_column(std::string name, bool nullable, bool primary_key, bool unique,
                          Editability editability);

// The result every Redis table is returned as: the given columns and rows, row keys, one page.
QueryResult redis_result(std::vector<ResultColumn> columns, ResultRows rows);

// The table shown for a command's reply, its shape chosen by the command word as typed (GET,
// HGETALL, KEYS and SCAN, INFO, LRANGE, ZRANGE, SMEMBERS; one "result" cell for the rest).
QueryResult redis_reply_to_query_result(std::string_view command, const RespValue& reply);

}  // namespace quillmere
