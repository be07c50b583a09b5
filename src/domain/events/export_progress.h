#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/json/json.h"

namespace quillmere {

class EventEmitter;

// The payload of "export://progress".
struct ExportProgress {
  std::uint64_t rows_exported = 0;
  std::uint64_t total_rows = 0;
  std::string table_name;

  bool operator==(const ExportProgress&) const = default;
};

// {"rowsExported", "totalRows", "tableName"}.
Json export_progress_to_json(const ExportProgress& progress);

// Sends the report as "export://progress"; an emitter that refuses it changes nothing.
void emit_export_progress(const EventEmitter& emitter, const ExportProgress& progress);

// The progress callback of an export: called once per report, from the export's thread.
using ExportProgressCallback = std::function<void(const ExportProgress&)>;

// A callback over `emitter`; none for a null emitter.
ExportProgressCallback export_progress_callback(std::shared_ptr<const EventEmitter> emitter);

}  // namespace quillmere
