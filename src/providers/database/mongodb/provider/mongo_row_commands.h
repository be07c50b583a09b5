#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// The shell commands of the data grid on a collection, each run as one statement by the execute
// path (so a read-only connection refuses the changes). Values are Extended JSON as the grid
// holds them; a key is matched as values, an object value with {"$eq": ...}. Field names that
// are empty or start with "$" (operators, not fields) are refused with VALID_001.

// insertOne of `data` (an object); VALID_001 "No data provided for insertion" without entries.
std::string mongo_insert_row_command(const std::string& collection, const Json& data);

// updateMany setting the entries of `data` on the documents matching every entry of `key`:
// VALID_001 "No data provided for update", then "No primary key provided for update".
std::string mongo_update_rows_command(const std::string& collection, const Json& key, const Json& data);

// deleteMany of the documents matching every entry of `key`: VALID_001 "No primary key provided
// for deletion" without entries.
std::string mongo_delete_rows_command(const std::string& collection, const Json& key);

// `find` (a find command's text) with the sort keys appended, each field with its direction
// (true for descending), in order; `find` unchanged without keys.
std::string mongo_sorted_find(std::string find, const std::vector<std::pair<std::string, bool>>& sorts);

}  // namespace quillmere
