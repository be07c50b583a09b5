#pragma once

#include <string_view>

#include "domain/backup_restore/ports/backup_records.h"
#include "support/error/app_error.h"

namespace quillmere {

// BACKUP_001 for a selected scope that selects nothing.
inline AppError no_selection_error() {
  return AppError(AppErrorKind::BACKUP_001, "No tables/collections selected for a 'Selected' backup scope.");
}

// The scope as messages name it: FullDatabase, SchemaOnly, ...
inline std::string_view scope_variant_name(BackupScope scope) {
  static constexpr std::string_view kNames[] = {"FullDatabase",   "SchemaOnly",          "DataOnly",
                                                "SelectedTables", "SelectedCollections", "KeyPattern"};
  return kNames[static_cast<std::size_t>(scope)];
}

}  // namespace quillmere
