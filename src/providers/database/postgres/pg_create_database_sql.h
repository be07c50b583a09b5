#pragma once

#include <map>
#include <optional>
#include <string>

namespace quillmere {

// "CREATE DATABASE {name}" with " WITH " and the clauses of the known options (owner, encoding,
// lc_collate, lc_ctype, tablespace, template, connection_limit, in that order). Names are
// quoted; encodings, locales and the limit are checked first: VALID_001 for the first bad one,
// before anything is sent.
std::string pg_create_database_sql(const std::string& name,
                                   const std::optional<std::map<std::string, std::string>>& options);

}  // namespace quillmere
