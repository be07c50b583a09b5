/*
 * Compares a later chunk's columns with the first chunk's by position and throws at the first that
 * switched between bytes and text.
 */
#include "domain/database/stream_column_forms.h"

#include <fmt/format.h>

#include "support/error/app_error.h"

namespace quillmere {

void require_first_chunk_forms(const std::vector<ResultColumn>& first, const std::vector<ResultColumn>& chunk,
                               std::uint64_t rows_before) {
  for (std::size_t i = 0; i < first.size() && i < chunk.size(); ++i) {
    const bool was_bytes = first[i].kind == ParamKind::Bytes;
    // Every kind other than Bytes counts as text, so a change among those passes; a position whose
    // name differs is skipped as well.
    if (was_bytes == (chunk[i].kind == ParamKind::Bytes) || first[i].name != chunk[i].name) continue;
    throw AppError(
        AppErrorKind::QUERY_001,
        fmt::format("Column \"{}\" holds {} after its first {} rows were sent as {}, so the stream "
                    "cannot show it in one form; run the statement without streaming (or export it "
                    "as SQL) to read it whole.",
                    chunk[i].name, was_bytes ? "text" : "bytes that are not UTF-8", rows_before,
                    was_bytes ? "bytes" : "text"));
  }
}

}  // namespace quillmere
