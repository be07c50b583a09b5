#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/postgres/pg_handles_internal.h"
#include "providers/database/postgres/pg_server_text_internal.h"

namespace quillmere {

class PgConnection;
class PgTypeCatalogue;
enum class PgCellDecoder : std::uint8_t;

// Whether the server's row description gives every column read from a table that table's OID,
// so that a column without one (an expression, a value of a set operation) is no column of any
// table. A server that may leave the OID out for table columns too is `Unknown`. `Ambiguous`: the
// statement may join two reads of one table (a self-join), whose columns carry the same OID
// whichever read they came from, so no column is its table's.
enum class PgColumnOrigins : std::uint8_t { Unknown, Named, Ambiguous };

// Turns rows of binary-format results into the common result. Built from the first result of a
// statement (its column list); every later row of the same statement decodes with it. Types
// beyond the built-ins are named and decoded through `types` (the connection's catalogue, which
// must outlive the decoder). Types whose binary form is not decoded here show the server's own
// text when `ask_server_texts` got it; else their cells show their bytes (as text, or Base64
// when they are not text) and the column turns read-only, as it does for any cell whose shown
// form is not exact. With `origins` named, a column of no table is detached and read-only, and
// every other carries its table's OID and column number as its origin; with them ambiguous,
// every column is detached.
// Malformed bytes of a decoded type become null; decoding never fails.
class PgRowDecoder {
 public:
  explicit PgRowDecoder(const PGresult* description, const PgTypeCatalogue* types = nullptr,
                        PgColumnOrigins origins = PgColumnOrigins::Unknown);

  // The columns, their editability as the rows decoded so far leave it.
  const std::vector<ResultColumn>& columns() const { return columns_; }
  // Whether some column's cells can only show the server's text.
  bool needs_server_texts() const;
  // Asks the server, on `conn` (idle), for the text of the cells of `result` the decoder cannot
  // read. For a whole result: a stream's connection is busy while rows arrive, so a stream holds
  // such rows until its statement is done.
  void ask_server_texts(PgConnection& conn, const PGresult* result);
  // Appends row `row` of `result` to `rows`, a cell per column.
  void decode_row(const PGresult* result, int row, ResultRows& rows);

 private:
  void add_undecoded(std::size_t column, int row, std::string_view bytes, ResultRows& rows);

  std::vector<ResultColumn> columns_;
  std::vector<std::uint32_t> oids_;
  std::vector<std::string> type_names_;
  std::vector<PgCellDecoder> decoders_;  // by column, resolved once from its type name
  std::string scratch_;                  // room for a cell's text, kept between cells
  std::vector<std::optional<PgServerTexts>> server_texts_;
  const PgTypeCatalogue* types_;
};

// The result record of decoded rows: columns only when there are rows, row keys from position
// 0, the counts, kind unknown and not read-only (the callers set paging, timing and kind).
QueryResult pg_result_from_rows(std::vector<ResultColumn> columns, ResultRows rows);

// Every row of one result; types not decoded here show their bytes (see PgRowDecoder).
QueryResult pg_decode_result(const PGresult* result, const PgTypeCatalogue* types = nullptr);

}  // namespace quillmere
