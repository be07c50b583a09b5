#pragma once

#include <span>

#include "repositories/sqlite/migrations.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// Applies, in order, every migration of `migrations` newer than the version recorded in
// `schema_migrations` (created here when missing), printing the progress lines on standard output.
// Each migration and its version row commit together, so a failed one leaves the database at the
// version before it; a new database (no table yet) takes them all in one transaction, so a failure
// leaves it empty. Throws AppError SYS_003.
void apply_migrations(const Storage::Lock& db, std::span<const Migration> migrations);

}  // namespace quillmere
