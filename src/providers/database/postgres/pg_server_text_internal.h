#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

class PgConnection;

// The server's own text of the cells of one column, each distinct value kept once.
class PgServerTexts {
 public:
  PgServerTexts(std::vector<std::string> texts, std::vector<std::size_t> slots)
      : texts_(std::move(texts)), slots_(std::move(slots)) {}
  // The text of a non-NULL cell of row `row`.
  const std::string& at(int row) const { return texts_[slots_[static_cast<std::size_t>(row)]]; }

 private:
  std::vector<std::string> texts_;
  std::vector<std::size_t> slots_;  // by row, the place of its value in texts_
};

// The server's text of every non-NULL cell of `column` in `result` (binary format), for a type
// whose binary form is not decoded here. Asked on `conn`, which must be idle: the distinct values
// go back as binary parameters of the column's type and come back in text format, as the server
// prints them; inside the caller's transaction under a savepoint, so a refusal leaves the
// transaction as it was. None when the server refuses (a type without binary input) or cannot
// be asked (a failed transaction); the caller then shows what it can, read-only. A server silent
// past the reply deadline fails as PgConnection::lookup does.
std::optional<PgServerTexts> pg_server_texts(PgConnection& conn, const PGresult* result, int column);

}  // namespace quillmere
