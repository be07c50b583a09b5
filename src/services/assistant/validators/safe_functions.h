#pragma once

#include <span>
#include <string_view>

#include "support/sql/sql_style.h"

// The names the validators refuse, in lower case; the refusal messages point the model here.
namespace quillmere::safe_functions {

// Functions with side effects or a denial-of-service risk, per dialect family. PostgreSQL has
// none here: its class is postgres_refused_function's, shared with read-only connections.
std::span<const std::string_view> blocked_functions(SqlDialect family);

// SQL Server table hints that take pessimistic locks.
std::span<const std::string_view> locking_hints();

}  // namespace quillmere::safe_functions
