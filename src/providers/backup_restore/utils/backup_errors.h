#pragma once

#include "support/error/app_error.h"

namespace quillmere {

// BACKUP_001 for a selected scope that selects nothing.
inline AppError no_selection_error() {
  return AppError(AppErrorKind::BACKUP_001, "No tables/collections selected for a 'Selected' backup scope.");
}

}  // namespace quillmere
