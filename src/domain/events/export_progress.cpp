/*
 * Turns export progress reports into front-end events: the callback hands each report to the emit
 * function, which sends it as JSON.
 */
#include "domain/events/export_progress.h"

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"

namespace quillmere {

Json export_progress_to_json(const ExportProgress& progress) {
  Json out = Json::object();
  out["rowsExported"] = progress.rows_exported;
  out["totalRows"] = progress.total_rows;
  out["tableName"] = progress.table_name;
  return out;
}

void emit_export_progress(const EventEmitter& emitter, const ExportProgress& progress) {
  emitter.emit_json("export://progress", export_progress_to_json(progress));
}

ExportProgressCallback export_progress_callback(std::shared_ptr<const EventEmitter> emitter) {
  // The result is then an empty std::function, which throws std::bad_function_call if invoked, so
  // callers must test it first.
  if (!emitter) return nullptr;
  // The captured shared pointer keeps the emitter alive for as long as a copy of the callback
  // exists.
  return [emitter = std::move(emitter)](const ExportProgress& progress) {
    emit_export_progress(*emitter, progress);
  };
}

}  // namespace quillmere
