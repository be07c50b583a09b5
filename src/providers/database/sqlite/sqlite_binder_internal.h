#pragma once

#include <sqlite3.h>

#include "domain/database/typed_param.h"

namespace quillmere::sqlite {

// Binds one parameter at SQLite's 1-based `index`, in the storage class natural for its variant:
//   Null -> NULL; Bool -> INTEGER 1 or 0; Int32, Int64 -> INTEGER; Float32, Float64 -> REAL;
//   String -> TEXT; Bytes -> BLOB;
//   Decimal -> TEXT of its digits (no precision lost; NUMERIC columns convert it on store);
//   Date, Time, Datetime -> TEXT in the forms SQLite's date functions read (sqlite_param_text.h);
//   Interval -> TEXT, an ISO 8601 duration; Uuid -> TEXT, hyphenated lower-case hexadecimal;
//   Inet -> TEXT as given; Array -> TEXT, a JSON array; Json, Ejson -> TEXT, compact JSON.
// Texts and bytes the parameter holds are bound where they are, not copied: `param` must stay
// alive and unchanged until the statement is reset, rebound or finalised. Returns SQLite's
// result code.
int bind_typed_param(sqlite3_stmt* stmt, int index, const TypedParam& param);

}  // namespace quillmere::sqlite
