#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/database/query_result.h"

namespace quillmere {

// The front end's JSON form of result rows, [[cell, ...], ...]: exactly what the document writer
// would write for the same values (JSON cells go in as their text).
void append_result_rows_text(std::string& out, const ResultRows& rows);

// The whole result record, members in the front end's order (absent optionals left out).
void append_query_result_text(std::string& out, const QueryResult& result);
std::string write_query_result_text(const QueryResult& result);
// The same text in parts to be written in order, the rows' text among them as the rows held it
// (the result's rows are left empty).
std::vector<std::string> write_query_result_parts(QueryResult&& result);

}  // namespace quillmere
