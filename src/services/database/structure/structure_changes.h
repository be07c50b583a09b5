#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

// How far a list of structure statements got.
struct ApplyChangesResult {
  bool success = false;
  std::uint64_t statements_executed = 0;
  std::uint64_t statements_total = 0;
  // Position in the submitted list of the statement that failed.
  std::optional<std::uint64_t> failed_statement_index;
  std::optional<std::string> error;

  bool operator==(const ApplyChangesResult&) const = default;
};

inline constexpr std::string_view kNoRunnableStatements = "No runnable statements to apply";
inline constexpr std::string_view kTransactionAlreadyOpen =
    "A transaction is already open on this connection; commit or roll it back before applying "
    "structure changes";

// True when one line, trimmed of Unicode white space, is neither empty nor a "--" comment (a
// single "-" counts as runnable).
bool is_runnable_statement(std::string_view statement);

// All five members, absent ones as null.
Json apply_changes_result_to_value(const ApplyChangesResult& result);

}  // namespace quillmere
