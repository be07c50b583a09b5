#pragma once

#include <string>

#include "domain/backup_restore/ports/backup_restore_provider.h"

struct sqlite3;

namespace quillmere {

// The SQL text that rebuilds the database: tables, their rows, sqlite_sequence, then indexes, views
// and triggers, all read inside one read snapshot. Shadow tables of virtual tables, and the hidden
// and generated columns, are left out: replaying the virtual table's CREATE makes its shadow
// tables, and those columns cannot be inserted. The caller owns `db`. Throws BACKUP_001 on a read
// failure and BACKUP_005 when `cancel` is seen set (before each schema row, each table and each
// sequence row).
std::string sqlite_dump_text(sqlite3* db, const CancelFlag& cancel);

// The literal of a REAL: the shortest text that reads back as the same double, with a digit after
// the point ("1.0"), in exponent form ("1e20", "1.5e-5") at magnitudes of 1e16 and more or below
// 1e-4; "9e999"/"-9e999" for the infinities, "NULL" for NaN.
std::string sqlite_real_literal(double value);

}  // namespace quillmere
