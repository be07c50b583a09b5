#pragma once

#include <atomic>
#include <vector>

#include "domain/database/result_column.h"
#include "domain/database/result_rows.h"

namespace quillmere {

// The open writer of one export: made from the stream's first chunk, handed every chunk in
// order, finished once at the end. Nothing of earlier chunks is kept but the writer's own state.
// A writer that failed is only dropped. Not thread-safe; one export owns it.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;

  // Writes the chunk's rows in order. Once `cancel` is set it stops, leaving the rest of the
  // chunk unwritten, and returns: the caller decides what a cancel means. Throws EXPORT_001.
  virtual void write_rows(const std::atomic<bool>& cancel, const std::vector<ResultColumn>& columns,
                          const ResultRows& rows) = 0;
  // Whether each chunk's cells are written in the form that chunk's own columns give (so a column
  // may be text in one chunk and bytes in another); otherwise the first chunk's forms hold for
  // the whole file.
  virtual bool writes_each_chunks_forms() const { return false; }
  // Completes and closes the file. Throws EXPORT_001.
  virtual void finish() = 0;
};

}  // namespace quillmere
