#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/sql/sql_style.h"

namespace quillmere {

// What one statement does to the connection's transaction, read from its leading words.
enum class TransactionControl : std::uint8_t {
  None = 0,
  Begin = 1,     // BEGIN, BEGIN WORK / TRANSACTION, START TRANSACTION
  Commit = 2,    // COMMIT or END, optionally WORK / TRANSACTION
  Rollback = 3,  // ROLLBACK or ABORT, optionally WORK / TRANSACTION
  // Works inside an open transaction without ending it: SAVEPOINT, RELEASE, ROLLBACK TO,
  // SET TRANSACTION.
  Savepoint = 4,
  // Opens or ends a transaction in a form the providers' transaction operations cannot take:
  // BEGIN or COMMIT with options, PREPARE TRANSACTION, COMMIT / ROLLBACK PREPARED.
  Unsupported = 5,
};

struct TransactionControlScan {
  // False when the text ends inside a string, quoted identifier, dollar body or comment: its
  // statements cannot be told apart.
  bool readable = true;
  // One entry per statement with content, in order.
  std::vector<TransactionControl> statements;

  // Whether any statement is transaction control of any kind.
  bool any() const;
};

// Cuts the text into statements at the semicolons the dialect's lexer sees outside strings,
// comments and parentheses (a BEGIN ... END body of a CREATE statement keeps its semicolons, as
// in SQLite triggers and SQL-standard function bodies) and labels each one. Linear in the text.
TransactionControlScan scan_transaction_control(std::string_view text, SqlDialect dialect);

}  // namespace quillmere
